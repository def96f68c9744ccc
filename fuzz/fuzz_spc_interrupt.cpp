// The interrupt messages of the SPC event interface: any bytes the driver
// may return, parsed and scanned for the download interface's state.

#include <cstddef>
#include <cstdint>
#include <span>

#include "plugin/spc/spc_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    using namespace velmora::spc;
    const std::span<const std::uint8_t> reply(pData, nSize);
    const auto message = ParseSpcInterrupt(reply);
    if (!message) {
        if (nSize >= 8)
            __builtin_trap();
        return 0;
    }
    // The items never reach past what arrived nor past what the length covers.
    const std::size_t nCovered = message->wPayloadLength >= 2 ? message->wPayloadLength - 2u : 0u;
    if (message->vecItems.size() + 8 > nSize || message->vecItems.size() > nCovered)
        __builtin_trap();
    const auto nState = ScanSpcState(*message);
    if (nState && static_cast<std::uint16_t>(*nState) == kSpcFillerItem)
        __builtin_trap();
    return 0;
}
