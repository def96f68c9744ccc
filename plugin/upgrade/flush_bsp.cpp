// FlushBsp: a BSP loader takes the image that erases its BSP and comes back
// as the DFU boot loader.

#include "../core/dfu_ui_wnd.h"
#include "../device/device_list.h"
#include "../spc/spc_device.h"
#include "building_blocks.h"
#include "download_starter.h"
#include "support_files.h"

namespace velmora::upgrade {

using namespace device;

namespace {

constexpr std::uint32_t kPauseAfterFlushImageMs = 2000;

} // namespace

bool FlushBsp(core::CDfuUIWnd& wnd, EDeviceMode eMode, STOPFLAG pbStop)
{
    if (wnd.RunStatus().StopRequested())
        return false;
    wnd.AppendLog("Flushing BSP");
    if (eMode == DEVICE_MODE_SPC_LOADER) {
        const auto strImage = FindSupportFile(wnd, ESupportFile::LoadBspSha);
        if (!strImage)
            return false;
        wnd.Spc().SpcDownloadFile(*strImage);
    } else if (eMode == DEVICE_MODE_DFU) {
        const auto strImage = FindSupportFile(wnd, ESupportFile::LoadBspDfu);
        if (!strImage)
            return false;
        DownloadToSelectedDevices(wnd, *strImage);
    } else {
        wnd.MessageBox("Not in SPC or DFU BSP mode", "Error");
        return false;
    }
    // Whatever the transfer said, the printer shows in the wait below where
    // it went; a failed transfer ends there with its time-out.
    if (!wnd.Pause(kPauseAfterFlushImageMs, pbStop))
        return false;
    PDEVICEINFO pDevice;
    if (!wnd.Devices().WaitForDfuBootMode(pDevice, pbStop))
        return false;
    // The BSP is gone: the boxes show the boot loader the printer runs now.
    ShowBootVersion(wnd);
    wnd.Form().SetText(core::IDC_BSP_INFO, "none");
    return true;
}

} // namespace velmora::upgrade
