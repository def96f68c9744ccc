#pragma once
// CheckBlockStatus: after a DFU_DNLOAD block, asks GETSTATUS until the device
// is ready for the next block (dfuDNLOAD-IDLE), sleeping the device's
// bwPollTimeout between the questions while it answers dfuDNBUSY. A stop
// request ends the wait.
//
// A printer that stays busy for ever would hold the transfer (and a run
// without an Abort button) without end, so one block may stay busy at most
// kBusyPollsPerBlock times the longest bwPollTimeout it announced for that
// block, and never less than kBusyFloorMs: counted in the poll time-outs
// slept, so a printer that asks for long pauses gets them in proportion,
// and a flash erase behind a short poll time-out still has a minute. Past
// the bound the block fails as any failed status would.

#include <atomic>
#include <cstdint>
#include <string>

#include "../device/device_info.h"
#include "../device/ferrolink.h"

namespace velmora::core { class CDfuUIWnd; }

namespace velmora::transfer {

struct BLOCKSTATUS {
    bool bReady = false;
    // When not ready: what went wrong, and the result code to leave in the
    // record - the request's own failure, else RESULT_DEVICE_ERROR of the
    // status or state byte the device answered with. Both are empty/RESULT_OK
    // (and bStopped set) when the wait ended on a stop request.
    std::string strMessage;
    std::uint32_t dwCode = device::RESULT_OK;
    bool bStopped = false;
};

inline constexpr std::uint32_t kBusyPollsPerBlock = 20;
inline constexpr std::uint32_t kBusyFloorMs = 60000;

BLOCKSTATUS CheckBlockStatus(core::CDfuUIWnd& wnd, device::DFUHANDLE hDevice, const device::DEVICEINFO& device,
                             std::uint32_t dwBlock, const std::atomic<bool>* pbStop = nullptr);

} // namespace velmora::transfer
