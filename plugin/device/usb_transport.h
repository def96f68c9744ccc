#pragma once
// The seam under the DFU driver library: how control requests reach a USB
// interface. Two transports implement it: libusb (real printers) and the
// virtual bus of sim/ (tests, demo mode). Everything above it - request
// layout, descriptor parsing - is shared, so it is tested with the virtual bus.
//
// Conventions:
//  - Open returns null when the path names no present interface;
//  - ControlTransfer returns the bytes moved (>= 0) or a negative EUsbError;
//  - the event sink may be called from any thread of the transport.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::device {

struct USBSETUP {
    std::uint8_t bmRequestType = 0; // bit 7: device-to-host
    std::uint8_t bRequest = 0;
    std::uint16_t wValue = 0;
    std::uint16_t wIndex = 0;
    std::uint16_t wLength = 0;
};

enum EUsbError : int {
    USB_ERROR_STALL = -1,     // the device answered with a STALL
    USB_ERROR_NO_DEVICE = -2, // the device has gone
    USB_ERROR_TIMEOUT = -3,
    USB_ERROR_IO = -4,
};

struct USBINTERFACEINFO {
    std::string strPath;     // lower case, stable while the device stays on its port
    std::string strPdoName;  // the device's name in messages
    std::string strSerial;   // its serial number string where the transport knows it unasked, else empty
};

enum class EUsbEvent { Arrival, Removal };

class IUsbConnection {
public:
    virtual ~IUsbConnection() = default; // releases the interface
    virtual int ControlTransfer(const USBSETUP& setup, std::span<std::uint8_t> data, std::uint32_t dwTimeoutMs) = 0;
    // The interface number the connection claimed (wIndex of class requests).
    virtual std::uint8_t GetInterfaceNumber() const = 0;
    virtual bool ResetPort() = 0;
    virtual bool CyclePort() = 0;
};

class IUsbTransport {
public:
    virtual ~IUsbTransport() = default;
    virtual std::vector<USBINTERFACEINFO> EnumerateDfuInterfaces() = 0;
    virtual std::unique_ptr<IUsbConnection> Open(std::string_view strPath) = 0;
    virtual void SetEventSink(std::function<void(EUsbEvent, const std::string& strPath)> fnSink) = 0;
};

} // namespace velmora::device
