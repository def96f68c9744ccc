#pragma once
// Device mode predicates read from a device record: the product id decides
// for the ids the mode table lists, the DFU interface protocol for the rest.
// GetDeviceMode, which also reads the SPC device and the printer family, is
// an operation of the device list (CDeviceList::GetDeviceMode).

#include <cstdint>
#include <string_view>

#include "device_info.h"

namespace velmora::device {

enum EDeviceMode : int {
    DEVICE_MODE_SPC_BOOT = 0,   // SPC device in its boot mode
    DEVICE_MODE_SPC_LOADER = 1, // SPC device in its BSP mode
    DEVICE_MODE_SPC_RUN = 2,    // SPC device running its application
    DEVICE_MODE_DFU_BOOT = 3,   // DFU device in boot mode
    DEVICE_MODE_DFU = 4,        // DFU device in BSP mode
    DEVICE_MODE_RUN = 5,        // DFU-capable device running its application
    DEVICE_MODE_NONE = 6,       // no device, or no rule gives a mode
};

// True for a device running its application: PIDs 0x203, 0x208, 0x308,
// 0x408, 0x508; false for 0x204, 0x304, 0x404, 0x504; otherwise
// bInterfaceProtocol == 1.
bool IsRunMode(const DEVICEINFO& device);

// True for a device in DFU mode: PIDs 0x204, 0x304, 0x404, 0x504; false for
// 0x203, 0x208, 0x308, 0x408, 0x508; otherwise bInterfaceProtocol == 2.
bool IsDfuMode(const DEVICEINFO& device);

// The DFU rules of the mode table, for a device that is no SPC device:
// RUN, else DFU_BOOT (a capital "B" in the interface string while nFamily
// is 0), else DFU, else NONE.
EDeviceMode DfuDeviceMode(const DEVICEINFO& device, int nFamily);

} // namespace velmora::device
