#pragma once
// The printer side of TCL over USB: a virtual printer hands every packet it
// is sent to its responder and answers the next receive with what the
// responder has ready.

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
