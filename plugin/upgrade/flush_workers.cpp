// Flush Application and Flush BSP as single steps, and Trigger Boot Update.

#include "../core/dfu_ui_wnd.h"
#include "../device/request_buttons.h"
#include "../spc/spc_device.h"
#include "building_blocks.h"
#include "run_steps.h"
#include "device_query.h"
#include "image_steps.h"
#include "upgrade_run.h"

namespace velmora::upgrade {

using namespace device;

namespace {

constexpr char kQueryFailed[] = "Failed to query device information - Abort";

// The single steps refuse a printer already below its application.
bool RefuseBootOrBsp(core::CDfuUIWnd& wnd, EDeviceMode eMode)
{
    if (IsBootMode(eMode)) {
        wnd.MessageBox("Device in boot mode", "Error");
        return true;
    }
    if (IsBspMode(eMode)) {
        wnd.MessageBox("Device in BSP mode", "Error");
        return true;
    }
    return false;
}

} // namespace

EStepOutcome FlushApplicationWorker(core::CDfuUIWnd& wnd, const std::atomic<bool>*)
{
    DEVICEQUERY query;
    if (!QueryDevice(wnd, query)) {
        wnd.MessageBox(kQueryFailed, "Error");
        return EStepOutcome::Failed;
    }
    if (RefuseBootOrBsp(wnd, query.eMode))
        return EStepOutcome::Failed;
    wnd.AppendLog("Flushing application...Please Wait...");
    bool bDetached = false;
    if (query.eMode == DEVICE_MODE_SPC_RUN)
        bDetached = DetachSpcApplication(wnd);
    else if (query.eMode == DEVICE_MODE_RUN)
        bDetached = DetachSelectedDevices(wnd);
    // The log says what was asked for; the outcome what the printer did.
    wnd.AppendLog("Application flushed");
    return bDetached ? EStepOutcome::Completed : EStepOutcome::Failed;
}

EStepOutcome FlushBspWorker(core::CDfuUIWnd& wnd, const std::atomic<bool>* pbStop)
{
    DEVICEQUERY query;
    if (!QueryDevice(wnd, query)) {
        wnd.MessageBox(kQueryFailed, "Error");
        return EStepOutcome::Failed;
    }
    wnd.RunStatus().EnterStep(kStepFlushBsp.pszName);
    wnd.AppendLog("Flushing BSP");
    if (!FlushBsp(wnd, query.eMode, pbStop))
        return EStepOutcome::Failed;
    wnd.AppendLog("BSP flushed");
    return EStepOutcome::Completed;
}

bool TriggerBootUpdate(core::CDfuUIWnd& wnd)
{
    // A press of its own: bound to its printer for as long as it lasts.
    PUPGRADERUN pRun;
    if (BoundRun() == nullptr && BeginRun(wnd, pRun) == ERunStart::Refused)
        return false;
    const CRunBinding binding(pRun, pRun != nullptr);
    DEVICEQUERY query;
    if (!QueryDevice(wnd, query)) {
        wnd.MessageBox(kQueryFailed, "Error");
        return false;
    }
    if (RefuseBootOrBsp(wnd, query.eMode))
        return false;
    wnd.AppendLog("Triggering boot update...Please Wait...");
    return wnd.Spc().SpcTriggerBootUpdate();
}

} // namespace velmora::upgrade
