// DfuCrc32, Adler-32, the record header checksum and SHA-1 (our functions
// over zlib and libcrypto): published vectors, and python3's zlib and
// hashlib on the same random data.

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string_view>

#include "firmware_test_util.h"
#include "plugin/firmware/adler32.h"
#include "plugin/firmware/dfu_crc32.h"
#include "plugin/firmware/sha1.h"
#include "support/test_window.h"

namespace velmora::test {
namespace {

using namespace firmware;

// Views the string's characters as bytes without copying, so the checksum functions get the exact
// ASCII text of each published vector.
std::span<const std::uint8_t> Text(std::string_view str)
{
    return {reinterpret_cast<const std::uint8_t*>(str.data()), str.size()};
}

// Renders a digest as lowercase hex, two characters per byte, which is the form both the published
// SHA-1 vectors and Python's hexdigest() use.
std::string Hex(const SHA1DIGEST& digest)
{
    std::string str;
    char sz[3];
    for (auto by : digest) {
        std::snprintf(sz, sizeof sz, "%02x", by);
        str += sz;
    }
    return str;
}

TEST(Checksums, PublishedVectors)
{
    // CRC-32/JAMCRC check value, the complement of CRC-32's 0xCBF43926.
    EXPECT_EQ(DfuCrc32(0, Text("123456789")), 0x340BC6D9u);
    // With no data the result is the complement of the start value 0, so the function inverts its
    // start on entry and adds no final inversion.
    EXPECT_EQ(DfuCrc32(0, std::span<const std::uint8_t>()), 0xFFFFFFFFu);
    // A null buffer with a nonzero length is expected to give 0 rather than be read.
    EXPECT_EQ(DfuCrc32(0, nullptr, 10), 0u);
    EXPECT_EQ(Adler32(Text("Wikipedia")), 0x11E60398u);
    // An empty Adler-32 is its starting value 1.
    EXPECT_EQ(Adler32(std::span<const std::uint8_t>()), 1u);
    EXPECT_EQ(Hex(Sha1(Text(""))), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(Hex(Sha1(Text("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Hex(Sha1(Text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    const std::string strMillion(1000000, 'a');
    EXPECT_EQ(Hex(Sha1(Text(strMillion))), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Checksums, PiecewiseEqualsWhole)
{
    const BYTES data = RandomBytes(20000, 7);
    const std::span<const std::uint8_t> all(data);
    // Cuts around 64 cross SHA-1 block edges. Cuts around 5552 and its double cross the byte count
    // that zlib's Adler-32 sums before reducing modulo 65521.
    for (std::size_t nCut : {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{5551},
                             std::size_t{5553}, std::size_t{11104}, std::size_t{19999}}) {
        SCOPED_TRACE(nCut);
        // To continue a CRC, the earlier result is passed back complemented, because the function
        // inverts its start value on entry.
        EXPECT_EQ(DfuCrc32(~DfuCrc32(0, all.first(nCut)), all.subspan(nCut)), DfuCrc32(0, all));
        EXPECT_EQ(Adler32(Adler32(all.first(nCut)), all.subspan(nCut)), Adler32(all));
        CSha1 sha;
        sha.Update(all.first(nCut));
        // With nCut 19999 the middle piece is (20000 - 19999) / 2 = 0 bytes, so an empty Update
        // must change nothing.
        sha.Update(all.subspan(nCut, (data.size() - nCut) / 2));
        sha.Update(all.subspan(nCut + (data.size() - nCut) / 2));
        EXPECT_EQ(sha.Final(), Sha1(all));
    }
}

// python3 computes zlib.crc32, zlib.adler32 (from 1 and from 0) and
// hashlib.sha1 of each file; ours must agree on every one.
TEST(Checksums, AgreeWithPythonZlibAndHashlib)
{
    CTempFolder folder;
    struct CASE {
        std::string strName;
        BYTES data;
    };
    std::vector<CASE> vecCases;
    // Sizes 55 and 56 sit on either side of the most data that still fits its SHA-1 padding in one
    // block. The seed is the size plus 1, so size 0 gets seed 1.
    for (std::size_t nSize : {0, 1, 55, 56, 63, 64, 65, 5551, 5552, 5553, 100000})
        vecCases.push_back({"random-" + std::to_string(nSize), RandomBytes(nSize, static_cast<std::uint32_t>(nSize) + 1)});
    // All ones: the sums grow fastest, so a late reduction overflows here first.
    vecCases.push_back({"ones-100000", BYTES(100000, 0xFF)});
    std::vector<std::string> vecPaths;
    for (const auto& c : vecCases) {
        WriteBytes(folder.Path() / c.strName, c.data);
        vecPaths.push_back((folder.Path() / c.strName).string());
    }
    const PROCESSRESULT result = RunPython(
        "import sys, zlib, hashlib\n"
        "for p in sys.argv[1:]:\n"
        "    d = open(p, 'rb').read()\n"
        "    print(zlib.crc32(d), zlib.adler32(d), zlib.adler32(d, 0), hashlib.sha1(d).hexdigest())\n",
        vecPaths);
    const auto vecLines = result.Lines();
    // A count mismatch prints Python's output and errors, since a missing python3 or a script
    // failure lands here.
    ASSERT_EQ(vecLines.size(), vecCases.size()) << result.strOut << result.strErr;
    for (std::size_t n = 0; n < vecCases.size(); ++n) {
        SCOPED_TRACE(vecCases[n].strName);
        std::istringstream line(vecLines[n]);
        std::uint32_t dwCrc = 0, dwAdler = 0, dwAdlerZero = 0;
        std::string strSha;
        line >> dwCrc >> dwAdler >> dwAdlerZero >> strSha;
        ASSERT_FALSE(line.fail()) << vecLines[n];
        const auto& data = vecCases[n].data;
        // Python's crc32 is the standard CRC-32, and DfuCrc32 is its complement.
        EXPECT_EQ(DfuCrc32(0, data), ~dwCrc);
        EXPECT_EQ(Adler32(data), dwAdler);
        // The record header checksum is Adler-32 started from 0 instead of 1, matching
        // zlib.adler32(d, 0).
        EXPECT_EQ(RecordHeaderChecksum(data), dwAdlerZero);
        EXPECT_EQ(Hex(Sha1(data)), strSha);
    }
}

} // namespace
} // namespace velmora::test
