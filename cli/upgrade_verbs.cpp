// Verbs of the program's main job: the full upgrade of the selected file as
// "Full Upgrade" (or "Download Application Only") runs it, and the two erase
// buttons. Each prints the log and the boxes and exits 0 only when the run
// ended with its success line.

#include <chrono>
#include <string>

#include "console_services.h"
#include "interrupt_catcher.h"
#include "plugin/core/dfu_ui_wnd.h"
#include "plugin/core/form_ids.h"
#include "plugin/upgrade/firmware_selection.h"
#include "plugin/upgrade/upgrade_plan.h"
#include "plugin/upgrade/upgrade_workers.h"
#include "verbs.h"

namespace velmora::cli {

namespace {

// How often the verb looks for a Ctrl+C while the run goes.
constexpr std::chrono::milliseconds kLookPeriod{20};

// Ctrl+C once stops the run at its next safe point, as the window's close
// answered Yes does; twice ends the program at once.
int Finish(const CLICONTEXT& ctx, const upgrade::UPGRADERUN& run, const CInterruptCatcher& interrupt)
{
    if (!run.hWorker)
        return kExitFailure;
    bool bStopAsked = false;
    while (!run.hWorker->WaitFor(kLookPeriod)) {
        if (!bStopAsked && interrupt.Caught()) {
            bStopAsked = true;
            ctx.Print("Ctrl+C: stopping at the next safe point (Ctrl+C again ends at once)");
            ctx.wnd.RunStatus().RequestStop();
        }
    }
    if (run.pOutcome->Get() == upgrade::EStepOutcome::Completed)
        return kExitOk;
    ctx.Print("ended at: " + run.pOutcome->GetStep());
    return kExitFailure;
}

// Exit 0 when the run would bring the image to the printer.
int PrintPlan(const CLICONTEXT& ctx, const upgrade::UPGRADEPLAN& plan)
{
    for (const std::string& strFact : plan.vecFacts)
        ctx.Print(strFact);
    // Numbered as the status counts them ("Step 3 of 7"), with the name it
    // shows and the time the step usually takes; notes stand under their step.
    ctx.Print("steps:");
    int nStep = 0;
    for (const upgrade::PLANSTEP& step : plan.vecSteps) {
        if (step.strName.empty()) {
            ctx.Print("     " + step.strText.substr(step.strText.find_first_not_of(' ')));
            continue;
        }
        std::string strLine = "  " + std::to_string(++nStep) + ". " + step.strText + " [" + step.strName;
        if (step.dwExpectedMs > 0)
            strLine += ", about " + core::CRunStatus::FormatMinutes(std::chrono::seconds((step.dwExpectedMs + 999) / 1000));
        ctx.Print(strLine + "]");
    }
    return plan.bRefused ? kExitFailure : kExitOk;
}

int RunUpgrade(CLICONTEXT& ctx)
{
    const bool bAppOnly = ctx.args.TakeFlag("--app-only");
    const bool bErase = ctx.args.TakeFlag("--erase-user-settings");
    const bool bKeep = ctx.args.TakeFlag("--keep-user-settings");
    const bool bDravo = ctx.args.TakeFlag("--dravo");
    const bool bPlan = ctx.args.TakeFlag("--plan");
    std::string strDevice;
    ctx.args.TakeOption("--device", strDevice);
    std::string strFile;
    if (!ctx.args.TakePositional(strFile, "FILE") || !ctx.args.Finish())
        return ctx.UsageError();
    if (bErase && bKeep) {
        ctx.args.SetError("--erase-user-settings and --keep-user-settings exclude each other");
        return ctx.UsageError();
    }
    WaitForSpcPrinter(ctx);
    if (!SelectRunPrinter(ctx, strDevice))
        return kExitFailure;
    // The window's faces as the technician leaves them: a file selected,
    // "Erase User Settings" as it starts (checked) unless told otherwise.
    upgrade::SelectFirmwarePath(ctx.wnd, strFile);
    if (bKeep)
        ctx.wnd.Form().SetCheck(core::IDC_ERASE_USER_SETTINGS_CHECK, false);
    if (bDravo)
        ctx.wnd.Form().SetCheck(core::IDC_DRAVO_CHECK, true);
    if (bPlan)
        return PrintPlan(ctx, upgrade::PlanUpgrade(ctx.wnd, bAppOnly));
    const CInterruptCatcher interrupt;
    return Finish(ctx, upgrade::StartAutomaticUpgrade(ctx.wnd, bAppOnly), interrupt);
}

int RunErase(CLICONTEXT& ctx, bool bUserSettings)
{
    std::string strDevice;
    ctx.args.TakeOption("--device", strDevice);
    if (!ctx.args.Finish())
        return ctx.UsageError();
    WaitForSpcPrinter(ctx);
    if (!SelectRunPrinter(ctx, strDevice))
        return kExitFailure;
    const CInterruptCatcher interrupt;
    return Finish(ctx, upgrade::StartFlashErase(ctx.wnd, bUserSettings), interrupt);
}

} // namespace

std::vector<VERB> UpgradeVerbs()
{
    return {
        VERB{"upgrade",
             std::string("FILE [--app-only] [--erase-user-settings | --keep-user-settings] [--dravo] [--plan] ") +
                 kRunDeviceOption,
             "select FILE as \"Select FIRMWARE\" does and press \"Full Upgrade\" (\"Download Application Only\" with "
             "--app-only); with --plan only say what it would do, sending nothing",
             true, RunUpgrade},
        VERB{"erase-flash", kRunDeviceOption, "the \"Flash Erase\" button: erase the printer's serial flash", true,
             [](CLICONTEXT& ctx) { return RunErase(ctx, false); }},
        VERB{"erase-user-settings", kRunDeviceOption, "the \"Erase User Settings\" button: erase the printer's user settings", true,
             [](CLICONTEXT& ctx) { return RunErase(ctx, true); }},
    };
}

} // namespace velmora::cli
