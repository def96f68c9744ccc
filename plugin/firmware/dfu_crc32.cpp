#include "dfu_crc32.h"

#include <zlib.h>

#include <algorithm>

namespace velmora::firmware {

// zlib complements the register on the way in and on the way out; the DFU
// suffix keeps the register as it is, so both ends are complemented back.
std::uint32_t DfuCrc32(std::uint32_t dwSeed, const std::uint8_t* pData, std::size_t nLength)
{
    if (pData == nullptr)
        return 0;
    uLong dwCrc = dwSeed;
    // crc32_z takes a size_t, but keep the runs within 32 bits for a zlib
    // built with a narrower z_size_t.
    constexpr std::size_t kMaxRun = 1u << 30;
    do {
        const std::size_t nRun = std::min(nLength, kMaxRun);
        dwCrc = crc32_z(dwCrc, pData, nRun);
        pData += nRun;
        nLength -= nRun;
    } while (nLength > 0);
    return ~static_cast<std::uint32_t>(dwCrc);
}

} // namespace velmora::firmware
