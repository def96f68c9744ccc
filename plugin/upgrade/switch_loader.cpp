// SwitchLoader: the BSP loader changes between its SPC form and its DFU form
// by running a small image of the support files.

#include "../core/dfu_ui_wnd.h"
#include "../upgrade/upgrade_run.h"
#include "../device/device_list.h"
#include "../spc/spc_device.h"
#include "../spc/spc_protocol.h"
#include "building_blocks.h"
#include "run_steps.h"
#include "download_starter.h"
#include "printer_family.h"
#include "support_files.h"

namespace velmora::upgrade {

using namespace device;

namespace {

constexpr std::uint32_t kPauseAfterDfuToSpcMs = 10000;

bool SpcToDfu(core::CDfuUIWnd& wnd, STOPFLAG pbStop)
{
    // Tavik printers take their own SPC-to-DFU image, and every other family takes the
    // Morrel-named one. A missing image shows the same text for both.
    const ESupportFile eImage =
        FamilyFlag(wnd).load() == FAMILY_TAVIK ? ESupportFile::SdfuToDfuTavik : ESupportFile::SdfuToDfuOther;
    const auto strImage = FindSupportFile(wnd, eImage);
    if (!strImage)
        return false;
    // Whether the switch took is judged by the DFU device that appears afterwards, not by this
    // call.
    wnd.Spc().SpcDownloadFile(*strImage);
    PDEVICEINFO pDevice;
    if (!wnd.Devices().WaitForDfuDevice(pDevice, DEVICE_MODE_DFU, pbStop))
        return false;
    // These are two separate tests. The device found must be in some DFU mode, and then it must be
    // in the DFU BSP loader itself, and each test has its own box.
    if (!pDevice || !IsDfuMode(*pDevice)) {
        wnd.MessageBox("Device not in DFU mode", "Error");
        return false;
    }
    if (wnd.Devices().GetDeviceMode(pDevice.get()) != DEVICE_MODE_DFU) {
        wnd.MessageBox("Not in DFU BSP mode - Abort", "Error");
        return false;
    }
    return true;
}

bool DfuToSpc(core::CDfuUIWnd& wnd, STOPFLAG pbStop)
{
    const auto strImage = FindSupportFile(wnd, ESupportFile::DfuToSdfu);
    if (!strImage)
        return false;
    DownloadToSelectedDevices(wnd, *strImage);
    // The SPC side must reach upgrade idle before the pause. A stop during the pause ends the
    // switch as a failure.
    if (!wnd.Spc().SpcWaitForStateShort(spc::SPC_STATE_UPGRADE_IDLE))
        return false;
    if (!wnd.Pause(kPauseAfterDfuToSpcMs, pbStop))
        return false;
    if (wnd.Devices().GetDeviceMode(nullptr) != DEVICE_MODE_SPC_LOADER) {
        wnd.MessageBox("Not in SPC BSP mode - Abort", "Error");
        return false;
    }
    return true;
}

} // namespace

bool SwitchLoader(core::CDfuUIWnd& wnd, EDeviceMode eMode, STOPFLAG pbStop)
{
    // Only a printer in its SPC loader goes to DFU, and every other mode is treated as the DFU
    // loader going back to SPC. Only the switch to DFU enters a status step; the way back only
    // checks for a pending stop.
    const bool bToDfu = eMode == DEVICE_MODE_SPC_LOADER;
    if (bToDfu ? !wnd.RunStatus().EnterStep(kStepSwitchLoader.pszName) : wnd.RunStatus().StopRequested())
        return false;
    return eMode == DEVICE_MODE_SPC_LOADER ? SpcToDfu(wnd, pbStop) : DfuToSpc(wnd, pbStop);
}

} // namespace velmora::upgrade
