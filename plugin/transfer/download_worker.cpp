#include "download_worker.h"

#include <algorithm>
#include <atomic>
#include <latch>

#include "../core/dfu_ui_wnd.h"
#include "../core/time_probe.h"
#include "../device/device_text.h"
#include "../device/dfu_requests.h"
#include "check_block_status.h"
#include "transfer_block.h"

namespace velmora::transfer {

namespace {

constexpr int kIdleAttempts = 5;

class CDownload {
public:
    CDownload(DownloadJob job, core::CWorkerHandle& hSelf)
        : m_wnd(*job.pWnd), m_pDevice(std::move(job.pDevice)), m_device(*m_pDevice), m_hSelf(hSelf)
    {
    }

    int Run();

private:
    bool StopRequested() const { return m_hSelf.StopRequested(); }
    bool Sleep(std::uint32_t dwMs) const { return m_wnd.Clock().Sleep(dwMs, &m_hSelf.StopFlag()); }

    int Fail(const std::string& strMessage, std::uint32_t dwCode);
    int Stopped();
    void AbortCleanly();
    int Succeeded();
    void CloseHandle();

    bool ReachIdle();
    bool SendBlocks();
    int FinishManifestation();

    core::CDfuUIWnd& m_wnd;
    const device::PDEVICEINFO m_pDevice; // keeps the record while the worker runs
    device::DEVICEINFO& m_device;
    core::CWorkerHandle& m_hSelf;
    device::IMAGEBUFFER m_pImage;
    std::uint32_t m_dwImageSize = 0;
    std::uint32_t m_dwPacketSize = 0;
    std::uint32_t m_dwBlocks = 0;
    bool m_bSending = false; // between the first block and the zero-length one
    device::DFUHANDLE m_hDevice = device::INVALID_DFU_HANDLE;
    // Set by a step that failed or was stopped; Run ends with it.
    int m_nExit = 0;
};

void CDownload::CloseHandle()
{
    if (m_hDevice != device::INVALID_DFU_HANDLE) {
        device::CloseDevice(m_wnd, m_hDevice);
        m_hDevice = device::INVALID_DFU_HANDLE;
    }
}

int CDownload::Fail(const std::string& strMessage, std::uint32_t dwCode)
{
    // A request that failed because the worker was stopped is no news.
    if (StopRequested())
        return Stopped();
    m_pImage.reset();
    if (!m_hSelf.ClaimEnd()) {
        // Whoever stopped the worker has put the record right already.
        CloseHandle();
        return 1;
    }
    m_wnd.ReportDeviceFailure(m_device, dwCode, m_hDevice, strMessage);
    m_hDevice = device::INVALID_DFU_HANDLE; // closed by the report
    return 1;
}

// The printer takes DFU_ABORT only between blocks: a block still busy is
// waited out first (a few status polls, each its poll time-out apart), so
// the abort is no protocol error and no stall box interrupts the stop. A
// printer that went to dfuERROR is cleared instead; either way it ends in
// dfuIDLE with the partial image dropped.
void CDownload::AbortCleanly()
{
    constexpr int kPolls = 5;
    for (int n = 0; n < kPolls; ++n) {
        device::DFUSTATUS status{};
        if (device::GetStatus(m_wnd, m_hDevice, status) != device::RESULT_OK)
            return;
        if (status.bState == device::DFU_STATE_dfuDNLOAD_IDLE) {
            device::Abort(m_wnd, m_hDevice);
            return;
        }
        if (status.bState == device::DFU_STATE_dfuERROR) {
            device::ClrStatus(m_wnd, m_hDevice);
            return;
        }
        // Real time of the printer's own poll time-out: the stop flag is set.
        m_wnd.Clock().Sleep(status.PollTimeout());
    }
}

int CDownload::Stopped()
{
    // A transfer cut short is aborted, not dropped: the printer goes back to
    // dfuIDLE with nothing of the partial image kept, instead of being left
    // waiting for blocks that never come.
    // Only a run's safe stop asks it here: the Abort button sends its own.
    if (m_hDevice != device::INVALID_DFU_HANDLE && m_bSending && m_wnd.RunStatus().StopRequested())
        AbortCleanly();
    CloseHandle();
    m_pImage.reset();
    // Stopped with the window: no one else put the record right.
    if (m_hSelf.ClaimEnd())
        m_wnd.EndTransfer(m_device, device::RESULT_STALLED);
    return 1;
}

int CDownload::Succeeded()
{
    m_pImage.reset();
    if (m_hSelf.ClaimEnd())
        m_wnd.EndTransfer(m_device, std::nullopt);
    return 0;
}

// Up to five GETSTATEs, clearing a dfuERROR on the way.
bool CDownload::ReachIdle()
{
    std::uint8_t bState = 0;
    for (int nAttempt = 0; nAttempt < kIdleAttempts; ++nAttempt) {
        if (StopRequested()) {
            m_nExit = Stopped();
            return false;
        }
        if (device::GetState(m_wnd, m_hDevice, bState) != device::RESULT_OK)
            continue;
        if (bState == device::DFU_STATE_dfuIDLE)
            return true;
        if (bState == device::DFU_STATE_dfuERROR)
            device::ClrStatus(m_wnd, m_hDevice);
    }
    m_nExit = Fail(device::FormatText("Error clearing state of printer. Invalid State (%s)", device::DfuStateText(bState)),
                   device::RESULT_DEVICE_ERROR(bState));
    return false;
}

bool CDownload::SendBlocks()
{
    const std::span<const std::uint8_t> image(m_pImage->data(), m_dwImageSize);
    CBlockBuffer buffer(m_dwPacketSize);
    for (std::uint32_t i = 0; i < m_dwBlocks; ++i) {
        const std::size_t nStart = std::size_t{i} * m_dwPacketSize;
        buffer.Fill(BlockNumber(i), image.subspan(nStart, std::min<std::size_t>(m_dwPacketSize, image.size() - nStart)));
        if (StopRequested()) {
            m_nExit = Stopped();
            return false;
        }
        m_bSending = true;
        const std::uint32_t dwCode = device::Dnload(m_wnd, m_hDevice, buffer.Whole());
        if (dwCode != device::RESULT_OK) {
            m_nExit = Fail(device::FormatText("Failed to download block (%u)", i), dwCode);
            return false;
        }
        const BLOCKSTATUS status = CheckBlockStatus(m_wnd, m_hDevice, m_device, i, &m_hSelf.StopFlag());
        if (status.bStopped) {
            m_nExit = Stopped();
            return false;
        }
        if (!status.bReady) {
            m_nExit = Fail(status.strMessage, status.dwCode);
            return false;
        }
        if (m_dwBlocks > 1)
            m_device.wndProgress.SetPos(static_cast<int>(i));
        m_wnd.RunStatus().SetTransfer(i + 1, m_dwBlocks);
        if (m_wnd.bLoopRunning.load() && m_wnd.bLoopStopRequested.load()) {
            // Left between two blocks, the printer would wait in dfuDNLOAD-IDLE
            // and refuse the next upload or download: DFU_ABORT takes it back
            // to dfuIDLE, as a stopped upload does.
            device::Abort(m_wnd, m_hDevice);
            m_nExit = Fail("Upgrade loop stopped by user.", device::RESULT_OK);
            return false;
        }
    }
    if (StopRequested()) {
        m_nExit = Stopped();
        return false;
    }
    // The zero-length block ends the transfer; it still goes out at full size.
    m_bSending = false;
    buffer.Prepare(BlockNumber(m_dwBlocks), 0);
    const std::uint32_t dwCode = device::Dnload(m_wnd, m_hDevice, buffer.Whole());
    if (dwCode != device::RESULT_OK) {
        m_nExit = Fail("Failed to download a zero-length packet", dwCode);
        return false;
    }
    return true;
}

int CDownload::FinishManifestation()
{
    if (StopRequested())
        return Stopped();
    std::uint8_t bState = 0;
    std::uint32_t dwCode = device::GetState(m_wnd, m_hDevice, bState);
    if (dwCode != device::RESULT_OK)
        return Fail("Failed to get state", dwCode);
    if (bState != device::DFU_STATE_dfuMANIFEST_SYNC)
        return Fail(device::FormatText("Expected state (dfuMANIFEST_SYNC) but got state (%s).", device::DfuStateText(bState)),
                    device::RESULT_DEVICE_ERROR(bState));

    if (StopRequested())
        return Stopped();
    device::DFUSTATUS status{};
    dwCode = device::GetStatus(m_wnd, m_hDevice, status);
    if (dwCode != device::RESULT_OK)
        return Fail("Failed to get status", dwCode);
    if (status.bStatus != device::DFU_STATUS_OK)
        return Fail(device::FormatText("Invalid Status (%s)", device::DfuStatusText(status.bStatus)),
                    device::RESULT_DEVICE_ERROR(status.bStatus));
    if (status.bState != device::DFU_STATE_dfuMANIFEST)
        return Fail(device::FormatText("invalid Status (%s)", device::DfuStatusText(status.bStatus)),
                    device::RESULT_DEVICE_ERROR(0));

    if (!Sleep(status.PollTimeout()))
        return Stopped();

    const std::uint8_t bmAttributes = m_device.DfuDescriptors.bmAttributes;
    if (bmAttributes & device::DFU_ATTR_MANIFESTATION_TOLERANT) {
        if (StopRequested())
            return Stopped();
        status = device::DFUSTATUS{};
        dwCode = device::GetStatus(m_wnd, m_hDevice, status);
        if (dwCode != device::RESULT_OK)
            return Fail("Failed to get status", dwCode);
        if (status.bStatus != device::DFU_STATUS_OK)
            return Fail(device::FormatText("Invalid Status (%s)", device::DfuStatusText(status.bStatus)),
                        device::RESULT_DEVICE_ERROR(status.bStatus));
        if (status.bState != device::DFU_STATE_dfuIDLE)
            return Fail(device::FormatText("Invalid State (%s)", device::DfuStateText(status.bState)),
                        device::RESULT_DEVICE_ERROR(status.bStatus));
        device::USBCyclePort(m_wnd, m_hDevice);
    } else if (!(bmAttributes & device::DFU_ATTR_WILL_DETACH)) {
        device::USBCyclePort(m_wnd, m_hDevice);
    }

    const device::DFUHANDLE hDevice = m_hDevice;
    m_hDevice = device::INVALID_DFU_HANDLE;
    dwCode = device::CloseDevice(m_wnd, hDevice);
    if (dwCode != device::RESULT_OK)
        return Fail("Failed to Close Device", dwCode);
    return Succeeded();
}

int CDownload::Run()
{
    m_pImage = m_device.GetImage();
    m_dwImageSize = m_device.GetImageSize();
    if (m_pImage)
        m_dwImageSize = static_cast<std::uint32_t>(std::min<std::size_t>(m_dwImageSize, m_pImage->size()));
    m_dwPacketSize = PacketSizeOf(m_device);
    if (StopRequested())
        return Stopped();
    if (m_dwPacketSize == 0)
        return Fail("Invalid transfer size (0)", device::RESULT_INVALID_REPLY);
    if (!m_pImage)
        return Fail("No image to download", device::RESULT_STALLED);
    m_dwBlocks = m_dwImageSize / m_dwPacketSize + (m_dwImageSize % m_dwPacketSize != 0 ? 1 : 0);
    if (m_dwBlocks > 1) {
        m_device.wndProgress.SetRange(0, static_cast<int>(m_dwBlocks));
        m_device.wndProgress.SetPos(0);
    }

    const std::uint32_t dwOpen = device::OpenDevice(m_wnd, m_device, m_hDevice);
    if (dwOpen != device::RESULT_OK) {
        m_hDevice = device::INVALID_DFU_HANDLE;
        return Fail("Device not present", dwOpen);
    }
    if (!ReachIdle() || !SendBlocks())
        return m_nExit;
    return FinishManifestation();
}

} // namespace

int DownloadWorker(DownloadJob job, core::CWorkerHandle& hSelf)
{
    const core::CTimeSpan transfer(core::ETimeSpent::Transfer);
    CDownload download(std::move(job), hSelf);
    return download.Run();
}

std::shared_ptr<core::CWorkerHandle> StartDownloadWorker(core::CDfuUIWnd& wnd, const device::PDEVICEINFO& pDevice,
                                                         const device::IMAGEBUFFER& pImage, std::uint32_t dwImageSize,
                                                         bool* pbBusy)
{
    if (pbBusy != nullptr)
        *pbBusy = false;
    // The worker waits until the record and the counters say it runs, so its
    // end always finds them set; one that lost the claim ends untouched.
    auto pGate = std::make_shared<std::latch>(1);
    auto pbClaimed = std::make_shared<std::atomic<bool>>(false);
    DownloadJob job{&wnd, pDevice};
    auto hWorker = wnd.StartWorker([job, pGate, pbClaimed](core::CWorkerHandle& hSelf) {
        pGate->wait();
        return pbClaimed->load() ? DownloadWorker(job, hSelf) : 1;
    });
    if (!hWorker) {
        if (!pDevice->HasThread())
            pDevice->dwResult.store(device::RESULT_OK);
        return nullptr;
    }
    if (!pDevice->ClaimThread(hWorker)) {
        pGate->count_down();
        if (pbBusy != nullptr)
            *pbBusy = true;
        return nullptr;
    }
    pDevice->dwResult.store(device::RESULT_OK);
    pDevice->SetImage(pImage, dwImageSize);
    pDevice->bDownloading.store(true);
    wnd.IncrementDownloads();
    pbClaimed->store(true);
    pGate->count_down();
    return hWorker;
}

} // namespace velmora::transfer
