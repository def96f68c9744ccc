// The Tavik full upgrade's catch-up steps: the BSP and the boot upgrade from
// the images of the support folder.

#include "../core/dfu_ui_wnd.h"
#include "../upgrade/upgrade_run.h"
#include "boot_upgrade.h"
#include "download_starter.h"
#include "run_steps.h"
#include "support_files.h"

namespace velmora::upgrade {

using namespace device;

namespace {

constexpr std::uint32_t kPauseAfterBspMs = 10000;
constexpr std::uint32_t kPauseBeforeBootVersionMs = 5000;

} // namespace

bool DownloadBspFromSupportFiles(core::CDfuUIWnd& wnd, STOPFLAG pbStop)
{
    if (!wnd.RunStatus().EnterStep(kStepBsp.pszName))
        return false;
    DEVICEQUERY query;
    if (!QueryDevice(wnd, query))
        return false;
    const auto strImage = FindSupportFile(wnd, ESupportFile::BspDownload);
    if (!strImage)
        return false;
    if (IsBspMode(query.eMode) && (!FlushBsp(wnd, query.eMode, pbStop) || !QueryDevice(wnd, query)))
        return false;
    if (query.eMode == DEVICE_MODE_SPC_BOOT) {
        // The support image is a DFU file; an SPC boot loader takes SHA only.
        wnd.MessageBox("Please first update the Boot code and then retry - Abort", "Error");
        return false;
    }
    if (query.eMode != DEVICE_MODE_DFU_BOOT) {
        wnd.AppendLog("Problem Sending BSP file - Abort");
        return false;
    }
    wnd.AppendLog("DFU Boot Mode detected - Sending BSP image...Please Wait...");
    const bool bSent = DownloadToSelectedDevices(wnd, *strImage);
    wnd.Pause(kPauseAfterBspMs, pbStop);
    ShowBspVersion(wnd);
    // A failed transfer has said so itself: the BSP is not updated.
    if (!bSent)
        return false;
    wnd.AppendLog("BSP update is complete");
    return true;
}

bool UpgradeBootFromSupportFiles(core::CDfuUIWnd& wnd, STOPFLAG pbStop)
{
    // Cleared before anything can fail: a cancel left from an earlier run
    // would make a failure of this one read as the technician's cancel.
    BootUpdateCancelledFlag(wnd).store(false);
    if (!wnd.RunStatus().EnterStep(kStepBootUpgrade.pszName))
        return false;
    DEVICEQUERY query;
    if (!QueryDevice(wnd, query))
        return false;
    if (IsBootMode(query.eMode)) {
        wnd.MessageBox(kBootModeBox, "Error");
        return false;
    }
    BOOTUPGRADE upgrade;
    upgrade.bFromSupportFiles = true;
    const auto strImage = FindSupportFile(wnd, ESupportFile::BootDownload);
    if (!strImage)
        return false;
    upgrade.file = SplitFirmwarePath(*strImage);
    // The upgrade key is a part the technician fits in the printer; all the
    // program can do is remind of it.
    const auto eAnswer = wnd.MessageBox(
        "The UPGRADE KEY and USB SIDE PORT connectivity will be needed for\r\n"
        "this operation. Failure to have either of the two correctly installed will\r\n"
        "put your printer in the non recovery mode.\r\n\r\nContinue?\r\n",
        "Upgrading Boot/BSP - Alert!", core::EMsgButtons::YesNo, core::EMsgIcon::Warning);
    if (eAnswer != core::EMsgAnswer::Yes) {
        BootUpdateCancelledFlag(wnd).store(true);
        return false;
    }
    if (!RunBootUpgrade(wnd, query, upgrade, pbStop))
        return false;
    wnd.Pause(kPauseBeforeBootVersionMs, pbStop);
    if (ShowBootVersion(wnd)) {
        wnd.AppendLog("Boot update is complete");
    } else {
        wnd.AppendLog("Boot update failed");
        wnd.AppendLog("Reason: DFU Driver is not installed or the key is faulty");
    }
    return true;
}

} // namespace velmora::upgrade
