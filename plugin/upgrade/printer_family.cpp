/*
 * Tells a printer's family from its USB descriptor values: FamilyOf first checks the two product
 * ids that two families share, where bcdDevice decides, then looks idProduct up in a fixed table,
 * and falls back to Morrel for any id that neither lists.
 */
#include "printer_family.h"

#include <array>

namespace velmora::upgrade {

namespace {

// One table row: a product id and its family; no id appears twice, so the first match is the only
// one.
struct FAMILYROW {
    std::uint16_t idProduct;
    int nFamily;
};

constexpr std::array kFamilies = {
    FAMILYROW{0x0202, FAMILY_TAVIK},  FAMILYROW{0x0206, FAMILY_TAVIK},  FAMILYROW{0x0207, FAMILY_TAVIK},
    FAMILYROW{0x0208, FAMILY_TAVIK},  FAMILYROW{0x0301, FAMILY_MORREL}, FAMILYROW{0x0303, FAMILY_MORREL},
    FAMILYROW{0x0304, FAMILY_MORREL}, FAMILYROW{0x0306, FAMILY_MORREL}, FAMILYROW{0x0307, FAMILY_MORREL},
    FAMILYROW{0x0308, FAMILY_MORREL}, FAMILYROW{0x0501, FAMILY_BRISA},  FAMILYROW{0x0503, FAMILY_BRISA},
    FAMILYROW{0x0504, FAMILY_BRISA},  FAMILYROW{0x0506, FAMILY_BRISA},  FAMILYROW{0x0507, FAMILY_BRISA},
    FAMILYROW{0x0508, FAMILY_BRISA},  FAMILYROW{0x0401, FAMILY_QUENTA}, FAMILYROW{0x0403, FAMILY_QUENTA},
    FAMILYROW{0x0404, FAMILY_QUENTA}, FAMILYROW{0x0406, FAMILY_QUENTA}, FAMILYROW{0x0407, FAMILY_QUENTA},
    FAMILYROW{0x0408, FAMILY_QUENTA}, FAMILYROW{0x0603, FAMILY_PELU},   FAMILYROW{0x0604, FAMILY_PELU},
    FAMILYROW{0x0608, FAMILY_PELU},   FAMILYROW{0x0803, FAMILY_QUENTA_UPPER}, FAMILYROW{0x0804, FAMILY_QUENTA_UPPER},
    FAMILYROW{0x0806, FAMILY_QUENTA_UPPER}, FAMILYROW{0x0807, FAMILY_QUENTA_UPPER},
    FAMILYROW{0x0808, FAMILY_QUENTA_UPPER}, FAMILYROW{0x0703, FAMILY_DRAVO}, FAMILYROW{0x0704, FAMILY_DRAVO},
    FAMILYROW{0x0706, FAMILY_DRAVO},  FAMILYROW{0x0707, FAMILY_DRAVO},  FAMILYROW{0x0708, FAMILY_DRAVO},
};

// The two product ids shared by Tavik and Morrel printers: bcdDevice 3 marks
// the Morrel ones.
constexpr std::uint16_t kSharedPids[] = {0x0203, 0x0204};
constexpr std::uint16_t kMorrelBcd = 3;

} // namespace

int FamilyOf(std::uint16_t idProduct, std::uint16_t bcdDevice)
{
    // The shared ids are checked first, and the table holds neither of them: 0x0204 with bcdDevice
    // 3 gives Morrel, with bcdDevice 2 Tavik.
    for (std::uint16_t wShared : kSharedPids)
        if (idProduct == wShared)
            return bcdDevice == kMorrelBcd ? FAMILY_MORREL : FAMILY_TAVIK;
    for (const FAMILYROW& row : kFamilies)
        if (row.idProduct == idProduct)
            return row.nFamily;
    // An id in neither list, such as 0x0999, counts as Morrel.
    return FAMILY_MORREL;
}

} // namespace velmora::upgrade
