/*
 * Implements the SHA-1 compression step twice: a portable loop of 80 rounds and one built from the
 * x86 SHA instructions, with Sha1Compress choosing by a processor check made once. Both take the
 * five-word state and a count of consecutive 64-byte blocks, adding each block's result into the
 * state.
 */
#include "sha1_compress.h"

#include <utility>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VELMORA_SHA_EXTENSIONS 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace velmora::firmware {

namespace {

constexpr std::uint32_t Rotl(std::uint32_t dw, int n) { return (dw << n) | (dw >> (32 - n)); }

inline std::uint32_t LoadBigEndian(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

} // namespace

void Sha1CompressPortable(SHA1STATE& state, const std::uint8_t* pBlocks, std::size_t nBlocks)
{
    std::uint32_t h0 = state[0], h1 = state[1], h2 = state[2], h3 = state[3], h4 = state[4];
    for (; nBlocks > 0; --nBlocks, pBlocks += 64) {
        // The message schedule kept as a ring of 16 words.
        std::uint32_t w[16];
        for (int n = 0; n < 16; ++n)
            w[n] = LoadBigEndian(pBlocks + 4 * n);
        std::uint32_t a = h0, b = h1, c = h2, d = h3, e = h4;
        auto Next = [&w](int t) {
            // W[t] = rotl1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]); mod 16 those are t+13, t+8, t+2
            // and t itself, and the result overwrites W[t-16], which no later round needs.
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
        // Rounds 0..15 use the loaded words as they are; d ^ (b & (c ^ d)) takes c's bit where b
        // has a 1 and d's bit where b has a 0.
        for (; t < 16; ++t)
            Round(d ^ (b & (c ^ d)), 0x5A827999u, w[t]);
        for (; t < 20; ++t)
            Round(d ^ (b & (c ^ d)), 0x5A827999u, Next(t));
        for (; t < 40; ++t)
            Round(b ^ c ^ d, 0x6ED9EBA1u, Next(t));
        for (; t < 60; ++t)
            Round((b & c) | (d & (b | c)), 0x8F1BBCDCu, Next(t));
        for (; t < 80; ++t)
            Round(b ^ c ^ d, 0xCA62C1D6u, Next(t));
        h0 += a;
        h1 += b;
        h2 += c;
        h3 += d;
        h4 += e;
    }
    state = {h0, h1, h2, h3, h4};
}

#ifdef VELMORA_SHA_EXTENSIONS

bool Sha1HasShaExtensions()
{
    static const bool bHas = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d))
            return false;
        const bool bSsse3 = (c & (1u << 9)) != 0;
        const bool bSse41 = (c & (1u << 19)) != 0;
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
            return false;
        // SHA alone is not enough: the group code also needs SSSE3 for the byte shuffle and SSE4.1
        // for the lane extraction at the end.
        return bSsse3 && bSse41 && (b & (1u << 29)) != 0;
    }();
    return bHas;
}

namespace {

// Twenty groups of four rounds. Message group k (W[4k..4k+3]) lives in
// m[k % 4]; from k = 4 on it is built over three groups: sha1msg1 in group
// k-3, the XOR in group k-2, sha1msg2 in group k-1. e[0] and e[1] take
// turns carrying E into the next group.
template <int J>
__attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline void Sha1Group(__m128i& abcd, __m128i (&e)[2],
                                                                                  __m128i (&m)[4],
                                                                                  const std::uint8_t* pBlock,
                                                                                  __m128i mask)
{
    if constexpr (J < 4)
        m[J] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pBlock + 16 * J)), mask);
    __m128i& eNow = e[J & 1];
    __m128i& eNext = e[(J + 1) & 1];
    // Group 0 has no earlier A to rotate, so E, set up in the top lane, just gets W0..3 added;
    // later groups let sha1nexte rotate the A that the previous group saved in this slot and add
    // the words.
    if constexpr (J == 0)
        eNow = _mm_add_epi32(eNow, m[0]);
    else
        eNow = _mm_sha1nexte_epu32(eNow, m[J % 4]);
    eNext = abcd;
    if constexpr (J >= 3 && J <= 18)
        m[(J + 1) % 4] = _mm_sha1msg2_epu32(m[(J + 1) % 4], m[J % 4]);
    // J / 5 selects the round function and constant: groups 0..4 use the first, 5..9 the second
    // and so on, twenty rounds each.
    abcd = _mm_sha1rnds4_epu32(abcd, eNow, J / 5);
    // For group 4 (W16..19) in m[0]: msg1 at J = 1 combines m[0] with m[1], J = 2 XORs in m[2],
    // and msg2 at J = 3 finishes it with m[3].
    if constexpr (J >= 1 && J <= 16)
        m[(J + 3) % 4] = _mm_sha1msg1_epu32(m[(J + 3) % 4], m[J % 4]);
    if constexpr (J >= 2 && J <= 17)
        m[(J + 2) % 4] = _mm_xor_si128(m[(J + 2) % 4], m[J % 4]);
}

template <int... J>
__attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline void Sha1Block(
    __m128i& abcd, __m128i (&e)[2], __m128i (&m)[4], const std::uint8_t* pBlock, __m128i mask,
    std::integer_sequence<int, J...>)
{
    (Sha1Group<J>(abcd, e, m, pBlock, mask), ...);
}

} // namespace

__attribute__((target("sha,sse4.1,ssse3"))) void Sha1CompressShaExtensions(SHA1STATE& state,
                                                                           const std::uint8_t* pBlocks,
                                                                           std::size_t nBlocks)
{
    // Shuffles each 16 loaded bytes end to end, so the block's big-endian words land as lanes with
    // W0 highest.
    const __m128i mask = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    // Lanes reversed so A sits in the top lane, as sha1rnds4 expects.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data())), 0x1B);
    __m128i e[2] = {_mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0), _mm_setzero_si128()};
    for (; nBlocks > 0; --nBlocks, pBlocks += 64) {
        const __m128i abcdSaved = abcd;
        const __m128i eSaved = e[0];
        __m128i m[4];
        Sha1Block(abcd, e, m, pBlocks, mask, std::make_integer_sequence<int, 20>{});
        // After group 19, e[0] holds abcd from before the last four rounds; sha1nexte rotates its
        // A by 30, giving the block's final E, and adds the saved E.
        e[0] = _mm_sha1nexte_epu32(e[0], eSaved);
        abcd = _mm_add_epi32(abcd, abcdSaved);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data()), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e[0], 3));
}

#else

bool Sha1HasShaExtensions() { return false; }

void Sha1CompressShaExtensions(SHA1STATE& state, const std::uint8_t* pBlocks, std::size_t nBlocks)
{
    // Without the instructions this name still yields the same state, through the portable loop.
    Sha1CompressPortable(state, pBlocks, nBlocks);
}

#endif

void Sha1Compress(SHA1STATE& state, const std::uint8_t* pBlocks, std::size_t nBlocks)
{
    if (Sha1HasShaExtensions())
        Sha1CompressShaExtensions(state, pBlocks, nBlocks);
    else
        Sha1CompressPortable(state, pBlocks, nBlocks);
}

} // namespace velmora::firmware
