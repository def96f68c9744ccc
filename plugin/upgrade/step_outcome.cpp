#include "step_outcome.h"

#include "../core/dfu_ui_wnd.h"

namespace velmora::upgrade {

std::shared_ptr<core::CWorkerHandle> StartStepWorker(core::CDfuUIWnd& wnd, STEPFN fn)
{
    return wnd.StartWorker(
        [&wnd, fn](core::CWorkerHandle& hSelf) { return static_cast<int>(fn(wnd, &hSelf.StopFlag())); });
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
