/*
 * Two lookup tables indexed directly by DFU state or status code, each row's code equal to its
 * position, plus lookups that send any code past the last real entry to the sentinel row at the
 * end. The returned pointers come from string literals, so they remain valid for the program's
 * life and end in a terminator even though the rows store string_views.
 */
#include "dfu_texts.h"

#include "dfu_types.h"

namespace velmora::device {

// Row i must describe state i: DfuStateText indexes by the code and never searches bCode, so
// reordering rows would print the wrong text.
const DFUTEXT g_arrDfuStates[kDfuStateRows] = {
    {0, "Device is running its normal application."},
    {1, "Device is running its normal application, has received the DFU_DETACH request, and is waiting for a USB "
        "reset."},
    {2, "Device is operating in the DFU mode and is waiting for request."},
    {3, "Device has received a block and is waiting for the host to solicit the status via DFU_GETSTATUS."},
    {4, "Device is programming a control-write block into its nonvolatile memories."},
    {5, "Device is processing a download operation. Expecting DFU_DNLOAD requests."},
    {6, "Device has received the final block of firmware from the host and is waiting for receipt of DFU_GETSTATUS "
        "to begin manifestation phase; or device has completed the manifestation phase and is waiting for receipt of "
        "DFU_GETSTATUS."},
    {7, "Device is in Manifestation phase."},
    {8, "Device has programmed its memories and is waiting for a USB reset or a power on reset."},
    {9, "The device is processing an upload operation. Expecting DFU_UPLOAD requests."},
    {10, "An error has occured. Awaiting the DFU_CLRSTATUS request."},
    {11, "Received Invalid state from device."},
};

// Same rule as the state table: row i is status i, and row 16 catches every clamped code.
const DFUTEXT g_arrDfuStatuses[kDfuStatusRows] = {
    {0, "No error condition is present."},
    {1, "File is not targeted for use by this device."},
    {2, "File is for this device but fails some vendor-specific verification test."},
    {3, "Device is unable to write memory."},
    {4, "Memory erase function failed."},
    {5, "Memory erase check failed."},
    {6, "Program memory function failed."},
    {7, "Programmed memory failed verification."},
    {8, "Cannot program memory due to received address that is out of range."},
    {9, "Received DFU_DNLOAD with wLength=0, but device does not think it has all of data yet."},
    {10, "Device's firmware is corrupt. It cannot return to run-time (non-DFU) operation."},
    {11, "iString indicates a vendor-specific error."},
    {12, "Device detected unexpected USB reset signaling."},
    {13, "Device detected unexpected power on reset."},
    {14, "Some thing went wrong, but the device does not know what it was."},
    {15, "Device stalled an unexpected request."},
    {16, "Received Invalid status from device."},
};

const char* DfuStateText(std::uint8_t bState)
{
    // Example: state 200 is above 10 and returns row 11's text; codes 0 to 10 return their own
    // row.
    return g_arrDfuStates[bState > DFU_STATE_dfuERROR ? std::uint8_t{DFU_STATE_INVALID} : bState].strText.data();
}

const char* DfuStatusText(std::uint8_t bStatus)
{
    // Example: status 15 returns its own row, 16 or more returns row 16; data() ends in a
    // terminator because each view spans a whole literal.
    return g_arrDfuStatuses[bStatus > DFU_STATUS_errSTALLEDPKT ? std::uint8_t{DFU_STATUS_INVALID} : bStatus].strText.data();
}

} // namespace velmora::device
