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
//  - standard requests for descriptors and interface status, feature
//    descriptors read from an interface (GET_DESCRIPTOR with the feature kind
//    as type), vendor requests to an interface carrying the class messages;
//  - an interrupt IN read NAKs while the model has no message.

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

private:
    // One control call of the model on interface nInterface: the bytes
    // returned, or a negative device::EUsbError (NO_DEVICE when the printer
    // is no longer there, STALL when the model refuses).
    int Call(int nInterface, std::uint32_t dwCode, std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
    int Standard(const device::USBSETUP& setup, std::span<std::uint8_t> data);
    int Vendor(const device::USBSETUP& setup, std::span<std::uint8_t> data);
    void BuildConfiguration();

    const std::shared_ptr<sim::CSpcPort> m_pPort;
    char m_cForm = '0';
    std::vector<std::uint8_t> m_vecConfiguration;
    std::map<std::uint8_t, int> m_mapEndpointInterface; // endpoint address -> interface
};

} // namespace velmora::usbsim
