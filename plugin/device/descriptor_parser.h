#pragma once
// Parsing of the descriptors a device returns. Every length is checked against
// the buffer: a truncated or lying descriptor ends the parse, it is never read
// past. Shared by every transport, so the virtual bus tests it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "dfu_types.h"

namespace velmora::device {

std::optional<USB_DEVICE_DESCRIPTOR> ParseDeviceDescriptor(std::span<const std::uint8_t> data);
std::optional<USB_CONFIGURATION_DESCRIPTOR> ParseConfigurationDescriptor(std::span<const std::uint8_t> data);

// The same layouts read as they stand: only that enough bytes arrived (18
// and 9) is checked, not the length and type they claim. For drivers that
// hand over the descriptor without its header having been judged by us.
std::optional<USB_DEVICE_DESCRIPTOR> ReadDeviceDescriptorLayout(std::span<const std::uint8_t> data);
std::optional<USB_CONFIGURATION_DESCRIPTOR> ReadConfigurationLayout(std::span<const std::uint8_t> data);

// In a whole configuration (as GET_DESCRIPTOR returns wTotalLength bytes of
// it), the interface descriptor of interface bInterfaceNumber (alternate 0)
// and the DFU functional descriptor that follows it before the next interface.
struct DFUCONFIGURATION {
    USB_INTERFACE_DESCRIPTOR interface;
    bool bHasFunctional = false;
    _DFU_DESCRIPTORS descriptors; // interface part filled, functional part when present
};
std::optional<DFUCONFIGURATION> ParseDfuInterface(std::span<const std::uint8_t> configuration,
                                                  std::uint8_t bInterfaceNumber);

// A string descriptor (bLength, type 3, UTF-16LE units) reduced to 8-bit
// text: the low byte of each unit. Empty optional when it is no string
// descriptor.
std::optional<std::string> ParseStringDescriptor(std::span<const std::uint8_t> data);

} // namespace velmora::device
