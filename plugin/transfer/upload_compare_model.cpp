#include "upload_compare_model.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "../core/dfu_ui_wnd.h"
#include "../device/dfu_requests.h"
#include "upload_worker.h"

namespace velmora::transfer {

namespace {

constexpr std::string_view kDfuFilter = "DFU Files (*.dfu)|*.dfu|All Files (*.*)|*.*||";
constexpr std::string_view kBinFilter = "Bin Files (*.bin)|*.bin|All Files (*.*)|*.*||";
constexpr std::string_view kEmptyFile = "Empty selected file - Abort";
constexpr std::string_view kCannotOpen = "File cannot be opened, please verify it exists and retry.";
// The suffix a DFU reference carries and a saved image gets back.
constexpr std::uint32_t kSuffixLength = 16;
constexpr int kUploadProgressEnd = 1000;
// How long closing waits for a stopped worker: one request and its abort.
constexpr std::chrono::milliseconds kStopWaitLimit{5000};

} // namespace

std::string ShortenReferencePath(std::string_view strPath)
{
    if (strPath.size() <= kReferenceLabelLength)
        return std::string(strPath);
    constexpr std::size_t nTail = kReferenceLabelLength - 3;
    return "..." + std::string(strPath.substr(strPath.size() - nTail));
}

std::shared_ptr<CUploadCompareModel> CUploadCompareModel::Create(DownloadJob job)
{
    return std::shared_ptr<CUploadCompareModel>(new CUploadCompareModel(std::move(job)));
}

CUploadCompareModel::CUploadCompareModel(DownloadJob job)
    : m_job(std::move(job)), m_vecDevice(kImageBufferSize, 0), m_vecReference(kImageBufferSize, 0)
{
    m_progress.SetChangeSink([this] { Notify(); });
}

void CUploadCompareModel::SetChangeSink(std::function<void()> fnChanged) { m_sink.Set(std::move(fnChanged)); }

void CUploadCompareModel::Notify() { m_sink.Notify(); }

UPLOADDLGSTATE CUploadCompareModel::GetState() const
{
    UPLOADDLGSTATE state;
    {
        std::lock_guard lock(m_mtx);
        state = m_state;
        state.dwDeviceLength = m_dwDeviceLength;
        state.dwReferenceLength = m_dwReferenceLength;
    }
    state.nProgressMin = m_progress.GetMin();
    state.nProgressMax = m_progress.GetMax();
    state.nProgressPos = m_progress.GetPos();
    return state;
}

std::vector<std::uint8_t> CUploadCompareModel::GetDeviceImage() const
{
    std::lock_guard lock(m_mtx);
    return {m_vecDevice.begin(), m_vecDevice.begin() + m_dwDeviceLength};
}

// ---- drawing ------------------------------------------------------------------

void CUploadCompareModel::DrawReferenceLocked(std::uint32_t dwOffset)
{
    m_state.reference =
        DrawHexPane(std::span<const std::uint8_t>(m_vecReference).first(m_dwReferenceLength), dwOffset);
}

void CUploadCompareModel::DrawDeviceLocked(std::uint32_t dwOffset, bool bNewComparison)
{
    const auto device = std::span<const std::uint8_t>(m_vecDevice).first(m_dwDeviceLength);
    const auto reference = std::span<const std::uint8_t>(m_vecReference).first(m_dwReferenceLength);
    if (bNewComparison) {
        if (!ComparisonModeLocked()) {
            m_state.strCompares = "N/A";
        } else {
            // Only the positions both images hold are compared; bytes the
            // device has beyond the reference show red but do not count.
            const std::size_t nCommon = std::min(device.size(), reference.size());
            const bool bSame = std::equal(device.begin(), device.begin() + static_cast<std::ptrdiff_t>(nCommon),
                                          reference.begin());
            m_state.strCompares = bSame ? "Yes" : "No";
        }
    }
    m_state.device = DrawHexPane(device, dwOffset, ComparisonModeLocked() ? reference : std::span<const std::uint8_t>());
}

// ---- reference ----------------------------------------------------------------

void CUploadCompareModel::OnOpenReference()
{
    core::FILEDIALOG dialog;
    dialog.strTitle = "Open Reference Firmware File";
    dialog.strFilter = std::string(kDfuFilter);
    dialog.bMustExist = true;
    const auto strPath = Wnd().Services().FileDialog(dialog);
    if (!strPath)
        return;
    LoadReference(*strPath);
}

bool CUploadCompareModel::LoadReference(const std::string& strPath)
{
    if (strPath.empty()) {
        Wnd().MessageBox(kEmptyFile, "Error");
        return false;
    }
    std::error_code ec;
    const auto status = std::filesystem::status(strPath, ec);
    if (ec || !std::filesystem::exists(status)) {
        Wnd().MessageBox(kCannotOpen, "Error");
        return false;
    }
    {
        std::lock_guard lock(m_mtx);
        m_state.strReferenceName = ShortenReferencePath(strPath);
    }
    Notify();

    // Only a regular file has a size to check and bytes to read whole.
    const std::uintmax_t qwSize = std::filesystem::is_regular_file(status) ? std::filesystem::file_size(strPath, ec)
                                                                            : std::uintmax_t{0};
    std::ifstream file(strPath, std::ios::binary);
    if (ec || !file || !std::filesystem::is_regular_file(status)) {
        Wnd().MessageBox(kCannotOpen, "Error");
        return false;
    }
    if (qwSize > kImageBufferSize) {
        Wnd().MessageBox("File exceeds maximum expected size (1MB)", "Error");
        return false;
    }
    // Read aside first, so a failed read leaves the loaded reference alone.
    std::vector<std::uint8_t> vecData(static_cast<std::size_t>(qwSize));
    if (qwSize != 0 && !file.read(reinterpret_cast<char*>(vecData.data()), static_cast<std::streamsize>(qwSize))) {
        Wnd().MessageBox(kCannotOpen, "Error");
        return false;
    }
    {
        std::lock_guard lock(m_mtx);
        std::fill(m_vecReference.begin(), m_vecReference.end(), std::uint8_t{0});
        std::copy(vecData.begin(), vecData.end(), m_vecReference.begin());
        m_dwReferenceLength = static_cast<std::uint32_t>(qwSize);
        if (m_dwDeviceLength < m_dwReferenceLength) {
            m_state.nScrollMin = 0;
            m_state.nScrollMax = static_cast<int>(m_dwReferenceLength / kHexBytesPerLine);
        }
        // Both panes start again at offset 0, and so does the bar, whatever
        // its range: the bar and the two panes always show the same line.
        m_state.nScrollPos = 0;
        DrawReferenceLocked(0);
        DrawDeviceLocked(0, true);
    }
    Notify();
    return true;
}

// ---- scrolling ----------------------------------------------------------------

void CUploadCompareModel::OnScroll(EScrollRequest eRequest, int nThumb)
{
    {
        std::lock_guard lock(m_mtx);
        const int nLimit = m_state.nScrollMax;
        const int nPage = static_cast<int>(kHexLinesPerPage);
        int nPos = m_state.nScrollPos;
        switch (eRequest) {
        case EScrollRequest::LineUp: nPos = std::max(nPos - 1, 0); break;
        case EScrollRequest::LineDown: nPos = std::min(nPos + 1, nLimit); break;
        case EScrollRequest::PageUp: nPos = std::max(nPos - nPage, 0); break;
        case EScrollRequest::PageDown: nPos = std::min(nPos + nPage, nLimit); break;
        case EScrollRequest::ThumbPosition:
        case EScrollRequest::ThumbTrack: nPos = std::clamp(nThumb, m_state.nScrollMin, std::max(nLimit, 0)); break;
        case EScrollRequest::Top: nPos = 0; break;
        case EScrollRequest::Bottom: nPos = nLimit; break;
        }
        m_state.nScrollPos = nPos;
        const auto dwOffset = static_cast<std::uint32_t>(nPos) * kHexBytesPerLine;
        DrawReferenceLocked(dwOffset);
        DrawDeviceLocked(dwOffset, false);
    }
    Notify();
}

// ---- saving -------------------------------------------------------------------

void CUploadCompareModel::OnSaveAs()
{
    bool bReference;
    {
        std::lock_guard lock(m_mtx);
        bReference = m_dwReferenceLength != 0;
    }
    core::FILEDIALOG dialog;
    dialog.bSave = true;
    dialog.strTitle = "Please select a file to save the old image";
    dialog.strFilter = std::string(bReference ? kDfuFilter : kBinFilter);
    dialog.strDefaultExt = bReference ? "dfu" : "bin";
    dialog.strInitialFolder = ".";
    const auto strPath = Wnd().Services().FileDialog(dialog);
    if (!strPath)
        return;
    if (strPath->empty()) {
        Wnd().MessageBox(kEmptyFile, "Error");
        return;
    }
    SaveDeviceImage(*strPath);
}

bool CUploadCompareModel::SaveDeviceImage(const std::string& strPath)
{
    Wnd().AppendLog("File " + strPath + " is created.");
    std::vector<std::uint8_t> vecOut;
    {
        std::lock_guard lock(m_mtx);
        vecOut.reserve(std::size_t{m_dwDeviceLength} + kSuffixLength);
        vecOut.assign(m_vecDevice.begin(), m_vecDevice.begin() + m_dwDeviceLength);
        // The reference's DFU suffix goes back on. A reference shorter than
        // a suffix gives what it has rather than bytes from before its start.
        const std::uint32_t dwSuffix = std::min(m_dwReferenceLength, kSuffixLength);
        vecOut.insert(vecOut.end(), m_vecReference.begin() + (m_dwReferenceLength - dwSuffix),
                      m_vecReference.begin() + m_dwReferenceLength);
    }
    std::ofstream file(strPath, std::ios::binary | std::ios::trunc);
    if (file)
        file.write(reinterpret_cast<const char*>(vecOut.data()), static_cast<std::streamsize>(vecOut.size()));
    if (file)
        file.close();
    if (!file) {
        Wnd().MessageBox("File " + strPath + " cannot be written.", "Error");
        return false;
    }
    return true;
}

// ---- upload -------------------------------------------------------------------

bool CUploadCompareModel::OnUpload() { return StartUploadWorker(shared_from_this()); }

std::span<std::uint8_t> CUploadCompareModel::BeginUpload()
{
    {
        std::lock_guard lock(m_mtx);
        m_dwDeviceLength = 0;
    }
    Notify();
    // Past this point nothing reads the buffer until the length is set again,
    // so the worker fills it without the lock.
    return m_vecDevice;
}

void CUploadCompareModel::SetDeviceImageLength(std::uint32_t dwLength)
{
    {
        std::lock_guard lock(m_mtx);
        m_dwDeviceLength = std::min(dwLength, kImageBufferSize);
        if (m_dwDeviceLength > m_dwReferenceLength) {
            m_state.nScrollMin = 0;
            m_state.nScrollMax = static_cast<int>(m_dwDeviceLength / kHexBytesPerLine);
        }
        // The device pane starts again at offset 0; the bar and the reference
        // pane go with it, so both panes keep showing the same line.
        m_state.nScrollPos = 0;
        DrawReferenceLocked(0);
        DrawDeviceLocked(0, true);
    }
    Notify();
}

void CUploadCompareModel::UploadSucceeded()
{
    {
        std::lock_guard lock(m_mtx);
        m_state.strStatus = "Firmware upload complete";
        m_state.bUploadEnabled = true;
        m_state.bSaveAsEnabled = true;
    }
    m_progress.SetPos(kUploadProgressEnd);
    Notify();
}

void CUploadCompareModel::UploadFailed(std::string_view strMessage)
{
    {
        std::lock_guard lock(m_mtx);
        m_state.strStatus = std::string(strMessage);
        m_state.bUploadEnabled = true;
        m_state.bSaveAsEnabled = false;
    }
    Notify();
}

void CUploadCompareModel::UploadStarted()
{
    {
        std::lock_guard lock(m_mtx);
        m_state.strStatus = "Uploading firmware ...";
        m_state.bUploadEnabled = false;
        // The image it would save is being replaced.
        m_state.bSaveAsEnabled = false;
    }
    Notify();
}

// ---- closing ------------------------------------------------------------------

void CUploadCompareModel::OnClose()
{
    if (!m_job.pDevice)
        return;
    const auto hWorker = m_job.pDevice->GetThread();
    device::StopDeviceWorker(Wnd(), *m_job.pDevice);
    // The worker ends the upload on the printer at its next request; until
    // it has, a new upload would find the printer still in the old one.
    if (hWorker)
        hWorker->WaitFor(kStopWaitLimit);
}

} // namespace velmora::transfer
