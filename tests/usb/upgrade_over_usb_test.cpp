// The program's main job over libusb: velmora-cli without --simulate upgrades
// printers on the emulated bus with the synthetic support files the build
// writes beside it, and the printer's own list entry afterwards says what it
// runs.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_window.h"
#include "support/wait_until.h"
#include "usb_harness.h"

namespace velmora::test {
namespace {

class UpgradeOverUsb : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CUsbBus::Available());
        ::setenv("NORVANE_COMMON_APPDATA", m_appData.Str().c_str(), 1);
        std::filesystem::create_directories(m_appData.Path() / "Norvane");
    }

    static std::string ProgramFile(const std::string& strRelative)
    {
        return (std::filesystem::path(CliPath()).parent_path() / strRelative).string();
    }

    RUNRESULT Cli(std::vector<std::string> vecArgs)
    {
        vecArgs.insert(vecArgs.begin(), {CliPath(), "--yes"});
        return RunProgram(vecArgs, std::chrono::seconds(50));
    }

    // The list line of the one printer, once it is back on the bus.
    std::string ListedPrinter()
    {
        const RUNRESULT list = Cli({"list"});
        const auto vecLines = list.OutLines();
        for (const std::string& strLine : vecLines)
            if (strLine.find('\t') != std::string::npos)
                return strLine;
        return {};
    }

    CTempFolder m_appData;
    CUsbBus m_bus;
};

TEST_F(UpgradeOverUsb, MorrelFromItsDfuApplication)
{
    ASSERT_EQ(m_bus.Plug("pid=0x0303,bcd=3"), 1);
    const RUNRESULT run = Cli({"upgrade", ProgramFile("Samples/MorrelSampleApp.dfu")});
    ASSERT_FALSE(run.bTimedOut);
    EXPECT_EQ(run.nExit, 0) << run.strOut << run.strErr;
    EXPECT_TRUE(run.HasOutLine("Morrel printer detected...")) << run.strOut;
    EXPECT_TRUE(run.HasOutLine("***Printer Successfully Updated.***")) << run.strOut;
    ASSERT_TRUE(m_bus.WaitProduct(1, 0x0303));
    EXPECT_EQ(ListedPrinter().rfind("Morrel Sample App 2.10", 0), 0u) << ListedPrinter();
}

TEST_F(UpgradeOverUsb, TavikFromItsDfuLoaderWithASha)
{
    ASSERT_EQ(m_bus.Plug("pid=0x0204"), 1);
    const RUNRESULT run = Cli({"upgrade", ProgramFile("Samples/TavikSampleApp.sha")});
    ASSERT_FALSE(run.bTimedOut);
    EXPECT_EQ(run.nExit, 0) << run.strOut << run.strErr;
    EXPECT_TRUE(run.HasOutLine("printer already in DFU BSP mode...")) << run.strOut;
    EXPECT_TRUE(run.HasOutLine("***Printer Successfully Updated.***")) << run.strOut;
    ASSERT_TRUE(m_bus.WaitProduct(1, 0x0203));
    EXPECT_EQ(ListedPrinter().rfind("Tavik Sample App 3.02 SHA", 0), 0u) << ListedPrinter();
}

TEST_F(UpgradeOverUsb, DownloadBspIntoTheDfuBootLoader)
{
    ASSERT_EQ(m_bus.Plug("pid=0x0204,mode=boot"), 1);
    const RUNRESULT run = Cli({"download-bsp", ProgramFile("Support Files/R4Bsp_20170224.dfu"), "--advanced"});
    ASSERT_FALSE(run.bTimedOut);
    EXPECT_EQ(run.nExit, 0) << run.strOut << run.strErr;
    EXPECT_TRUE(run.HasOutLine("BSP update is complete")) << run.strOut;
    // Judged by what the printer lists once back in its new loader: the
    // version box the step fills after its pause may be read before the
    // emulated bus has announced the printer's return (seen under load,
    // where the scaled pause is a fifth of a second).
    std::string strListed;
    EXPECT_TRUE(WaitUntil([&] { return (strListed = ListedPrinter()).rfind("NORVANE DFU v11", 0) == 0; }))
        << strListed;
}

} // namespace
} // namespace velmora::test
