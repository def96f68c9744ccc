#pragma once
// CTclOverUsb: the packet that carries a printer command (TCL) to a printer
// over USB, and its response back.
//
// Layout (multi-byte fields little-endian):
//   0      kind, 0x11
//   1..9   0
//   10     16-bit count n of command characters
//   12     32-bit checksum: Adler-32 of the whole packet with this field
//          zero, both running sums starting at 0 (not 1)
//   16     ceil(n / 15) blocks of 16 bytes: a random key byte k, then 15
//          bytes, each the next character + k (mod 256) with k := 3k + 1
//          after each character; what no character fills is random.
// The scrambling keeps a command from reading as plain text on the wire; it
// is not a secret.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::commands {

inline constexpr std::uint8_t TCL_PACKET_KIND = 0x11;
inline constexpr std::size_t TCL_HEADER_SIZE = 16;
inline constexpr std::size_t TCL_COUNT_OFFSET = 10;
inline constexpr std::size_t TCL_CHECKSUM_OFFSET = 12;
inline constexpr std::size_t TCL_BLOCK_SIZE = 16;
inline constexpr std::size_t TCL_CHARS_PER_BLOCK = 15;

// The driver's send buffer gives the packet length in 16 bits, and a packet
// is a whole number of blocks, so 65520 bytes is the longest packet that can
// be sent and 61410 characters the longest command. (The 16-bit count alone
// would allow 65535.)
inline constexpr std::size_t TCL_MAX_PACKET_SIZE = 0xFFFF / TCL_BLOCK_SIZE * TCL_BLOCK_SIZE;
inline constexpr std::size_t TCL_MAX_COMMAND_LENGTH =
    (TCL_MAX_PACKET_SIZE - TCL_HEADER_SIZE) / TCL_BLOCK_SIZE * TCL_CHARS_PER_BLOCK;

// Size of the packet that carries nChars characters.
constexpr std::size_t TclPacketSize(std::size_t nChars)
{
    return TCL_HEADER_SIZE + (nChars + TCL_CHARS_PER_BLOCK - 1) / TCL_CHARS_PER_BLOCK * TCL_BLOCK_SIZE;
}

// The packet's checksum, computed with its checksum field read as zero
// whatever it holds. Bytes missing from a packet shorter than its header
// count as absent, not as zero.
std::uint32_t TclPacketChecksum(std::span<const std::uint8_t> packet);

class CTclOverUsb {
public:
    virtual ~CTclOverUsb() = default;

    // The packet for strCommand, with fresh random keys and fill bytes (the
    // generator is seeded with the current time for each packet). Nothing
    // when the command is longer than TCL_MAX_COMMAND_LENGTH: no packet the
    // driver can send would carry it.
    std::optional<std::vector<std::uint8_t>> EncodeTclPacket(std::string_view strCommand) const;

    // The command text of a packet. Kind and checksum are not tested. The
    // text ends after the count's characters or at the packet's last byte,
    // whichever comes first; a packet too short to hold the count gives "".
    std::string DecodeTclPacket(std::span<const std::uint8_t> packet) const;
};

} // namespace velmora::commands
