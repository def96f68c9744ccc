/*
 * Answers control transfers for the emulated bus's root hub from descriptors built once in the
 * constructor: a device descriptor, one configuration holding a single hub interface with its
 * interrupt endpoint, and the strings HubString makes. ControlTransfer serves standard
 * GET_DESCRIPTOR, GET_STATUS, GET_CONFIGURATION and SET_CONFIGURATION(1) and stalls every other
 * request. Each reply goes through CopyOut, so a short host buffer gets the head of the reply
 * rather than an error.
 */
#include "root_hub.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "plugin/device/usb_descriptors.h"

namespace velmora::usbsim {

namespace {

constexpr std::uint8_t kGetStatus = 0;
constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kGetConfiguration = 8;
constexpr std::uint8_t kSetConfiguration = 9;

// The identity Linux gives its USB 2.0 root hubs.
constexpr std::uint16_t kHubVendor = 0x1D6B;
constexpr std::uint16_t kHubProduct = 0x0002;

// Copies as much of source as data holds and returns that count; an 18-byte device descriptor
// asked for with an 8-byte buffer returns 8.
int CopyOut(std::span<const std::uint8_t> source, std::span<std::uint8_t> data)
{
    const std::size_t n = std::min(source.size(), data.size());
    std::copy_n(source.begin(), n, data.begin());
    return static_cast<int>(n);
}

// Each char becomes a UTF-16LE unit with a zero high byte, so "ab" gives {6, string type, 'a', 0,
// 'b', 0}; only ASCII comes through as written, and the one-byte length limits a string to 126
// characters.
std::vector<std::uint8_t> StringDescriptor(std::string_view str)
{
    std::vector<std::uint8_t> vec{0, device::USB_STRING_DESCRIPTOR_TYPE};
    for (const char c : str) {
        vec.push_back(static_cast<std::uint8_t>(c));
        vec.push_back(0);
    }
    // The length byte is set last, once the size is known, and it counts the two header bytes.
    vec[0] = static_cast<std::uint8_t>(vec.size());
    return vec;
}

// Index 0 is the language table and 1 to 3 are the strings the device descriptor names; any other
// index gives nullopt, which the caller turns into a stall.
std::optional<std::vector<std::uint8_t>> HubString(std::uint8_t bIndex)
{
    switch (bIndex) {
    case 0: return std::vector<std::uint8_t>{4, device::USB_STRING_DESCRIPTOR_TYPE, 0x09, 0x04};
    case 1: return StringDescriptor("velmora-usbsim");
    case 2: return StringDescriptor("Emulated USB bus");
    case 3: return StringDescriptor("velmora_usbsim.0");
    default: return std::nullopt;
    }
}

} // namespace

CRootHub::CRootHub(std::uint8_t bPorts)
{
    // The last four bytes name strings 1, 2 and 3 for manufacturer, product and serial number, and
    // one configuration.
    m_vecDevice = {18,   device::USB_DEVICE_DESCRIPTOR_TYPE,
                   0x00, 0x02, // USB 2.0
                   0x09, 0x00, 0x01, // hub class, high speed with one transaction translator
                   64,
                   static_cast<std::uint8_t>(kHubVendor & 0xFF), static_cast<std::uint8_t>(kHubVendor >> 8),
                   static_cast<std::uint8_t>(kHubProduct & 0xFF), static_cast<std::uint8_t>(kHubProduct >> 8),
                   0x00, 0x01, // bcdDevice
                   1, 2, 3, 1};
    // Total length 25 is 9 + 9 + 7; the endpoint's wMaxPacketSize holds one status bit per port
    // plus bit 0, rounded up to bytes, so 7 ports give 15 / 8 = 1 byte and 8 ports give 2.
    m_vecConfiguration = {9, device::USB_CONFIGURATION_DESCRIPTOR_TYPE, 25, 0, 1, 1, 0, 0xE0, 0,
                          // the hub interface with its status-change endpoint
                          9, device::USB_INTERFACE_DESCRIPTOR_TYPE, 0, 0, 1, 0x09, 0, 0, 0,
                          7, device::USB_ENDPOINT_DESCRIPTOR_TYPE, 0x81, 0x03,
                          static_cast<std::uint8_t>((bPorts + 8) / 8), 0, 12};
}

int CRootHub::ControlTransfer(const device::USBSETUP& setup, std::span<std::uint8_t> data)
{
    // Bit 7 is the direction and bits 5-6 the request type; every class request, hub port requests
    // included, stalls here.
    const bool bIn = (setup.bmRequestType & 0x80) != 0;
    const bool bStandard = (setup.bmRequestType & 0x60) == 0;
    if (!bStandard)
        return device::USB_ERROR_STALL;
    if (bIn && setup.bRequest == kGetDescriptor) {
        const auto bType = static_cast<std::uint8_t>(setup.wValue >> 8);
        const auto bIndex = static_cast<std::uint8_t>(setup.wValue & 0xFF);
        if (bType == device::USB_DEVICE_DESCRIPTOR_TYPE)
            return CopyOut(m_vecDevice, data);
        if (bType == device::USB_CONFIGURATION_DESCRIPTOR_TYPE && bIndex == 0)
            return CopyOut(m_vecConfiguration, data);
        if (bType == device::USB_STRING_DESCRIPTOR_TYPE) {
            const auto vec = HubString(bIndex);
            return vec ? CopyOut(*vec, data) : device::USB_ERROR_STALL;
        }
        return device::USB_ERROR_STALL;
    }
    // The same self-powered status answers any recipient, whatever wIndex says.
    if (bIn && setup.bRequest == kGetStatus)
        return CopyOut(std::array<std::uint8_t, 2>{1, 0}, data); // self-powered
    if (bIn && setup.bRequest == kGetConfiguration)
        return CopyOut(std::array<std::uint8_t, 1>{1}, data);
    // Only configuration value 1 is accepted; 0, which would unconfigure the hub, stalls.
    if (!bIn && setup.bRequest == kSetConfiguration && setup.wValue == 1)
        return 0;
    return device::USB_ERROR_STALL;
}

} // namespace velmora::usbsim
