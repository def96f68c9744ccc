#pragma once
// Printer families, told by the USB device descriptor: idProduct, and for
// two product ids bcdDevice. Every idProduct the table does not list counts
// as Morrel.

#include <cstdint>

namespace velmora::upgrade {

enum EPrinterFamily : int {
    FAMILY_TAVIK = 0,
    FAMILY_MORREL = 1,
    FAMILY_BRISA = 2,
    FAMILY_QUENTA = 3,
    FAMILY_PELU = 4,
    FAMILY_QUENTA_UPPER = 5, // "QUENTA"
    FAMILY_DRAVO = 6,
};

int FamilyOf(std::uint16_t idProduct, std::uint16_t bcdDevice);

} // namespace velmora::upgrade
