#pragma once
// Adler-32 of RFC 1950, and the variant that checks an image record header:
// the same sums started at 0 instead of 1.

#include <cstdint>
#include <span>

namespace velmora::firmware {

inline constexpr std::uint32_t kAdlerStart = 1;

// Continues dwAdler (kAdlerStart for a fresh checksum) over data.
std::uint32_t Adler32(std::uint32_t dwAdler, std::span<const std::uint8_t> data);

inline std::uint32_t Adler32(std::span<const std::uint8_t> data) { return Adler32(kAdlerStart, data); }

// The header checksum of an image record: both sums started at 0, packed as
// Adler-32 packs them (second sum in the high 16 bits).
inline std::uint32_t RecordHeaderChecksum(std::span<const std::uint8_t> header) { return Adler32(0, header); }

} // namespace velmora::firmware
