#pragma once
// The query every upgrade step starts with and repeats after each change of
// the printer: the one selected printer (no record while the SPC interface
// holds it) and the mode it is in.

#include <string_view>

#include "../device/device_info.h"
#include "../device/device_modes.h"

namespace velmora::core { class CDfuUIWnd; }

namespace velmora::upgrade {

struct DEVICEQUERY {
    device::PDEVICEINFO pDevice; // null for the SPC device
    device::EDeviceMode eMode = device::DEVICE_MODE_NONE;
};

// GetSingleSelectedDevice (with its boxes), then GetDeviceMode of what it
// found - of nothing when it found none, which is the SPC device's mode or
// none - as the steps look at the printer after each change.
DEVICEQUERY CurrentDevice(core::CDfuUIWnd& wnd);
// The same, false when there is no single printer.
bool QueryDevice(core::CDfuUIWnd& wnd, DEVICEQUERY& query);

// The firmware layer a mode shows: its boot loader, its BSP loader or its
// application, in either form.
bool IsBootMode(device::EDeviceMode eMode);
// The box of every step that refuses a printer in boot mode (caption "Error").
inline constexpr std::string_view kBootModeBox = "Device in boot mode. Please update BSP first - Abort";
bool IsBspMode(device::EDeviceMode eMode);
bool IsApplicationMode(device::EDeviceMode eMode);
// Any of the three modes of a printer in its SPC form.
bool IsSpcMode(device::EDeviceMode eMode);

} // namespace velmora::upgrade
