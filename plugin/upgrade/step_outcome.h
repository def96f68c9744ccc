#pragma once
// How an upgrade step or sequence ended, for whoever started it and cares:
// velmora-cli turns it into its exit status and tests read it; the window
// ignores it, since every step has already said what happened.

#include <atomic>
#include <memory>

namespace velmora::core {
class CDfuUIWnd;
class CWorkerHandle;
}

namespace velmora::upgrade {

enum class EStepOutcome : int {
    Completed = 0, // the step did what it exists for
    Failed = 1,    // it ended at a refusal or a failure (already reported)
    Cancelled = 2, // the user said No to one of its questions
};

// A worker's thread function body: it runs with the worker's stop flag.
using STEPFN = EStepOutcome (*)(core::CDfuUIWnd& wnd, const std::atomic<bool>* pbStop);

// Starts fn as a worker of the window; its exit code is the outcome. Null
// when the thread cannot be created (the caller reports it).
std::shared_ptr<core::CWorkerHandle> StartStepWorker(core::CDfuUIWnd& wnd, STEPFN fn);

// The outcome of a finished step worker.
EStepOutcome OutcomeOf(const core::CWorkerHandle& hWorker);

} // namespace velmora::upgrade
