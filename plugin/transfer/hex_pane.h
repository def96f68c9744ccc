#pragma once
// The text of one hex pane of the upload-and-compare dialog: a page of at
// most 36 lines of 16 bytes, each byte written " %.2X", a line end after
// every 16th byte, and one colour per byte for the view to paint with.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::transfer {

inline constexpr std::uint32_t kHexBytesPerLine = 16;
inline constexpr std::uint32_t kHexLinesPerPage = 36;
inline constexpr std::uint32_t kHexBytesPerPage = kHexBytesPerLine * kHexLinesPerPage; // 576
inline constexpr std::string_view kHexFace = "Courier";

// Colours as the platform's RGB macro packs them (0x00BBGGRR).
inline constexpr std::uint32_t kHexBlack = 0x000000;
inline constexpr std::uint32_t kHexRed = 0x0000FF;

struct HEXPANE {
    std::uint32_t dwOffset = 0;             // offset of the first byte shown
    std::string strText;                    // what the pane holds
    std::vector<std::uint32_t> vecColours;  // colour of each byte shown, in order
};

// Where the text of the nth byte shown starts in HEXPANE::strText (its
// leading space included); each byte's text is three characters long.
constexpr std::size_t HexTextOffset(std::size_t nByte)
{
    return nByte * 3 + (nByte / kHexBytesPerLine) * 2;
}

// The page of data that starts at dwOffset. With a non-empty reference the
// pane compares: a byte is red where it differs from the reference or lies
// at or beyond the reference's end, black where it matches. Without one,
// every byte is black.
HEXPANE DrawHexPane(std::span<const std::uint8_t> data, std::uint32_t dwOffset,
                    std::span<const std::uint8_t> reference = {});

} // namespace velmora::transfer
