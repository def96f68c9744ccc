#pragma once
// CUploadCompareModel: the upload-and-compare dialog ("Firmware Upload")
// without its widgets. It holds the two 16 MiB images - the reference file
// on the left, the device's image on the right - draws both as hex panes,
// compares them, scrolls them together, loads the reference, starts the
// upload worker and saves the device image. The Qt dialog renders its state
// and forwards the user's commands; velmora-cli drives it directly.
//
// Threads: the dialog's thread calls the commands; the upload worker writes
// the device image and the upload's controls from its own thread. Every
// call may come from any thread. The change sink is called after a change,
// outside the model's lock, on the changing thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "../core/change_sink.h"
#include "download_job.h"
#include "hex_pane.h"

namespace velmora::transfer {

// Both image buffers hold this many bytes.
inline constexpr std::uint32_t kImageBufferSize = 0x1000000;
// A reference path longer than this is shown by its tail after "...".
inline constexpr std::size_t kReferenceLabelLength = 50;

// Dialog resource 10057.
enum EUploadDlgControl : int {
    IDD_FIRMWARE_UPLOAD = 10057,
    IDC_UPLOAD_FRAME = 10180,
    IDC_UPLOAD_STATUS = 10275,
    IDC_REFERENCE_PANE = 10276,
    IDC_DEVICE_PANE = 10277,
    IDC_PANE_SCROLL = 10278,
    IDC_REFERENCE_CAPTION = 10279,
    IDC_DEVICE_CAPTION = 10280,
    IDC_REFERENCE_NAME = 10281,
    IDC_OPEN_REFERENCE = 10282,
    IDC_START_UPLOAD = 10283,
    IDC_SAVE_AS = 10284,
    IDC_COMPARES_CAPTION = 10285,
    IDC_COMPARES = 10286,
    IDC_UPLOAD_PROGRESS = 10287,
};

enum class EScrollRequest { LineUp, LineDown, PageUp, PageDown, ThumbPosition, ThumbTrack, Top, Bottom };

struct UPLOADDLGSTATE {
    std::string strStatus = "Ready.";       // 10275
    std::string strCompares = "N/A";        // 10286
    std::string strReferenceName;           // 10281
    bool bUploadEnabled = true;             // 10283
    bool bSaveAsEnabled = false;            // 10284
    int nProgressMin = 0, nProgressMax = 100, nProgressPos = 0; // 10287
    int nScrollMin = 0, nScrollMax = 0, nScrollPos = 0;        // 10278, in 16-byte lines
    HEXPANE reference;                      // 10276
    HEXPANE device;                         // 10277
    std::uint32_t dwReferenceLength = 0;
    std::uint32_t dwDeviceLength = 0;
};

// "..." and the last 47 characters of a path longer than 50 characters.
std::string ShortenReferencePath(std::string_view strPath);

class CUploadCompareModel : public std::enable_shared_from_this<CUploadCompareModel> {
public:
    // The dialog reads job.pDevice through job.pWnd; it owns the job.
    static std::shared_ptr<CUploadCompareModel> Create(DownloadJob job);
    CUploadCompareModel(const CUploadCompareModel&) = delete;
    CUploadCompareModel& operator=(const CUploadCompareModel&) = delete;

    // ---- commands of the dialog ------------------------------------------
    // "Open ...": asks for the file, then LoadReference.
    void OnOpenReference();
    // Loads strPath as the reference (boxes on failure); true when loaded.
    bool LoadReference(const std::string& strPath);
    // "Upload": starts the upload worker; true when it started.
    bool OnUpload();
    // "Save As ...": asks for the file, then SaveDeviceImage.
    void OnSaveAs();
    // Logs "File <path> is created." and writes the device image, followed
    // by the reference's suffix when a reference is loaded.
    bool SaveDeviceImage(const std::string& strPath);
    // The shared scroll bar. nThumb is read for the two thumb requests.
    void OnScroll(EScrollRequest eRequest, int nThumb = 0);
    // Closing: stops a transfer still running on the device and waits (a
    // few seconds at most) until its worker has ended it on the printer.
    void OnClose();

    // ---- the view ----------------------------------------------------------
    UPLOADDLGSTATE GetState() const;
    void SetChangeSink(std::function<void()> fnChanged);
    const DownloadJob& Job() const { return m_job; }
    // A copy of the device image (its current length).
    std::vector<std::uint8_t> GetDeviceImage() const;

    // ---- the upload worker -------------------------------------------------
    // Empties the device image (its length becomes 0) and hands out the
    // whole buffer for the worker to fill.
    std::span<std::uint8_t> BeginUpload();
    device::CProgressBar& Progress() { return m_progress; }
    // The worker is about to run: status line "Uploading firmware ...",
    // Upload and Save As disabled.
    void UploadStarted();
    // The upload ended well with dwLength bytes: the image gets its length,
    // the scroll bar its range when it grew, the device pane a new comparison.
    void SetDeviceImageLength(std::uint32_t dwLength);
    // Status line "Firmware upload complete", Upload and Save As enabled,
    // progress at 1000.
    void UploadSucceeded();
    // Status line strMessage, Upload enabled, Save As disabled.
    void UploadFailed(std::string_view strMessage);

private:
    explicit CUploadCompareModel(DownloadJob job);

    // All under m_mtx.
    void DrawReferenceLocked(std::uint32_t dwOffset);
    void DrawDeviceLocked(std::uint32_t dwOffset, bool bNewComparison);
    bool ComparisonModeLocked() const { return m_dwDeviceLength != 0 && m_dwReferenceLength != 0; }

    void Notify();
    core::CDfuUIWnd& Wnd() const { return *m_job.pWnd; }

    const DownloadJob m_job;
    device::CProgressBar m_progress;

    mutable std::mutex m_mtx;
    std::vector<std::uint8_t> m_vecDevice;    // kImageBufferSize bytes
    std::vector<std::uint8_t> m_vecReference; // kImageBufferSize bytes
    std::uint32_t m_dwDeviceLength = 0;
    std::uint32_t m_dwReferenceLength = 0;
    UPLOADDLGSTATE m_state; // texts, buttons, scroll bar and panes

    core::CChangeSink m_sink;
};

} // namespace velmora::transfer
