#pragma once
// The CRC of the DFU suffix: CRC-32 of IEEE 802.3, reflected, register preset
// to the complement of the seed and no final complement. With seed 0 this is
// CRC-32/JAMCRC, the complement of the usual CRC-32 of the same bytes.

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmora::firmware {

// A null pointer gives 0. Seed 0 over nothing gives 0xFFFFFFFF.
std::uint32_t DfuCrc32(std::uint32_t dwSeed, const std::uint8_t* pData, std::size_t nLength);

inline std::uint32_t DfuCrc32(std::uint32_t dwSeed, std::span<const std::uint8_t> data)
{
    // An empty span may carry a null pointer; the CRC of nothing is still the preset.
    static constexpr std::uint8_t kNothing = 0;
    return DfuCrc32(dwSeed, data.empty() ? &kNothing : data.data(), data.size());
}

} // namespace velmora::firmware
