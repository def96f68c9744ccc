// FlushApplication: the printer leaves its application for its BSP loader,
// through the SPC detach or the DFU detach, whichever form it runs in.

#include "../core/dfu_ui_wnd.h"
#include "../device/device_list.h"
#include "../device/request_buttons.h"
#include "../spc/spc_device.h"
#include "../spc/spc_protocol.h"
#include "building_blocks.h"
#include "run_steps.h"
#include "device_query.h"

namespace velmora::upgrade {

using namespace device;

namespace {

constexpr char kFlushing[] = "Flushing application...Please Wait...";

bool BackToDfuIdle(core::CDfuUIWnd& wnd, STOPFLAG pbStop)
{
    if (wnd.Devices().ResetDfuState(pbStop))
        return true;
    wnd.MessageBox("Cannot get printer back to dfuIDLE!", "Error");
    return false;
}

bool FlushSpcApplication(core::CDfuUIWnd& wnd, STOPFLAG pbStop)
{
    wnd.AppendLog(kFlushing);
    if (!DetachSpcApplication(wnd)) {
        wnd.AppendLog("Failed detach SPCDetach() call");
        return false;
    }
    PDEVICEINFO pDevice;
    if (!wnd.Devices().WaitForDfuMode(pDevice, pbStop)) {
        wnd.AppendLog("Failed UltimateBspWait");
        return false;
    }
    const EDeviceMode eNow = wnd.Devices().GetDeviceMode(pDevice.get());
    if (!IsBspMode(eNow)) {
        wnd.MessageBox("Not in BSP mode - Abort", "Error");
        return false;
    }
    if (eNow == DEVICE_MODE_SPC_LOADER && !wnd.Spc().SpcWaitForState(spc::SPC_STATE_UPGRADE_IDLE)) {
        wnd.AppendLog("Failed detach SPCDetach() call");
        return false;
    }
    return true;
}

bool FlushDfuApplication(core::CDfuUIWnd& wnd, STOPFLAG pbStop)
{
    wnd.AppendLog(kFlushing);
    DetachSelectedDevices(wnd);
    wnd.AppendLog("Please wait until the device comes back in BSP mode");
    PDEVICEINFO pDevice;
    if (!wnd.Devices().WaitForDfuMode(pDevice, pbStop))
        return false;
    const EDeviceMode eNow = wnd.Devices().GetDeviceMode(pDevice.get());
    if (!IsBspMode(eNow)) {
        wnd.MessageBox("Not in BSP mode - Abort", "Error");
        return false;
    }
    // An application in the DFU form may sit over a loader that starts in
    // the SPC form: that loader has no DFU state to reset, and is ready
    // once its download interface is idle, as after an SPC flush.
    if (eNow == DEVICE_MODE_SPC_LOADER)
        return wnd.Spc().SpcWaitForState(spc::SPC_STATE_UPGRADE_IDLE);
    return BackToDfuIdle(wnd, pbStop);
}

} // namespace

bool DetachSpcApplication(core::CDfuUIWnd& wnd)
{
    if (!wnd.Spc().SpcDetach())
        return false;
    if (wnd.Spc().GetSpcState() == spc::SPC_STATE_WAIT_USB_RESET)
        wnd.Spc().SpcResetDevice();
    return true;
}

bool FlushApplication(core::CDfuUIWnd& wnd, EDeviceMode eMode, STOPFLAG pbStop)
{
    const bool bLeaves = eMode == DEVICE_MODE_SPC_RUN || eMode == DEVICE_MODE_RUN;
    if (bLeaves ? !wnd.RunStatus().EnterStep(kStepLeaveApplication.pszName) : wnd.RunStatus().StopRequested())
        return false;
    switch (eMode) {
    case DEVICE_MODE_SPC_RUN: return FlushSpcApplication(wnd, pbStop);
    case DEVICE_MODE_SPC_LOADER: return true;
    case DEVICE_MODE_DFU: return BackToDfuIdle(wnd, pbStop);
    case DEVICE_MODE_RUN: return FlushDfuApplication(wnd, pbStop);
    case DEVICE_MODE_SPC_BOOT:
    case DEVICE_MODE_DFU_BOOT:
        wnd.MessageBox("Invalid mode: Boot! Please update BSP first - Abort", "Error");
        return false;
    case DEVICE_MODE_NONE:
    default: wnd.MessageBox("Invalid mode - Abort", "Error"); return false;
    }
}

} // namespace velmora::upgrade
