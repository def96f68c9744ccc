#include "step_outcome.h"

#include "../core/dfu_ui_wnd.h"
#include "upgrade_run.h"

namespace velmora::upgrade {

std::shared_ptr<core::CWorkerHandle> StartStepWorker(core::CDfuUIWnd& wnd, STEPFN fn)
{
    // The step works for the run its starter is bound to, and ends it.
    return wnd.StartWorker([&wnd, fn, pRun = SharedBoundRun()](core::CWorkerHandle& hSelf) {
        const CRunBinding binding(pRun);
        const EStepOutcome eOutcome = fn(wnd, &hSelf.StopFlag());
        if (pRun && eOutcome == EStepOutcome::Failed)
            ReportLostPrinter(wnd, *pRun);
        return static_cast<int>(eOutcome);
    });
}

EStepOutcome OutcomeOf(const core::CWorkerHandle& hWorker)
{
    switch (hWorker.GetExitCode()) {
    case static_cast<int>(EStepOutcome::Completed): return EStepOutcome::Completed;
    case static_cast<int>(EStepOutcome::Cancelled): return EStepOutcome::Cancelled;
    default: return EStepOutcome::Failed;
    }
}

} // namespace velmora::upgrade
