/*
 * Runs one DFU upload on a worker thread. StartUploadWorker checks the device record, starts a
 * thread that waits at a gate, claims the record and then opens the gate. UploadWorker then times
 * CUpload::Run and, when a removal of the device's row was put off while the worker ran, removes
 * the row. Run opens the device, requires dfuIDLE, fills the dialog's buffer with DFU_UPLOAD
 * blocks until a short block arrives, checks state and status, and closes the device. Each exit
 * goes through Stopped, Fail or Succeeded, and those settle the record only when ClaimEnd
 * succeeds.
 */
#include "upload_worker.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <latch>

#include "../core/dfu_ui_wnd.h"
#include "../core/time_probe.h"
#include "../device/device_list.h"
#include "../device/device_text.h"
#include "../device/dfu_requests.h"
#include "transfer_block.h"
#include "upload_compare_model.h"

namespace velmora::transfer {

namespace {

// Range of both the device's bar and the dialog's bar. SetBars passes a block count rather than a
// share of the image, because the image's size is not known until its last, short block arrives.
constexpr int kProgressRange = 1000;

// Holds one upload's references: the window, the device record kept alive by m_pDevice, and the
// dialog kept alive by m_pDialog. It also holds the DFU handle, which is INVALID_DFU_HANDLE
// whenever no device is open.
class CUpload {
public:
    CUpload(UploadJob job, core::CWorkerHandle& hSelf)
        : m_wnd(*job.job.pWnd), m_pDevice(std::move(job.job.pDevice)), m_device(*m_pDevice),
          m_pDialog(std::move(job.pDialog)), m_dialog(*m_pDialog), m_hSelf(hSelf)
    {
    }

    int Run();

private:
    // Checked before the first request and before each block, so a stop takes effect between
    // requests.
    bool StopRequested() const { return m_hSelf.StopRequested(); }
    void SetBars(int nPos);
    // A pending stop request turns a failure into Stopped. A failure whose end was already claimed
    // elsewhere only closes the handle.
    int Fail(const std::string& strMessage, std::uint32_t dwCode);
    int Stopped();
    int Succeeded(std::uint32_t dwTotal, std::uint32_t dwCount);
    void CloseHandle();

    core::CDfuUIWnd& m_wnd;
    const device::PDEVICEINFO m_pDevice;
    device::DEVICEINFO& m_device;
    const std::shared_ptr<CUploadCompareModel> m_pDialog;
    CUploadCompareModel& m_dialog;
    core::CWorkerHandle& m_hSelf;
    device::DFUHANDLE m_hDevice = device::INVALID_DFU_HANDLE;
};

void CUpload::SetBars(int nPos)
{
    m_device.wndProgress.SetPos(nPos);
    m_dialog.Progress().SetPos(nPos);
}

void CUpload::CloseHandle()
{
    if (m_hDevice != device::INVALID_DFU_HANDLE) {
        device::CloseDevice(m_wnd, m_hDevice);
        m_hDevice = device::INVALID_DFU_HANDLE;
    }
}

int CUpload::Stopped()
{
    // Stopped between two blocks, the printer waits in dfuUPLOAD-IDLE for
    // the next one and would refuse the next upload: a DFU host that leaves
    // an upload ends it with DFU_ABORT, which brings the printer back to dfuIDLE.
    if (m_hDevice != device::INVALID_DFU_HANDLE)
        device::Abort(m_wnd, m_hDevice);
    m_wnd.AppendLog("Device " + m_device.strPdoName + ": upload stopped");
    CloseHandle();
    // Stopped with the window: no one else put the record right.
    if (m_hSelf.ClaimEnd())
        m_wnd.EndTransfer(m_device, device::RESULT_STALLED);
    // A stopped upload gives the same exit code as a failure.
    return 1;
}

int CUpload::Fail(const std::string& strMessage, std::uint32_t dwCode)
{
    if (StopRequested())
        return Stopped();
    // Another party has already ended the transfer, so the record and the dialog are left as they
    // are.
    if (!m_hSelf.ClaimEnd()) {
        CloseHandle();
        return 1;
    }
    m_wnd.ReportUploadFailure(m_device, dwCode, m_hDevice, strMessage);
    m_hDevice = device::INVALID_DFU_HANDLE; // closed by the report
    m_dialog.UploadFailed(strMessage);
    return 1;
}

int CUpload::Succeeded(std::uint32_t dwTotal, std::uint32_t dwCount)
{
    if (!m_hSelf.ClaimEnd())
        return 0; // the dialog was closed or the device aborted meanwhile
    // The device's bar goes back to 0, while the dialog's bar keeps its last position until
    // UploadSucceeded sets it to 1000.
    m_device.wndProgress.SetPos(0);
    m_dialog.SetDeviceImageLength(dwTotal);
    m_wnd.AppendLog(device::FormatText("%s: %u packets uploaded successfully!", m_device.strPdoName.c_str(), dwCount));
    {
        // EndTransfer and the running-upload check happen under one lock. The request buttons
        // therefore come back only when no other upload is still counted.
        std::lock_guard lock(m_wnd.WindowLock());
        m_wnd.EndTransfer(m_device, std::nullopt);
        if (!m_wnd.IsUploadRunning())
            m_wnd.EnableRequestButtons();
    }
    m_dialog.UploadSucceeded();
    return 0;
}

// Returns 0 on success and 1 otherwise. Example: with 64-byte packets and a 200-byte image, blocks
// 0 to 2 bring 64 bytes each and block 3 brings 8. The loop then ends with dwTotal 200 and dwCount
// 4.
int CUpload::Run()
{
    const std::uint32_t dwPacketSize = PacketSizeOf(m_device);
    m_wnd.AppendLog(device::FormatText("%s: start uploading %u-sized packets.", m_device.strPdoName.c_str(), dwPacketSize));
    m_device.wndProgress.SetRange(0, kProgressRange);
    m_dialog.Progress().SetRange(0, kProgressRange);
    SetBars(0);
    if (StopRequested())
        return Stopped();
    // Checked before the device is opened, so there is no handle to close on this failure.
    if (dwPacketSize == 0)
        return Fail("Invalid transfer size (0)", device::RESULT_INVALID_REPLY);

    const std::uint32_t dwOpen = device::OpenDevice(m_wnd, m_device, m_hDevice);
    if (dwOpen != device::RESULT_OK) {
        // OpenDevice may have written to the out parameter; resetting it keeps Fail from closing a
        // handle that was never opened.
        m_hDevice = device::INVALID_DFU_HANDLE;
        return Fail("Device not present", dwOpen);
    }
    std::uint8_t bState = 0;
    std::uint32_t dwCode = device::GetState(m_wnd, m_hDevice, bState);
    if (dwCode != device::RESULT_OK)
        return Fail("Failed to get state", dwCode);
    // An upload starts only from dfuIDLE; any other state fails, with the state folded into the
    // result code.
    if (bState != device::DFU_STATE_dfuIDLE)
        return Fail(device::FormatText("Invalid State ID %i", bState), device::RESULT_DEVICE_ERROR(bState));

    CBlockBuffer buffer(dwPacketSize);
    // From here the dialog's image length is 0, so the memcpy below writes into the buffer without
    // the dialog's lock.
    const std::span<std::uint8_t> image = m_dialog.BeginUpload();
    std::uint32_t dwCount = 0;
    std::uint32_t dwTotal = 0;
    std::uint32_t dwReceived = 0;
    // A block as long as a packet means more may follow; a shorter block, including an empty one,
    // is the last.
    do {
        if (StopRequested())
            return Stopped();
        buffer.Prepare(BlockNumber(dwCount), static_cast<std::uint16_t>(dwPacketSize));
        dwCode = device::Upload(m_wnd, m_hDevice, buffer.Whole());
        if (dwCode != device::RESULT_OK)
            return Fail(device::FormatText("Failed to upload block (%u)", dwCount), dwCode);
        const std::span<const std::uint8_t> data = buffer.Data();
        dwReceived = static_cast<std::uint32_t>(data.size());
        if (dwReceived != 0) {
            // The check compares against the room that is left instead of adding dwTotal and
            // dwReceived, so it cannot overflow. For example, with 16 bytes left, a 64-byte block
            // fails before any byte is copied.
            if (dwReceived > image.size() - dwTotal)
                return Fail(device::FormatText("Device sent more than the %u bytes the upload buffer holds (block %u)",
                                       static_cast<std::uint32_t>(image.size()), dwCount),
                            device::RESULT_INVALID_REPLY);
            std::memcpy(image.data() + dwTotal, data.data(), dwReceived);
            // The bars get the count of blocks before this one: block 0 sets them to 0 and block 1
            // sets them to 1.
            SetBars(static_cast<int>(std::min<std::uint32_t>(dwCount, INT32_MAX)));
            dwTotal += dwReceived;
            ++dwCount;
        }
    } while (dwReceived >= dwPacketSize);

    if (StopRequested())
        return Stopped();
    // After the short block the device must be back in dfuIDLE with an OK status.
    dwCode = device::GetState(m_wnd, m_hDevice, bState);
    if (dwCode != device::RESULT_OK)
        return Fail("Failed to get state", dwCode);
    if (bState != device::DFU_STATE_dfuIDLE)
        return Fail(device::FormatText("Expected state (DFU_STATE_dfuIDLE) but got state ID %i.", bState),
                    device::RESULT_DEVICE_ERROR(bState));
    device::DFUSTATUS status{};
    dwCode = device::GetStatus(m_wnd, m_hDevice, status);
    if (dwCode != device::RESULT_OK)
        return Fail("Failed to get status", dwCode);
    if (status.bStatus != device::DFU_STATUS_OK)
        return Fail(device::FormatText("Invalid Status ID %i", status.bStatus), device::RESULT_DEVICE_ERROR(status.bStatus));

    // The handle is cleared before the close, so a failed close is not followed by a second close
    // in Fail.
    const device::DFUHANDLE hDevice = m_hDevice;
    m_hDevice = device::INVALID_DFU_HANDLE;
    dwCode = device::CloseDevice(m_wnd, hDevice);
    if (dwCode != device::RESULT_OK)
        return Fail("Failed to Close Device", dwCode);
    return Succeeded(dwTotal, dwCount);
}

} // namespace

// The row removal runs after Run has returned, under the window lock, and only when the record's
// removal was pending and no thread still holds the record.
int UploadWorker(UploadJob job, core::CWorkerHandle& hSelf)
{
    core::CDfuUIWnd& wnd = *job.job.pWnd;
    const device::PDEVICEINFO pDevice = job.job.pDevice;
    CUpload upload(std::move(job), hSelf);
    // The time span covers Run only, not the row removal that follows.
    const int nExit = [&] {
        const core::CTimeSpan transfer(core::ETimeSpent::Transfer);
        return upload.Run();
    }();
    // No starter waits for an upload: a row whose device left while it ran
    // goes now. Under the window lock, as the removal that sets the flag runs.
    std::lock_guard lock(wnd.WindowLock());
    if (pDevice->bRemovePending.load() && !pDevice->HasThread())
        wnd.Devices().RemoveDeviceRow(pDevice);
    return nExit;
}

bool StartUploadWorker(const std::shared_ptr<CUploadCompareModel>& pDialog)
{
    const DownloadJob& dialogJob = pDialog->Job();
    core::CDfuUIWnd& wnd = *dialogJob.pWnd;
    device::DEVICEINFO& device = *dialogJob.pDevice;
    const std::string strBusy =
        device::FormatText("An upgrade is already in progress for device %s - Abort", device.strPdoName.c_str());
    // An early check made before any thread exists; the ClaimThread call below settles the claim.
    if (device.HasThread()) {
        wnd.MessageBox(strBusy, "Error");
        return false;
    }
    // The worker waits until the record and the counters say it runs, so its
    // end always finds them set; one that lost the claim ends untouched.
    auto pGate = std::make_shared<std::latch>(1);
    auto pbClaimed = std::make_shared<std::atomic<bool>>(false);
    UploadJob job{dialogJob, pDialog};
    auto hWorker = wnd.StartWorker([job, pGate, pbClaimed](core::CWorkerHandle& hSelf) {
        // Blocks until the starter counts down. If the claim was won, the upload runs; if it was
        // lost, the thread returns 1 without touching anything.
        pGate->wait();
        return pbClaimed->load() ? UploadWorker(job, hSelf) : 1;
    });
    // No thread was started, so the request buttons come back unless another upload still runs.
    if (!hWorker) {
        wnd.MessageBox("Failed to start the upload thread", "Error");
        std::lock_guard lock(wnd.WindowLock());
        if (!wnd.IsUploadRunning())
            wnd.EnableRequestButtons();
        return false;
    }
    if (!device.ClaimThread(hWorker)) {
        // A download took the printer between the check and the claim.
        pGate->count_down();
        wnd.MessageBox(strBusy, "Error");
        return false;
    }
    // These steps all finish before the gate opens: result reset, uploading flag, running count,
    // dialog controls, and last the claim flag the worker reads.
    device.dwResult.store(device::RESULT_OK);
    device.bUploading.store(true);
    wnd.IncrementUploads();
    pDialog->UploadStarted();
    pbClaimed->store(true);
    pGate->count_down();
    return true;
}

} // namespace velmora::transfer
