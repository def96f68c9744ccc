// main() of the GUI suites: a QApplication on the offscreen platform, with
// the profile, the application data and the runtime folder in a temporary
// folder of this run, so no test touches the user's own settings.

#include <QApplication>
#include <QTemporaryDir>

#include <cstdlib>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
    qputenv("NORVANE_COMMON_APPDATA", home.filePath("appdata").toLocal8Bit());
    qputenv("NORVANE_NONINTERACTIVE", "1");
    qunsetenv("NORVANE_SIMULATE");
    qunsetenv("NORVANE_TIME_SCALE");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
