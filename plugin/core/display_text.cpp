/*
 * Converts text to UTF-8 for display. IsUtf8 decides whether the bytes already form valid UTF-8.
 * If they do, DisplayText returns them unchanged. If not, it re-encodes every byte as a Latin-1
 * character. Bytes that happen to form valid UTF-8 are always kept as they are, even when they
 * came from Latin-1.
 */
#include "display_text.h"

#include <cstdint>

namespace velmora::core {

namespace {

bool IsUtf8(std::string_view strText)
{
    // Walks one encoded character per pass. n always points at a lead byte.
    std::size_t n = 0;
    while (n < strText.size()) {
        const auto c = static_cast<std::uint8_t>(strText[n]);
        std::size_t nFollow = 0;
        std::uint32_t dwMin = 0;
        if (c < 0x80) {
            ++n;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            nFollow = 1;
            dwMin = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            nFollow = 2;
            dwMin = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            nFollow = 3;
            dwMin = 0x10000;
        } else {
            return false;
        }
        // The last follow byte sits at n + nFollow, so that index must be inside the text;
        // otherwise the character is cut off at the end.
        if (n + nFollow >= strText.size())
            return false;
        // Keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
        // four.
        std::uint32_t dwCode = c & (0x3F >> nFollow);
        for (std::size_t i = 1; i <= nFollow; ++i) {
            const auto f = static_cast<std::uint8_t>(strText[n + i]);
            if ((f & 0xC0) != 0x80)
                return false;
            dwCode = (dwCode << 6) | (f & 0x3F);
        }
        // Overlong forms, surrogates and codes past Unicode are no UTF-8.
        if (dwCode < dwMin || (dwCode >= 0xD800 && dwCode <= 0xDFFF) || dwCode > 0x10FFFF)
            return false;
        n += nFollow + 1;
    }
    return true;
}

} // namespace

std::string DisplayText(std::string_view strText)
{
    if (IsUtf8(strText))
        return std::string(strText);
    std::string strOut;
    // Each byte of 0x80 or more grows into two, so a quarter extra is room for one such byte in
    // four before the string has to grow.
    strOut.reserve(strText.size() + strText.size() / 4);
    for (const char ch : strText) {
        const auto c = static_cast<std::uint8_t>(ch);
        if (c < 0x80) {
            strOut.push_back(ch);
        } else {
            // Example: 0xA9 gives 0xC0 | 2 = 0xC2, then 0x80 | 0x29 = 0xA9.
            strOut.push_back(static_cast<char>(0xC0 | (c >> 6)));
            strOut.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return strOut;
}

} // namespace velmora::core
