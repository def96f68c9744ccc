// velmora-screenshots: pictures of the real widgets, drawn offscreen -
// the main window in its basic and its advanced face, the admin password
// dialog in both faces, and the host frame with the window embedded.
// Usage: velmora-screenshots [output folder]   (default: build/screenshots)

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>

#include "host/main_frame.h"
#include "platform/qt/qt_platform.h"
#include "plugin/core/dfu_ui_wnd.h"
#include "plugin/ui/main_window.h"
#include "plugin/ui/password_dialog.h"
#include "plugin/ui/qt_window_services.h"

namespace {

bool Save(QWidget& widget, const QDir& folder, const char* pszName)
{
    QApplication::processEvents();
    const QString strPath = folder.filePath(pszName);
    const bool bSaved = widget.grab().save(strPath);
    std::printf("%s %s\n", bSaved ? "wrote" : "FAILED", qPrintable(strPath));
    return bSaved;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A private profile and data folder: the pictures show the defaults.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
    qputenv("NORVANE_COMMON_APPDATA", home.filePath("appdata").toLocal8Bit());
    qputenv("NORVANE_NONINTERACTIVE", "1");
    if (!qEnvironmentVariableIsSet("NORVANE_SIMULATE"))
        qputenv("NORVANE_SIMULATE", "pid=0x0204,bcd=2,iface=NORVANE DFU v10");
    QApplication app(argc, argv);

    const QString strFolder =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QCoreApplication::applicationDirPath() + "/../screenshots";
    QDir folder(strFolder);
    if (!folder.mkpath(".")) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(strFolder));
        return 1;
    }

    bool bOk = true;
    {
        velmora::ui::CDfuMainWindow window;
        window.show();
        window.SyncNow();
        bOk &= Save(window, folder, "main-basic.png");

        // What the "Advanced" command does once the password was accepted.
        auto& hub = window.Hub();
        hub.SetAdvancedMode(true);
        hub.bAdvancedMode.store(true);
        hub.Form().CheckMenuCommand(velmora::core::ID_OPTIONS_ADVANCED, true);
        hub.AppendLog("Selected file: /tmp/firmware.dfu, from type DFU and Tavik format.");
        window.SyncNow();
        bOk &= Save(window, folder, "main-advanced.png");
    }
    {
        velmora::ui::CDfuMainWindow window;
        tessaly::CMainFrame frame;
        frame.EmbedPluginWindow(&window);
        window.SyncNow();
        bOk &= Save(frame, folder, "host-frame.png");
        window.setParent(nullptr); // the frame must not delete an object it does not own
    }
    {
        velmora::platform::CQtPlatform platform;
        velmora::ui::CDfuUIPasswordDlg dialog(platform, nullptr);
        dialog.show();
        bOk &= Save(dialog, folder, "password.png");
        dialog.OnChange();
        bOk &= Save(dialog, folder, "password-change.png");
    }
    return bOk ? 0 : 1;
}
