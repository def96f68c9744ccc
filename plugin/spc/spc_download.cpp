// Detach and download through the SPC download interface: the checks both
// share, the detach wait, and the download worker with its hand-shake of
// states per block.

#include <cstdio>
#include <filesystem>
#include <new>

#include "../core/time_probe.h"
#include "../firmware/firmware_io.h"
#include "../firmware/synthetic_image.h"
#include "spc_waits.h"

namespace velmora::spc {

namespace {

constexpr std::uint32_t kTick50Ms = 50;
constexpr std::uint32_t kStateWaitTicks = 3600; // 180 s
constexpr std::uint32_t kBlockWaitTicks = 1000; // 50 s

const std::uint8_t kDetachPayload[] = {0x00, 0x00};
const std::uint8_t kDownloadCompletePayload[] = {0x01, 0x00};
const std::uint8_t kResetPayload[] = {0xFF, 0x00};
const std::uint8_t kBlockWriteInput[4] = {};

// Why a block size or a block count cannot be sent, or empty when they can.
std::string CheckBlocks(std::size_t nBlockSize, std::uint64_t qwFileSize)
{
    char szText[160];
    if (nBlockSize <= kSpcBlockOverhead) {
        std::snprintf(szText, sizeof szText, "Invalid download block size (%zu bytes) - Abort", nBlockSize);
        return szText;
    }
    const std::size_t nData = nBlockSize - kSpcBlockOverhead;
    const std::uint64_t qwBlocks = qwFileSize / nData + (qwFileSize % nData != 0 ? 1 : 0);
    if (qwBlocks > kSpcMaxBlocks) {
        std::snprintf(szText, sizeof szText,
                      "File too large for the SPC download: %ju blocks of %zu bytes, at most %zu - Abort",
                      static_cast<std::uintmax_t>(qwBlocks), nData, kSpcMaxBlocks);
        return szText;
    }
    return {};
}

void PutWord(std::vector<std::uint8_t>& vecBuffer, std::size_t nOffset, std::size_t nValue)
{
    vecBuffer[nOffset] = static_cast<std::uint8_t>(nValue & 0xFF);
    vecBuffer[nOffset + 1] = static_cast<std::uint8_t>((nValue >> 8) & 0xFF);
}

} // namespace

// Steps shared by the detach and the download: the device and its download
// interface are there, no download is running (a running one is aborted
// instead), the interface can download, and it is in run-time or upgrade idle.
bool CSpcDevice::CheckDownloadInterface()
{
    if (!bSpcPresent.load()) {
        m_wnd.MessageBox("Device not found");
        return false;
    }
    const std::uint16_t wDownload = nSpcDownloadInterface.load();
    if (wDownload == kSpcNoInterface || wDownload >= kSpcMaxInterfaces) {
        m_wnd.MessageBox("Download not found");
        return false;
    }
    CSpcHandle hDownload(m_driver, GetDeviceData().arrInterfaces[wDownload].strPath);
    if (!hDownload.IsOpen()) {
        m_wnd.MessageBox("Download not found (INVALID_HANDLE_VALUE)");
        return false;
    }
    if (bSpcDownloading.exchange(false)) {
        // A download is running: this call aborts it.
        m_wnd.AppendLog("Switch complete");
        if (!SpcSendCommand(kResetPayload))
            m_wnd.MessageBox("Reset Failed");
        bSpcAbort.store(true);
        Wake();
        return false;
    }
    std::array<std::uint8_t, kSpcPrimeReadSize> arrPrime{};
    hDownload.Control(IOCTL_SPC_PRIME_READ, {}, arrPrime);
    hDownload.Close();

    const auto feature = SpcGetFeatureDescriptor(kSpcFeatureKindDescriptor, wDownload);
    if (!feature)
        return false;
    if (((*feature)[2] & 0x01) == 0) {
        m_wnd.MessageBox("Device does not support download");
        return false;
    }
    nSpcMaxPacket.store(static_cast<std::uint16_t>((*feature)[5] | ((*feature)[6] << 8)));
    const std::int16_t nState = SpcState.load();
    if (nState != SPC_STATE_RUNTIME && nState != SPC_STATE_UPGRADE_IDLE) {
        m_wnd.MessageBox("Download interface is not in Runtime or Upgrade Idle mode");
        return false;
    }
    return true;
}

bool CSpcDevice::SpcDetach()
{
    if (!ServesBoundRun("SPC detach"))
        return false;
    if (!CheckDownloadInterface())
        return false;
    if (SpcState.load() == SPC_STATE_RUNTIME && !SpcSendCommand(kDetachPayload)) {
        m_wnd.MessageBox("Detach Failed");
        return false;
    }
    auto hWait = Start(&CSpcDevice::SpcDetachWaitWorker);
    if (!hWait) {
        m_wnd.MessageBox("SPCDetach Thread creation Failed");
        return false;
    }
    hWait->Wait();
    // A detach whose interface never reached the reset state did not happen.
    return hWait->GetExitCode() == 0;
}

// 0 once the interface is in wait-for-reset or upgrade idle, 1 when the
// wait timed out or was stopped.
int CSpcDevice::SpcDetachWaitWorker(core::CWorkerHandle& worker)
{
    const core::CTimeSpan wait(core::ETimeSpent::PrinterWait);
    // A fresh count: ticks left from an earlier wait must not end this one.
    nSpcTicks50.store(0);
    m_wnd.SetTimer(core::TIMER_SPC_TICK50, kTick50Ms);
    if (SpcState.load() != SPC_STATE_UPGRADE_IDLE) {
        const EWaitEnd eEnd = WaitTicks50(worker, kStateWaitTicks, [this] {
            const std::int16_t nState = SpcState.load();
            return nState == SPC_STATE_UPGRADE_IDLE || nState == SPC_STATE_WAIT_USB_RESET;
        });
        if (eEnd == EWaitEnd::TimedOut)
            m_wnd.MessageBox("Time out on status WAIT_USB_RESET (0x0001)");
        if (eEnd != EWaitEnd::Reached) {
            m_wnd.KillTimer(core::TIMER_SPC_TICK50);
            return 1;
        }
        m_wnd.AppendLog("Please wait for upgrade idle status from device");
    }
    m_wnd.KillTimer(core::TIMER_SPC_TICK50);
    return 0;
}

bool CSpcDevice::SpcDownloadFile(const std::string& strPath)
{
    m_bDownloadDone.store(false);
    if (!ServesBoundRun("SPC download"))
        return false;
    if (!CheckDownloadInterface())
        return false;

    // Refused before anything is sent: a block size that leaves no room for
    // data, a file that cannot be read whole, more blocks than the 16-bit
    // block number can count. What passed goes to the worker as it is.
    SPCDOWNLOADJOB job{strPath, nSpcMaxPacket.load()};
    if (job.nBlockSize <= kSpcBlockOverhead) {
        m_wnd.MessageBox(CheckBlocks(job.nBlockSize, 0));
        return false;
    }
    std::error_code ec;
    const auto qwSize = std::filesystem::file_size(strPath, ec);
    if (ec || !firmware::IsRegularFile(strPath) || qwSize > firmware::kMaxImageSize) {
        m_wnd.MessageBox("Unable to allocate buffer for file downloading");
        return false;
    }
    if (const std::string strRefused = CheckBlocks(job.nBlockSize, qwSize); !strRefused.empty()) {
        m_wnd.MessageBox(strRefused);
        return false;
    }
    // The last look before anything goes out (the detach included): an image
    // made for the virtual printers, or one whose option records hold
    // placeholders, reaches no printer without the virtual mark.
    {
        std::vector<std::uint8_t> vecImage;
        const auto eUnfit = firmware::ReadWholeFile(strPath, vecImage) ? firmware::FindUnfitImage(vecImage)
                                                                        : firmware::EImageUnfit::None;
        if (eUnfit != firmware::EImageUnfit::None && !SpcIsMarked()) {
            const SPCDEVICEDATA data = GetDeviceData();
            const std::string strPrinter =
                data.strSerialNumber.empty() ? std::string("the SPC printer") : "the SPC printer " + data.strSerialNumber;
            m_wnd.MessageBox(firmware::UnfitImageBox(strPath, strPrinter, eUnfit), "Error");
            return false;
        }
    }
    {
        std::lock_guard lock(m_mtxDownload);
        m_job = std::move(job);
    }

    if (SpcState.load() == SPC_STATE_RUNTIME) {
        if (!SpcSendCommand(kDetachPayload)) {
            m_wnd.MessageBox("Detach Failed");
            return false;
        }
        m_wnd.AppendLog("Flushed image. Waiting for status from device");
    }
    auto hWorker = Start(&CSpcDevice::SpcDownloadWorker);
    if (!hWorker) {
        m_wnd.MessageBox("Download Thread creation Failed");
        return false;
    }
    hWorker->Wait();
    return m_bDownloadDone.load();
}

int CSpcDevice::SpcDownloadWorker(core::CWorkerHandle& worker)
{
    const core::CTimeSpan transfer(core::ETimeSpent::Transfer);
    SPCDOWNLOADJOB job;
    {
        std::lock_guard lock(m_mtxDownload);
        job = m_job;
    }
    auto endWait = [this] { m_wnd.KillTimer(core::TIMER_SPC_TICK50); };

    // 1. Into upgrade idle: the detach answered with a reset.
    if (SpcState.load() != SPC_STATE_UPGRADE_IDLE) {
        const core::CTimeSpan wait(core::ETimeSpent::PrinterWait);
        nSpcTicks50.store(0);
        m_wnd.SetTimer(core::TIMER_SPC_TICK50, kTick50Ms);
        EWaitEnd eEnd = WaitTicks50(worker, kStateWaitTicks, [this] {
            const std::int16_t nState = SpcState.load();
            return nState == SPC_STATE_UPGRADE_IDLE || nState == SPC_STATE_WAIT_USB_RESET;
        });
        if (eEnd == EWaitEnd::TimedOut)
            m_wnd.MessageBox("Time out on status WAIT_USB_RESET (0x0001)");
        endWait();
        if (eEnd != EWaitEnd::Reached)
            return 0;
        // Only the wait-for-reset state asks for the reset; an interface
        // that went straight to upgrade idle is left as it is.
        if (SpcState.load() == SPC_STATE_WAIT_USB_RESET)
            SpcResetDevice();
        m_wnd.AppendLog("Please wait for upgrade idle status from device");
        nSpcTicks50.store(0);
        m_wnd.SetTimer(core::TIMER_SPC_TICK50, kTick50Ms);
        eEnd = WaitTicks50(worker, kStateWaitTicks, [this] { return SpcState.load() == SPC_STATE_UPGRADE_IDLE; });
        if (eEnd == EWaitEnd::TimedOut)
            m_wnd.MessageBox("Time out on status UPGRADE_IDLE (0x0002)");
        if (eEnd != EWaitEnd::Reached) {
            endWait();
            return 0;
        }
    }

    // 2. The file (the firmware reader: regular files, size cap, no
    // exception when the memory cannot be had) and the block buffer.
    std::vector<std::uint8_t> vecFile;
    if (!firmware::ReadWholeFile(job.strPath, vecFile)) {
        m_wnd.MessageBox("Unable to allocate buffer for file downloading");
        endWait();
        return 0;
    }
    // 3. The download interface, as the device described itself after the
    // reset: one it does not have is no device to download to.
    const std::uint16_t wInterface = nSpcDownloadInterface.load();
    if (wInterface >= kSpcMaxInterfaces) {
        m_wnd.MessageBox("Device not found");
        endWait();
        return 0;
    }
    CSpcHandle hDownload(m_driver, GetDeviceData().arrInterfaces[wInterface].strPath);
    if (!hDownload.IsOpen()) {
        m_wnd.MessageBox("Device not found");
        endWait();
        return 0;
    }
    // 4-6. The blocks, each answered by the device before the next. An
    // abort left over from a detach that came after the last download's
    // blocks is no abort of this one.
    bSpcAbort.store(false);
    bSpcDownloading.store(true);
    m_wnd.AppendLog("Switch complete");
    m_wnd.SetTimer(core::TIMER_SPC_TICK50, kTick50Ms);
    if (!DownloadBlocks(worker, vecFile, job.nBlockSize, hDownload)) {
        endWait();
        return 0;
    }
    hDownload.Close();

    // 7. Download complete.
    const bool bCompleteSent = SpcSendCommand(kDownloadCompletePayload);
    if (bCompleteSent) {
        m_wnd.AppendLog("File downloaded");
        m_wnd.AppendLog("Please Wait...");
    } else {
        m_wnd.MessageBox("Download complete command failed");
    }
    bSpcDownloading.store(false);

    // 8. The device finishes and waits for its reset.
    const bool bManifested = WaitForManifest(worker);
    m_bDownloadDone.store(bCompleteSent && bManifested);
    return 0;
}

bool CSpcDevice::DownloadBlocks(core::CWorkerHandle& worker, std::span<const std::uint8_t> file,
                                std::size_t nBlockSize, CSpcHandle& hDownload)
{
    // Checked where used: the file read may differ from the size checked.
    if (const std::string strRefused = CheckBlocks(nBlockSize, file.size()); !strRefused.empty()) {
        hDownload.Close();
        m_wnd.MessageBox(strRefused);
        bSpcDownloading.store(false);
        return false;
    }
    const std::size_t nData = nBlockSize - kSpcBlockOverhead;
    std::vector<std::uint8_t> vecBlock;
    try {
        vecBlock.assign(nBlockSize, 0);
    } catch (const std::bad_alloc&) {
        hDownload.Close();
        m_wnd.MessageBox("Unable to allocate memory for buffer");
        bSpcDownloading.store(false);
        return false;
    }
    vecBlock[6] = kSpcBlockCommand;

    const std::size_t nWhole = file.size() / nData;
    const std::size_t nRest = file.size() % nData;
    const std::size_t nBlocks = nWhole + (nRest != 0 ? 1 : 0);
    qwSpcBytesDone.store(0);
    qwSpcBytesTotal.store(file.size());
    for (std::size_t nBlock = 0; nBlock < nBlocks; ++nBlock) {
        const bool bLast = nBlock == nWhole;
        const std::size_t nBytes = bLast ? nRest : nData;
        PutWord(vecBlock, 4, nBytes + 3);
        PutWord(vecBlock, 7, nBlock);
        std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(nBlock * nData), nBytes, vecBlock.begin() + 9);
        const std::span<std::uint8_t> transfer(vecBlock.data(), nBytes + kSpcBlockOverhead);
        // Whatever the device reports next answers this block: the upgrade
        // idle state the download started in must not pass for the answer
        // to a last block that is also the first.
        SetSpcState(SPC_STATE_PENDING);
        if (!hDownload.Control(IOCTL_SPC_WRITE_BLOCK, kBlockWriteInput, transfer)) {
            hDownload.Close();
            m_wnd.MessageBox("Unable to download the firmware block(s)");
            bSpcDownloading.store(false);
            return false;
        }
        nSpcTicks50.store(0);
        std::int16_t nSeen = SPC_STATE_PENDING;
        const EWaitEnd eEnd = WaitTicks50(worker, kBlockWaitTicks, [&] {
            nSeen = SpcState.load();
            const bool bAnswered = nSeen == SPC_STATE_BLOCK_DONE || (bLast && nSeen == SPC_STATE_UPGRADE_IDLE);
            return bAnswered || bSpcAbort.load() || nSeen < 0;
        });
        if (eEnd == EWaitEnd::Reached && nSeen == SPC_STATE_BLOCK_DONE) {
            qwSpcBytesDone.fetch_add(nBytes);
            SetSpcState(SPC_STATE_PENDING);
            continue;
        }
        // Ended early: aborted, an error state, a time-out, or the last block
        // answered with upgrade idle.
        hDownload.Close();
        if (eEnd != EWaitEnd::Stopped) {
            const bool bTimedOut = eEnd == EWaitEnd::TimedOut;
            if (bSpcAbort.load())
                m_wnd.AppendLog("Download aborted by the user");
            if (bTimedOut)
                m_wnd.AppendLog("Download aborted due to timeout");
            else if (!(bLast && nSeen == SPC_STATE_UPGRADE_IDLE))
                m_wnd.AppendLog("Download aborted due to an error");
        }
        bSpcDownloading.store(false);
        bSpcAbort.store(false);
        return false;
    }
    return true;
}

bool CSpcDevice::WaitForManifest(core::CWorkerHandle& worker)
{
    nSpcTicks50.store(0);
    m_wnd.SetTimer(core::TIMER_SPC_TICK50, kTick50Ms);
    const EWaitEnd eEnd =
        WaitTicks50(worker, kStateWaitTicks, [this] { return SpcState.load() == SPC_STATE_MANIFEST_WAIT_RESET; });
    if (eEnd == EWaitEnd::TimedOut)
        m_wnd.MessageBox("Time out waiting for device to come back (SPC)");
    m_wnd.KillTimer(core::TIMER_SPC_TICK50);
    if (eEnd != EWaitEnd::Reached)
        return false;
    SpcResetDevice();
    return true;
}

} // namespace velmora::spc
