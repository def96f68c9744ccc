#pragma once
// DownloadWorker: sends one firmware image to one device in DFU mode, on a
// worker thread of its own, so several printers take the same image at once.
// In order: dfuIDLE, the image in DFU_DNLOAD blocks of the packet size (each
// followed by GETSTATUS until the device is ready), the zero-length block,
// the manifestation checks, the port cycle the device's attributes ask for.
// Progress goes to the row's bar, failures to ReportDeviceFailure, the
// outcome to the record's dwResult.

#include <memory>

#include "../core/worker.h"
#include "download_job.h"

namespace velmora::transfer {

// The thread procedure: 0 on success, 1 on failure. The starter has set the
// record's image, dwResult, hThread, bDownloading and the running-download
// count before the worker runs.
int DownloadWorker(DownloadJob job, core::CWorkerHandle& hSelf);

// Starts the worker on the device with its share of the image: claims the
// record's hThread, then sets dwResult, the image, bDownloading and the
// running-download count, before the worker may run. Null (and the record
// as it was) when the thread cannot be created, or, with *pbBusy set, when
// another worker holds the printer: the check and the claim are one step.
std::shared_ptr<core::CWorkerHandle> StartDownloadWorker(core::CDfuUIWnd& wnd, const device::PDEVICEINFO& pDevice,
                                                         const device::IMAGEBUFFER& pImage, std::uint32_t dwImageSize,
                                                         bool* pbBusy = nullptr);

} // namespace velmora::transfer
