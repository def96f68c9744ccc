#include "sha1.h"

#include <algorithm>
#include <cstring>

namespace velmora::firmware {

namespace {

constexpr std::uint32_t Rotl(std::uint32_t dw, int n) { return (dw << n) | (dw >> (32 - n)); }

inline std::uint32_t LoadBigEndian(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

} // namespace

CSha1::CSha1() : m_state{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u} {}

void CSha1::Compress(const std::uint8_t* pBlocks, std::size_t nBlocks)
{
    std::uint32_t h0 = m_state[0], h1 = m_state[1], h2 = m_state[2], h3 = m_state[3], h4 = m_state[4];
    for (; nBlocks > 0; --nBlocks, pBlocks += 64) {
        // The message schedule kept as a ring of 16 words.
        std::uint32_t w[16];
        for (int n = 0; n < 16; ++n)
            w[n] = LoadBigEndian(pBlocks + 4 * n);
        std::uint32_t a = h0, b = h1, c = h2, d = h3, e = h4;
        auto Next = [&w](int t) {
            const std::uint32_t dw = Rotl(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
            w[t & 15] = dw;
            return dw;
        };
        auto Round = [&](std::uint32_t f, std::uint32_t k, std::uint32_t wt) {
            const std::uint32_t t = Rotl(a, 5) + f + e + k + wt;
            e = d;
            d = c;
            c = Rotl(b, 30);
            b = a;
            a = t;
        };
        int t = 0;
        for (; t < 16; ++t)
            Round((b & c) | (~b & d), 0x5A827999u, w[t]);
        for (; t < 20; ++t)
            Round((b & c) | (~b & d), 0x5A827999u, Next(t));
        for (; t < 40; ++t)
            Round(b ^ c ^ d, 0x6ED9EBA1u, Next(t));
        for (; t < 60; ++t)
            Round((b & c) | (b & d) | (c & d), 0x8F1BBCDCu, Next(t));
        for (; t < 80; ++t)
            Round(b ^ c ^ d, 0xCA62C1D6u, Next(t));
        h0 += a;
        h1 += b;
        h2 += c;
        h3 += d;
        h4 += e;
    }
    m_state = {h0, h1, h2, h3, h4};
}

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
