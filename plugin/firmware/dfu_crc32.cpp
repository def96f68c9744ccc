#include "dfu_crc32.h"

#include <array>

namespace velmora::firmware {

namespace {

constexpr std::array<std::uint32_t, 256> MakeTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t dw = n;
        for (int nBit = 0; nBit < 8; ++nBit)
            dw = (dw & 1) ? (dw >> 1) ^ 0xEDB88320u : dw >> 1;
        table[n] = dw;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kTable = MakeTable();
static_assert(kTable[1] == 0x77073096u && kTable[255] == 0x2D02EF8Du);

inline std::uint32_t Step(std::uint32_t dwReg, std::uint8_t by)
{
    return (dwReg >> 8) ^ kTable[(dwReg ^ by) & 0xFF];
}

} // namespace

std::uint32_t DfuCrc32(std::uint32_t dwSeed, const std::uint8_t* pData, std::size_t nLength)
{
    if (pData == nullptr)
        return 0;
    std::uint32_t dwReg = ~dwSeed;
    while (nLength >= 8) {
        dwReg = Step(dwReg, pData[0]);
        dwReg = Step(dwReg, pData[1]);
        dwReg = Step(dwReg, pData[2]);
        dwReg = Step(dwReg, pData[3]);
        dwReg = Step(dwReg, pData[4]);
        dwReg = Step(dwReg, pData[5]);
        dwReg = Step(dwReg, pData[6]);
        dwReg = Step(dwReg, pData[7]);
        pData += 8;
        nLength -= 8;
    }
    while (nLength-- > 0)
        dwReg = Step(dwReg, *pData++);
    return dwReg;
}

} // namespace velmora::firmware
