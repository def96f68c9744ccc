/*
 * Maps each control code of the SPC driver contract to a USB transfer, and builds what that
 * transfer needs without touching a device. A caller finds an entry with FindSpcUsbMapping and
 * asks MakeSpcSetup for the setup packet of a control entry. MakeSpcSetup turns contract instances
 * into bInterfaceNumbers through SpcInterfaceNumber. Afterwards the caller uses
 * IsSpcInterruptMessageWhole while gathering interrupt packets, or ComposeSpcConfigurationReply to
 * cut a whole configuration read down to one interface. The only state is the constant table.
 */
#include "spc_usb_mapping.h"

#include <algorithm>

#include "plugin/device/usb_descriptors.h"
#include "plugin/spc/spc_protocol.h"

namespace velmora::platform {

namespace {

using namespace velmora::spc;

// bmRequestType 0x80 is device-to-host, standard type, recipient device; 0x81 differs only in
// naming the interface as recipient. The recipient sits in bits 4..0, hence the 0x1F mask.
constexpr std::uint8_t kGetStatus = 0;
constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kStandardInToDevice = 0x80;
constexpr std::uint8_t kStandardInToInterface = 0x81;
constexpr std::uint8_t kRecipientMask = 0x1F;
constexpr std::uint8_t kRecipientInterface = 0x01;
// These are the standard USB sizes: GET_STATUS returns 2 bytes, configuration and interface
// descriptors are 9 bytes long, and an endpoint descriptor is 7.
constexpr std::size_t kInterfaceStatusSize = 2;
constexpr std::size_t kConfigurationHeaderSize = 9;
constexpr std::size_t kInterfaceDescriptorSize = 9;
constexpr std::size_t kEndpointDescriptorSize = 7;

// clang-format off
constexpr SPCUSBMAPPING kMappings[] = {
    {IOCTL_SPC_PRIME_READ, "prime read", ESpcUsbTransfer::ControlIn, ESpcUsbSetup::InterfaceStatus,
     "only the call is relied on: GET_STATUS of the opened interface is the cheapest request that proves the "
     "device answers, and it takes no message of the event pipe away from the monitor"},
    {IOCTL_SPC_GET_DEVICE_DESCRIPTOR, "device descriptor", ESpcUsbTransfer::ControlIn, ESpcUsbSetup::DeviceDescriptor,
     "the reply is the standard 18-byte device descriptor: the standard GET_DESCRIPTOR(DEVICE) asked of the device"},
    {IOCTL_SPC_GET_CONFIGURATION, "configuration", ESpcUsbTransfer::ControlIn, ESpcUsbSetup::Configuration,
     "the reply holds the opened interface's descriptors after the configuration descriptor: the standard "
     "GET_DESCRIPTOR(CONFIGURATION) reads them all, and the reply is cut to that interface in the contract's order "
     "(interface, endpoint, functional 0x41), since a device lists class descriptors before its endpoints"},
    {IOCTL_SPC_RESET_DEVICE, "reset", ESpcUsbTransfer::PortReset, ESpcUsbSetup::None,
     "the download interface waits for a USB reset after a detach and after a download: a bus reset of the device"},
    {IOCTL_SPC_CANCEL_READ, "cancel read", ESpcUsbTransfer::CancelReads, ESpcUsbSetup::None,
     "the pending read is the host's own: its interrupt transfers on the opened interface are cancelled and the "
     "reads end at once; the device sees nothing"},
    {IOCTL_SPC_GET_STRING, "string descriptor", ESpcUsbTransfer::ControlIn, ESpcUsbSetup::StringRequest,
     "the input names a string index and a language: the standard GET_DESCRIPTOR(STRING) with index and language id"},
    {IOCTL_SPC_GET_FEATURE, "feature descriptor", ESpcUsbTransfer::ControlIn, ESpcUsbSetup::FeatureRequest,
     "the input names a descriptor kind ('B') and an interface: a standard GET_DESCRIPTOR addressed to that "
     "interface, with the kind as descriptor type, as a class defines descriptors read from its interfaces"},
    {IOCTL_SPC_READ_INTERRUPT, "interrupt read", ESpcUsbTransfer::InterruptIn, ESpcUsbSetup::None,
     "the event interface delivers its messages on its interrupt IN endpoint, each in packets of the endpoint's "
     "size: the read takes one packet at a time until the message is whole (a short packet, or the length its "
     "header gives), clears a halt and reads again; it waits a bounded time for a message to begin and ends empty "
     "(success, 0 bytes: nothing arrived) so that cancel and shutdown never wait on a silent device"},
    {IOCTL_SPC_WRITE_BLOCK, "block write", ESpcUsbTransfer::PipeOut, ESpcUsbSetup::None,
     "a download block goes to the download interface's OUT endpoint as one transfer; the device takes its "
     "length from the block's own payload length, so no zero-length packet ends it"},
    {IOCTL_SPC_CLASS_REQUEST, "class request", ESpcUsbTransfer::ClassRequest, ESpcUsbSetup::SpcRequest,
     "the 10-byte SpcRequest is a setup packet in other clothes (direction, type, recipient, request, value, "
     "index): the control transfer it describes, the message as its data stage"},
};
// clang-format on

std::uint16_t Word(std::span<const std::uint8_t> bytes, std::size_t nOffset)
{
    // Reads little-endian 16 bits, the byte order of USB fields: bytes 0x34 0x12 give 0x1234. The
    // caller must make sure both bytes exist.
    return static_cast<std::uint16_t>(bytes[nOffset] | (bytes[nOffset + 1] << 8));
}

// wLength has only 16 bits, so a larger buffer is clamped instead of wrapping: 70000 bytes asks
// for 65535, not 4464.
std::uint16_t Length16(std::size_t n) { return static_cast<std::uint16_t>(std::min<std::size_t>(n, 0xFFFF)); }

device::USBSETUP Setup(std::uint8_t bmRequestType, std::uint8_t bRequest, std::uint16_t wValue, std::uint16_t wIndex,
                       std::size_t nLength)
{
    device::USBSETUP setup;
    setup.bmRequestType = bmRequestType;
    setup.bRequest = bRequest;
    setup.wValue = wValue;
    setup.wIndex = wIndex;
    setup.wLength = Length16(nLength);
    return setup;
}

} // namespace

// The span covers the static table, so it stays valid for the whole run.
std::span<const SPCUSBMAPPING> SpcUsbMappings() { return kMappings; }

const SPCUSBMAPPING* FindSpcUsbMapping(std::uint32_t dwCode)
{
    // A linear search that returns the first entry with the code.
    for (const SPCUSBMAPPING& mapping : kMappings)
        if (mapping.dwCode == dwCode)
            return &mapping;
    return nullptr;
}

std::optional<device::USBSETUP> SpcRequestToSetup(std::span<const std::uint8_t> request, std::size_t nDataLength)
{
    // The buffer must be exactly the SpcRequest size; a longer one is refused, not truncated.
    if (request.size() != kSpcRequestSize)
        return std::nullopt;
    const std::uint8_t bDirection = request[0];
    const std::uint8_t bType = request[1];
    const std::uint8_t bRecipient = request[2];
    // A value that does not fit its field would send another request than
    // the caller meant; type 3 is reserved by USB.
    if (bDirection > 1 || bType > 2 || bRecipient > 3)
        return std::nullopt;
    // Example: direction 1, type 1 (class) and recipient 1 (interface) give 0x80 | 0x20 | 0x01 =
    // 0xA1. Bytes 3 and 5 are never read, so a nonzero reserved byte is not refused.
    const auto bmRequestType = static_cast<std::uint8_t>((bDirection << 7) | (bType << 5) | bRecipient);
    return Setup(bmRequestType, request[4], Word(request, 6), Word(request, 8), nDataLength);
}

std::uint16_t SpcInterfaceNumber(std::span<const std::uint8_t> numbers, std::uint16_t wInstance)
{
    // Example: numbers {2, 5} turn instance 1 into interface 5, while instance 3 lies past the
    // list and stays 3.
    return wInstance < numbers.size() ? numbers[wInstance] : wInstance;
}

std::optional<device::USBSETUP> MakeSpcSetup(const SPCUSBMAPPING& mapping, std::span<const std::uint8_t> numbers,
                                             std::uint8_t bInstance, std::span<const std::uint8_t> in,
                                             std::size_t nOutSize)
{
    // Used by the entries that address the opened interface; the feature and class request cases
    // map the interface their input names instead.
    const std::uint16_t wOpened = SpcInterfaceNumber(numbers, bInstance);
    switch (mapping.eSetup) {
    case ESpcUsbSetup::None:
        return std::nullopt;
    case ESpcUsbSetup::InterfaceStatus:
        // wLength is the smaller of the buffer and 2, so a 1-byte buffer asks for 1 byte and an
        // empty buffer asks for none.
        return Setup(kStandardInToInterface, kGetStatus, 0, wOpened, std::min(nOutSize, kInterfaceStatusSize));
    case ESpcUsbSetup::DeviceDescriptor:
        // wValue carries the descriptor type in its high byte and index 0 in its low byte. The
        // read never asks for more than the contract's device descriptor size.
        return Setup(kStandardInToDevice, kGetDescriptor, device::USB_DEVICE_DESCRIPTOR_TYPE << 8, 0,
                     std::min(nOutSize, kSpcDeviceDescriptorSize));
    case ESpcUsbSetup::Configuration:
        // The read size is fixed rather than nOutSize, because the whole configuration must arrive
        // before ComposeSpcConfigurationReply cuts out the interface.
        return Setup(kStandardInToDevice, kGetDescriptor, device::USB_CONFIGURATION_DESCRIPTOR_TYPE << 8, 0,
                     kSpcConfigurationReadSize);
    case ESpcUsbSetup::StringRequest:
        // Input bytes are: 0 the string index, 1 unused, 2-3 the language id. Fewer than 4 bytes
        // make no request. Example: index 2 and language 0x0409 give wValue (string type << 8) | 2
        // and wIndex 0x0409.
        if (in.size() < 4)
            return std::nullopt;
        return Setup(kStandardInToDevice, kGetDescriptor,
                     static_cast<std::uint16_t>((device::USB_STRING_DESCRIPTOR_TYPE << 8) | in[0]), Word(in, 2),
                     nOutSize);
    case ESpcUsbSetup::FeatureRequest:
        if (in.size() < 4)
            return std::nullopt;
        // The kind goes in the high byte of wValue and input byte 1 in the low byte. Bytes 2-3
        // name an instance, which is mapped to its interface number like the opened one.
        return Setup(kStandardInToInterface, kGetDescriptor, static_cast<std::uint16_t>((in[0] << 8) | in[1]),
                     SpcInterfaceNumber(numbers, Word(in, 2)), nOutSize);
    case ESpcUsbSetup::SpcRequest: {
        // An invalid SpcRequest stays null and is returned as it is. Only interface recipients are
        // remapped; device, endpoint and other recipients keep wIndex as the caller wrote it.
        auto setup = SpcRequestToSetup(in, nOutSize);
        // usbfs lets a request to an interface through only when its
        // wIndex is the interface's own number.
        if (setup && (setup->bmRequestType & kRecipientMask) == kRecipientInterface)
            setup->wIndex = SpcInterfaceNumber(numbers, setup->wIndex);
        return setup;
    }
    }
    // Reached only for a value outside the enumerators, since the switch handles each of them.
    return std::nullopt;
}

bool IsSpcInterruptMessageWhole(std::span<const std::uint8_t> message, std::size_t nLast, std::size_t nPacket,
                                std::size_t nCapacity)
{
    // A short packet, a zero-length one included, ends the message. So does reaching nCapacity,
    // since the caller takes no more.
    if (nLast < nPacket || message.size() >= nCapacity)
        return true;
    // Otherwise the header decides. With 64-byte packets, two full packets make 128 bytes; a
    // payload length of 122 in bytes 4-5 gives 6 + 122 = 128, so the message is whole. A payload
    // length of 200 means more reads.
    return message.size() >= kSpcMessageHeaderSize &&
           message.size() >= kSpcMessageHeaderSize + Word(message, 4);
}

std::vector<std::uint8_t> ComposeSpcConfigurationReply(std::span<const std::uint8_t> configuration,
                                                       std::uint8_t bInterface)
{
    // Anything that is not at least a configuration descriptor header gives an empty reply, the
    // same answer as a missing interface.
    if (configuration.size() < kConfigurationHeaderSize ||
        configuration[1] != device::USB_CONFIGURATION_DESCRIPTOR_TYPE)
        return {};
    // The walk stops at wTotalLength or at the bytes actually received, whichever is less, so a
    // short read or an overstated total never leads past the buffer.
    const std::size_t nEnd = std::min<std::size_t>(configuration.size(), Word(configuration, 2));
    std::span<const std::uint8_t> interfaceDescriptor;
    std::span<const std::uint8_t> endpointDescriptor;
    std::span<const std::uint8_t> functionalDescriptor;
    bool bInside = false;
    // Descriptors start after the configuration descriptor's own bLength, clamped so that a bad
    // length cannot place the start beyond the end.
    std::size_t nOffset = std::min<std::size_t>(configuration[0], nEnd);
    while (nOffset + 2 <= nEnd) {
        const std::uint8_t bLength = configuration[nOffset];
        const std::uint8_t bType = configuration[nOffset + 1];
        // A length below 2 would never advance the offset, and a length past the end would
        // overrun. Either one stops the walk and keeps what was found so far.
        if (bLength < 2 || nOffset + bLength > nEnd)
            break;
        const auto descriptor = configuration.subspan(nOffset, bLength);
        if (bType == device::USB_INTERFACE_DESCRIPTOR_TYPE) {
            if (bInside)
                break; // the next interface or alternate setting: ours has ended
            // Only alternate setting 0 of the wanted interface counts, and its descriptor must
            // have the full 9 bytes.
            bInside = bLength >= kInterfaceDescriptorSize && descriptor[2] == bInterface && descriptor[3] == 0;
            if (bInside)
                interfaceDescriptor = descriptor.first(kInterfaceDescriptorSize);
        } else if (bInside && bType == device::USB_ENDPOINT_DESCRIPTOR_TYPE && endpointDescriptor.empty() &&
                   bLength >= kEndpointDescriptorSize) {
            // Only the first endpoint is kept, cut to the standard 7 bytes even when its
            // descriptor is longer.
            endpointDescriptor = descriptor.first(kEndpointDescriptorSize);
        } else if (bInside && bType == SPC_FUNCTIONAL_DESCRIPTOR_TYPE && functionalDescriptor.empty()) {
            // Only the first functional descriptor counts, and it is kept whole, whatever its
            // length.
            functionalDescriptor = descriptor;
        }
        nOffset += bLength;
    }
    if (interfaceDescriptor.empty())
        return {};
    // The configuration header is copied as the device sent it. The parts follow in the fixed
    // order interface, endpoint, functional; a missing endpoint or functional descriptor adds
    // nothing, e.g. 9 + 9 + 7 + 0 bytes.
    std::vector<std::uint8_t> vecReply(configuration.begin(), configuration.begin() + kConfigurationHeaderSize);
    vecReply.insert(vecReply.end(), interfaceDescriptor.begin(), interfaceDescriptor.end());
    vecReply.insert(vecReply.end(), endpointDescriptor.begin(), endpointDescriptor.end());
    vecReply.insert(vecReply.end(), functionalDescriptor.begin(), functionalDescriptor.end());
    return vecReply;
}

} // namespace velmora::platform
