#pragma once
// What sits behind one emulated device node: a virtual printer during one
// stay on the bus, or the root hub.

#include <cstdint>
#include <span>

#include "plugin/device/usb_transport.h"

namespace velmora::usbsim {

// What DataTransfer answers while an IN endpoint has nothing to send (the
// device NAKs): the URB stays pending and is offered again later.
inline constexpr int kUsbTransferPending = -100;
// What DataTransfer answers when a packet came that did not fit what was left
// of the URB's buffer (babble): usbfs ends the URB with -EOVERFLOW.
inline constexpr int kUsbTransferOverflow = -101;

class IUsbFunction {
public:
    virtual ~IUsbFunction() = default;
    // One control transfer on the default pipe: the bytes moved (>= 0) or a
    // negative device::EUsbError. Called with the data stage in data (OUT) or
    // to be filled (IN). It takes as long as the device takes to answer.
    virtual int ControlTransfer(const device::USBSETUP& setup, std::span<std::uint8_t> data) = 0;
    // True when the device answers without taking time of its own; its
    // requests are then carried out right where they are reaped.
    virtual bool AnswersAtOnce() const = 0;
    // A USB reset of its port. False when the device left the bus with it
    // (it re-enumerates or is gone), as the kernel reports a reset after
    // which the device is no longer the same.
    virtual bool ResetPort() = 0;
    // One bulk or interrupt transfer on an endpoint the device's descriptors
    // list (the node checks that): the bytes moved, a negative
    // device::EUsbError, or kUsbTransferPending. The DFU printers have the
    // default pipe only.
    virtual int DataTransfer(std::uint8_t /*bEndpoint*/, std::span<std::uint8_t> /*data*/)
    {
        return device::USB_ERROR_STALL;
    }
    // The host cleared the endpoint's halt (CLEAR_FEATURE(ENDPOINT_HALT)).
    virtual void ClearHalt(std::uint8_t /*bEndpoint*/) {}
    // The host discarded the URB DataTransfer kept pending on this endpoint;
    // what it held is lost, the next URB starts empty.
    virtual void DiscardPending(std::uint8_t /*bEndpoint*/) {}
};

} // namespace velmora::usbsim
