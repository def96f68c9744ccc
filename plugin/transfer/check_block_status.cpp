#include "check_block_status.h"

#include "../core/dfu_ui_wnd.h"
#include "../device/device_text.h"
#include "../device/dfu_requests.h"

namespace velmora::transfer {

BLOCKSTATUS CheckBlockStatus(core::CDfuUIWnd& wnd, device::DFUHANDLE hDevice, const device::DEVICEINFO& device,
                             std::uint32_t dwBlock, const std::atomic<bool>* pbStop)
{
    const char* pszName = device.strPdoName.c_str();
    BLOCKSTATUS result;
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
        if (!wnd.Clock().Sleep(status.PollTimeout(), pbStop)) {
            result.bStopped = true;
            return result;
        }
    }
}

} // namespace velmora::transfer
