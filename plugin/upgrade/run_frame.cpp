/*
 * Frames each upgrade run. BeginUpgradeRun opens a run named after the printer that PrinterOfRun
 * picks. EndUpgradeRun closes it with a line built from the outcome, the step the status reached,
 * and what DescribePrinter reads from the printer at that moment. Both names come from the
 * selected listed device or the SPC link, so the text follows whatever the window sees when it is
 * called.
 */
#include "run_frame.h"

#include "../core/dfu_ui_wnd.h"
#include "../device/device_list.h"
#include "../spc/spc_device.h"
#include "device_query.h"
#include "upgrade_plan.h"

namespace velmora::upgrade {

using namespace device;

namespace {

constexpr char kAgain[] = "run the upgrade again before the printer goes back into service";

} // namespace

std::string PrinterOfRun(core::CDfuUIWnd& wnd)
{
    PDEVICEINFO pDevice;
    if (wnd.Devices().PeekSingleSelectedDevice(pDevice) && pDevice && !pDevice->strPdoName.empty())
        return pDevice->strPdoName;
    if (wnd.Spc().IsSpcPresent())
        return "the SPC printer";
    return "the printer";
}

std::string DescribePrinter(core::CDfuUIWnd& wnd)
{
    PDEVICEINFO pDevice;
    const bool bListed = wnd.Devices().PeekSingleSelectedDevice(pDevice);
    if (!bListed && !wnd.Spc().IsSpcPresent())
        return "not on the bus";
    // With an SPC printer present, no listed device is handed over, so the listed one does not
    // decide the mode.
    const EDeviceMode eMode = wnd.Devices().GetDeviceMode(wnd.Spc().IsSpcPresent() ? nullptr : pDevice.get());
    std::string strText = std::string("in its ") + ModeName(eMode);
    if (IsSpcMode(eMode)) {
        const std::string strVersion = wnd.Spc().SpcGetVersionString();
        if (!strVersion.empty())
            strText += " (" + strVersion + ")";
    } else if (pDevice && !pDevice->strInterface.empty()) {
        strText += " (" + pDevice->strInterface + ")";
    }
    return strText;
}

bool BeginUpgradeRun(core::CDfuUIWnd& wnd, std::vector<core::RUNSTEP> vecSteps, bool bLoop)
{
    if (wnd.BeginRun(PrinterOfRun(wnd), std::move(vecSteps), bLoop))
        return true;
    // A refused start leaves the running run untouched and names that run's printer, taken from
    // the status rather than from this press.
    wnd.AppendLog("A run is going on " + wnd.RunStatus().GetPrinter() + ": wait for its end.");
    return false;
}

void EndUpgradeRun(core::CDfuUIWnd& wnd, EStepOutcome eOutcome, std::string_view strStep, std::string_view strDone)
{
    const std::string strPrinter = wnd.RunStatus().GetPrinter();
    const std::string strReached = wnd.RunStatus().GetStepName();
    // The step the status reached wins; the caller's name only covers a run that ended before
    // entering any step, giving e.g. "Failed at the download: ...".
    const std::string strAt = strReached.empty() ? std::string(strStep) : strReached;
    std::string strOutcome;
    if (eOutcome == EStepOutcome::Completed) {
        strOutcome = std::string(strDone) + ": " + strPrinter + " is " + DescribePrinter(wnd);
    } else if (wnd.RunStatus().StopRequested()) {
        const std::string strLeft = "Stopped at " + strAt + ": " + strPrinter + " was left " + DescribePrinter(wnd);
        wnd.AppendLog(strLeft + "; " + kAgain + ".");
        strOutcome = strLeft + " - " + kAgain;
    } else if (eOutcome == EStepOutcome::Cancelled) {
        strOutcome = "Cancelled at " + strAt + ": " + strPrinter + " is " + DescribePrinter(wnd) +
                     " - see the log, then start again when ready";
    } else {
        strOutcome = "Failed at " + strAt + ": " + strPrinter + " is " + DescribePrinter(wnd) +
                     " - see the log for the reason, then " + kAgain;
    }
    wnd.EndRun(strOutcome);
}

} // namespace velmora::upgrade
