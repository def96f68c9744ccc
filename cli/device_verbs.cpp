// Verbs of DFU device access: the device list and the advanced request
// buttons. Each presses the window's own button, so it prints exactly the
// window's log lines and boxes; a box shown means the verb failed.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "console_services.h"
#include "plugin/core/dfu_ui_wnd.h"
#include "plugin/core/form_ids.h"
#include "plugin/device/device_list.h"
#include "plugin/device/device_list_model.h"
#include "plugin/spc/spc_device.h"
#include "verbs.h"

namespace velmora::cli {

namespace {

// How a verb picks its device: the current one (the combo), or the selected
// ones (Abort, the port resets, DETACH).
enum class ETarget { Current, Selected };

// Makes the device at --device (by interface path, compared lower-cased, or
// by its name in messages) the current and the only selected one; without
// --device the current device is the only selected one. False after saying
// why on stderr.
bool Target(CLICONTEXT& ctx, const std::string& strDevice, ETarget eTarget)
{
    device::CDeviceList& list = ctx.wnd.Devices();
    device::CDeviceListModel& model = list.Model();
    std::lock_guard lock(ctx.wnd.WindowLock());
    int nRow = model.GetCurSel();
    if (!strDevice.empty()) {
        nRow = FindListedPrinter(ctx, strDevice);
        if (nRow < 0)
            return false;
        if (model.GetCurSel() != nRow)
            list.OnComboSelChange(nRow);
    }
    if (eTarget == ETarget::Selected && nRow >= 0)
        model.SetSelected(nRow, true);
    return true;
}

// Presses button nId on the target; kExitFailure when it showed a box.
int Press(CLICONTEXT& ctx, int nId, ETarget eTarget, const std::function<void()>& fnBefore = {})
{
    std::string strDevice;
    ctx.args.TakeOption("--device", strDevice);
    if (!ctx.args.Finish())
        return ctx.UsageError();
    if (!Target(ctx, strDevice, eTarget))
        return kExitFailure;
    if (fnBefore)
        fnBefore();
    const int nBoxes = ctx.services.GetBoxCount();
    ctx.wnd.OnCommand(nId);
    return ctx.services.GetBoxCount() == nBoxes ? kExitOk : kExitFailure;
}

// Get State and Get Status also print what the window writes into their box.
int PressAndShow(CLICONTEXT& ctx, int nButton, int nResultBox, const char* pszName)
{
    ctx.wnd.Form().SetText(nResultBox, "");
    const int nExit = Press(ctx, nButton, ETarget::Current);
    if (nExit == kExitUsage)
        return nExit;
    const std::string strText = ctx.wnd.Form().GetText(nResultBox);
    if (strText.empty())
        return kExitFailure;
    ctx.Print(std::string(pszName) + ": " + strText);
    return nExit;
}

int RunList(CLICONTEXT& ctx)
{
    if (!ctx.args.Finish())
        return ctx.UsageError();
    // A printer in its SPC form is listed once it has told its state.
    WaitForSpcPrinter(ctx);
    // After the window's columns, where each printer is: its place and serial.
    const device::PRINTERIDENTITY spcIdentity = ctx.wnd.Spc().GetDeviceData().Identity;
    for (const auto& row : ctx.wnd.DeviceListModel().Snapshot()) {
        std::string strLine;
        for (const std::string& strCell : row.arrTexts)
            strLine += (strLine.empty() ? "" : "\t") + strCell;
        ctx.Print(strLine + "\t" + PlaceColumns(row.pRecord ? row.pRecord->Identity : spcIdentity));
    }
    return kExitOk;
}

int RunDetach(CLICONTEXT& ctx)
{
    std::string strTimeOut;
    const bool bTimeOut = ctx.args.TakeOption("--timeout", strTimeOut);
    if (ctx.args.HasError())
        return ctx.UsageError();
    std::uint64_t qwTimeOut = 0;
    if (bTimeOut && !ParseNumber(strTimeOut, qwTimeOut, UINT64_MAX)) {
        ctx.args.SetError("--timeout needs a number of milliseconds, not '" + strTimeOut + "'");
        return ctx.UsageError();
    }
    // Written into box 10193 as a user would type it; the window applies its
    // own rule to what is too large.
    return Press(ctx, core::IDC_DETACH, ETarget::Selected, [&] {
        if (bTimeOut)
            ctx.wnd.Form().SetText(core::IDC_DETACH_TIMEOUT, std::to_string(qwTimeOut));
    });
}

int RunDescriptors(CLICONTEXT& ctx)
{
    std::string strDevice;
    ctx.args.TakeOption("--device", strDevice);
    if (!ctx.args.Finish())
        return ctx.UsageError();
    if (!Target(ctx, strDevice, ETarget::Current))
        return kExitFailure;
    const int nBoxes = ctx.services.GetBoxCount();
    for (int nId : {core::IDC_DEVICE_DESCRIPTOR, core::IDC_CONFIG_DESCRIPTOR, core::IDC_INTERFACE_DESCRIPTOR,
                    core::IDC_DFU_DESCRIPTOR, core::IDC_STRING_DESCRIPTOR})
        ctx.wnd.OnCommand(nId);
    return ctx.services.GetBoxCount() == nBoxes ? kExitOk : kExitFailure;
}

VERB Verb(std::string strWords, std::string strArgs, std::string strHelp, std::function<int(CLICONTEXT&)> fnRun)
{
    return VERB{std::move(strWords), std::move(strArgs), std::move(strHelp), true, std::move(fnRun)};
}

VERB TableVerb(VERB verb)
{
    verb.bTableOutput = true;
    return verb;
}

} // namespace

std::vector<VERB> DeviceVerbs()
{
    const std::string strDevice = "[--device PATH]";
    return {
        TableVerb(Verb("list", "",
                       "the device list: Name, Mode, VID, PID, BCD(ID), tab-separated, one printer a line on "
                       "standard output (the log lines of the look at the bus go to standard error)",
                       RunList)),
        Verb("state", strDevice, "Get State of the current printer (or of PATH)",
             [](CLICONTEXT& ctx) { return PressAndShow(ctx, core::IDC_GET_STATE, core::IDC_STATE_RESULT, "state"); }),
        Verb("status", strDevice, "Get Status of the current printer",
             [](CLICONTEXT& ctx) { return PressAndShow(ctx, core::IDC_GET_STATUS, core::IDC_STATUS_RESULT, "status"); }),
        Verb("clrstatus", strDevice, "Clear Status",
             [](CLICONTEXT& ctx) { return Press(ctx, core::IDC_CLEAR_STATUS, ETarget::Current); }),
        Verb("abort", strDevice, "DFU_ABORT, and stops a transfer running on the printer",
             [](CLICONTEXT& ctx) { return Press(ctx, core::IDC_ABORT, ETarget::Selected); }),
        Verb("reset", strDevice, "USB Reset Port",
             [](CLICONTEXT& ctx) { return Press(ctx, core::IDC_USB_RESET_PORT, ETarget::Selected); }),
        Verb("cycle", strDevice, "USB Cycle Port (on Linux a USB reset as well)",
             [](CLICONTEXT& ctx) { return Press(ctx, core::IDC_USB_CYCLE_PORT, ETarget::Selected); }),
        Verb("detach", "[--timeout MS] " + strDevice,
             "DFU_DETACH (time-out: the printer's wDetachTimeOut, or MS; 65536 and more send 65535), then a port "
             "cycle unless the printer detaches itself",
             RunDetach),
        Verb("version", strDevice, "Driver Version",
             [](CLICONTEXT& ctx) { return Press(ctx, core::IDC_DRIVER_VERSION, ETarget::Current); }),
        Verb("descriptors", strDevice, "the device, configuration, interface, DFU and string descriptor dumps",
             RunDescriptors),
    };
}

} // namespace velmora::cli
