// Verbs of the SPC class printer: its descriptor dump, the detach, a file
// download through its download interface and the boot-update trigger. Each
// runs the system's own operation, so the output is its log lines and boxes.

#include "console_services.h"
#include "plugin/core/dfu_ui_wnd.h"
#include "plugin/core/form_ids.h"
#include "plugin/spc/spc_device.h"
#include "verbs.h"

namespace velmora::cli {

// Detection runs on its own thread from the window's start: wait until the
// printer is described and its download interface has told its state, or
// until the first look found no SPC device object (then the operation
// reports the missing printer itself).
void WaitForSpcPrinter(const CLICONTEXT& ctx)
{
    constexpr std::uint32_t kPollMs = 50;
    constexpr int kPolls = 200; // 10 s
    spc::CSpcDevice& spc = ctx.wnd.Spc();
    for (int n = 0; n < kPolls; ++n) {
        if (spc.IsSpcSettled())
            return;
        ctx.wnd.Clock().Sleep(kPollMs);
    }
}

namespace {

int RunDescriptors(CLICONTEXT& ctx)
{
    if (!ctx.args.Finish())
        return ctx.UsageError();
    WaitForSpcPrinter(ctx);
    ctx.wnd.OnCommand(core::IDC_SPC_DESCRIPTOR);
    return kExitOk;
}

int RunDetach(CLICONTEXT& ctx)
{
    if (!ctx.args.Finish())
        return ctx.UsageError();
    WaitForSpcPrinter(ctx);
    return ctx.wnd.Spc().SpcDetach() ? kExitOk : kExitFailure;
}

int RunDownload(CLICONTEXT& ctx)
{
    std::string strFile;
    if (!ctx.args.TakePositional(strFile, "FILE") || !ctx.args.Finish())
        return ctx.UsageError();
    WaitForSpcPrinter(ctx);
    return ctx.wnd.Spc().SpcDownloadFile(strFile) ? kExitOk : kExitFailure;
}

int RunTriggerBoot(CLICONTEXT& ctx)
{
    if (!ctx.args.Finish())
        return ctx.UsageError();
    WaitForSpcPrinter(ctx);
    return ctx.wnd.Spc().SpcTriggerBootUpdate() ? kExitOk : kExitFailure;
}

} // namespace

std::vector<VERB> SpcVerbs()
{
    return {
        VERB{"spc descriptors", "", "print the SPC printer's descriptors (the \"SPC Descriptor\" button)", true,
             RunDescriptors},
        VERB{"spc detach", "", "detach the SPC printer's download interface from its application", true, RunDetach},
        VERB{"spc download", "FILE", "send FILE through the SPC printer's download interface", true, RunDownload},
        VERB{"spc trigger-boot", "", "send the boot-update trigger to the SPC printer", true, RunTriggerBoot},
    };
}

} // namespace velmora::cli
