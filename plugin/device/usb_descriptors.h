/*
 * Standard device, configuration and interface descriptors as plain structs with every field
 * zeroed by default, plus the descriptor type codes and the DFU interface class pair. Field order
 * follows the wire order.
 */
#pragma once
// Standard USB descriptors as the printers send them (USB 2.0 chapter 9),
// little-endian on the wire, kept here as plain fields.

#include <cstdint>

namespace velmora::device {

// 18 bytes on the wire.
struct USB_DEVICE_DESCRIPTOR {
    std::uint8_t bLength = 0;
    std::uint8_t bDescriptorType = 0;
    // Binary-coded decimal: 0x0200 is USB 2.0.
    std::uint16_t bcdUSB = 0;
    std::uint8_t bDeviceClass = 0;
    std::uint8_t bDeviceSubClass = 0;
    std::uint8_t bDeviceProtocol = 0;
    // Largest packet on endpoint 0: 8, 16, 32 or 64.
    std::uint8_t bMaxPacketSize0 = 0;
    std::uint16_t idVendor = 0;
    std::uint16_t idProduct = 0;
    std::uint16_t bcdDevice = 0;
    // String descriptor indexes; 0 means the device has no such string.
    std::uint8_t iManufacturer = 0;
    std::uint8_t iProduct = 0;
    std::uint8_t iSerialNumber = 0;
    std::uint8_t bNumConfigurations = 0;
};

// 9 bytes; wTotalLength also counts every interface, endpoint and functional descriptor that
// follows it.
struct USB_CONFIGURATION_DESCRIPTOR {
    std::uint8_t bLength = 0;
    std::uint8_t bDescriptorType = 0;
    std::uint16_t wTotalLength = 0;
    std::uint8_t bNumInterfaces = 0;
    std::uint8_t bConfigurationValue = 0;
    std::uint8_t iConfiguration = 0;
    // Bit 6 self-powered, bit 5 remote wakeup.
    std::uint8_t bmAttributes = 0;
    // In 2 mA units: 50 means 100 mA.
    std::uint8_t MaxPower = 0;
};

struct USB_INTERFACE_DESCRIPTOR {
    std::uint8_t bLength = 0;
    std::uint8_t bDescriptorType = 0;
    std::uint8_t bInterfaceNumber = 0;
    std::uint8_t bAlternateSetting = 0;
    std::uint8_t bNumEndpoints = 0;
    std::uint8_t bInterfaceClass = 0;
    std::uint8_t bInterfaceSubClass = 0;
    std::uint8_t bInterfaceProtocol = 0;
    std::uint8_t iInterface = 0;
};

inline constexpr std::uint8_t USB_DEVICE_DESCRIPTOR_TYPE = 1;
inline constexpr std::uint8_t USB_CONFIGURATION_DESCRIPTOR_TYPE = 2;
inline constexpr std::uint8_t USB_STRING_DESCRIPTOR_TYPE = 3;
inline constexpr std::uint8_t USB_INTERFACE_DESCRIPTOR_TYPE = 4;
inline constexpr std::uint8_t USB_ENDPOINT_DESCRIPTOR_TYPE = 5;
// Follows the DFU interface descriptor within the configuration.
inline constexpr std::uint8_t DFU_FUNCTIONAL_DESCRIPTOR_TYPE = 0x21;

// Class 0xFE with subclass 1 marks a DFU interface.
inline constexpr std::uint8_t DFU_INTERFACE_CLASS = 0xFE;
inline constexpr std::uint8_t DFU_INTERFACE_SUBCLASS = 0x01;

} // namespace velmora::device
