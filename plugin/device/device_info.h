#pragma once
// One record per DFU device interface, owned by the device map and shared
// (by shared_ptr) with the rows and the workers that run on the device, so a
// record dropped from the map stays valid until its last worker lets go.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../core/change_sink.h"
#include "../core/worker.h"
#include "dfu_types.h"
#include "printer_identity.h"

namespace velmora::device {

// The progress bar of a row's "Progress" cell. Workers move it from their own
// thread; the list model turns a change into one queued view update.
class CProgressBar {
public:
    void SetRange(int nMin, int nMax);
    void SetPos(int nPos);
    int GetMin() const { return m_nMin.load(); }
    int GetMax() const { return m_nMax.load(); }
    int GetPos() const { return m_nPos.load(); }
    // Called after a change of range or position (only when a value changed).
    void SetChangeSink(std::function<void()> fnChanged);

private:
    void Notify();
    std::atomic<int> m_nMin{0};
    std::atomic<int> m_nMax{100};
    std::atomic<int> m_nPos{0};
    core::CChangeSink m_sink;
};

using IMAGEBUFFER = std::shared_ptr<const std::vector<std::uint8_t>>;

struct DEVICEINFO {
    std::string strDevicePath;   // key of the device map, argument of DFU_Open
    std::string strPdoName;      // the device's name in messages
    std::string strInterface;    // DFU interface string, the display name
    // The printer behind the interface: its place (from the path) and its
    // serial where the bus told it. Set when the record is made.
    PRINTERIDENTITY Identity;
    CProgressBar wndProgress;
    std::atomic<bool> bProgressVisible{false};

    // The worker running on this device; null when idle. A set handle blocks
    // a second download or upload.
    std::shared_ptr<core::CWorkerHandle> GetThread() const;
    void SetThread(std::shared_ptr<core::CWorkerHandle> hThread);
    bool HasThread() const { return GetThread() != nullptr; }
    // The one-transfer-per-printer check and the setting of the worker as
    // one step: false, and the record untouched, when a worker holds it.
    bool ClaimThread(std::shared_ptr<core::CWorkerHandle> hThread);

    std::atomic<std::uint32_t> dwResult{RESULT_OK};
    std::atomic<std::uint32_t> dwThreadId{0};
    USB_DEVICE_DESCRIPTOR DeviceDescriptor;
    _DFU_DESCRIPTORS DfuDescriptors;
    std::atomic<bool> bRemovePending{false};
    // Its path's arrival came while the removal was pending and found this
    // record: handled again once the row goes, as no second notice comes.
    std::atomic<bool> bArrivedWhilePending{false};
    std::atomic<bool> bDownloading{false};
    std::atomic<bool> bUploading{false};

    // The image a download sends; all devices of one operation share it, and
    // it is freed when the last of them lets go.
    IMAGEBUFFER GetImage() const;
    void SetImage(IMAGEBUFFER pImage, std::uint32_t dwImageSize);
    void ReleaseImage();
    std::uint32_t GetImageSize() const { return dwImageSize.load(); }
    std::atomic<std::uint32_t> dwImageSize{0};

private:
    mutable std::mutex m_mtx;
    std::shared_ptr<core::CWorkerHandle> m_hThread;
    IMAGEBUFFER m_pImage;
};

using PDEVICEINFO = std::shared_ptr<DEVICEINFO>;

} // namespace velmora::device
