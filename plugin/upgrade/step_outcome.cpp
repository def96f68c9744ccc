/*
 * Runs one upgrade step on a worker thread of the window and turns the worker's exit code back
 * into the step's outcome. StartStepWorker opens a run, and the worker ends that run itself with
 * the step's outcome. OutcomeOf reads the exit code once the worker has finished.
 */
#include "step_outcome.h"

#include "../core/dfu_ui_wnd.h"
#include "run_frame.h"
#include "upgrade_run.h"

namespace velmora::upgrade {

std::shared_ptr<core::CWorkerHandle> StartStepWorker(core::CDfuUIWnd& wnd, STEPFN fn)
{
    // When the run cannot begin, no worker is started and the caller gets null.
    if (!BeginUpgradeRun(wnd, {}))
        return nullptr;
    // The step works for the run its starter is bound to, and ends it.
    auto hWorker = wnd.StartWorker([&wnd, fn, pRun = SharedBoundRun()](core::CWorkerHandle& hSelf) {
        const CRunBinding binding(pRun);
        const EStepOutcome eOutcome = fn(wnd, &hSelf.StopFlag());
        if (pRun && eOutcome == EStepOutcome::Failed)
            ReportLostPrinter(wnd, *pRun);
        EndUpgradeRun(wnd, eOutcome, "the step");
        return static_cast<int>(eOutcome);
    });
    // The thread could not be created, so the run opened above is ended here instead of staying
    // open.
    if (!hWorker)
        EndUpgradeRun(wnd, EStepOutcome::Failed, "its start");
    else
        wnd.RunStatus().AttachWorker(hWorker);
    return hWorker;
}

EStepOutcome OutcomeOf(const core::CWorkerHandle& hWorker)
{
    switch (hWorker.GetExitCode()) {
    case static_cast<int>(EStepOutcome::Completed): return EStepOutcome::Completed;
    case static_cast<int>(EStepOutcome::Cancelled): return EStepOutcome::Cancelled;
    // Any exit code other than the Completed or Cancelled values counts as Failed.
    default: return EStepOutcome::Failed;
    }
}

} // namespace velmora::upgrade
