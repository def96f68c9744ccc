/*
 * Answers TCL commands for a virtual printer. OnSend refuses a packet unless its kind, length and
 * checksum check out, then decodes its text with the shared codec and picks a reply from the
 * printer's strings. It cuts the reply to what fits a 1024-byte packet and stores the encoded
 * packet as pending. OnReceive hands that packet out once and leaves nothing pending, and a newer
 * accepted send replaces a reply that was never received.
 */
#include "tcl_responder.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>
#include <utility>

#include "plugin/commands/tcl_over_usb.h"

namespace velmora::sim {

namespace {

// The room a host gives a response: its packet may not be larger.
constexpr std::size_t kMaxAnswerPacket = 1024;
// Only whole blocks count: the division drops any partial block before the block count is
// multiplied by the characters per block.
constexpr std::size_t kMaxAnswerLength =
    (kMaxAnswerPacket - commands::TCL_HEADER_SIZE) / commands::TCL_BLOCK_SIZE * commands::TCL_CHARS_PER_BLOCK;

std::string_view Trimmed(std::string_view str)
{
    constexpr std::string_view kBlanks = " \t\r\n";
    const auto nFirst = str.find_first_not_of(kBlanks);
    if (nFirst == std::string_view::npos)
        return {};
    // The result is a view into the original. An all-blank command gives an empty view, which
    // matches no command and is echoed.
    return str.substr(nFirst, str.find_last_not_of(kBlanks) - nFirst + 1);
}

bool SameCommand(std::string_view strA, std::string_view strB)
{
    // ranges::equal is false when the lengths differ, so "VER? X" does not match "VER?".
    return std::ranges::equal(strA, strB, [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
    });
}

std::string Hex4(std::uint16_t w)
{
    char sz[8];
    // A 16-bit value never needs more than four hex digits, so the 8 bytes hold "0x", four digits
    // and the NUL; 0x2F1D becomes "0x2F1D".
    std::snprintf(sz, sizeof sz, "0x%04X", static_cast<unsigned>(w));
    return sz;
}

std::string Answer(const PRINTERSTRINGS& strings, std::string_view strCommand)
{
    const std::string_view strKey = Trimmed(strCommand);
    if (SameCommand(strKey, "VER?"))
        return "VER " + strings.strInterface;
    if (SameCommand(strKey, "ID?"))
        return "ID " + strings.strManufacturer + ", " + strings.strProduct + ", VID " + Hex4(strings.idVendor) +
               ", PID " + Hex4(strings.idProduct) + ", BCD " + Hex4(strings.bcdDevice);
    if (SameCommand(strKey, "SN?"))
        return "SN " + strings.strSerialNumber;
    if (SameCommand(strKey, "STATUS?"))
        return "STATUS READY";
    if (SameCommand(strKey, "HELP?"))
        return "HELP VER? ID? SN? STATUS? HELP?";
    // Matching uses the trimmed text, but the echo returns the command untrimmed.
    return "ECHO " + std::string(strCommand);
}

bool IsWellFormed(std::span<const std::uint8_t> packet)
{
    // A short packet or one of the wrong kind is refused before its count is read.
    if (packet.size() < commands::TCL_HEADER_SIZE || packet[0] != commands::TCL_PACKET_KIND)
        return false;
    // The character count is little-endian. The packet's total size must be exactly what
    // TclPacketSize gives for it, so a packet with extra or missing bytes is refused.
    const std::size_t nChars = packet[commands::TCL_COUNT_OFFSET] | (packet[commands::TCL_COUNT_OFFSET + 1] << 8);
    if (packet.size() != commands::TclPacketSize(nChars))
        return false;
    std::uint32_t dwStored = 0;
    // The stored checksum is little-endian, read from four bytes at TCL_CHECKSUM_OFFSET.
    for (std::size_t i = 0; i < 4; ++i)
        dwStored |= static_cast<std::uint32_t>(packet[commands::TCL_CHECKSUM_OFFSET + i]) << (8 * i);
    return dwStored == commands::TclPacketChecksum(packet);
}

} // namespace

CTclResponder::CTclResponder(PRINTERSTRINGS strings) : m_strings(std::move(strings)) {}

bool CTclResponder::OnSend(std::span<const std::uint8_t> packet)
{
    // A refused packet returns before m_vecPending is touched.
    if (!IsWellFormed(packet))
        return false;
    const commands::CTclOverUsb codec;
    std::string strAnswer = Answer(m_strings, codec.DecodeTclPacket(packet));
    if (strAnswer.size() > kMaxAnswerLength)
        strAnswer.resize(kMaxAnswerLength);
    // An answer within kMaxAnswerLength always has a packet.
    m_vecPending = codec.EncodeTclPacket(strAnswer).value_or(std::vector<std::uint8_t>{});
    return true;
}

// The pending packet is moved out and replaced with an empty one, so a second call returns empty.
std::vector<std::uint8_t> CTclResponder::OnReceive() { return std::exchange(m_vecPending, {}); }

} // namespace velmora::sim
