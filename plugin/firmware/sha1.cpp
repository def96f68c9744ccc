#include "sha1.h"

#include <algorithm>
#include <cstring>

#include "sha1_compress.h"

namespace velmora::firmware {

CSha1::CSha1() : m_state{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u} {}

void CSha1::Compress(const std::uint8_t* pBlocks, std::size_t nBlocks) { Sha1Compress(m_state, pBlocks, nBlocks); }

void CSha1::Update(std::span<const std::uint8_t> data)
{
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    if (n == 0)
        return;
    m_qwLength += n;
    if (m_nBlockUsed > 0) {
        const std::size_t nTake = std::min(n, m_block.size() - m_nBlockUsed);
        std::memcpy(m_block.data() + m_nBlockUsed, p, nTake);
        m_nBlockUsed += nTake;
        p += nTake;
        n -= nTake;
        if (m_nBlockUsed < m_block.size())
            return;
        Compress(m_block.data(), 1);
        m_nBlockUsed = 0;
    }
    if (n >= 64) {
        Compress(p, n / 64);
        p += n / 64 * 64;
        n %= 64;
    }
    if (n > 0) {
        std::memcpy(m_block.data(), p, n);
        m_nBlockUsed = n;
    }
}

SHA1DIGEST CSha1::Final()
{
    const std::uint64_t qwBits = m_qwLength * 8;
    m_block[m_nBlockUsed++] = 0x80;
    if (m_nBlockUsed > 56) {
        std::memset(m_block.data() + m_nBlockUsed, 0, 64 - m_nBlockUsed);
        Compress(m_block.data(), 1);
        m_nBlockUsed = 0;
    }
    std::memset(m_block.data() + m_nBlockUsed, 0, 56 - m_nBlockUsed);
    for (int n = 0; n < 8; ++n)
        m_block[56 + n] = static_cast<std::uint8_t>(qwBits >> (56 - 8 * n));
    Compress(m_block.data(), 1);
    SHA1DIGEST digest{};
    for (int n = 0; n < 5; ++n)
        for (int i = 0; i < 4; ++i)
            digest[4 * n + i] = static_cast<std::uint8_t>(m_state[n] >> (24 - 8 * i));
    return digest;
}

SHA1DIGEST Sha1(std::span<const std::uint8_t> data)
{
    CSha1 sha;
    sha.Update(data);
    return sha.Final();
}

} // namespace velmora::firmware
