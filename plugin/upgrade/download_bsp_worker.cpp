// Download BSP: a BSP image to a printer in its boot loader - over DFU to
// the DFU boot loader, or as a SHA image over SPC to the SPC boot loader.
// A printer in its application or BSP loader is brought down first (the BSP
// flush only in advanced mode).

#include "../core/dfu_ui_wnd.h"
#include "../device/device_text.h"
#include "../spc/spc_device.h"
#include "../spc/spc_protocol.h"
#include "building_blocks.h"
#include "device_query.h"
#include "download_starter.h"
#include "image_steps.h"
#include "temp_dfu.h"

namespace velmora::upgrade {

using namespace device;

namespace {

constexpr std::uint32_t kPauseAfterAppFlushMs = 3000;
constexpr std::uint32_t kPauseAfterBspMs = 10000;

// Steps 3 and 4: the printer down to its boot loader. False (after its
// message) when the worker ends here.
bool BringToBootLoader(core::CDfuUIWnd& wnd, DEVICEQUERY& query, const std::atomic<bool>* pbStop)
{
    if (IsApplicationMode(query.eMode)) {
        if (!FlushApplication(wnd, query.eMode, pbStop) || !wnd.Pause(kPauseAfterAppFlushMs, pbStop) ||
            !QueryDevice(wnd, query))
            return false;
    }
    if (!IsBspMode(query.eMode))
        return true;
    const IMAGEVERSION version = CheckImageVersion(wnd, query.eMode, query.pDevice.get());
    if (!wnd.bAdvancedMode.load()) {
        if (version.bCurrent) {
            wnd.MessageBox(FormatText("BSP image is current [%s] - Abort", version.strText.c_str()), "Warning");
        } else {
            wnd.MessageBox("Running an old BSP image. Please first update the Boot then BSP - Abort", "Error");
            wnd.RestoreDownloadBspButton();
            wnd.RestoreDownloadAppButton();
        }
        return false;
    }
    return FlushBsp(wnd, query.eMode, pbStop) && QueryDevice(wnd, query);
}

} // namespace

EStepOutcome DownloadBspWorker(core::CDfuUIWnd& wnd, const std::atomic<bool>* pbStop)
{
    // 1. The printer and the image.
    DEVICEQUERY query;
    FIRMWAREFILE file;
    if (!QueryDevice(wnd, query) || !PromptFirmwareFile(wnd, file))
        return EStepOutcome::Failed;
    if (!FileExistsForDownload(file.strPath)) {
        wnd.MessageBox("Download file does not exist - Abort", "Error");
        return EStepOutcome::Failed;
    }
    // 2. A BSP image is a DFU file, unless the technician knows better.
    if (LowerCase(file.strExt) != "dfu" &&
        wnd.MessageBox("File extension is not DFU. Would you like to continue?", "Error", core::EMsgButtons::YesNo) !=
            core::EMsgAnswer::Yes)
        return EStepOutcome::Cancelled;
    // 3, 4.
    if (!BringToBootLoader(wnd, query, pbStop))
        return EStepOutcome::Failed;
    wnd.RestoreImageButtons();
    // 5, 6. The image, in the boot loader's form.
    bool bSent = false;
    if (query.eMode == DEVICE_MODE_DFU_BOOT) {
        wnd.AppendLog("DFU Boot Mode detected - Sending BSP image...Please Wait...");
        bSent = DownloadToSelectedDevices(wnd, file.strPath);
    } else if (query.eMode != DEVICE_MODE_SPC_BOOT) {
        wnd.AppendLog("Problem Sending BSP file - Abort");
        wnd.RestoreImageButtons();
        return EStepOutcome::Failed;
    } else if (LowerCase(file.strExt) != "sha") {
        wnd.MessageBox("Please first update the Boot code and then retry - Abort", "Error");
        wnd.RestoreImageButtons();
        return EStepOutcome::Failed;
    } else {
        wnd.AppendLog("SPC Boot Mode detected - Sending BSP image...Please Wait...");
        bSent = wnd.Spc().SpcDownloadFile(file.strPath);
        if (!wnd.Spc().SpcWaitForState(spc::SPC_STATE_UPGRADE_IDLE)) {
            wnd.RestoreImageButtons();
            return EStepOutcome::Failed;
        }
        // Back in upgrade idle is not yet a BSP: a boot loader that did not
        // take the image comes back as the boot loader it was.
        if (bSent && wnd.Spc().SpcIsBootLoader()) {
            wnd.AppendLog("The printer still runs its boot loader: the BSP was not installed");
            bSent = false;
        }
    }
    // 7. The new BSP, once the printer has started it.
    wnd.Pause(kPauseAfterBspMs, pbStop);
    ShowBspVersion(wnd);
    if (bSent)
        wnd.AppendLog("BSP update is complete");
    wnd.RestoreImageButtons();
    return bSent ? EStepOutcome::Completed : EStepOutcome::Failed;
}

} // namespace velmora::upgrade
