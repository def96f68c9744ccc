#pragma once
// The frame of every run the buttons start: it begins with the printer's
// name and the steps of its plan (its inputs fixed from then on), and ends
// with its outcome in the status, where it stays until the next run. A run
// stopped on the way (the window closing) says in the log what the printer
// was left with.

#include <string>
#include <string_view>
#include <vector>

#include "../core/run_status.h"
#include "step_outcome.h"

namespace velmora::core { class CDfuUIWnd; }

namespace velmora::upgrade {

// The printer a run started now would work on, as messages name it.
std::string PrinterOfRun(core::CDfuUIWnd& wnd);
// What the printer shows now: its mode and the versions it reports.
std::string DescribePrinter(core::CDfuUIWnd& wnd);

// False, with a log line, when another run is going.
bool BeginUpgradeRun(core::CDfuUIWnd& wnd, std::vector<core::RUNSTEP> vecSteps, bool bLoop = false);
// strStep: the step a run that did not complete ended at, as its outcome
// names it; strDone: the outcome's first word when it completed.
void EndUpgradeRun(core::CDfuUIWnd& wnd, EStepOutcome eOutcome, std::string_view strStep,
                   std::string_view strDone = "Done");

} // namespace velmora::upgrade
