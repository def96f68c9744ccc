#pragma once
// SHA-1 of FIPS 180-4, for the digest that protects SHA images.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace velmora::firmware {

using SHA1DIGEST = std::array<std::uint8_t, 20>;

class CSha1 {
public:
    CSha1();
    void Update(std::span<const std::uint8_t> data);
    // The digest in the standard byte order. The object is spent afterwards.
    SHA1DIGEST Final();

private:
    void Compress(const std::uint8_t* pBlocks, std::size_t nBlocks);

    std::array<std::uint32_t, 5> m_state;
    std::array<std::uint8_t, 64> m_block{};
    std::size_t m_nBlockUsed = 0;
    std::uint64_t m_qwLength = 0; // bytes
};

SHA1DIGEST Sha1(std::span<const std::uint8_t> data);

} // namespace velmora::firmware
