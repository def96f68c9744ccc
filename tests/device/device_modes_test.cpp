// The mode predicates and GetDeviceMode's rules, table-driven.

#include "device_bench.h"

namespace velmora::test {
namespace {

using namespace device;

// The record fields used to build the device come first, then the family passed in, then the
// expected run and DFU predicates and the expected mode.
struct MODECASE {
    std::uint16_t idProduct;
    std::uint8_t bProtocol;
    const char* pszInterface;
    int nFamily;
    bool bRun, bDfu;
    EDeviceMode eMode;
};

// Only the pid, the protocol and the interface string are set, so the predicates and the mode can
// depend on nothing else.
PDEVICEINFO Record(const MODECASE& c)
{
    auto p = std::make_shared<DEVICEINFO>();
    p->DeviceDescriptor.idProduct = c.idProduct;
    p->DfuDescriptors.bInterfaceProtocol = c.bProtocol;
    p->strInterface = c.pszInterface;
    return p;
}

class ModeTable : public ::testing::TestWithParam<MODECASE> {};

// DfuDeviceMode is given the family directly, so the table can vary it per case without a window.
TEST_P(ModeTable, PredicatesAndMode)
{
    const MODECASE& c = GetParam();
    const PDEVICEINFO p = Record(c);
    const DEVICEINFO& d = *p;
    EXPECT_EQ(IsRunMode(d), c.bRun);
    EXPECT_EQ(IsDfuMode(d), c.bDfu);
    EXPECT_EQ(DfuDeviceMode(d, c.nFamily), c.eMode);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ModeTable,
    ::testing::Values(
        // Listed run-time PIDs count as RUN whatever the protocol says.
        MODECASE{0x203, 2, "x", 0, true, false, DEVICE_MODE_RUN}, MODECASE{0x208, 2, "x", 1, true, false, DEVICE_MODE_RUN},
        MODECASE{0x308, 0, "x", 1, true, false, DEVICE_MODE_RUN}, MODECASE{0x408, 2, "x", 1, true, false, DEVICE_MODE_RUN},
        MODECASE{0x508, 2, "x", 1, true, false, DEVICE_MODE_RUN},
        // Listed DFU PIDs count as DFU whatever the protocol says.
        MODECASE{0x204, 1, "NORVANE DFU v10", 0, false, true, DEVICE_MODE_DFU},
        MODECASE{0x304, 1, "x", 1, false, true, DEVICE_MODE_DFU}, MODECASE{0x404, 0, "x", 1, false, true, DEVICE_MODE_DFU},
        MODECASE{0x504, 1, "x", 1, false, true, DEVICE_MODE_DFU},
        // Other PIDs: the protocol decides.
        MODECASE{0x303, 1, "x", 1, true, false, DEVICE_MODE_RUN}, MODECASE{0x303, 2, "x", 1, false, true, DEVICE_MODE_DFU},
        MODECASE{0x999, 0, "x", 1, false, false, DEVICE_MODE_NONE},
        MODECASE{0x999, 3, "x", 1, false, false, DEVICE_MODE_NONE},
        // A capital B in the interface string means boot only while the family is Tavik.
        MODECASE{0x204, 2, "Norvane DFU BOOT", 0, false, true, DEVICE_MODE_DFU_BOOT},
        MODECASE{0x204, 2, "Norvane DFU BOOT", 1, false, true, DEVICE_MODE_DFU},
        MODECASE{0x704, 2, "xBx", 6, false, true, DEVICE_MODE_DFU},
        MODECASE{0x204, 2, "Norvane DFU boot", 0, false, true, DEVICE_MODE_DFU},
        MODECASE{0x203, 1, "BOOT", 0, true, false, DEVICE_MODE_RUN}),
                         [](const auto& param) { return "Case" + std::to_string(param.index); });

struct SPCCASE {
    std::int16_t nState;
    bool bBootLoader;
    EDeviceMode eMode;
};

// GetDeviceMode reads the family from the window. With the family still at 0, the capital-B
// interface gives boot mode; with family 1 it gives plain DFU, as in the table.
TEST(DeviceMode, SpcDeviceRulesComeFirstAndNoDeviceIsNone)
{
    CDeviceBench b({"pid=0x0204,iface=Norvane DFU BOOT"});
    const PDEVICEINFO p = b.Record(0);
    EXPECT_EQ(b.List().GetDeviceMode(nullptr), DEVICE_MODE_NONE);
    EXPECT_EQ(b.List().GetDeviceMode(p.get()), DEVICE_MODE_DFU_BOOT);
    b.Wnd().nFamily.store(1);
    EXPECT_EQ(b.List().GetDeviceMode(p.get()), DEVICE_MODE_DFU);

    spc::CSpcDevice& spc = b.Wnd().Spc();
    // A present SPC device decides the mode before any record and even with a null one. In these
    // checks state 0 gives run, 2 gives loader and 1 gives none.
    spc.bSpcPresent.store(true);
    spc.SpcState.store(0);
    EXPECT_EQ(b.List().GetDeviceMode(p.get()), DEVICE_MODE_SPC_RUN) << "the SPC device wins over the record";
    EXPECT_EQ(b.List().GetDeviceMode(nullptr), DEVICE_MODE_SPC_RUN);
    spc.SpcState.store(2);
    EXPECT_EQ(b.List().GetDeviceMode(nullptr), DEVICE_MODE_SPC_LOADER) << "no boot-loader date in its strings";
    spc.SpcState.store(1);
    EXPECT_EQ(b.List().GetDeviceMode(nullptr), DEVICE_MODE_NONE);
    spc.SpcState.store(0);
    // The SPC flag is cleared again so that the window's state matches a bus without an SPC device
    // when the bench goes away.
    spc.bSpcPresent.store(false);
}

} // namespace
} // namespace velmora::test
