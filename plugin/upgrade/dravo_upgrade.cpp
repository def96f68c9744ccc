// The Dravo device's upgrade: into its DFU loader, then the image; no
// suffix pre-check, no version step, no erase.

#include "../core/dfu_ui_wnd.h"
#include "../device/device_list.h"
#include "download_starter.h"
#include "run_steps.h"
#include "upgrade_preparation.h"
#include "upgrade_workers.h"

namespace velmora::upgrade {

namespace {

// Wait after the transfer before the run is reported complete; Pause is given the stop flag as
// well.
constexpr std::uint32_t kPauseAfterTransferMs = 10000;

} // namespace

void DravoUpgradeWorker(core::CDfuUIWnd& wnd, CUpgradeOutcome& outcome, const std::atomic<bool>* pbStop)
{
    device::PDEVICEINFO pDevice;
    wnd.Devices().GetSingleSelectedDevice(pDevice);
    const CBusyLamp lamp(wnd);
    // Each failing step names itself to the outcome and ends the worker, so no later step runs.
    if (!PrepareForDownload(wnd, EPrepWording::Device, pbStop)) {
        outcome.Fail("preparation");
        return;
    }
    const std::string strPath = wnd.GetSelection().strFirmwarePath;
    // A false EnterStep counts as a cancel, not a failure: nothing has been sent yet.
    if (!wnd.RunStatus().EnterStep(kStepImage.pszName)) {
        outcome.Cancel("download");
        return;
    }
    wnd.AppendLog("Starting download: " + strPath);
    if (!DownloadToSelectedDevices(wnd, strPath)) {
        outcome.Fail("download");
        return;
    }
    wnd.AppendLog("File sent to printer...");
    // The result of EnterStep is ignored here: the image is already out, so the run goes on to
    // complete.
    wnd.RunStatus().EnterStep(kStepRestart.pszName);
    wnd.Pause(kPauseAfterTransferMs, pbStop);
    wnd.AppendLog("\r\n*** Device Successfully updated.***\r\n");
    outcome.Complete();
}

} // namespace velmora::upgrade
