#pragma once
// What "Full Upgrade" (or "Download Application Only") would do with the
// selected file and the printer as they are now, told without sending
// anything: a technician reads it before touching a printer in the field.

#include <cstdint>
#include <string>
#include <vector>

#include "../core/run_status.h"
#include "run_steps.h"

namespace velmora::core { class CDfuUIWnd; }

namespace velmora::upgrade {

struct PLANSTEP {
    std::string strText;         // what the plan says of it
    std::string strName;         // the name the status shows; empty: a note under the step before
    std::uint32_t dwExpectedMs = 0;
};

struct UPGRADEPLAN {
    std::vector<std::string> vecFacts; // "family: ...", "mode: ...", versions, the file
    std::vector<PLANSTEP> vecSteps;    // in order; the last one may be the refusal it ends in
    bool bRefused = false;             // the run would end before the image reaches the printer
};

// Reads the printer's descriptors and strings as the list and the SPC
// device hold them; opens nothing and sends nothing.
UPGRADEPLAN PlanUpgrade(core::CDfuUIWnd& wnd, bool bApplicationOnly);

// "DFU BSP loader", "SPC application", ... for a DeviceMode.
const char* ModeName(int eMode);

// The plan's steps as a run shows them (its notes and refusal left out).
std::vector<core::RUNSTEP> RunStepsOf(const UPGRADEPLAN& plan);

} // namespace velmora::upgrade
