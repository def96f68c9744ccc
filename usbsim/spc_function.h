#pragma once
// CSpcFunction: a virtual printer in its SPC form, as a USB device, for one
// stay on the bus. The printer model is the one the in-process SPC driver
// talks to (sim::CSpcPort and its CSpcForm): this class is the printer's USB
// side, which turns what arrives on the wire back into the model's calls.
//
// What the wire shows:
//  - the device descriptor and strings the model gives;
//  - one configuration with the model's interfaces (vendor specific), each
//    with its functional descriptor of type 0x41 and the endpoint the model
//    lists (an interrupt IN endpoint; the event interface delivers its
//    messages on it); the download interface also has a bulk OUT endpoint of
//    the same number for its blocks;
//  - the interfaces numbered as the printer's keys say (spcif0=, spcgap=),
//    requests to an interface taken back to the model's interface;
//  - standard requests for descriptors and interface status, feature
//    descriptors read from an interface (GET_DESCRIPTOR with the feature kind
//    as type), vendor requests to an interface carrying the class messages;
//  - an interrupt IN read NAKs while the model has no message; a message
//    goes in packets of the endpoint's wMaxPacketSize (intpacket=) and a URB
//    ends at a short packet (a zero-length one after an exact multiple,
//    unless intzlp=no) or when its buffer is full; a packet that does not fit
//    what is left of the buffer ends it with an overflow;
//  - the event pipe stalls at the message stallint= names and stays stalled
//    until the host clears the halt; the message waits and goes out then.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "usb_function.h"

namespace velmora::sim { class CSpcPort; }

namespace velmora::usbsim {

class CSpcFunction final : public IUsbFunction {
public:
    // For the printer now on the port. Its configuration is read from the
    // model once, here, as enumeration reads it once.
    explicit CSpcFunction(std::shared_ptr<sim::CSpcPort> pPort);

    int ControlTransfer(const device::USBSETUP& setup, std::span<std::uint8_t> data) override;
    bool AnswersAtOnce() const override { return true; }
    bool ResetPort() override;
    int DataTransfer(std::uint8_t bEndpoint, std::span<std::uint8_t> data) override;
    void ClearHalt(std::uint8_t bEndpoint) override;
    void DiscardPending(std::uint8_t bEndpoint) override;

private:
    // One control call of the model on interface nInterface: the bytes
    // returned, or a negative device::EUsbError (NO_DEVICE when the printer
    // is no longer there, STALL when the model refuses).
    int Call(int nInterface, std::uint32_t dwCode, std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
    int Standard(const device::USBSETUP& setup, std::span<std::uint8_t> data);
    int Vendor(const device::USBSETUP& setup, std::span<std::uint8_t> data);
    void BuildConfiguration();
    // The USB interface number of the model's interface nIndex, and back
    // (-1: no interface of the model).
    std::uint8_t NumberOf(int nIndex) const;
    int IndexOf(std::uint16_t wNumber) const;
    int ReadPackets(std::uint8_t bEndpoint, int nInterface, std::span<std::uint8_t> data);

    // An interrupt IN endpoint's side of the wire.
    struct INPIPE {
        std::vector<std::uint8_t> vecMessage; // the message going out
        std::size_t nSent = 0;                // of it, in earlier packets
        bool bZlpOwed = false;                // it ended with a full packet
        std::size_t nUrbFilled = 0;           // bytes in the URB kept pending
        bool bHalted = false;
    };

    const std::shared_ptr<sim::CSpcPort> m_pPort;
    char m_cForm = '0';
    std::vector<std::uint8_t> m_vecConfiguration;
    std::map<std::uint8_t, int> m_mapEndpointInterface; // endpoint address -> interface
    std::map<std::uint8_t, INPIPE> m_mapInPipes;
    bool m_bVendorInterfaceZero = false;
    int m_nGapBefore = -1;
    std::size_t m_nPacket = 64;
    bool m_bZlp = true;
    std::uint32_t m_dwMessages = 0; // messages begun on the event pipe
    std::uint32_t m_dwStallMessage = 0; // 0: none
};

} // namespace velmora::usbsim
