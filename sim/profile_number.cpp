/*
 * Reads a whole decimal or 0x hexadecimal text into qwValue, bounded by qwMax.
 */
#include "profile_number.h"

#include <charconv>

namespace velmora::sim {

bool ParseProfileNumber(std::string_view strText, std::uint64_t qwMax, std::uint64_t& qwValue)
{
    int nBase = 10;
    // A bare "0x" keeps base 10, parses only the "0" and fails on the leftover 'x'; qwValue can
    // still be written when false is returned.
    if (strText.size() > 2 && strText[0] == '0' && (strText[1] == 'x' || strText[1] == 'X')) {
        strText.remove_prefix(2);
        nBase = 16;
    }
    if (strText.empty())
        return false;
    const auto [pEnd, ec] = std::from_chars(strText.data(), strText.data() + strText.size(), qwValue, nBase);
    return ec == std::errc() && pEnd == strText.data() + strText.size() && qwValue <= qwMax;
}

} // namespace velmora::sim
