// velmora-screenshots: pictures of the real widgets, drawn offscreen -
// the main window in its basic and its advanced face, the admin password
// dialog in both faces, the host frame with the window embedded, the
// advanced face after Download Boot, BSP and App on a virtual printer, and
// a Full Upgrade while it runs and at its end.
// Usage: velmora-screenshots [output folder]   (default: build/screenshots)

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>

#include "host/main_frame.h"
#include "platform/qt/qt_platform.h"
#include "plugin/core/dfu_ui_wnd.h"
#include "plugin/core/worker.h"
#include "plugin/device/device_list_model.h"
#include "plugin/upgrade/firmware_selection.h"
#include "plugin/upgrade/image_steps.h"
#include "plugin/upgrade/upgrade_workers.h"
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

// Lets a worker run to its end while the window's thread keeps serving it.
void RunToEnd(const velmora::core::CWorkerHandle* pWorker)
{
    while (pWorker != nullptr && !pWorker->IsDone())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    QApplication::processEvents();
}

// The printer back in the list after its restart (bounded).
void UntilListed(velmora::core::CDfuUIWnd& hub)
{
    for (int n = 0; n < 250 && hub.DeviceListModel().Snapshot().empty(); ++n)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A printer of its own for a scene: the window reads NORVANE_SIMULATE as it starts.
void Attach(const char* pszPrinter) { qputenv("NORVANE_SIMULATE", pszPrinter); }

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A private profile and data folder: the pictures show the defaults.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
    qputenv("NORVANE_COMMON_APPDATA", home.filePath("appdata").toLocal8Bit());
    // Every question of the steps below is answered Yes, as the technician would.
    qputenv("NORVANE_NONINTERACTIVE", "yes");
    if (qEnvironmentVariableIsEmpty("NORVANE_TIME_SCALE"))
        qputenv("NORVANE_TIME_SCALE", "50");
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
    {
        // The advanced image steps on a printer with an old BSP: boot, BSP,
        // then the application, with the support files beside the program.
        Attach("pid=0x0204,bcd=2,bsp=09");
        velmora::ui::CDfuMainWindow window;
        window.show();
        window.SyncNow();
        auto& hub = window.Hub();
        const std::string strBin = QCoreApplication::applicationDirPath().toStdString() + "/";
        const std::pair<int, std::string> steps[] = {
            {velmora::core::IDC_DOWNLOAD_BOOT, strBin + "Support Files/TVKDFUBootUpgrade_20100415.sha"},
            {velmora::core::IDC_DOWNLOAD_BSP, strBin + "Support Files/R4Bsp_20170224.dfu"},
            {velmora::core::IDC_DOWNLOAD_APP, strBin + "Samples/TavikSampleApp.dfu"},
        };
        for (const auto& [nButton, strFile] : steps) {
            velmora::upgrade::SelectFirmwarePath(hub, strFile);
            RunToEnd(velmora::upgrade::PressImageButton(hub, nButton).get());
        }
        UntilListed(hub);
        hub.SetAdvancedMode(true);
        hub.bAdvancedMode.store(true);
        hub.Form().CheckMenuCommand(velmora::core::ID_OPTIONS_ADVANCED, true);
        window.SyncNow();
        bOk &= Save(window, folder, "advanced-after-image-steps.png");
    }
    {
        // "Full Upgrade" of a Morrel printer running its application: during
        // the transfer (the row's bar moving, the lamp on) and at its end.
        Attach("pid=0x0303,bcd=3,transfer=64,latency=2");
        velmora::ui::CDfuMainWindow window;
        window.show();
        window.SyncNow();
        auto& hub = window.Hub();
        velmora::upgrade::SelectFirmwarePath(
            hub, QCoreApplication::applicationDirPath().toStdString() + "/Samples/MorrelSampleApp.dfu");
        const auto run = velmora::upgrade::StartAutomaticUpgrade(hub, false);
        bool bShotDuring = false;
        while (run.hWorker && !run.hWorker->IsDone()) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            const auto vecRows = hub.DeviceListModel().Snapshot();
            if (!bShotDuring && !vecRows.empty() && vecRows.front().pRecord &&
                vecRows.front().pRecord->bDownloading.load() && vecRows.front().pRecord->wndProgress.GetPos() > 10) {
                window.SyncNow();
                bOk &= Save(window, folder, "full-upgrade-running.png");
                bShotDuring = true;
            }
        }
        RunToEnd(run.hWorker.get());
        UntilListed(hub);
        window.SyncNow();
        bOk &= Save(window, folder, "full-upgrade-done.png");
        bOk &= bShotDuring;
    }
    return bOk ? 0 : 1;
}
