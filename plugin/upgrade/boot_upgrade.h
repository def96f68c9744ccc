#pragma once
// The boot upgrade shared by Download Boot and the Tavik full upgrade: the
// printer out of its application, the boot-upgrade image into its BSP
// loader (over SPC, or wrapped as DFU), the image running as an SPC
// application, and the trigger that installs the new boot loader.

#include "building_blocks.h"
#include "device_query.h"
#include "firmware_selection.h"

namespace velmora::upgrade {

struct BOOTUPGRADE {
    FIRMWAREFILE file;
    // The support folder's image for the full upgrade: it also logs the
    // "current" refusal and leaves the image buttons as they are.
    bool bFromSupportFiles = false;
};

// From the emptied version boxes to the wait after the trigger. True when
// the printer answered as an SPC application after the trigger; false after
// the step that ended it has said why.
bool RunBootUpgrade(core::CDfuUIWnd& wnd, DEVICEQUERY& query, const BOOTUPGRADE& upgrade, STOPFLAG pbStop);

} // namespace velmora::upgrade
