/*
 * Polls the device's DFU status after a download block until it reports dfuDNLOAD-IDLE. A failed
 * request, a failed status byte, an unexpected state or a busy time past the bound each become a
 * BLOCKSTATUS with a message and a code. A stop during a sleep becomes bStopped instead. The sleep
 * goes through the window's clock with the caller's stop flag, so a stop request can cut a long
 * poll time-out short.
 */
#include "check_block_status.h"

#include <algorithm>

#include "../core/dfu_ui_wnd.h"
#include "../device/device_text.h"
#include "../device/dfu_requests.h"

namespace velmora::transfer {

BLOCKSTATUS CheckBlockStatus(core::CDfuUIWnd& wnd, device::DFUHANDLE hDevice, const device::DEVICEINFO& device,
                             std::uint32_t dwBlock, const std::atomic<bool>* pbStop)
{
    const char* pszName = device.strPdoName.c_str();
    BLOCKSTATUS result;
    // Busy time is the sum of the poll time-outs slept, not wall time, so the requests' own
    // duration does not count toward the bound.
    std::uint64_t qwBusyMs = 0;
    std::uint32_t dwLongestPollMs = 0;
    for (;;) {
        device::DFUSTATUS status{};
        result.dwCode = device::GetStatus(wnd, hDevice, status);
        if (result.dwCode != device::RESULT_OK) {
            result.strMessage = device::FormatText("Device %s: failed to Getstatus for block (%u)", pszName, dwBlock);
            return result;
        }
        if (status.bStatus != device::DFU_STATUS_OK) {
            result.strMessage =
                device::FormatText("Device %s: Invalid Status (%s)", pszName, device::DfuStatusText(status.bStatus));
            // The request worked but the reply is a failure: the record must
            // not read as a success.
            result.dwCode = device::RESULT_DEVICE_ERROR(status.bStatus);
            return result;
        }
        if (status.bState == device::DFU_STATE_dfuDNLOAD_IDLE) {
            result.bReady = true;
            return result;
        }
        if (status.bState != device::DFU_STATE_dfuDNBUSY) {
            result.strMessage = device::FormatText("Device %s: expect (DNBUSY or DNLOAD_IDLE) but got (%s).", pszName,
                                           device::DfuStateText(status.bState));
            result.dwCode = device::RESULT_DEVICE_ERROR(status.bState);
            return result;
        }
        const std::uint32_t dwPollMs = status.PollTimeout();
        dwLongestPollMs = std::max(dwLongestPollMs, dwPollMs);
        // Example: with 100 ms polls, 20 × 100 = 2000 is below the 60000 ms floor, so the floor
        // wins and the block may stay busy for about 600 polls; one 5000 ms poll raises the bound
        // to 100000 for the rest of the block.
        const std::uint64_t qwBoundMs =
            std::max<std::uint64_t>(kBusyFloorMs, std::uint64_t{kBusyPollsPerBlock} * dwLongestPollMs);
        if (qwBusyMs >= qwBoundMs) {
            // The report puts the printer's name in front.
            result.strMessage = device::FormatText("still busy after %llu ms for block (%u)",
                                                   static_cast<unsigned long long>(qwBusyMs), dwBlock);
            result.dwCode = device::RESULT_DEVICE_ERROR(status.bState);
            return result;
        }
        // A zero time-out still counts, or a printer answering 0 would never reach the bound.
        qwBusyMs += std::max<std::uint32_t>(dwPollMs, 1);
        if (!wnd.Clock().Sleep(dwPollMs, pbStop)) {
            result.bStopped = true;
            return result;
        }
    }
}

} // namespace velmora::transfer
