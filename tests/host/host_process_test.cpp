// Tessaly as a process: single instance, finding the plug-in only in the
// current folder, the empty frame without it, and a real start under Xvfb.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>

namespace velmora::test {
namespace {

const char* const kAnotherInstance = "[Tessaly] Another Norvane RUV Irezedorar instance is already running.";
const char* const kNoPlugin = "[Tessaly] Cannot locate required plugin";

class HostProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_runtime.isValid());
        ::chmod(m_runtime.path().toLocal8Bit().constData(), 0700); // as a session's runtime folder is
        ASSERT_TRUE(m_empty.isValid());
    }

    QProcessEnvironment Environment(int nExitAfterMs, const QString& strShot = {}) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("NORVANE_NONINTERACTIVE", "1");
        env.insert("XDG_RUNTIME_DIR", m_runtime.path());
        env.insert("NORVANE_EXIT_AFTER_MS", QString::number(nExitAfterMs));
        env.remove("NORVANE_SIMULATE");
        if (!strShot.isEmpty())
            env.insert("NORVANE_SCREENSHOT", strShot);
        return env;
    }

    // Starts the host in strFolder with the given arguments.
    std::unique_ptr<QProcess> Start(const QString& strFolder, const QProcessEnvironment& env,
                                    const QStringList& args = {})
    {
        auto pProcess = std::make_unique<QProcess>();
        pProcess->setWorkingDirectory(strFolder);
        pProcess->setProcessEnvironment(env);
        pProcess->start(TESSALY_PATH, args);
        EXPECT_TRUE(pProcess->waitForStarted(10000));
        return pProcess;
    }

    static QString Finish(QProcess& process, int nTimeoutMs = 30000)
    {
        EXPECT_TRUE(process.waitForFinished(nTimeoutMs));
        return QString::fromLocal8Bit(process.readAllStandardError());
    }

    QString LockFile() const { return QDir(m_runtime.path()).filePath("OstradaMutex.lock"); }

    QTemporaryDir m_runtime;
    QTemporaryDir m_empty;
};

TEST_F(HostProcessTest, FolderWithoutPluginGivesMessageAndKeepsTheEmptyFrame)
{
    // The library lies beside the program, but not in the current folder.
    ASSERT_TRUE(QFile::exists(QString(BIN_DIR) + "/Velmora.so"));
    const QString strShot = m_empty.filePath("frame.png");
    auto pHost = Start(m_empty.path(), Environment(1500, strShot));
    const QString strErr = Finish(*pHost);
    EXPECT_EQ(pHost->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(pHost->exitCode(), 0);
    EXPECT_TRUE(strErr.contains(kNoPlugin)) << strErr.toStdString();
    // The frame stayed open (it was still there to be pictured) at its
    // initial fixed size.
    const QImage shot(strShot);
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), QSize(160, 280));
}

TEST_F(HostProcessTest, PluginInCurrentFolderIsLoadedAndCommandLineOpensNothing)
{
    const QString strShot = m_empty.filePath("frame.png");
    auto pHost = Start(BIN_DIR, Environment(2500, strShot), {m_empty.filePath("firmware.dfu")});
    const QString strErr = Finish(*pHost);
    EXPECT_EQ(pHost->exitCode(), 0);
    EXPECT_FALSE(strErr.contains(kNoPlugin)) << strErr.toStdString();
    EXPECT_FALSE(strErr.contains("[Error]")) << strErr.toStdString();
    const QImage shot(strShot);
    ASSERT_FALSE(shot.isNull());
    // The frame took the plug-in window's width (the form is 539 dialog
    // units, 809 pixels) and its height less the hidden strip plus the
    // status bar.
    EXPECT_EQ(shot.width(), 809);
    EXPECT_GT(shot.height(), 500);
    // The form's gradient shows below the menu bar.
    const QColor clr = shot.pixelColor(400, 40);
    EXPECT_EQ(clr.red(), clr.blue());
    EXPECT_LT(clr.red(), 200);
}

TEST_F(HostProcessTest, SecondInstanceIsRefusedAndTheLockDiesWithItsProcess)
{
    auto pFirst = Start(m_empty.path(), Environment(60000));
    // The first holds the lock once its file is there.
    for (int i = 0; i < 500 && !QFile::exists(LockFile()); ++i)
        QThread::msleep(10);
    ASSERT_TRUE(QFile::exists(LockFile()));

    const QString strShot = m_empty.filePath("second.png");
    auto pSecond = Start(m_empty.path(), Environment(1000, strShot));
    const QString strErr = Finish(*pSecond, 10000);
    EXPECT_TRUE(strErr.contains(kAnotherInstance)) << strErr.toStdString();
    EXPECT_NE(pSecond->exitCode(), 0);
    EXPECT_FALSE(QFile::exists(strShot)) << "the second copy showed a frame";

    // A crash of the holder frees the lock: the next start runs.
    pFirst->kill();
    pFirst->waitForFinished(10000);
    auto pThird = Start(m_empty.path(), Environment(1000));
    const QString strThird = Finish(*pThird);
    EXPECT_FALSE(strThird.contains(kAnotherInstance)) << strThird.toStdString();
    EXPECT_TRUE(strThird.contains(kNoPlugin));
}

TEST_F(HostProcessTest, SmokeUnderXvfbAtScreenPosition)
{
    const QString strXvfbRun = QStandardPaths::findExecutable("xvfb-run");
    if (strXvfbRun.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed";
    QDir().mkpath(SCREENSHOT_DIR);
    const QString strShot = QString(SCREENSHOT_DIR) + "/host-xvfb.png";
    QFile::remove(strShot);
    QProcessEnvironment env = Environment(4000, strShot);
    env.insert("QT_QPA_PLATFORM", "xcb");
    QProcess xvfb;
    xvfb.setWorkingDirectory(BIN_DIR);
    xvfb.setProcessEnvironment(env);
    xvfb.start(strXvfbRun, {"-a", "-s", "-screen 0 1280x1024x24", TESSALY_PATH});
    ASSERT_TRUE(xvfb.waitForStarted(10000));
    const QString strErr = Finish(xvfb, 60000);
    EXPECT_EQ(xvfb.exitCode(), 0) << strErr.toStdString();
    const QImage shot(strShot);
    ASSERT_FALSE(shot.isNull()) << strErr.toStdString();
    EXPECT_EQ(shot.size(), QSize(1280, 1024));
    // No window manager: the frame's top-left corner is at (300, 100).
    const QColor outside = shot.pixelColor(298, 300);
    const QColor inside = shot.pixelColor(302, 300);
    EXPECT_NE(outside, inside);
    const QColor above = shot.pixelColor(600, 98);
    const QColor menu = shot.pixelColor(600, 102);
    EXPECT_NE(above, menu);
    EXPECT_EQ(outside, above) << "the screen around the frame is one background";
}

// Under a window manager the fixed frame offers moving, minimising and
// closing, never maximising or resizing. The window manager says what it
// allows in _NET_WM_ALLOWED_ACTIONS.
TEST_F(HostProcessTest, FrameUnderAWindowManagerCannotBeMaximisedOrResized)
{
    const QString strXvfbRun = QStandardPaths::findExecutable("xvfb-run");
    if (strXvfbRun.isEmpty() || QStandardPaths::findExecutable("openbox").isEmpty() ||
        QStandardPaths::findExecutable("xprop").isEmpty())
        GTEST_SKIP() << "xvfb-run, openbox or xprop is not installed";
    // Starts the window manager, then the host; prints the frame's
    // properties once it is managed.
    const QString strScript = QStringLiteral(R"(
openbox --sm-disable & wm=$!
for i in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
"$1" & host=$!
found=
for i in $(seq 100); do
  for w in $(xprop -root _NET_CLIENT_LIST 2>/dev/null | sed -n 's/.*# //p' | tr ',' ' '); do
    if xprop -id "$w" WM_NAME | grep -q 'Norvane RUV Irezedorar V2.3.1'; then
      sleep 1; xprop -id "$w" WM_NAME _NET_WM_ALLOWED_ACTIONS; found=1
    fi
  done
  [ -n "$found" ] && break
  sleep 0.1
done
wait $host; kill $wm
)");
    QProcessEnvironment env = Environment(6000);
    env.insert("QT_QPA_PLATFORM", "xcb");
    QProcess xvfb;
    xvfb.setWorkingDirectory(BIN_DIR);
    xvfb.setProcessEnvironment(env);
    xvfb.start(strXvfbRun, {"-a", "-s", "-screen 0 1280x1024x24", "sh", "-c", strScript, "sh", TESSALY_PATH});
    ASSERT_TRUE(xvfb.waitForStarted(10000));
    const QString strErr = Finish(xvfb, 60000);
    const QString strOut = QString::fromLocal8Bit(xvfb.readAllStandardOutput());
    const QString strActions = strOut.section("_NET_WM_ALLOWED_ACTIONS", 1).section('\n', 0, 0);
    ASSERT_FALSE(strActions.isEmpty()) << strOut.toStdString() << strErr.toStdString();
    EXPECT_TRUE(strActions.contains("_NET_WM_ACTION_MOVE")) << strActions.toStdString();
    EXPECT_TRUE(strActions.contains("_NET_WM_ACTION_MINIMIZE")) << strActions.toStdString();
    EXPECT_TRUE(strActions.contains("_NET_WM_ACTION_CLOSE")) << strActions.toStdString();
    EXPECT_FALSE(strActions.contains("_NET_WM_ACTION_MAXIMIZE")) << strActions.toStdString();
    EXPECT_FALSE(strActions.contains("_NET_WM_ACTION_RESIZE")) << strActions.toStdString();
}

} // namespace
} // namespace velmora::test
