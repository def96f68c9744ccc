// A TCL packet as it comes back from a printer: any bytes, any length, any
// count. The decoder stays inside the bytes and never produces more than the
// count or the data bytes allow; what it decodes encodes and decodes back to
// itself; and the printer's strict side copes with the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "plugin/commands/tcl_over_usb.h"
#include "sim/tcl_responder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    using namespace velmora::commands;
    const std::span<const std::uint8_t> packet(pData, nSize);
    const CTclOverUsb codec;
    const std::string strText = codec.DecodeTclPacket(packet);

    const std::size_t nCount = nSize < 12 ? 0 : static_cast<std::size_t>(pData[10] | (pData[11] << 8));
    const std::size_t nDataBytes = nSize <= TCL_HEADER_SIZE ? 0 : nSize - TCL_HEADER_SIZE;
    const std::size_t nKeys = (nDataBytes + TCL_BLOCK_SIZE - 1) / TCL_BLOCK_SIZE;
    if (strText.size() > nCount || strText.size() > nDataBytes - nKeys)
        std::abort();

    const auto again = codec.EncodeTclPacket(strText);
    if (!again || codec.DecodeTclPacket(*again) != strText)
        std::abort();

    velmora::sim::CTclResponder printer(velmora::sim::PRINTERSTRINGS{"Norvane Global", "Fuzz", "F1", "DFU", 1, 2, 3});
    if (printer.OnSend(packet)) {
        const auto answer = printer.OnReceive();
        if (answer.size() > 1024 || answer.size() < TCL_HEADER_SIZE)
            std::abort();
    }
    return 0;
}
