/*
 * Turns the raw bytes a device returns into the USB descriptor structures. The Parse functions
 * first check that the buffer holds enough bytes and that the claimed length and type fit, then
 * pass the buffer to the matching Read layout function. Those read fixed offsets, with the
 * two-byte fields assembled little-endian by Le16. ParseDfuInterface walks a whole configuration
 * descriptor by descriptor, using each one's own length byte to reach the next.
 * ParseStringDescriptor keeps one byte per UTF-16 unit.
 */
#include "descriptor_parser.h"

namespace velmora::device {

namespace {

// Little-endian: bytes 0x34, 0x12 at nOffset give 0x1234. The caller must make sure nOffset + 1 is
// inside the span.
std::uint16_t Le16(std::span<const std::uint8_t> data, size_t nOffset)
{
    return static_cast<std::uint16_t>(data[nOffset] | (data[nOffset + 1] << 8));
}

} // namespace

std::optional<USB_DEVICE_DESCRIPTOR> ParseDeviceDescriptor(std::span<const std::uint8_t> data)
{
    // Both the bytes that arrived and the length the descriptor claims must reach 18, so a
    // descriptor claiming 12 is rejected even when 18 bytes came.
    if (data.size() < 18 || data[0] < 18 || data[1] != USB_DEVICE_DESCRIPTOR_TYPE)
        return std::nullopt;
    return ReadDeviceDescriptorLayout(data);
}

std::optional<USB_DEVICE_DESCRIPTOR> ReadDeviceDescriptorLayout(std::span<const std::uint8_t> data)
{
    if (data.size() < 18)
        return std::nullopt;
    USB_DEVICE_DESCRIPTOR d;
    d.bLength = data[0];
    d.bDescriptorType = data[1];
    d.bcdUSB = Le16(data, 2);
    d.bDeviceClass = data[4];
    d.bDeviceSubClass = data[5];
    d.bDeviceProtocol = data[6];
    d.bMaxPacketSize0 = data[7];
    d.idVendor = Le16(data, 8);
    d.idProduct = Le16(data, 10);
    d.bcdDevice = Le16(data, 12);
    d.iManufacturer = data[14];
    d.iProduct = data[15];
    d.iSerialNumber = data[16];
    d.bNumConfigurations = data[17];
    return d;
}

std::optional<USB_CONFIGURATION_DESCRIPTOR> ParseConfigurationDescriptor(std::span<const std::uint8_t> data)
{
    if (data.size() < 9 || data[0] < 9 || data[1] != USB_CONFIGURATION_DESCRIPTOR_TYPE)
        return std::nullopt;
    return ReadConfigurationLayout(data);
}

std::optional<USB_CONFIGURATION_DESCRIPTOR> ReadConfigurationLayout(std::span<const std::uint8_t> data)
{
    if (data.size() < 9)
        return std::nullopt;
    USB_CONFIGURATION_DESCRIPTOR c;
    c.bLength = data[0];
    c.bDescriptorType = data[1];
    c.wTotalLength = Le16(data, 2);
    c.bNumInterfaces = data[4];
    c.bConfigurationValue = data[5];
    c.iConfiguration = data[6];
    c.bmAttributes = data[7];
    c.MaxPower = data[8];
    return c;
}

std::optional<DFUCONFIGURATION> ParseDfuInterface(std::span<const std::uint8_t> configuration,
                                                  std::uint8_t bInterfaceNumber)
{
    std::optional<DFUCONFIGURATION> result;
    size_t nOffset = 0;
    bool bInOurs = false;
    // Two bytes are needed to read the length and type header of the next descriptor.
    while (nOffset + 2 <= configuration.size()) {
        const std::uint8_t bLength = configuration[nOffset];
        const std::uint8_t bType = configuration[nOffset + 1];
        // A zero length would never advance; a length past the end is a lie.
        if (bLength < 2 || nOffset + bLength > configuration.size())
            break;
        const auto desc = configuration.subspan(nOffset, bLength);
        if (bType == USB_INTERFACE_DESCRIPTOR_TYPE) {
            if (bInOurs)
                break; // the next interface: our functional descriptor did not come
            // Only the full 9-byte form with alternate setting 0 of the wanted interface is taken;
            // other alternates and other interfaces are stepped over.
            if (bLength >= 9 && desc[2] == bInterfaceNumber && desc[3] == 0) {
                DFUCONFIGURATION dfu;
                auto& i = dfu.interface;
                i.bLength = desc[0];
                i.bDescriptorType = desc[1];
                i.bInterfaceNumber = desc[2];
                i.bAlternateSetting = desc[3];
                i.bNumEndpoints = desc[4];
                i.bInterfaceClass = desc[5];
                i.bInterfaceSubClass = desc[6];
                i.bInterfaceProtocol = desc[7];
                i.iInterface = desc[8];
                // The interface fields are copied a second time so that the DFU descriptor set
                // holds them beside its functional part.
                auto& d = dfu.descriptors;
                d.bLength = i.bLength;
                d.bDescriptorType = i.bDescriptorType;
                d.bInterfaceNumber = i.bInterfaceNumber;
                d.bAlternateSetting = i.bAlternateSetting;
                d.bNumEndpoints = i.bNumEndpoints;
                d.bInterfaceClass = i.bInterfaceClass;
                d.bInterfaceSubClass = i.bInterfaceSubClass;
                d.bInterfaceProtocol = i.bInterfaceProtocol;
                d.iInterface = i.iInterface;
                result = dfu;
                bInOurs = true;
            }
        } else if (bType == DFU_FUNCTIONAL_DESCRIPTOR_TYPE && bInOurs && bLength >= 7) {
            // Reached only after our interface was found, so result holds a value here; a
            // functional descriptor with fewer than 7 bytes is stepped over.
            auto& d = result->descriptors;
            d.bFunctionalLength = desc[0];
            d.bFunctionalDescriptorType = desc[1];
            d.bmAttributes = desc[2];
            d.wDetachTimeOut = Le16(desc, 3);
            d.wTransferSize = Le16(desc, 5);
            // DFU 1.0 devices send a 7-byte descriptor without bcdDFUVersion.
            d.bcdDFUVersion = bLength >= 9 ? Le16(desc, 7) : 0x0100;
            result->bHasFunctional = true;
            // The first qualifying functional descriptor ends the walk.
            break;
        }
        nOffset += bLength;
    }
    // Empty when the interface was never found; set with bHasFunctional false when the next
    // interface or the end of the data came before a functional descriptor.
    return result;
}

std::optional<std::string> ParseStringDescriptor(std::span<const std::uint8_t> data)
{
    if (data.size() < 2 || data[1] != USB_STRING_DESCRIPTOR_TYPE)
        return std::nullopt;
    // The shorter of what the descriptor claims and what arrived counts.
    const size_t nLength = std::min<size_t>(data[0], data.size());
    std::string strText;
    // Example: bLength 8 followed by 'A',0,'B',0,'C',0 gives n = 2, 4, 6 and the text "ABC". A
    // trailing odd byte is dropped, and a bLength of 0 or 1 gives an empty string.
    for (size_t n = 2; n + 2 <= nLength; n += 2)
        strText.push_back(static_cast<char>(data[n]));
    return strText;
}

} // namespace velmora::device
