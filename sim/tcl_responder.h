#pragma once
// The printer side of TCL over USB: a virtual printer hands every packet it
// is sent to its responder and answers the next receive with what the
// responder has ready.
//
// What a virtual printer answers (the command's surrounding blanks, CR and LF
// are ignored for matching, and case does not matter):
//   "VER?"     -> "VER " + the interface string (it carries the firmware version)
//   "ID?"      -> "ID " + manufacturer + ", " + product
//                 + ", VID 0x%04X, PID 0x%04X, BCD 0x%04X"
//   "SN?"      -> "SN " + the serial number
//   "STATUS?"  -> "STATUS READY"
//   "HELP?"    -> "HELP VER? ID? SN? STATUS? HELP?"
//   otherwise  -> "ECHO " + the command exactly as received
// An answer is cut to 945 characters, so its packet (1024 bytes) fits the
// room a host asks for. The answer's text is fixed; its bytes are not, as
// every packet gets fresh random keys.
//
// The printer is strict where the host's decoder is not: a packet whose kind
// is not 0x11, whose length does not match its count, or whose checksum is
// wrong is refused, and a refused packet leaves the pending answer alone.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velmora::sim {

struct PRINTERSTRINGS {
    std::string strManufacturer;
    std::string strProduct;
    std::string strSerialNumber;
    std::string strInterface;
    std::uint16_t idVendor = 0;
    std::uint16_t idProduct = 0;
    std::uint16_t bcdDevice = 0;
};

class CTclResponder {
public:
    explicit CTclResponder(PRINTERSTRINGS strings);

    // False when the packet is refused (wrong kind, bad checksum, too short);
    // the printer then stalls the request.
    bool OnSend(std::span<const std::uint8_t> packet);
    // The encoded response packet to the last command; empty when nothing is
    // pending. A response is handed out once.
    std::vector<std::uint8_t> OnReceive();

private:
    PRINTERSTRINGS m_strings;
    std::vector<std::uint8_t> m_vecPending;
};

} // namespace velmora::sim
