#include "download_starter.h"

#include <memory>
#include <vector>

#include "../core/dfu_ui_wnd.h"
#include "../device/device_list.h"
#include "../device/device_modes.h"
#include "../device/device_text.h"
#include "../device/virtual_mark.h"
#include "../firmware/dfu_suffix.h"
#include "../firmware/firmware_io.h"
#include "../firmware/synthetic_image.h"
#include "../transfer/download_worker.h"
#include "download_loop_count.h"

namespace velmora::upgrade {

namespace {

using device::FormatText;

constexpr std::uint16_t kLargestTransferSize = 4096;

struct STARTED {
    device::PDEVICEINFO pDevice;
    std::shared_ptr<core::CWorkerHandle> hWorker;
};

} // namespace

bool DownloadToSelectedDevices(core::CDfuUIWnd& wnd, const std::string& strPath)
{
    std::vector<device::PDEVICEINFO> vecDevices;
    if (!wnd.Devices().GetSelectedDevicesForRequest(vecDevices))
        return false;
    return DownloadToDevices(wnd, strPath, vecDevices);
}

bool DownloadToDevices(core::CDfuUIWnd& wnd, const std::string& strPath,
                       const std::vector<device::PDEVICEINFO>& vecDevices)
{
    // A run told to stop begins no transfer.
    if (vecDevices.empty() || wnd.RunStatus().StopRequested())
        return false;
    if (strPath.empty()) {
        wnd.MessageBox("Empty selected file - Abort", "Error");
        return false;
    }

    std::vector<std::uint8_t> vecFile;
    if (!firmware::ReadWholeFile(strPath, vecFile)) {
        wnd.MessageBox("File cannot be opened, please verify it exists and retry.", "Error");
        return false;
    }
    // Nothing to send is refused before any printer is touched: a printer
    // would get a zero-length block in dfuIDLE.
    const std::string strNoImage = FormatText("The file %s holds no image to download - Abort", strPath.c_str());
    if (vecFile.empty()) {
        wnd.MessageBox(strNoImage, "Error");
        return false;
    }
    const firmware::SUFFIXDECISION decision = firmware::DecideSuffixForDownload(wnd, strPath, vecFile);
    if (!decision.bSend)
        return false;
    const std::uint32_t dwImageSize = decision.dwImageLength;
    if (dwImageSize == 0) {
        wnd.MessageBox(strNoImage, "Error");
        return false;
    }
    // The last look before anything goes out: an image made for the virtual
    // printers, or one whose option records hold placeholders, reaches no
    // printer without the virtual mark - and then none of the list.
    if (const auto eUnfit = firmware::FindUnfitImage(vecFile); eUnfit != firmware::EImageUnfit::None) {
        for (const device::PDEVICEINFO& pDevice : vecDevices) {
            if (device::IsDfuMode(*pDevice) && !device::DfuPrinterIsMarked(wnd, *pDevice)) {
                wnd.MessageBox(firmware::UnfitImageBox(strPath, pDevice->strPdoName, eUnfit), "Error");
                return false;
            }
        }
    }
    device::IMAGEBUFFER pImage = std::make_shared<const std::vector<std::uint8_t>>(std::move(vecFile));

    std::vector<STARTED> vecStarted;
    for (const device::PDEVICEINFO& pDevice : vecDevices) {
        device::DEVICEINFO& device = *pDevice;
        const char* pszName = device.strPdoName.c_str();
        const unsigned nProduct = device.DeviceDescriptor.idProduct;
        if (!device::IsDfuMode(device)) {
            wnd.AppendLog(FormatText("Device %s with PID %#x is not in DFU mode - Ignored!", pszName, nProduct));
            continue;
        }
        if (!(device.DfuDescriptors.bmAttributes & device::DFU_ATTR_CAN_DNLOAD)) {
            wnd.AppendLog(
                FormatText("Device %s with PID %#x does not support download operation - Ignored!", pszName, nProduct));
            continue;
        }
        if (device.HasThread()) {
            wnd.MessageBox(FormatText("An upgrade is already in progress for device %s - Abort", pszName), "Error");
            return false;
        }
        const std::uint16_t wTransferSize = device.DfuDescriptors.wTransferSize;
        if (wTransferSize > kLargestTransferSize) {
            const auto eAnswer = wnd.MessageBox(
                FormatText("%s: Transfer size (%d) in DFU Func Descriptor is bigger than (%d). Continue?", pszName,
                           int{wTransferSize}, int{kLargestTransferSize}),
                "Error", core::EMsgButtons::YesNo);
            if (eAnswer != core::EMsgAnswer::Yes)
                return false;
        }
        bool bBusy = false;
        auto hWorker = transfer::StartDownloadWorker(wnd, pDevice, pImage, dwImageSize, &bBusy);
        if (!hWorker) {
            wnd.MessageBox(bBusy ? FormatText("An upgrade is already in progress for device %s - Abort", pszName)
                                 : FormatText("Failed to start the upgrade thread for %s - Abort", pszName),
                           "Error");
            return false;
        }
        // Stopped with the run it serves: aborted at its next block.
        wnd.RunStatus().AttachWorker(hWorker);
        vecStarted.push_back(STARTED{pDevice, std::move(hWorker)});
    }
    if (wnd.IsDownloadRunning())
        wnd.EnableRequestButtons();
    // The workers hold the image now; it goes with the last of them.
    pImage.reset();

    // Only the last device of the list is waited for. When it was skipped,
    // nothing reached it: that is no success.
    const device::PDEVICEINFO& pLast = vecDevices.back();
    const bool bLastStarted = !vecStarted.empty() && vecStarted.back().pDevice == pLast;
    bool bSuccess = false;
    if (bLastStarted) {
        const auto& hWorker = vecStarted.back().hWorker;
        hWorker->Wait();
        // A worker stopped (Abort, the window closing) may end before the
        // stopper has written the record: the stop itself says it failed.
        // A transfer cut by the update loop's stop keeps RESULT_OK in its
        // record, yet the image did not all go out: the worker's exit says so.
        bSuccess = !hWorker->StopRequested() && hWorker->GetExitCode() == 0 &&
                   pLast->dwResult.load() == device::RESULT_OK;
    }
    CountDownloadResult(wnd, bSuccess);

    // Rows whose device left during the transfer go once their worker has
    // ended: the last one's now, the others' if they are done by now. Under
    // the window lock, as the removal that sets the flag runs.
    {
        std::lock_guard lock(wnd.WindowLock());
        for (const STARTED& started : vecStarted)
            if (started.pDevice->bRemovePending.load() && !started.pDevice->HasThread())
                wnd.Devices().RemoveDeviceRow(started.pDevice);
        if (!bLastStarted && pLast->bRemovePending.load() && !pLast->HasThread())
            wnd.Devices().RemoveDeviceRow(pLast);
    }
    return bSuccess;
}

} // namespace velmora::upgrade
