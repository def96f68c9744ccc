/*
 * Renders one page of bytes as hex text, with one colour per byte, for the panes of the
 * upload-and-compare dialog.
 */
#include "hex_pane.h"

namespace velmora::transfer {

HEXPANE DrawHexPane(std::span<const std::uint8_t> data, std::uint32_t dwOffset,
                    std::span<const std::uint8_t> reference)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    HEXPANE pane;
    pane.dwOffset = dwOffset;
    const bool bCompare = !data.empty() && !reference.empty();
    const std::size_t nEnd = std::min<std::size_t>(data.size(), std::size_t{dwOffset} + kHexBytesPerPage);
    // An offset at or past the end of the data, or empty data, gives an empty pane that still
    // records the offset.
    if (dwOffset >= nEnd)
        return pane;
    pane.strText.reserve(HexTextOffset(nEnd - dwOffset) + 2);
    pane.vecColours.reserve(nEnd - dwOffset);
    for (std::size_t i = dwOffset; i < nEnd; ++i) {
        const std::uint8_t b = data[i];
        pane.strText += ' ';
        pane.strText += kDigits[b >> 4];
        pane.strText += kDigits[b & 0x0F];
        if (i % kHexBytesPerLine == kHexBytesPerLine - 1)
            pane.strText += "\r\n";
        // Compare mode matches bytes by absolute index, so the data and the reference must start
        // at the same offset.
        const bool bRed = bCompare && (i >= reference.size() || reference[i] != b);
        pane.vecColours.push_back(bRed ? kHexRed : kHexBlack);
    }
    return pane;
}

} // namespace velmora::transfer
