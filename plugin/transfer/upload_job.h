#pragma once
// UploadJob: what the upload worker is started with - the dialog's job
// (main window, target device) and the dialog whose image it fills. It
// holds the dialog, so the image buffer outlives a dialog closed while the
// worker still runs.

#include <memory>

#include "download_job.h"

namespace velmora::transfer {

class CUploadCompareModel;

struct UploadJob {
    DownloadJob job;
    std::shared_ptr<CUploadCompareModel> pDialog;
};

} // namespace velmora::transfer
