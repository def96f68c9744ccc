#pragma once
// The descriptors a virtual printer sends, built from its identity in the
// current mode - including the lying ones its faults ask for.

#include <cstdint>
#include <optional>
#include <vector>

#include "printer_profile.h"

namespace velmora::sim {

// String descriptor indices of every virtual printer.
inline constexpr std::uint8_t STRING_LANGUAGES = 0;
inline constexpr std::uint8_t STRING_MANUFACTURER = 1;
inline constexpr std::uint8_t STRING_PRODUCT = 2;
inline constexpr std::uint8_t STRING_SERIAL = 3;
inline constexpr std::uint8_t STRING_INTERFACE = 4;

std::vector<std::uint8_t> BuildDeviceDescriptor(const PRINTERPROFILE& profile, EPrinterMode eMode);
// The whole configuration: header, the printer-class interfaces below the
// DFU interface, the DFU interface and its functional descriptor.
std::vector<std::uint8_t> BuildConfiguration(const PRINTERPROFILE& profile, EPrinterMode eMode);
// Index 0 is the language list; an index the printer has none for is empty.
std::optional<std::vector<std::uint8_t>> BuildStringDescriptor(const PRINTERPROFILE& profile, EPrinterMode eMode,
                                                               std::uint8_t bIndex);

} // namespace velmora::sim
