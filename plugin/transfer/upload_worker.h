#pragma once
// UploadWorker: reads the firmware image of one device in DFU mode into the
// upload-and-compare dialog with DFU_UPLOAD requests, moving the device's
// bar and the dialog's bar, and leaves the outcome in the record, the log and
// the dialog's status line. The image buffer holds 16 MiB: a device that
// sends more ends the upload with a failure, and nothing is written past it.

#include <memory>

#include "../core/worker.h"
#include "upload_job.h"

namespace velmora::transfer {

// The thread procedure: 0 on success, 1 on failure.
int UploadWorker(UploadJob job, core::CWorkerHandle& hSelf);

// The dialog's "Upload": starts the worker on the dialog's device, with the
// record's hThread, bUploading and the running-upload count set before it
// runs. False (after a box) when it did not start.
bool StartUploadWorker(const std::shared_ptr<CUploadCompareModel>& pDialog);

} // namespace velmora::transfer
