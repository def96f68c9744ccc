#pragma once
// DownloadJob: what a transfer worker is started with - the main window and
// the target device. The download starter makes one per device; the
// upload-and-compare dialog keeps one for the device it reads.

#include "../device/device_info.h"

namespace velmora::core { class CDfuUIWnd; }

namespace velmora::transfer {

struct DownloadJob {
    core::CDfuUIWnd* pWnd = nullptr;
    device::PDEVICEINFO pDevice;
};

} // namespace velmora::transfer
