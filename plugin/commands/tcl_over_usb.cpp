/*
 * Builds and parses the scrambled TCL packets whose layout the header gives. EncodeTclPacket sizes
 * the packet with TclPacketSize and writes the kind and count. It then fills the blocks from a
 * freshly seeded generator. Only after that does it stamp TclPacketChecksum into bytes 12..15,
 * because the sum covers every other byte, random fill included. DecodeTclPacket walks the same
 * blocks and subtracts each block's running key where encoding added it. Both directions step the
 * key with the one NextKey, so a change there changes encoding and decoding together.
 */
#include "tcl_over_usb.h"

#include <atomic>
#include <chrono>
#include <random>

namespace velmora::commands {

namespace {

// Largest prime below 65536; both running sums are reduced by it after every byte.
constexpr std::uint32_t kAdlerModulus = 65521;

// Seeded with the current time for every packet. Two packets built within
// one tick of a coarse clock would otherwise share their keys, so a
// process-wide count of packets is mixed into the seed as well.
std::mt19937 MakeGenerator()
{
    // Relaxed order is enough: only the distinct value each fetch_add returns matters, not its
    // ordering with other memory.
    static std::atomic<std::uint32_t> s_dwPackets{0};
    // Both 32-bit halves of the tick count go into the seed, so the high bits are not lost to the
    // truncating casts.
    const auto nNow = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    std::seed_seq seed{static_cast<std::uint32_t>(nNow), static_cast<std::uint32_t>(nNow >> 32),
                       s_dwPackets.fetch_add(1, std::memory_order_relaxed)};
    return std::mt19937(seed);
}

std::uint8_t RandomByte(std::mt19937& generator) { return static_cast<std::uint8_t>(generator() & 0xFF); }

// Wraps mod 256. For example, k = 100 gives 301, kept as 45, and k = 255 gives 766, kept as 254.
std::uint8_t NextKey(std::uint8_t k) { return static_cast<std::uint8_t>(3 * k + 1); }

} // namespace

std::uint32_t TclPacketChecksum(std::span<const std::uint8_t> packet)
{
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    for (std::size_t i = 0; i < packet.size(); ++i) {
        // The checksum field adds 0 to a, but b still takes in a at each of its four bytes. For
        // example, the bytes {1, 2} give a = 1, b = 1, then a = 3, b = 4, so the result is
        // 0x00040003.
        const bool bInField = i >= TCL_CHECKSUM_OFFSET && i < TCL_CHECKSUM_OFFSET + 4;
        a = (a + (bInField ? 0u : packet[i])) % kAdlerModulus;
        b = (b + a) % kAdlerModulus;
    }
    return (b << 16) | a;
}

std::optional<std::vector<std::uint8_t>> CTclOverUsb::EncodeTclPacket(std::string_view strCommand) const
{
    const std::size_t nChars = strCommand.size();
    if (nChars > TCL_MAX_COMMAND_LENGTH)
        return std::nullopt;

    std::mt19937 generator = MakeGenerator();
    std::vector<std::uint8_t> vecPacket(TclPacketSize(nChars), 0);
    vecPacket[0] = TCL_PACKET_KIND;
    // Count is little-endian: 20 characters give 0x14 then 0x00.
    vecPacket[TCL_COUNT_OFFSET] = static_cast<std::uint8_t>(nChars & 0xFF);
    vecPacket[TCL_COUNT_OFFSET + 1] = static_cast<std::uint8_t>(nChars >> 8);

    std::size_t nNext = 0;
    std::uint8_t k = 0;
    for (std::size_t p = TCL_HEADER_SIZE; p < vecPacket.size(); ++p) {
        // The header is exactly one block, so p % 16 == 0 falls on each block's key byte. For 20
        // characters the packet is 48 bytes: keys sit at 16 and 32, characters at 17..31 and
        // 33..37, and random fill at 38..47.
        if (p % TCL_BLOCK_SIZE == 0) {
            k = RandomByte(generator);
            vecPacket[p] = k;
        } else if (nNext < nChars) {
            // The key steps after every character, so a run of one repeated character still
            // encodes to differing bytes.
            vecPacket[p] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(strCommand[nNext++]) + k);
            k = NextKey(k);
        } else {
            vecPacket[p] = RandomByte(generator);
        }
    }

    // Must follow the fill loop, since the sum covers the random bytes too.
    const std::uint32_t dwChecksum = TclPacketChecksum(vecPacket);
    for (std::size_t i = 0; i < 4; ++i)
        vecPacket[TCL_CHECKSUM_OFFSET + i] = static_cast<std::uint8_t>(dwChecksum >> (8 * i));
    return vecPacket;
}

std::string CTclOverUsb::DecodeTclPacket(std::span<const std::uint8_t> packet) const
{
    if (packet.size() < TCL_COUNT_OFFSET + 2)
        return {};
    // Decoding stops at this count even when the packet has more blocks, so trailing fill bytes
    // never reach the text.
    const std::size_t nChars = packet[TCL_COUNT_OFFSET] | (packet[TCL_COUNT_OFFSET + 1] << 8);

    std::string strText;
    std::uint8_t k = 0;
    for (std::size_t p = TCL_HEADER_SIZE; p < packet.size() && strText.size() < nChars; ++p) {
        if (p % TCL_BLOCK_SIZE == 0) {
            k = packet[p];
        } else {
            strText.push_back(static_cast<char>(static_cast<std::uint8_t>(packet[p] - k)));
            k = NextKey(k);
        }
    }
    return strText;
}

} // namespace velmora::commands
