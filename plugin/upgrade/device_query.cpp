/*
 * Fills a DEVICEQUERY from the window's device list with the one selected printer and its mode,
 * and sorts modes into boot, BSP, application and SPC groups.
 */
#include "device_query.h"

#include "../core/dfu_ui_wnd.h"
#include "../device/device_list.h"

namespace velmora::upgrade {

using namespace device;

bool QueryDevice(core::CDfuUIWnd& wnd, DEVICEQUERY& query)
{
    // Reset first, so a failed selection leaves no device or mode from an earlier query.
    query = DEVICEQUERY{};
    const bool bSelected = wnd.Devices().GetSingleSelectedDevice(query.pDevice);
    // Without a single selection the mode is asked of null, whatever the pointer holds.
    query.eMode = wnd.Devices().GetDeviceMode(bSelected ? query.pDevice.get() : nullptr);
    return bSelected;
}

DEVICEQUERY CurrentDevice(core::CDfuUIWnd& wnd)
{
    DEVICEQUERY query;
    // The selection result is dropped; callers judge by the returned device and mode.
    QueryDevice(wnd, query);
    return query;
}

bool IsBootMode(EDeviceMode eMode) { return eMode == DEVICE_MODE_SPC_BOOT || eMode == DEVICE_MODE_DFU_BOOT; }
bool IsBspMode(EDeviceMode eMode) { return eMode == DEVICE_MODE_SPC_LOADER || eMode == DEVICE_MODE_DFU; }
bool IsApplicationMode(EDeviceMode eMode) { return eMode == DEVICE_MODE_SPC_RUN || eMode == DEVICE_MODE_RUN; }
bool IsSpcMode(EDeviceMode eMode)
{
    return eMode == DEVICE_MODE_SPC_BOOT || eMode == DEVICE_MODE_SPC_LOADER || eMode == DEVICE_MODE_SPC_RUN;
}

} // namespace velmora::upgrade
