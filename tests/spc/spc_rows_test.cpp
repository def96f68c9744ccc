// The SPC printer in the device list: its row, the face for its family, the
// selection and the device modes.

#include <gtest/gtest.h>

#include "plugin/core/form_ids.h"
#include "plugin/device/device_list.h"
#include "spc_test_support.h"

namespace velmora::test {
namespace {

using namespace spc;

// The SPC printer's row is the one without a record, so this picks it out from any other rows in
// the snapshot.
std::vector<device::DEVICEROW> SpcRows(CSpcBench& bench)
{
    std::vector<device::DEVICEROW> vec;
    for (auto& row : bench.Wnd().DeviceListModel().Snapshot())
        if (!row.pRecord)
            vec.push_back(row);
    return vec;
}

TEST(SpcRows, DetectionAddsOneRowWithoutRecord)
{
    CSpcBench bench;
    // The logged line lists the five texts the row will show, in column order.
    ASSERT_TRUE(bench.WaitForLine("Adding SPC device: SPC BSP 2010-06-01, RUN, 0x2f1d, 0x203, 2"));
    ASSERT_TRUE(WaitUntil([&] { return !SpcRows(bench).empty(); }));
    const auto vecRows = SpcRows(bench);
    ASSERT_EQ(vecRows.size(), 1u);
    EXPECT_EQ(vecRows[0].arrTexts,
              (std::array<std::string, 5>{"SPC BSP 2010-06-01", "RUN", "0x2f1d", "0x203", "2"}));
    // 0 is the row's index; -1 means there is no SPC row.
    EXPECT_EQ(bench.Wnd().Devices().nSpcRow.load(), 0);
    // A second state report replaces the row rather than adding one.
    const std::uint8_t arrDetach[] = {0x00, 0x00};
    // Detach and reset bring the printer back in its loader. That second state report must log one
    // "DFU" line and replace the row, leaving a single row whose second text is "DFU".
    ASSERT_TRUE(bench.Spc().SpcSendCommand(arrDetach));
    bench.Spc().SpcResetDevice();
    ASSERT_TRUE(bench.Spc().SpcWaitForState(SPC_STATE_UPGRADE_IDLE));
    ASSERT_TRUE(WaitUntil([&] { return bench.CountLines("Adding SPC device: SPC BSP 2010-06-01, DFU, 0x2f1d, 0x203, 2") == 1; }));
    EXPECT_TRUE(WaitUntil([&] {
        const auto vec = SpcRows(bench);
        return vec.size() == 1 && vec[0].arrTexts[1] == "DFU";
    }));
}

TEST(SpcRows, RemovalTakesTheRowOutAndRedetectionBringsItBack)
{
    CSpcBench bench;
    ASSERT_TRUE(WaitUntil([&] { return SpcRows(bench).size() == 1; }));
    bench.Port().Unplug();
    ASSERT_TRUE(bench.WaitForLine("Device Removed"));
    // The line comes just before the row goes.
    EXPECT_TRUE(WaitUntil([&] { return bench.Wnd().Devices().nSpcRow.load() == -1; }));
    EXPECT_TRUE(SpcRows(bench).empty());
    bench.Port().Replug();
    ASSERT_TRUE(WaitUntil([&] { return SpcRows(bench).size() == 1; }));
}

TEST(SpcRows, SelectionSucceedsWithoutRecordWhileTheSpcPrinterIsThere)
{
    CSpcBench bench;
    device::PDEVICEINFO pDevice;
    ASSERT_TRUE(bench.WaitReady());
    // Selection succeeds with a null device because the SPC row has no record, and no message box
    // is raised.
    EXPECT_TRUE(bench.Wnd().Devices().GetSingleSelectedDevice(pDevice));
    EXPECT_EQ(pDevice, nullptr);
    EXPECT_TRUE(bench.Services().Boxes().empty());
}

TEST(SpcRows, ModesFollowTheStateAndTheLoaderDate)
{
    struct MODECASE {
        bool bRuntime;
        const char* pszConfiguration;
        device::EDeviceMode eMode;
    } arrCases[] = {
        {true, "SPC BSP 2010-06-01", device::DEVICE_MODE_SPC_RUN},
        {false, "SPC BSP 2010-06-01", device::DEVICE_MODE_SPC_LOADER},
        {false, "Norvane SPC BOOT 2009-12-18", device::DEVICE_MODE_SPC_BOOT},
    };
    for (const auto& mode : arrCases) {
        CSpcBench bench(SpcProfile([&](sim::SPCPROFILE& profile) { profile.strConfiguration = mode.pszConfiguration; }),
                        mode.bRuntime);
        ASSERT_TRUE(bench.WaitReady(mode.bRuntime ? SPC_STATE_RUNTIME : SPC_STATE_UPGRADE_IDLE));
        EXPECT_EQ(bench.Wnd().Devices().GetDeviceMode(nullptr), mode.eMode) << mode.pszConfiguration;
    }
}

TEST(SpcRows, FaceFollowsTheFamily)
{
    // bcd 3 makes product 0x0203 a Morrel printer; bcd 2 a Tavik one.
    for (const std::uint16_t bcd : {std::uint16_t{2}, std::uint16_t{3}}) {
        // Builds a port and window without CSpcBench so that the identity's bcdDevice can be set
        // before arrival.
        sim::CSpcPort port(sim::SPCPORTOPTIONS{kSpcTestScale, 3000, 60000});
        sim::SPCIDENTITY identity;
        identity.bcdDevice = bcd;
        port.Arrive(identity, SpcProfile(), true);
        TESTWINDOWOPTIONS options;
        options.pSpcDriver = &port;
        CTestWindow window(options);
        ASSERT_TRUE(WaitUntil([&] { return window.Wnd().Devices().nSpcRow.load() >= 0; }));
        // A Tavik printer shows the application-only control and hides the erase check. Any other
        // printer does the reverse and sets bNonTavikListed.
        const bool bTavik = bcd == 2;
        EXPECT_EQ(window.Wnd().bNonTavikListed.load(), !bTavik) << bcd;
        EXPECT_EQ(window.Wnd().Form().IsVisible(core::IDC_APPLICATION_ONLY), bTavik) << bcd;
        EXPECT_EQ(window.Wnd().Form().IsVisible(core::IDC_ERASE_USER_SETTINGS_CHECK), !bTavik) << bcd;
        // Shuts the window down at the end of each pass, before the next pass builds a new port
        // and window.
        window.Wnd().Shutdown();
    }
}

} // namespace
} // namespace velmora::test
