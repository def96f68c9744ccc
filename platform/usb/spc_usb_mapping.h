#pragma once
// How this platform's own SPC class driver carries the driver contract over
// USB. The contract (device paths, control codes, buffers) is the vendor
// kernel driver's; on this platform there is none, so CLibusbSpcDriver does
// what it does with libusb, and this file says how: one table, one entry per
// control code with its reason. A mapping that proves wrong on a printer is
// corrected in that table and in the maker of its setup packet below, and
// nowhere else.
//
// Everything here is plain data and arithmetic (no libusb), so the layouts
// are tested without a device.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "plugin/device/usb_transport.h"

namespace velmora::platform {

// What a control code becomes on the bus.
enum class ESpcUsbTransfer {
    ControlIn,   // a control transfer whose data stage comes to the host
    ClassRequest, // a control transfer that the 10-byte SpcRequest describes
    InterruptIn, // one read of the opened interface's interrupt IN endpoint
    PipeOut,     // one write to the opened interface's OUT endpoint (bulk or interrupt)
    PortReset,   // a USB reset of the device
    CancelReads, // no transfer: the pending interrupt reads end
};

// Where the variable fields of a control transfer's setup packet come from.
enum class ESpcUsbSetup {
    None,            // not a control transfer
    InterfaceStatus, // GET_STATUS of the opened interface
    DeviceDescriptor,
    Configuration,   // the whole configuration, cut to the opened interface afterwards
    StringRequest,   // input: string index, 0, language (16-bit)
    FeatureRequest,  // input: descriptor kind, index, interface (16-bit)
    SpcRequest,      // input: the 10-byte SpcRequest
};

struct SPCUSBMAPPING {
    std::uint32_t dwCode;
    std::string_view strName;
    ESpcUsbTransfer eTransfer;
    ESpcUsbSetup eSetup;
    std::string_view strReason;
};

// The table; every control code of the contract has exactly one entry.
std::span<const SPCUSBMAPPING> SpcUsbMappings();
// The entry of a control code; null for a code the contract does not have.
const SPCUSBMAPPING* FindSpcUsbMapping(std::uint32_t dwCode);

// The contract names interfaces by their device object's instance: the
// SPC interfaces counted from 0 in the order of their numbers. On USB an
// interface is named by its bInterfaceNumber, which may have gaps or begin
// after interfaces of other classes. vecNumbers[instance] is that number;
// an instance the device does not have stays as it is (the device answers
// for it as it does for any interface it lacks).
std::uint16_t SpcInterfaceNumber(std::span<const std::uint8_t> numbers, std::uint16_t wInstance);

// The setup packet of a control-transfer entry, for the opened interface
// bInstance of a device whose SPC interfaces have these numbers, an input
// buffer in and an output buffer of nOutSize bytes (the data stage: read
// into it, or for an OUT class request sent from it). An interface the
// input names (a feature descriptor's, a request to an interface) is an
// instance too. Null when the input does not make a valid request (too
// short, a field out of its range) or the entry is no control transfer.
std::optional<device::USBSETUP> MakeSpcSetup(const SPCUSBMAPPING& mapping, std::span<const std::uint8_t> numbers,
                                             std::uint8_t bInstance, std::span<const std::uint8_t> in,
                                             std::size_t nOutSize);

// The bytes of the SpcRequest and the setup packet they give:
//   byte 0      direction (0 host-to-device, 1 device-to-host) -> bmRequestType bit 7
//   byte 1      type (0 standard, 1 class, 2 vendor)            -> bmRequestType bits 6..5
//   byte 2      recipient (0 device, 1 interface, 2 endpoint, 3 other) -> bits 4..0
//   byte 3      reserved (0), no field of the setup packet
//   byte 4      request                                         -> bRequest
//   byte 5      reserved (0), no field of the setup packet
//   bytes 6, 7  16-bit value                                    -> wValue
//   bytes 8, 9  16-bit interface index                          -> wIndex
//   wLength is the size of the output buffer (the message sent, or the reply).
std::optional<device::USBSETUP> SpcRequestToSetup(std::span<const std::uint8_t> request, std::size_t nDataLength);

// An interrupt message as it comes in packets of nPacket bytes: whole when
// the last packet (nLast bytes) was short - a zero-length one included - or
// when it holds all the message says it is (its 6-byte header and the
// payload length of bytes 4-5), as a device that ends an exact multiple of
// packets with nothing leaves that as the only mark; or when it fills
// nCapacity, the most a caller takes.
bool IsSpcInterruptMessageWhole(std::span<const std::uint8_t> message, std::size_t nLast, std::size_t nPacket,
                                std::size_t nCapacity);

// The read of the whole configuration asks for this much; usbfs carries at
// most a page in one control transfer, and an SPC configuration of eight
// interfaces is far below it.
inline constexpr std::uint16_t kSpcConfigurationReadSize = 1024;

// The reply of the configuration control code for interface bInterface out
// of the whole configuration as the device sent it: the configuration
// descriptor's 9 bytes, the interface descriptor (alternate setting 0), its
// first endpoint descriptor and its functional descriptor of type 0x41, in
// that order whatever order the device lists them in. Empty when the
// configuration has no such interface.
std::vector<std::uint8_t> ComposeSpcConfigurationReply(std::span<const std::uint8_t> configuration,
                                                       std::uint8_t bInterface);

} // namespace velmora::platform
