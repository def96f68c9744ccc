// The update loop verb: selects the file as "Select FIRMWARE" does, presses
// the loop's button, and presses it again after the given number of counted
// downloads or on Ctrl+C; the loop's own log lines are the output, the
// counter label's text the last line.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "plugin/core/dfu_ui_wnd.h"
#include "plugin/core/form_ids.h"
#include "plugin/upgrade/firmware_selection.h"
#include "plugin/upgrade/update_loop.h"
#include "interrupt_catcher.h"
#include "step_options.h"
#include "verbs.h"

namespace velmora::cli {

namespace {

// How often the verb looks at the counts: well within the loop's pause
// after a download at any time scale the tests use.
constexpr std::chrono::milliseconds kLookPeriod{1};

int RunLoop(CLICONTEXT& ctx)
{
    STEPOPTIONS options;
    std::uint64_t qwPasses = 0;
    std::string strFile;
    const bool bPasses = ctx.args.TakeNumber("--passes", qwPasses, INT32_MAX);
    std::string strDevice;
    ctx.args.TakeOption("--device", strDevice);
    if (!TakeStepOptions(ctx, options) || !ctx.args.TakePositional(strFile, "FILE") || !ctx.args.Finish())
        return ctx.UsageError();
    if (bPasses && qwPasses == 0) {
        ctx.args.SetError("--passes needs at least 1");
        return ctx.UsageError();
    }
    WaitForSpcPrinter(ctx);
    if (!SelectRunPrinter(ctx, strDevice))
        return kExitFailure;
    ApplyStepOptions(ctx, options);
    // The loop takes the file that the firmware label shows.
    upgrade::SelectFirmwarePath(ctx.wnd, strFile);

    CInterruptCatcher interrupt;
    const auto hLoop = upgrade::PressUpdateLoopButton(ctx.wnd);
    if (!hLoop)
        return kExitFailure;
    bool bStopPressed = false;
    while (!hLoop->WaitFor(kLookPeriod)) {
        const auto qwCounted = static_cast<std::uint64_t>(ctx.wnd.nGoodCount.load() + ctx.wnd.nBadCount.load());
        if (!bStopPressed && (interrupt.Caught() || (bPasses && qwCounted >= qwPasses))) {
            upgrade::PressUpdateLoopButton(ctx.wnd);
            bStopPressed = true;
        }
    }
    ctx.Print("counts: " + ctx.wnd.Form().GetText(core::IDC_GOOD_BAD));
    const bool bEndedByStop = upgrade::OutcomeOf(*hLoop) == upgrade::EStepOutcome::Completed;
    return bEndedByStop && ctx.wnd.nBadCount.load() == 0 ? kExitOk : kExitFailure;
}

} // namespace

std::vector<VERB> UpdateLoopVerbs()
{
    return {
        VERB{"loop", std::string("FILE [--passes N] ") + kStepOptions + " " + kRunDeviceOption,
             "the Start Update loop button: FILE's application image again and again, until N downloads are "
             "counted or Ctrl+C; exit 0 when it ended through the stop with no bad download",
             true, &RunLoop},
    };
}

} // namespace velmora::cli
