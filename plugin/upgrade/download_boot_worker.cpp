// Download Boot: a boot-upgrade image chosen by the technician, then the
// boot update it performs once triggered.

#include "../core/dfu_ui_wnd.h"
#include "boot_upgrade.h"
#include "image_steps.h"
#include "temp_dfu.h"

namespace velmora::upgrade {

using namespace device;

namespace {

constexpr std::uint32_t kPauseBeforeBootVersionMs = 5000;

} // namespace

EStepOutcome DownloadBootWorker(core::CDfuUIWnd& wnd, const std::atomic<bool>* pbStop)
{
    DEVICEQUERY query;
    if (!QueryDevice(wnd, query))
        return EStepOutcome::Failed;
    if (IsBootMode(query.eMode)) {
        wnd.MessageBox(kBootModeBox, "Error");
        return EStepOutcome::Failed;
    }
    BOOTUPGRADE upgrade;
    if (!PromptFirmwareFile(wnd, upgrade.file))
        return EStepOutcome::Failed;
    if (!FileExistsForDownload(upgrade.file.strPath)) {
        wnd.MessageBox("Download file does not exist - Abort", "Error");
        return EStepOutcome::Failed;
    }
    // A boot upgrade converted once already carries its created record; only
    // the original SHA image may go to the printer.
    if (upgrade.file.strTitle.find("BootUpgrade") != std::string::npos) {
        if (upgrade.file.strTitle.find("-created") != std::string::npos) {
            wnd.MessageBox("Please use the sha file version - Abort", "Error");
            return EStepOutcome::Failed;
        }
        if (wnd.MessageBox("Boot update requested. Verify that the key is securely installed before proceeding.",
                           "Error", core::EMsgButtons::YesNo) != core::EMsgAnswer::Yes)
            return EStepOutcome::Cancelled;
    }
    if (!RunBootUpgrade(wnd, query, upgrade, pbStop))
        return EStepOutcome::Failed;
    wnd.Pause(kPauseBeforeBootVersionMs, pbStop);
    if (ShowBootVersion(wnd)) {
        wnd.AppendLog("Boot update is complete");
        wnd.AppendLog("Click Download BSP");
        wnd.RestoreDownloadBspButton();
        wnd.RestoreDownloadBootButton();
        return EStepOutcome::Completed;
    }
    wnd.AppendLog("Boot update failed");
    wnd.AppendLog("Reason: DFU Driver is not installed or the key is faulty");
    wnd.RestoreImageButtons();
    return EStepOutcome::Failed;
}

} // namespace velmora::upgrade
