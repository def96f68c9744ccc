#include "plain_download.h"

#include "../core/dfu_ui_wnd.h"
#include "../device/device_list.h"
#include "../device/device_modes.h"
#include "../device/device_text.h"
#include "device_query.h"
#include "download_starter.h"
#include "firmware_selection.h"
#include "run_steps.h"
#include "run_frame.h"

namespace velmora::upgrade {

namespace {

constexpr std::uint32_t kPauseAfterTransferMs = 10000;


} // namespace

bool PlainDownload(core::CDfuUIWnd& wnd, const std::atomic<bool>* pbStop)
{
    // Select FIRMWARE keeps the path of a file it refused for its format
    // while the label still names the earlier file (or none): such a file
    // never goes to a printer.
    const core::FIRMWARESELECTION selection = wnd.GetSelection();
    if (selection.nFileFormat == core::FILE_FORMAT_INVALID) {
        wnd.MessageBox(std::string(kInvalidFormatBox), "Error!", core::EMsgButtons::Ok, core::EMsgIcon::Error);
        return false;
    }
    device::PDEVICEINFO pDevice;
    const bool bSelected = wnd.Devices().GetSingleSelectedDevice(pDevice);
    const device::EDeviceMode eMode = wnd.Devices().GetDeviceMode(bSelected ? pDevice.get() : nullptr);
    if (IsSpcMode(eMode)) {
        wnd.AppendLog("Device not in DFU mode, aborting download.");
        return false;
    }
    // No printer at all (none selected, no SPC device): nothing to touch.
    if (!bSelected || !pDevice) {
        wnd.AppendLog("No printer detected (not DFU or SPC)");
        return false;
    }
    if (device::IsRunMode(*pDevice)) {
        wnd.AppendLog(device::FormatText("Device %s with PID %#x is not in DFU mode - Ignored!",
                                         pDevice->strPdoName.c_str(), unsigned{pDevice->DeviceDescriptor.idProduct}));
        return false;
    }
    const std::string& strPath = selection.strFirmwarePath;
    wnd.AppendLog("Starting download: " + strPath);
    wnd.RunStatus().EnterStep(kStepImage.pszName);
    // The printer just checked takes the file, and no other.
    if (!DownloadToDevices(wnd, strPath, {pDevice}))
        return false;
    wnd.AppendLog("File sent to printer...");
    wnd.Pause(kPauseAfterTransferMs, pbStop);
    return true;
}

int PlainDownloadWorker(core::CDfuUIWnd& wnd, core::CWorkerHandle& hSelf)
{
    const bool bSent = PlainDownload(wnd, &hSelf.StopFlag());
    EndUpgradeRun(wnd, bSent ? EStepOutcome::Completed : EStepOutcome::Failed, "the download");
    return 0;
}

void StartPlainDownload(core::CDfuUIWnd& wnd)
{
    if (!BeginUpgradeRun(wnd, {core::RUNSTEP{kStepImage.pszName, kStepImage.dwExpectedMs}}))
        return;
    const auto hWorker = wnd.StartWorker([&wnd](core::CWorkerHandle& hSelf) { return PlainDownloadWorker(wnd, hSelf); });
    if (!hWorker) {
        EndUpgradeRun(wnd, EStepOutcome::Failed, "its start");
        wnd.AppendLog("Could not start Download Thread. Aborting download.");
    } else {
        wnd.RunStatus().AttachWorker(hWorker);
    }
}

void RegisterPlainDownloadCommand(core::CDfuUIWnd& wnd)
{
    wnd.RegisterCommand(core::IDC_DOWNLOAD, [&wnd] { StartPlainDownload(wnd); });
}

} // namespace velmora::upgrade
