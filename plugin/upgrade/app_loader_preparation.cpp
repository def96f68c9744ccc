#include "app_loader_preparation.h"

#include "../core/dfu_ui_wnd.h"

namespace velmora::upgrade {

using namespace device;

namespace {

EStepOutcome RefuseOldBsp(core::CDfuUIWnd& wnd)
{
    wnd.MessageBox("Running an old BSP image. Please first update the Boot then BSP - Abort", "Error");
    wnd.RestoreDownloadBspButton();
    wnd.RestoreDownloadAppButton();
    return EStepOutcome::Failed;
}

} // namespace

EStepOutcome PrepareLoaderForApplication(core::CDfuUIWnd& wnd, DEVICEQUERY& query, STOPFLAG pbStop)
{
    // Out of the application.
    if (!FlushApplication(wnd, query.eMode, pbStop) || !QueryDevice(wnd, query))
        return EStepOutcome::Failed;
    // An SPC loader must be current to switch to its DFU form.
    if (query.eMode == DEVICE_MODE_SPC_LOADER) {
        if (!CheckImageVersion(wnd, query.eMode, nullptr).bCurrent)
            return RefuseOldBsp(wnd);
        if (!SwitchLoader(wnd, DEVICE_MODE_SPC_LOADER, pbStop) || !QueryDevice(wnd, query))
            return EStepOutcome::Failed;
    }
    // Outside advanced mode an old DFU loader is refused too.
    if (query.eMode == DEVICE_MODE_DFU && !CheckImageVersion(wnd, query.eMode, query.pDevice.get()).bCurrent &&
        !wnd.bAdvancedMode.load())
        return RefuseOldBsp(wnd);
    return EStepOutcome::Completed;
}

} // namespace velmora::upgrade
