/*
 * Makes the inputs of the firmware tests: pseudo-random bytes fixed by a seed, whole binary files
 * written and read back, joined spans, bytes parsed from hex, the peer tool paths set at build
 * configuration, and 32-byte record headers filled field by field. A failed write fails the
 * calling test, while reading a file that cannot be opened gives an empty vector.
 */
#include "firmware_test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

namespace velmora::test {

BYTES RandomBytes(std::size_t nSize, std::uint32_t dwSeed)
{
    // The same seed always gives the same bytes; each byte is the low eight bits of one generator
    // output.
    std::mt19937 rng(dwSeed);
    BYTES vec(nSize);
    for (auto& by : vec)
        by = static_cast<std::uint8_t>(rng());
    return vec;
}

void WriteBytes(const std::filesystem::path& path, std::span<const std::uint8_t> data)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // A fatal assertion in a void helper only ends the helper; the calling test keeps running,
    // marked as failed.
    ASSERT_TRUE(file.good()) << path;
}

BYTES ReadBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    // A file that cannot be opened reads as an empty vector.
    return BYTES((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

BYTES Concat(std::initializer_list<std::span<const std::uint8_t>> parts)
{
    BYTES vec;
    for (auto part : parts)
        vec.insert(vec.end(), part.begin(), part.end());
    return vec;
}

BYTES HexBytes(std::string_view strHex)
{
    BYTES vec;
    // Takes two characters per byte and drops a trailing odd character, so "abc" gives the single
    // byte 0xab.
    for (std::size_t n = 0; n + 1 < strHex.size(); n += 2)
        vec.push_back(static_cast<std::uint8_t>(std::stoul(std::string(strHex.substr(n, 2)), nullptr, 16)));
    return vec;
}

std::string Python3() { return VELMORA_TEST_PYTHON3; }
std::string DfuSuffixTool() { return VELMORA_TEST_DFU_SUFFIX; }

PROCESSRESULT RunPython(const std::string& strScript, const std::vector<std::string>& vecArgs)
{
    std::vector<std::string> vecArgv{Python3(), "-c", strScript};
    vecArgv.insert(vecArgv.end(), vecArgs.begin(), vecArgs.end());
    PROCESSRESULT result = RunProcess(vecArgv);
    EXPECT_TRUE(result.bStarted) << "python3 (" << Python3() << ") cannot run; tools/install-deps.sh installs it";
    EXPECT_EQ(result.nExit, 0) << result.strErr;
    return result;
}

BYTES RecordHeader(std::uint16_t wType, std::uint32_t dwPayloadLength, std::uint32_t dwVersion1,
                   std::uint32_t dwVersion2, std::uint8_t byFormat)
{
    // Only offsets 0 to 7, 12, 20 and 24 are filled below; bytes 8 to 11, 16 to 19 and 28 to 31
    // stay zero.
    BYTES vec(32, 0);
    // Writes a 32-bit value least significant byte first at offset n.
    auto Put32 = [&vec](std::size_t n, std::uint32_t dw) {
        for (std::size_t i = 0; i < 4; ++i)
            vec[n + i] = static_cast<std::uint8_t>(dw >> (8 * i));
    };
    Put32(0, 0xDEFADEC0);
    vec[4] = byFormat;
    vec[5] = 1;
    vec[6] = static_cast<std::uint8_t>(wType);
    vec[7] = static_cast<std::uint8_t>(wType >> 8);
    Put32(12, dwPayloadLength);
    Put32(20, dwVersion1);
    Put32(24, dwVersion2);
    return vec;
}

} // namespace velmora::test
