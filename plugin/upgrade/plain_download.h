#pragma once
// The "DOWNLOAD" button (advanced mode): sends the selected firmware file
// to a printer already in DFU mode, on a worker of its own, without the
// activity lamp.

#include "../core/worker.h"

namespace velmora::core { class CDfuUIWnd; }

namespace velmora::upgrade {

// The worker: 0 when it ends (it reports everything itself).
int PlainDownloadWorker(core::CDfuUIWnd& wnd, core::CWorkerHandle& hSelf);

// The button's starter, and its registration on control 10201.
void StartPlainDownload(core::CDfuUIWnd& wnd);
void RegisterPlainDownloadCommand(core::CDfuUIWnd& wnd);

} // namespace velmora::upgrade
