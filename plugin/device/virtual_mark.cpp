/*
 * Tells whether a printer answers the virtual-printer mark string, checking the current DFU
 * record's printer first and the SPC-form printer only when there is none.
 */
#include "virtual_mark.h"

#include <array>

#include "../core/dfu_ui_wnd.h"
#include "../spc/spc_device.h"
#include "device_info.h"
#include "dfu_requests.h"
#include "ferrolink.h"

namespace velmora::device {

namespace {

constexpr std::uint16_t kLanguageEnglishUs = 0x0409;

} // namespace

bool DfuPrinterIsMarked(core::CDfuUIWnd& wnd, const DEVICEINFO& device)
{
    CDeviceHandle handle(wnd);
    if (handle.Open(device) != RESULT_OK)
        return false;
    // Room for the mark, its terminator and one byte more, so an answer that runs past the mark
    // cannot compare equal.
    std::array<char, kVirtualMarkText.size() + 2> szText{};
    if (wnd.Ferrolink().DFU_GetStringDescriptor(handle.Get(), kVirtualMarkStringIndex, kLanguageEnglishUs, szText) == 0)
        return false;
    return std::string_view(szText.data()) == kVirtualMarkText;
}

bool CurrentPrinterIsMarked(core::CDfuUIWnd& wnd)
{
    PDEVICEINFO pRecord;
    {
        // This handle only finds the current record and closes at the end of the block, before
        // DfuPrinterIsMarked opens its own.
        CDeviceHandle handle(wnd);
        if (handle.OpenCurrent(&pRecord) != RESULT_OK)
            pRecord.reset();
    }
    if (pRecord)
        return DfuPrinterIsMarked(wnd, *pRecord);
    // Reached only without a DFU record.
    return wnd.Spc().IsSpcPresent() && wnd.Spc().SpcIsMarked();
}

} // namespace velmora::device
