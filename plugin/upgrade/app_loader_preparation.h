#pragma once
// The way Download App and the update loop share from a printer out of its
// boot loader to a DFU loader that may take an application: the flush, the
// switch of an SPC loader to its DFU form, and the BSP version rules.

#include "building_blocks.h"
#include "device_query.h"
#include "step_outcome.h"

namespace velmora::core { class CDfuUIWnd; }

namespace velmora::upgrade {

// query holds the printer as last asked and is asked again after each
// change. Completed with the printer in its DFU loader; Failed after the
// box or line that says why (an old BSP also restores the Download BSP and
// Download App buttons).
EStepOutcome PrepareLoaderForApplication(core::CDfuUIWnd& wnd, DEVICEQUERY& query, STOPFLAG pbStop);

} // namespace velmora::upgrade
