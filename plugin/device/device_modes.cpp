/*
 * Decides a DFU device's mode from its record. Two fixed product-id tables settle the ids they
 * list, and the DFU interface protocol byte settles any other id. IsRunMode and IsDfuMode check
 * the tables in opposite order, so a listed id is never both; DfuDeviceMode combines them with the
 * interface string and the family value.
 */
#include "device_modes.h"

#include <algorithm>
#include <array>

namespace velmora::device {

namespace {

constexpr std::array<std::uint16_t, 4> kDfuModePids = {0x204, 0x304, 0x404, 0x504};
constexpr std::array<std::uint16_t, 5> kRunModePids = {0x203, 0x208, 0x308, 0x408, 0x508};
constexpr std::uint8_t kProtocolRunTime = 1;
constexpr std::uint8_t kProtocolDfuMode = 2;

template <std::size_t N>
bool Lists(const std::array<std::uint16_t, N>& pids, std::uint16_t idProduct)
{
    return std::find(pids.begin(), pids.end(), idProduct) != pids.end();
}

} // namespace

bool IsRunMode(const DEVICEINFO& device)
{
    const std::uint16_t idProduct = device.DeviceDescriptor.idProduct;
    if (Lists(kRunModePids, idProduct))
        return true;
    if (Lists(kDfuModePids, idProduct))
        return false;
    // For an id in neither table, protocol 1 means running and protocol 2 means DFU; any other
    // value is neither, and DfuDeviceMode then gives NONE.
    return device.DfuDescriptors.bInterfaceProtocol == kProtocolRunTime;
}

bool IsDfuMode(const DEVICEINFO& device)
{
    const std::uint16_t idProduct = device.DeviceDescriptor.idProduct;
    if (Lists(kDfuModePids, idProduct))
        return true;
    if (Lists(kRunModePids, idProduct))
        return false;
    return device.DfuDescriptors.bInterfaceProtocol == kProtocolDfuMode;
}

EDeviceMode DfuDeviceMode(const DEVICEINFO& device, int nFamily)
{
    if (IsRunMode(device))
        return DEVICE_MODE_RUN;
    if (!IsDfuMode(device))
        return DEVICE_MODE_NONE;
    // Boot mode needs both family 0 and a 'B' in the interface string: family 0 with "xBy" gives
    // DFU_BOOT, while family 1 with the same string gives DFU.
    if (nFamily != 0 || device.strInterface.find('B') == std::string::npos)
        return DEVICE_MODE_DFU;
    return DEVICE_MODE_DFU_BOOT;
}

} // namespace velmora::device
