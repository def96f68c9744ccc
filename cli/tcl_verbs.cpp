// Verbs of the printer commands over USB (TCL): send a command, read the
// responses, or both in one run, with the log lines of the window's two
// buttons. These make the feature usable although the window's TCL controls
// are hidden once the mode is first switched.

#include <mutex>
#include <string>
#include <vector>

#include "console_services.h"
#include "plugin/commands/tcl_buttons.h"
#include "plugin/core/dfu_ui_wnd.h"
#include "plugin/device/device_info.h"
#include "plugin/device/device_list_model.h"
#include "verbs.h"

namespace velmora::cli {

namespace {

// Selects the rows of the printers given (by interface path or by the name
// the log shows), so the command goes to them alone; with none given every
// listed printer gets it. False after telling which one is not listed.
bool SelectDevices(CLICONTEXT& ctx, const std::vector<std::string>& vecPaths)
{
    std::lock_guard lock(ctx.wnd.WindowLock());
    for (const std::string& strPath : vecPaths) {
        const int nRow = FindListedPrinter(ctx, strPath);
        if (nRow < 0)
            return false;
        ctx.wnd.DeviceListModel().SetSelected(nRow, true);
    }
    return true;
}

int Receive(CLICONTEXT& ctx)
{
    const bool bAll = commands::ReceiveTcl(ctx.wnd, [&ctx](const device::DEVICEINFO&, const std::string& strResponse) {
        ctx.Print("response: " + strResponse);
    });
    return bAll ? kExitOk : kExitFailure;
}

int RunSend(CLICONTEXT& ctx)
{
    std::string strCommand;
    const std::vector<std::string> vecPaths = TakeDevicePaths(ctx.args);
    if (!ctx.args.TakePositional(strCommand, "TEXT") || !ctx.args.Finish())
        return ctx.UsageError();
    if (!SelectDevices(ctx, vecPaths))
        return kExitFailure;
    return commands::SendTcl(ctx.wnd, strCommand) ? kExitOk : kExitFailure;
}

int RunRecv(CLICONTEXT& ctx)
{
    const std::vector<std::string> vecPaths = TakeDevicePaths(ctx.args);
    if (!ctx.args.Finish())
        return ctx.UsageError();
    if (!SelectDevices(ctx, vecPaths))
        return kExitFailure;
    return Receive(ctx);
}

// A query is one exchange: when the command did not reach every printer
// (its box says why), nothing is read back.
int RunQuery(CLICONTEXT& ctx)
{
    std::string strCommand;
    const std::vector<std::string> vecPaths = TakeDevicePaths(ctx.args);
    if (!ctx.args.TakePositional(strCommand, "TEXT") || !ctx.args.Finish())
        return ctx.UsageError();
    if (!SelectDevices(ctx, vecPaths))
        return kExitFailure;
    if (!commands::SendTcl(ctx.wnd, strCommand))
        return kExitFailure;
    // Sending cleared the selection: the same printers are chosen again.
    if (!SelectDevices(ctx, vecPaths))
        return kExitFailure;
    return Receive(ctx);
}

} // namespace

std::vector<VERB> TclVerbs()
{
    return {
        VERB{"tcl send", "TEXT [--device PATH]...",
             "send a printer command (TCL) to the printers given, or to every listed one", true, RunSend},
        VERB{"tcl recv", "[--device PATH]...",
             "read each printer's response to its last command; prints \"response: TEXT\" per printer", true,
             RunRecv},
        VERB{"tcl query", "TEXT [--device PATH]...",
             "send a printer command, then read the responses as tcl recv does", true, RunQuery},
    };
}

} // namespace velmora::cli
