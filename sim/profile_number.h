#pragma once
// Numbers in the virtual printers' description texts.

#include <cstdint>
#include <string_view>

namespace velmora::sim {

// Decimal or 0x hexadecimal, the whole text, at most qwMax.
bool ParseProfileNumber(std::string_view strText, std::uint64_t qwMax, std::uint64_t& qwValue);

} // namespace velmora::sim
