#pragma once
// What "Full Upgrade" (or "Download Application Only") would do with the
// selected file and the printer as they are now, told without sending
// anything: a technician reads it before touching a printer in the field.

#include <string>
#include <vector>

namespace velmora::core { class CDfuUIWnd; }

namespace velmora::upgrade {

struct UPGRADEPLAN {
    std::vector<std::string> vecFacts; // "family: ...", "mode: ...", versions, the file
    std::vector<std::string> vecSteps; // in order; the last one may be the refusal it ends in
    bool bRefused = false;             // the run would end before the image reaches the printer
};

// Reads the printer's descriptors and strings as the list and the SPC
// device hold them; opens nothing and sends nothing.
UPGRADEPLAN PlanUpgrade(core::CDfuUIWnd& wnd, bool bApplicationOnly);

} // namespace velmora::upgrade
