#pragma once
// The "DOWNLOAD" button (advanced mode): sends the selected firmware file
// to a printer already in DFU mode, on a worker of its own, without the
// activity lamp.

#include <atomic>

#include "../core/worker.h"

namespace velmora::core { class CDfuUIWnd; }

namespace velmora::upgrade {

// The worker's steps: true when the file reached the printer. The pause
// after the transfer ends early when pbStop is set.
bool PlainDownload(core::CDfuUIWnd& wnd, const std::atomic<bool>* pbStop = nullptr);

// The worker: 0 when it ends (it reports everything itself).
int PlainDownloadWorker(core::CDfuUIWnd& wnd, core::CWorkerHandle& hSelf);

// The button's starter, and its registration on control 10201.
void StartPlainDownload(core::CDfuUIWnd& wnd);
void RegisterPlainDownloadCommand(core::CDfuUIWnd& wnd);

} // namespace velmora::upgrade
