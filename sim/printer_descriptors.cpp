/*
 * Builds the raw USB device, configuration and string descriptors a virtual printer returns.
 * Vendor data comes from its profile, while the product id, DFU protocol and interface string come
 * from the identity of the given mode. Each EGarbage fault in the profile bends one of them: a
 * truncated device descriptor, false lengths in the configuration, a stray zero-length descriptor,
 * a missing functional descriptor, or string descriptors of the wrong type.
 */
#include "printer_descriptors.h"

#include "plugin/device/virtual_mark.h"

#include <string>

namespace velmora::sim {

namespace {

// Appends little-endian, as USB descriptors store 16-bit fields: 0x0200 becomes 0x00, 0x02.
void Put16(std::vector<std::uint8_t>& vec, std::uint16_t w)
{
    vec.push_back(static_cast<std::uint8_t>(w & 0xFF));
    vec.push_back(static_cast<std::uint8_t>(w >> 8));
}

constexpr std::uint8_t kDfuClass = 0xFE;
constexpr std::uint8_t kDfuSubClass = 0x01;
constexpr std::uint8_t kPrinterClass = 0x07;

} // namespace

std::vector<std::uint8_t> BuildDeviceDescriptor(const PRINTERPROFILE& profile, EPrinterMode eMode)
{
    // Length 18 and type 1, then bcdUSB 2.00, with zero class, subclass and protocol so each
    // interface names its own; the final 1 is the number of configurations.
    std::vector<std::uint8_t> vec{18, 1};
    Put16(vec, 0x0200);
    vec.insert(vec.end(), {0, 0, 0, profile.bMaxPacketSize0});
    Put16(vec, profile.idVendor);
    Put16(vec, profile.Identity(eMode).idProduct);
    Put16(vec, profile.bcdDevice);
    vec.insert(vec.end(), {STRING_MANUFACTURER, STRING_PRODUCT, STRING_SERIAL, 1});
    if (profile.setGarbage.contains(EGarbage::Device))
        vec.resize(8); // still claims 18 bytes
    return vec;
}

std::vector<std::uint8_t> BuildConfiguration(const PRINTERPROFILE& profile, EPrinterMode eMode)
{
    const MODEIDENTITY& id = profile.Identity(eMode);
    // Bytes 2..3 are wTotalLength, filled in at the end. bNumInterfaces counts the printer-class
    // interfaces plus the DFU one; 0xC0 marks the device self-powered and 50 asks for 100 mA.
    std::vector<std::uint8_t> vec{9, 2, 0, 0, static_cast<std::uint8_t>(profile.bInterfaceNumber + 1), 1, 0, 0xC0, 50};
    // The printer-class interfaces take numbers 0 to bInterfaceNumber-1, so the DFU interface is
    // numbered bInterfaceNumber and comes last.
    for (std::uint8_t n = 0; n < profile.bInterfaceNumber; ++n)
        vec.insert(vec.end(), {9, 4, n, 0, 0, kPrinterClass, 1, 2, 0});
    // A descriptor whose length byte is 0, placed ahead of the DFU interface.
    if (profile.setGarbage.contains(EGarbage::ZeroLength))
        vec.insert(vec.end(), {0, 0x24, 0});
    const bool bLie = profile.setGarbage.contains(EGarbage::Config);
    vec.insert(vec.end(), {static_cast<std::uint8_t>(bLie ? 0xF0 : 9), 4, profile.bInterfaceNumber, 0, 0, kDfuClass,
                           kDfuSubClass, id.bInterfaceProtocol, STRING_INTERFACE});
    if (!profile.setGarbage.contains(EGarbage::NoFunc)) {
        vec.insert(vec.end(), {9, 0x21, profile.bmAttributes});
        Put16(vec, profile.wDetachTimeOut);
        Put16(vec, profile.wTransferSize);
        Put16(vec, profile.bcdDFUVersion);
    }
    // With no faults and ifnum=1 the total is 9 + 9 + 9 + 9 = 36. The Config fault adds 200 here,
    // on top of the DFU interface claiming a length of 0xF0.
    const auto wTotal = static_cast<std::uint16_t>(bLie ? vec.size() + 200 : vec.size());
    vec[2] = static_cast<std::uint8_t>(wTotal & 0xFF);
    vec[3] = static_cast<std::uint8_t>(wTotal >> 8);
    return vec;
}

std::optional<std::vector<std::uint8_t>> BuildStringDescriptor(const PRINTERPROFILE& profile, EPrinterMode eMode,
                                                               std::uint8_t bIndex)
{
    // The String fault gives every string descriptor, the language list included, type 0x07
    // instead of 3.
    const std::uint8_t bType = profile.setGarbage.contains(EGarbage::String) ? 0x07 : 3;
    if (bIndex == STRING_LANGUAGES)
        return std::vector<std::uint8_t>{4, bType, 0x09, 0x04};
    std::string strText;
    switch (bIndex) {
    case STRING_MANUFACTURER: strText = profile.strManufacturer; break;
    case STRING_PRODUCT: strText = profile.strProduct; break;
    case STRING_SERIAL: strText = profile.strSerialNumber; break;
    case STRING_INTERFACE: strText = profile.Identity(eMode).strInterface; break;
    // Answered only for a marked printer; with bUnmarked this index reads as absent, like any
    // unknown one.
    case device::kVirtualMarkStringIndex:
        if (profile.bUnmarked)
            return std::nullopt;
        strText = std::string(device::kVirtualMarkText);
        break;
    default: return std::nullopt;
    }
    // A descriptor holds at most 126 UTF-16 units.
    if (strText.size() > 126)
        strText.resize(126);
    // 2 + 2 × 126 = 254 still fits the length byte. Each byte becomes one UTF-16 unit with a zero
    // high byte, so bytes above 0x7F turn into the Latin-1 code points of the same value rather
    // than decoded UTF-8.
    std::vector<std::uint8_t> vec{static_cast<std::uint8_t>(2 + 2 * strText.size()), bType};
    for (char c : strText)
        Put16(vec, static_cast<std::uint8_t>(c));
    return vec;
}

} // namespace velmora::sim
