// Download App: an application image to a printer, from whatever mode it is
// in but boot mode - out of its application, into its DFU loader, then the
// image.

#include "../core/dfu_ui_wnd.h"
#include "building_blocks.h"
#include "device_query.h"
#include "download_starter.h"
#include "image_steps.h"
#include "temp_dfu.h"

namespace velmora::upgrade {

using namespace device;

namespace {

constexpr char kOldBsp[] = "Running an old BSP image. Please first update the Boot then BSP - Abort";

EStepOutcome RefuseOldBsp(core::CDfuUIWnd& wnd)
{
    wnd.MessageBox(kOldBsp, "Error");
    wnd.RestoreDownloadBspButton();
    wnd.RestoreDownloadAppButton();
    return EStepOutcome::Failed;
}

} // namespace

EStepOutcome DownloadAppWorker(core::CDfuUIWnd& wnd, const std::atomic<bool>* pbStop)
{
    // 1. The printer, not in its boot loader.
    DEVICEQUERY query;
    if (!QueryDevice(wnd, query))
        return EStepOutcome::Failed;
    if (IsBootMode(query.eMode)) {
        wnd.MessageBox("Device in boot mode. Please update BSP first - Abort", "Error");
        return EStepOutcome::Failed;
    }
    // 2. The flash chip of the Options menu.
    if (!ConfirmFlashChip(wnd))
        return EStepOutcome::Cancelled;
    // 3. The image, and the printer out of its application.
    FIRMWAREFILE file;
    if (!PromptFirmwareFile(wnd, file) || !FlushApplication(wnd, query.eMode, pbStop))
        return EStepOutcome::Failed;
    // 4. An SPC loader must be current to switch to its DFU form.
    if (!QueryDevice(wnd, query))
        return EStepOutcome::Failed;
    if (query.eMode == DEVICE_MODE_SPC_LOADER) {
        if (!CheckImageVersion(wnd, query.eMode, nullptr).bCurrent)
            return RefuseOldBsp(wnd);
        if (!SwitchLoader(wnd, DEVICE_MODE_SPC_LOADER, pbStop) || !QueryDevice(wnd, query))
            return EStepOutcome::Failed;
    }
    // 5. Outside advanced mode an old DFU loader is refused too.
    if (query.eMode == DEVICE_MODE_DFU && !CheckImageVersion(wnd, query.eMode, query.pDevice.get()).bCurrent &&
        !wnd.bAdvancedMode.load())
        return RefuseOldBsp(wnd);
    // 6. The image.
    CTempDfu temp;
    if (!temp.Prepare(wnd, file, query.pDevice.get()))
        return EStepOutcome::Failed;
    wnd.RestoreImageButtons();
    wnd.AppendLog("Downloading: " + file.strPath);
    const bool bSent = DownloadToSelectedDevices(wnd, temp.Path());
    temp.Delete();
    // A failed transfer has said so itself; it is no completed download.
    if (bSent) {
        wnd.AppendLog("Application Download Complete");
        wnd.AppendLog("Application Download Completed");
    }
    wnd.RestoreImageButtons();
    return bSent ? EStepOutcome::Completed : EStepOutcome::Failed;
}

} // namespace velmora::upgrade
