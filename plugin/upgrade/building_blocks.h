#pragma once
// The building blocks of the boot, BSP and application steps, shared by the
// advanced image buttons, the full upgrades and the update loop. Each works
// on the one selected printer, reports its own refusals and failures (a box
// or a log line) and returns whether the printer is where the caller wants
// it. pbStop, when given, is the calling worker's stop flag: a set flag ends
// the pauses and waits early, and the block then returns false.

#include <atomic>
#include <string>

#include "../device/device_info.h"
#include "../device/device_modes.h"

namespace velmora::core { class CDfuUIWnd; }

namespace velmora::upgrade {

using STOPFLAG = const std::atomic<bool>*;

// The SPC detach of a printer running its application, answered with the
// USB reset its download interface then waits for: without the reset the
// printer would sit in wait-for-reset and never start its loader.
bool DetachSpcApplication(core::CDfuUIWnd& wnd);

// From the application (either form) into the BSP loader.
bool FlushApplication(core::CDfuUIWnd& wnd, device::EDeviceMode eMode, STOPFLAG pbStop = nullptr);

// Erases the BSP of a BSP loader: the printer falls back to its DFU boot loader.
bool FlushBsp(core::CDfuUIWnd& wnd, device::EDeviceMode eMode, STOPFLAG pbStop = nullptr);

// Moves the BSP loader from its SPC form to its DFU form (eMode
// DEVICE_MODE_SPC_LOADER), or back from any other mode.
bool SwitchLoader(core::CDfuUIWnd& wnd, device::EDeviceMode eMode, STOPFLAG pbStop = nullptr);

struct IMAGEVERSION {
    std::string strText; // what the printer shows of its BSP
    bool bCurrent = false;
};
// The BSP version of an SPC loader (its configuration string's date) or of
// a DFU loader (the two digits after the first "v" of its interface
// string); any other mode has none and is never current.
IMAGEVERSION CheckImageVersion(core::CDfuUIWnd& wnd, device::EDeviceMode eMode, const device::DEVICEINFO* pDevice);
// The rule for a DFU loader's interface string alone.
IMAGEVERSION DfuInterfaceVersion(const std::string& strInterface);

// The Tavik full upgrade's BSP and boot steps, with the images of the
// support folder.
bool DownloadBspFromSupportFiles(core::CDfuUIWnd& wnd, STOPFLAG pbStop = nullptr);
bool UpgradeBootFromSupportFiles(core::CDfuUIWnd& wnd, STOPFLAG pbStop = nullptr);

// The version boxes 10254 and 10255, from the printer as it is now.
bool ShowBootVersion(core::CDfuUIWnd& wnd);
void ShowBspVersion(core::CDfuUIWnd& wnd);

// The Options menu's flash chip, asked before an application goes out:
// chip 0 before chip 1, nothing when neither is chosen. False on No.
bool ConfirmFlashChip(core::CDfuUIWnd& wnd);

} // namespace velmora::upgrade
