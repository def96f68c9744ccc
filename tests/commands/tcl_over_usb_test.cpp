/*
 * Checks the TCL packet codec: a 16-byte header with 0x11 in byte 0, the character count in bytes
 * 10–11 and a checksum in 12–15, followed by 16-byte blocks that each start with a key byte and
 * carry up to 15 scrambled characters. Encode and Decode wrap CTclOverUsb, and Text makes
 * repeating A–Z input. Encoding tests cover sizes, header fields, checksum agreement with Python's
 * zlib, varying bytes and the length limit. Decoding tests feed counts that disagree with the
 * data, and packets cut short.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "plugin/commands/tcl_over_usb.h"

namespace velmora::test {
namespace {

using namespace commands;
using BYTES = std::vector<std::uint8_t>;

// The scrambled blocks read back by a loop of the test's own, so a fault
// shared by the encoder and the decoder does not hide itself.
std::string Unscramble(const BYTES& packet, std::size_t nChars)
{
    std::string str;
    // Only whole blocks after the 16-byte header are read. Each character byte is the character
    // plus a key that starts at the block's first byte and becomes k*3+1 mod 256 after each
    // character; with key 2 the first three characters are offset by 2, 7 and 22.
    for (std::size_t nBlock = 16; nBlock + 16 <= packet.size(); nBlock += 16) {
        std::uint8_t k = packet[nBlock];
        for (std::size_t i = 1; i < 16 && str.size() < nChars; ++i) {
            str.push_back(static_cast<char>(packet[nBlock + i] - k));
            k = static_cast<std::uint8_t>(k * 3 + 1);
        }
    }
    return str;
}

// Adler-32 as published, but with both sums starting from 0.
std::uint32_t ReferenceChecksum(BYTES packet)
{
    // Bytes 12–15 hold the checksum itself and are zeroed first, so the sum never depends on what
    // the field held.
    for (std::size_t i = 12; i < 16; ++i)
        packet[i] = 0;
    std::uint64_t a = 0, b = 0;
    for (std::uint8_t c : packet) {
        // 65521 is the Adler-32 modulus; b goes into the high 16 bits and a into the low.
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    return static_cast<std::uint32_t>((b << 16) | a);
}

std::uint32_t StoredChecksum(const BYTES& packet)
{
    // The checksum field, read little-endian from bytes 12–15.
    return packet[12] | (packet[13] << 8) | (packet[14] << 16) | (static_cast<std::uint32_t>(packet[15]) << 24);
}

BYTES Encode(std::string_view str)
{
    auto packet = CTclOverUsb().EncodeTclPacket(str);
    // On refusal the size goes into the failure message, and an empty packet lets the test go on.
    EXPECT_TRUE(packet.has_value()) << str.size();
    return packet.value_or(BYTES{});
}

std::string Decode(const BYTES& packet) { return CTclOverUsb().DecodeTclPacket(packet); }

std::string Text(std::size_t n)
{
    std::string str;
    // Letters A to Z repeating, so cuts and offsets show in the text.
    for (std::size_t i = 0; i < n; ++i)
        str.push_back(static_cast<char>('A' + i % 26));
    return str;
}

TEST(TclPacket, SizeIsHeaderPlusOneBlockPerFifteenCharacters)
{
    struct CASE {
        std::size_t nChars;
        std::size_t nSize;
    };
    // 16 header bytes plus 16 per started group of 15 characters: 16 characters need two blocks,
    // 48 bytes; 61410 need 4094 blocks, 65520 bytes.
    for (CASE c : {CASE{0, 16}, CASE{1, 32}, CASE{14, 32}, CASE{15, 32}, CASE{16, 48}, CASE{30, 48}, CASE{31, 64},
                   CASE{945, 1024}, CASE{TCL_MAX_COMMAND_LENGTH, 65520}}) {
        const BYTES packet = Encode(Text(c.nChars));
        EXPECT_EQ(packet.size(), c.nSize) << c.nChars;
    }
}

TEST(TclPacket, HeaderCarriesKindCountAndChecksumOverPacketWithFieldZero)
{
    for (std::size_t n : {0u, 1u, 15u, 16u, 300u, 4000u}) {
        const std::string str = Text(n);
        const BYTES packet = Encode(str);
        ASSERT_GE(packet.size(), 16u);
        EXPECT_EQ(packet[0], 0x11);
        for (std::size_t i = 1; i < 10; ++i)
            EXPECT_EQ(packet[i], 0) << "byte " << i << " of " << n;
        // Byte 10 is the low half of the count: 300 gives 0x2C and 0x01.
        EXPECT_EQ(packet[10] | (packet[11] << 8), static_cast<int>(n));
        EXPECT_EQ(StoredChecksum(packet), ReferenceChecksum(packet)) << n;
        EXPECT_EQ(TclPacketChecksum(packet), StoredChecksum(packet)) << n;
        EXPECT_EQ(Unscramble(packet, n), str);
    }
}

TEST(TclPacket, ChecksumIgnoresWhatItsFieldHolds)
{
    BYTES packet = Encode("PRINT TEST");
    const std::uint32_t dwChecksum = TclPacketChecksum(packet);
    // Byte 13 lies inside the checksum field; byte 20 is data in the first block.
    packet[13] ^= 0xFF;
    EXPECT_EQ(TclPacketChecksum(packet), dwChecksum);
    packet[20] ^= 0x01;
    EXPECT_NE(TclPacketChecksum(packet), dwChecksum);
}

// Python's zlib.adler32(data, 0) starts both sums from 0: a peer that nobody
// here wrote.
TEST(TclPacket, ChecksumAgreesWithPythonZlib)
{
    std::vector<BYTES> vecPackets;
    for (std::size_t n : {0u, 15u, 16u, 945u, 5000u})
        vecPackets.push_back(Encode(Text(n)));
    BYTES ones(5552 + 16, 0xFF); // long enough for the sums to wrap
    ones[0] = 0x11;
    vecPackets.push_back(ones);

    for (const BYTES& packet : vecPackets) {
        // Python gets the same zeroed packet the checksum sees, as hex on its command line.
        BYTES zeroed = packet;
        for (std::size_t i = 12; i < 16; ++i)
            zeroed[i] = 0;
        std::string strHex;
        for (std::uint8_t c : zeroed) {
            char sz[3];
            std::snprintf(sz, sizeof sz, "%02x", c);
            strHex += sz;
        }
        const std::string strCommand =
            "python3 -c \"import zlib,sys; print(zlib.adler32(bytes.fromhex(sys.argv[1]), 0))\" " + strHex;
        FILE* pPipe = popen(strCommand.c_str(), "r");
        ASSERT_NE(pPipe, nullptr);
        std::array<char, 64> szOut{};
        const bool bRead = std::fgets(szOut.data(), static_cast<int>(szOut.size()), pPipe) != nullptr;
        const int nStatus = pclose(pPipe);
        // Skips the whole test at the first failure to run Python.
        if (!bRead || nStatus != 0)
            GTEST_SKIP() << "python3 with zlib is not available";
        EXPECT_EQ(std::stoul(szOut.data()), TclPacketChecksum(packet)) << packet.size();
    }
}

TEST(TclPacket, SameTextTwiceGivesOtherBytesAndSameText)
{
    const std::string str = "SET PAPER=ROLL;STATUS?";
    const BYTES first = Encode(str);
    const BYTES second = Encode(str);
    // Two encodings of one text differ, so the key bytes are not fixed, yet both decode.
    EXPECT_NE(first, second);
    EXPECT_EQ(Decode(first), str);
    EXPECT_EQ(Decode(second), str);
}

TEST(TclPacket, EveryByteValueRoundTrips)
{
    std::string str;
    for (int i = 0; i < 256; ++i)
        str.push_back(static_cast<char>(i));
    // All 256 byte values, NUL included, survive the round trip, and so does the empty text.
    EXPECT_EQ(Decode(Encode(str)), str);
    EXPECT_EQ(Decode(Encode("")), "");
}

TEST(TclPacket, CommandNoPacketCanCarryIsRefused)
{
    const CTclOverUsb codec;
    EXPECT_TRUE(codec.EncodeTclPacket(Text(TCL_MAX_COMMAND_LENGTH)).has_value());
    // One more needs a 65536-byte packet; 65536 no longer fits the count either.
    for (std::size_t n : {TCL_MAX_COMMAND_LENGTH + 1, std::size_t{65535}, std::size_t{65536}})
        EXPECT_FALSE(codec.EncodeTclPacket(Text(n)).has_value()) << n;
}

TEST(TclDecode, CountLargerThanTheBytesEndsAtTheData)
{
    const std::string str = Text(20); // two blocks, 10 fill bytes in the second
    BYTES packet = Encode(str);
    // Count set to 60000 (0xEA60, low byte first). The decoder stops at the data, two blocks of
    // 15, giving 30 characters whose first 20 are the text.
    packet[10] = 0x60;
    packet[11] = 0xEA; // 60000
    const std::string strFull = Decode(packet);
    ASSERT_EQ(strFull.size(), 30u);
    EXPECT_EQ(strFull.substr(0, 20), str);

    // A packet cut inside its data: the count asks for more than is there.
    struct CASE {
        std::size_t nKeep;
        std::size_t nChars;
    };
    const BYTES whole = Encode(str);
    // 16 and 17 bytes hold no character (byte 17 is only the key); 18 gives one; 33 adds only the
    // second key; 36 gives three more; 48 is whole, and the count of 20 stops it.
    for (CASE c : {CASE{16, 0}, CASE{17, 0}, CASE{18, 1}, CASE{32, 15}, CASE{33, 15}, CASE{36, 18}, CASE{48, 20}}) {
        const BYTES cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.nKeep));
        EXPECT_EQ(Decode(cut), str.substr(0, c.nChars)) << c.nKeep;
    }
}

TEST(TclDecode, CountSmallerThanTheBlocksStopsAtTheCount)
{
    BYTES packet = Encode(Text(40));
    // Count 17 in a 40-character packet: decoding stops inside the second block.
    packet[10] = 17;
    packet[11] = 0;
    EXPECT_EQ(Decode(packet), Text(17));
}

TEST(TclDecode, PacketShorterThanItsHeaderGivesNoText)
{
    const BYTES whole = Encode("VER?");
    for (std::size_t n = 0; n < 16; ++n) {
        // Exactly n bytes on the heap, so a read past them is caught.
        const BYTES cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        // Every length below the header, 0 to 15, decodes to empty text.
        EXPECT_EQ(Decode(cut), "") << n;
    }
}

} // namespace
} // namespace velmora::test
