#pragma once
// The steps of a run as the status names them, with the time each takes at
// real speed. The upgrade plan lists its steps under these names and the
// procedures announce them as they reach them, so that what `upgrade --plan`
// says and what the status shows never disagree.

#include <cstdint>

namespace velmora::upgrade {

struct RUNSTEPNAME {
    const char* pszName;
    // What the step usually takes at real speed: its fixed pauses exactly,
    // plus a printer's usual time to come back and a transfer of a usual
    // image at full speed. The status counts a pause or a wait down exactly
    // and a transfer by its own rate; this is shown only in between.
    std::uint32_t dwExpectedMs;
};

inline constexpr RUNSTEPNAME kStepCheckFile{"checking the firmware file", 1000};
inline constexpr RUNSTEPNAME kStepLeaveApplication{"leaving the application", 8000};
inline constexpr RUNSTEPNAME kStepSwitchLoader{"switching the loader to DFU", 12000};
inline constexpr RUNSTEPNAME kStepBootUpgrade{"updating the boot code", 45000};
inline constexpr RUNSTEPNAME kStepBsp{"downloading the BSP", 100000};
inline constexpr RUNSTEPNAME kStepEraseSettings{"erasing the user settings", 45000};
inline constexpr RUNSTEPNAME kStepEraseFlash{"erasing the serial flash", 20000};
inline constexpr RUNSTEPNAME kStepImage{"downloading the firmware", 60000};
inline constexpr RUNSTEPNAME kStepRestart{"waiting for the printer to restart", 10000};
inline constexpr RUNSTEPNAME kStepFlushBsp{"flushing the BSP", 15000};

// An option the technician set that a run does not apply is said so in the
// log, never passed over in silence.
inline constexpr char kKeepSettingsNote[] =
    "Erase User Settings is checked, but only a V1 image has the user settings erased: they are kept.";

} // namespace velmora::upgrade
