/*
 * Reads --advanced and --flash-chip into STEPOPTIONS, then replays them on the window: advanced
 * mode through the setter, the atomic flag and the menu check, and the chip through its menu
 * command.
 */
#include "step_options.h"

#include <cstdint>

#include "plugin/core/dfu_ui_wnd.h"
#include "plugin/core/form_ids.h"

namespace velmora::cli {

bool TakeStepOptions(CLICONTEXT& ctx, STEPOPTIONS& options)
{
    options.bAdvanced = ctx.args.TakeFlag("--advanced");
    std::uint64_t qwChip = 0;
    // -1 marks --flash-chip as absent, so ApplyStepOptions leaves the chip choice untouched.
    options.nFlashChip = ctx.args.TakeNumber("--flash-chip", qwChip, 1) ? static_cast<int>(qwChip) : -1;
    return !ctx.args.HasError();
}

void ApplyStepOptions(CLICONTEXT& ctx, const STEPOPTIONS& options)
{
    if (options.bAdvanced) {
        // The password was given: the CLI is for the technician at hand.
        ctx.wnd.SetAdvancedMode(true);
        ctx.wnd.bAdvancedMode.store(true);
        ctx.wnd.Form().CheckMenuCommand(core::ID_OPTIONS_ADVANCED, true);
    }
    if (options.nFlashChip >= 0)
        ctx.wnd.OnCommand(options.nFlashChip == 0 ? core::ID_FLASH_CHIP_0 : core::ID_FLASH_CHIP_1);
}

} // namespace velmora::cli
