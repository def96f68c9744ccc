#pragma once
// The options of the verbs that press an advanced button: --advanced (the
// password was given) and --flash-chip 0|1 (the Options menu's choice).

#include "verbs.h"

namespace velmora::cli {

inline constexpr char kStepOptions[] = "[--advanced] [--flash-chip 0|1]";

struct STEPOPTIONS {
    bool bAdvanced = false;
    int nFlashChip = -1; // -1: none chosen
};

// Takes both options from the arguments; false on a bad value (the error
// is left in ctx.args).
bool TakeStepOptions(CLICONTEXT& ctx, STEPOPTIONS& options);

// Sets the window as the technician would have: advanced mode on, the
// flash chip chosen in the Options menu.
void ApplyStepOptions(CLICONTEXT& ctx, const STEPOPTIONS& options);

} // namespace velmora::cli
