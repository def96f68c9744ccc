#include "adler32.h"

namespace velmora::firmware {

namespace {

constexpr std::uint32_t kModulus = 65521;
// The most bytes whose sums cannot overflow 32 bits before a reduction.
constexpr std::size_t kMaxRun = 5552;

} // namespace

std::uint32_t Adler32(std::uint32_t dwAdler, std::span<const std::uint8_t> data)
{
    std::uint32_t a = dwAdler & 0xFFFF;
    std::uint32_t b = dwAdler >> 16;
    const std::uint8_t* p = data.data();
    std::size_t nLeft = data.size();
    while (nLeft > 0) {
        std::size_t nRun = nLeft < kMaxRun ? nLeft : kMaxRun;
        nLeft -= nRun;
        while (nRun >= 16) {
            for (int n = 0; n < 16; ++n) {
                a += p[n];
                b += a;
            }
            p += 16;
            nRun -= 16;
        }
        while (nRun-- > 0) {
            a += *p++;
            b += a;
        }
        a %= kModulus;
        b %= kModulus;
    }
    return (b << 16) | a;
}

} // namespace velmora::firmware
