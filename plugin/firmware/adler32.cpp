#include "adler32.h"

#include <zlib.h>

namespace velmora::firmware {

namespace {

constexpr std::uint32_t kModulus = 65521;

} // namespace

std::uint32_t Adler32(std::uint32_t dwAdler, std::span<const std::uint8_t> data)
{
    // zlib answers 1 for a null buffer whatever the start; nothing added
    // leaves the sums as they were.
    if (data.empty())
        return dwAdler;
    // zlib expects both sums already reduced, as any sum it returned is; a
    // caller's own start value is reduced here so the result stays the
    // arithmetic of RFC 1950 for any start.
    const std::uint32_t dwStart = ((dwAdler >> 16) % kModulus) << 16 | (dwAdler & 0xFFFF) % kModulus;
    return static_cast<std::uint32_t>(adler32_z(dwStart, data.data(), data.size()));
}

} // namespace velmora::firmware
