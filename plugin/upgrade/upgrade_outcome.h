#pragma once
// Where a full upgrade or an erase ended: completed, failed at a named step,
// or cancelled by the user. The worker leaves it for whoever started it and
// cares (velmora-cli, tests); the window ignores it.

#include <mutex>
#include <string>
#include <string_view>

#include "step_outcome.h"

namespace velmora::upgrade {

class CUpgradeOutcome {
public:
    void Complete() { Set(EStepOutcome::Completed, {}); }
    void Fail(std::string_view strStep) { Set(EStepOutcome::Failed, strStep); }
    void Cancel(std::string_view strStep) { Set(EStepOutcome::Cancelled, strStep); }

    EStepOutcome Get() const
    {
        std::lock_guard lock(m_mtx);
        return m_eOutcome;
    }
    // The step that ended a run that did not complete.
    std::string GetStep() const
    {
        std::lock_guard lock(m_mtx);
        return m_strStep;
    }

private:
    void Set(EStepOutcome eOutcome, std::string_view strStep)
    {
        std::lock_guard lock(m_mtx);
        m_eOutcome = eOutcome;
        m_strStep = std::string(strStep);
    }

    mutable std::mutex m_mtx;
    EStepOutcome m_eOutcome = EStepOutcome::Failed;
    std::string m_strStep = "not started";
};

} // namespace velmora::upgrade
