#pragma once
// The update loop of the advanced mode: an endurance run that downloads the
// application image of the selected file to the printer again and again,
// waiting for the printer to come back after each download, and counts good
// and bad downloads in label 10257. Button 10267 starts and stops it.

#include <atomic>
#include <memory>

#include "step_outcome.h"

namespace velmora::core {
class CDfuUIWnd;
class CWorkerHandle;
}

namespace velmora::upgrade {

// The loop thread's body: passes until the button asks it to stop, then the
// loop's end (Completed), or up to the first error of a pass (Failed; a No
// to the flash chip question: Cancelled). An error end leaves bLoopRunning
// set and the temporary file in place, as the button expects. A set pbStop
// (the window closing, a new loop taking over) ends it at its next pause
// or wait, deleting the temporary file and touching no flag (Cancelled).
//
// A loop started afresh takes, in its first pass, the printer listed now. A
// loop that took over from one still running waits for an arrival as a later
// pass does: the loop it replaced may have just sent an image, and its
// printer is still listed while it restarts with it.
enum class EFirstPass { TakesListed, AwaitsArrival };
EStepOutcome UpdateLoopWorker(core::CDfuUIWnd& wnd, const std::atomic<bool>* pbStop, EFirstPass eFirstPass);

// Button 10267 pressed, by its caption: "Start Update loop" starts the loop
// thread and returns it; any other caption asks the loop to stop and
// returns null, as does a refused start (after its box).
std::shared_ptr<core::CWorkerHandle> PressUpdateLoopButton(core::CDfuUIWnd& wnd);

void RegisterUpdateLoopButton(core::CDfuUIWnd& wnd);

} // namespace velmora::upgrade
