// Verbs of the boot, BSP and application steps: each presses its advanced
// button and waits for the button's worker, so the output is the step's own
// log lines and boxes; the exit status says whether the step did what it
// exists for. The two version boxes are printed at the end.

#include <string>

#include "console_services.h"
#include "plugin/core/dfu_ui_wnd.h"
#include "plugin/core/form_ids.h"
#include "plugin/upgrade/firmware_selection.h"
#include "plugin/upgrade/image_steps.h"
#include "step_options.h"
#include "verbs.h"

namespace velmora::cli {

namespace {

// The file as the step will take it: picked in the file dialog in advanced
// mode, else the stored selection as "Select FIRMWARE" leaves it.
void OfferFile(CLICONTEXT& ctx, const std::string& strFile, bool bAdvanced)
{
    if (bAdvanced) {
        ctx.services.AnswerFileDialogs(strFile);
        return;
    }
    core::FIRMWARESELECTION selection = ctx.wnd.GetSelection();
    const upgrade::FIRMWAREFILE file = upgrade::SplitFirmwarePath(strFile);
    selection.strFirmwarePath = file.strPath;
    selection.strFirmwareName = file.strName;
    selection.strFirmwareExt = file.strExt;
    selection.strFirmwareTitle = file.strTitle;
    ctx.wnd.SetSelection(selection);
}

void PrintVersions(const CLICONTEXT& ctx)
{
    ctx.Print("boot version: " + ctx.wnd.Form().GetText(core::IDC_BOOT_INFO));
    ctx.Print("bsp version: " + ctx.wnd.Form().GetText(core::IDC_BSP_INFO));
}

int RunStep(CLICONTEXT& ctx, int nControlId, bool bTakesFile)
{
    STEPOPTIONS options;
    std::string strFile;
    std::string strDevice;
    ctx.args.TakeOption("--device", strDevice);
    if (!TakeStepOptions(ctx, options) || (bTakesFile && !ctx.args.TakePositional(strFile, "FILE")) ||
        !ctx.args.Finish())
        return ctx.UsageError();
    WaitForSpcPrinter(ctx);
    if (!SelectRunPrinter(ctx, strDevice))
        return kExitFailure;
    ApplyStepOptions(ctx, options);
    if (bTakesFile)
        OfferFile(ctx, strFile, options.bAdvanced);

    bool bDone = false;
    if (nControlId == core::IDC_TRIGGER_BOOT_UPDATE) {
        bDone = upgrade::TriggerBootUpdate(ctx.wnd);
    } else if (const auto hWorker = upgrade::PressImageButton(ctx.wnd, nControlId)) {
        hWorker->Wait();
        bDone = upgrade::OutcomeOf(*hWorker) == upgrade::EStepOutcome::Completed;
    }
    PrintVersions(ctx);
    return bDone ? kExitOk : kExitFailure;
}

VERB StepVerb(std::string strWords, int nControlId, bool bTakesFile, std::string strHelp)
{
    std::string strArgs = (bTakesFile ? std::string("FILE ") + kStepOptions : std::string(kStepOptions)) + " " +
                          kRunDeviceOption;
    return VERB{std::move(strWords), std::move(strArgs), std::move(strHelp), true,
                [nControlId, bTakesFile](CLICONTEXT& ctx) { return RunStep(ctx, nControlId, bTakesFile); }};
}

} // namespace

std::vector<VERB> ImageStepVerbs()
{
    return {
        StepVerb("download-app", core::IDC_DOWNLOAD_APP, true,
                 "the Download App button: the printer out of its application, FILE into its DFU loader"),
        StepVerb("download-bsp", core::IDC_DOWNLOAD_BSP, true,
                 "the Download BSP button: FILE as the BSP of a printer in its boot loader"),
        StepVerb("load-bsp-sha", core::IDC_LOAD_BSP_SHA, true,
                 "the Load BSP SHA button: the SHA image FILE over SPC to a flushed printer"),
        StepVerb("download-boot", core::IDC_DOWNLOAD_BOOT, true,
                 "the Download Boot button: the boot-upgrade image FILE, then the boot update it performs"),
        StepVerb("flush-app", core::IDC_FLUSH_APPLICATION, false,
                 "the Flush Application button: the printer leaves its application"),
        StepVerb("flush-bsp", core::IDC_FLUSH_BSP, false,
                 "the Flush BSP button: the BSP is erased, the boot loader comes back"),
        StepVerb("trigger-boot-update", core::IDC_TRIGGER_BOOT_UPDATE, false,
                 "the Trigger Boot Update button: the SPC command that starts a boot update"),
    };
}

} // namespace velmora::cli
