#pragma once
// The advanced image buttons: Download App, Download BSP, Load BSP SHA,
// Download Boot, Flush Application and Flush BSP as workers, Trigger Boot
// Update on the window's thread. Each worker function runs the button's
// steps on the calling thread and returns how they ended, so velmora-cli
// and tests can run exactly what the button runs.

#include <memory>

#include "step_outcome.h"

namespace velmora::core {
class CDfuUIWnd;
class CWorkerHandle;
}

namespace velmora::upgrade {

EStepOutcome DownloadAppWorker(core::CDfuUIWnd& wnd, const std::atomic<bool>* pbStop);
EStepOutcome DownloadBspWorker(core::CDfuUIWnd& wnd, const std::atomic<bool>* pbStop);
EStepOutcome LoadBspShaWorker(core::CDfuUIWnd& wnd, const std::atomic<bool>* pbStop);
EStepOutcome DownloadBootWorker(core::CDfuUIWnd& wnd, const std::atomic<bool>* pbStop);
EStepOutcome FlushApplicationWorker(core::CDfuUIWnd& wnd, const std::atomic<bool>* pbStop);
EStepOutcome FlushBspWorker(core::CDfuUIWnd& wnd, const std::atomic<bool>* pbStop);

// Trigger Boot Update, on the caller's thread: true when the trigger went out.
bool TriggerBootUpdate(core::CDfuUIWnd& wnd);

// A button press: what the button does before its thread, then the thread.
// Null (after the button's thread-failure box) when it could not start.
// Trigger Boot Update runs on a thread too, so the window stays live while
// an unanswering printer takes its tries.
std::shared_ptr<core::CWorkerHandle> PressImageButton(core::CDfuUIWnd& wnd, int nControlId);

void RegisterImageButtons(core::CDfuUIWnd& wnd);

} // namespace velmora::upgrade
