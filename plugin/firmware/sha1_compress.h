#pragma once
// The SHA-1 block function, portable and with the x86 SHA extensions. CSha1
// picks the fastest the processor has; both are exposed so tests can hold
// each against the other and against a peer.

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmora::firmware {

using SHA1STATE = std::array<std::uint32_t, 5>;

// Runs nBlocks 64-byte blocks through the state.
void Sha1CompressPortable(SHA1STATE& state, const std::uint8_t* pBlocks, std::size_t nBlocks);

// True when this processor has the SHA extensions (and SSSE3, SSE4.1).
bool Sha1HasShaExtensions();
// Only when Sha1HasShaExtensions().
void Sha1CompressShaExtensions(SHA1STATE& state, const std::uint8_t* pBlocks, std::size_t nBlocks);

// The best of the two for this processor.
void Sha1Compress(SHA1STATE& state, const std::uint8_t* pBlocks, std::size_t nBlocks);

} // namespace velmora::firmware
