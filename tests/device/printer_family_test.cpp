// FamilyOf over the whole family table, the bcdDevice rule and the default.

#include <gtest/gtest.h>

#include "plugin/upgrade/printer_family.h"

namespace velmora::upgrade {
namespace {

// Each listed product id gives its family for bcdDevice 0, 3 and 0xFFFF, so bcdDevice only matters
// for the ids that families share.
TEST(PrinterFamily, EveryListedProductId)
{
    const struct {
        int nFamily;
        std::initializer_list<std::uint16_t> pids;
    } table[] = {
        {FAMILY_TAVIK, {0x0202, 0x0206, 0x0207, 0x0208}},
        {FAMILY_MORREL, {0x0301, 0x0303, 0x0304, 0x0306, 0x0307, 0x0308}},
        {FAMILY_BRISA, {0x0501, 0x0503, 0x0504, 0x0506, 0x0507, 0x0508}},
        {FAMILY_QUENTA, {0x0401, 0x0403, 0x0404, 0x0406, 0x0407, 0x0408}},
        {FAMILY_PELU, {0x0603, 0x0604, 0x0608}},
        {FAMILY_QUENTA_UPPER, {0x0803, 0x0804, 0x0806, 0x0807, 0x0808}},
        {FAMILY_DRAVO, {0x0703, 0x0704, 0x0706, 0x0707, 0x0708}},
    };
    // The product id and bcdDevice are streamed in hex, so a failure names the exact pair.
    for (const auto& row : table)
        for (std::uint16_t wPid : row.pids)
            for (std::uint16_t wBcd : std::initializer_list<std::uint16_t>{0, 3, 0xFFFF})
                EXPECT_EQ(FamilyOf(wPid, wBcd), row.nFamily) << std::hex << wPid << " bcd " << wBcd;
}

TEST(PrinterFamily, SharedProductIdsAreMorrelOnlyWithBcd3)
{
    // 0x0203 and 0x0204 are the shared ids: only bcdDevice 3 makes them Morrel.
    for (std::uint16_t wPid : std::initializer_list<std::uint16_t>{0x0203, 0x0204}) {
        EXPECT_EQ(FamilyOf(wPid, 3), FAMILY_MORREL);
        // 0x0103 has the same low byte as 3 and still gives Tavik, so the rule compares the whole
        // bcdDevice, not part of it.
        for (std::uint16_t wBcd : std::initializer_list<std::uint16_t>{0, 2, 4, 0x0103, 0xFFFF})
            EXPECT_EQ(FamilyOf(wPid, wBcd), FAMILY_TAVIK) << std::hex << wPid << " bcd " << wBcd;
    }
}

TEST(PrinterFamily, UnlistedProductIdsAreMorrel)
{
    // The default takes in both ends of the range and close neighbours of listed ids, such as
    // 0x0205 between 0x0204 and 0x0206.
    for (std::uint16_t wPid :
         std::initializer_list<std::uint16_t>{0x0000, 0x0201, 0x0205, 0x0209, 0x0302, 0x0602, 0x0605, 0x0805, 0x0999, 0xFFFF})
        EXPECT_EQ(FamilyOf(wPid, 0), FAMILY_MORREL) << std::hex << wPid;
}

} // namespace
} // namespace velmora::upgrade
