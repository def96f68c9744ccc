/*
 * Runs the Upload command's checks in order, and each refusal ends with a message box or a log
 * line and no model. Only for one selected DFU-mode device that supports upload and has no worker
 * does it create the compare dialog's model. RegisterUploadCommand ties those checks, the front
 * end's modal runner and the model's close together under IDC_UPLOAD.
 */
#include "upload_button.h"

#include <vector>

#include "../core/dfu_ui_wnd.h"
#include "../device/device_list.h"
#include "../device/device_modes.h"
#include "../device/device_text.h"
#include "upload_compare_model.h"

namespace velmora::transfer {

namespace {

// Transfer sizes above this are not refused, but the user must answer Yes to go on.
constexpr std::uint16_t kLargestTransferSize = 4096;

// A refusal after the log was cleared gives the buttons back unless an
// upload still runs.
void GiveButtonsBack(core::CDfuUIWnd& wnd)
{
    // The check for running uploads and the enabling of the buttons both happen under the window
    // lock, so no other holder of the lock runs between them.
    std::lock_guard lock(wnd.WindowLock());
    if (!wnd.IsUploadRunning())
        wnd.EnableRequestButtons();
}

} // namespace

std::shared_ptr<CUploadCompareModel> PrepareUploadDialog(core::CDfuUIWnd& wnd)
{
    const std::uint32_t dwRunning = wnd.GetRunningUploads();
    if (dwRunning != 0) {
        wnd.MessageBox(device::FormatText("%u upload(s) still in progress.", dwRunning), "Error");
        return nullptr;
    }
    std::vector<device::PDEVICEINFO> vecDevices;
    if (!wnd.Devices().GetSelectedDevices(vecDevices)) {
        wnd.MessageBox("Failed to query the list of selected devices - Abort", core::kDefaultCaption);
        return nullptr;
    }
    if (vecDevices.empty()) {
        wnd.MessageBox("No Device is selected. Please select one device from the device box.", core::kDefaultCaption);
        return nullptr;
    }
    if (vecDevices.size() > 1) {
        wnd.MessageBox("Cannot upload more than one device at a time. Please select only one device from the device box.",
                       core::kDefaultCaption);
        return nullptr;
    }
    // The log is cleared only once exactly one device has been chosen; the checks below report
    // into the fresh log or a box.
    wnd.ClearLog();

    const device::PDEVICEINFO& pDevice = vecDevices.front();
    const char* pszName = pDevice->strPdoName.c_str();
    const unsigned nProduct = pDevice->DeviceDescriptor.idProduct;
    if (!device::IsDfuMode(*pDevice)) {
        wnd.AppendLog(device::FormatText("Device %s with PID %#x is not in DFU mode - Ignored!", pszName, nProduct));
        return nullptr;
    }
    if (!(pDevice->DfuDescriptors.bmAttributes & device::DFU_ATTR_CAN_UPLOAD)) {
        wnd.AppendLog(device::FormatText("Device %s with PID %#x does not support upload operation - Ignored!", pszName, nProduct));
        return nullptr;
    }
    // A device that already has a worker thread, such as a running download, is refused with a
    // box, and the buttons are given back.
    if (pDevice->HasThread()) {
        wnd.MessageBox(device::FormatText("An upgrade is already in progress for device %s - Abort", pszName), "Error");
        GiveButtonsBack(wnd);
        return nullptr;
    }
    const std::uint16_t wTransferSize = pDevice->DfuDescriptors.wTransferSize;
    if (wTransferSize > kLargestTransferSize) {
        const auto eAnswer = wnd.MessageBox(
            device::FormatText("%s: Transfer size (%d) in DFU Func Descriptor is bigger than (%d). Continue?", pszName,
                       int{wTransferSize}, int{kLargestTransferSize}),
            "Error", core::EMsgButtons::YesNo);
        if (eAnswer != core::EMsgAnswer::Yes) {
            GiveButtonsBack(wnd);
            return nullptr;
        }
    }
    pDevice->dwResult.store(device::RESULT_OK);
    return CUploadCompareModel::Create(DownloadJob{&wnd, pDevice});
}

void RegisterUploadCommand(core::CDfuUIWnd& wnd, UPLOADDIALOGRUNNER fnRunDialog)
{
    wnd.RegisterCommand(core::IDC_UPLOAD, [&wnd, fnRun = std::move(fnRunDialog)] {
        const auto pDialog = PrepareUploadDialog(wnd);
        if (!pDialog)
            return;
        if (fnRun)
            fnRun(pDialog);
        // OnClose runs after the runner returns, and also when there is no runner, so every model
        // that was created gets closed.
        pDialog->OnClose();
    });
}

} // namespace velmora::transfer
