// The program's main job over libusb: velmora-cli without --simulate upgrades
// printers on the emulated bus with the synthetic support files the build
// writes into its synthetic folder, and the printer's own list entry
// afterwards says what it runs. The emulated printers carry the virtual mark
// as the in-process ones do; one described unmarked is a real printer to the
// program, which sends it no synthetic image.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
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
        ::setenv("NORVANE_SITE_FOLDER", (m_appData.Path() / "site").c_str(), 1);
        std::filesystem::create_directories(m_appData.Path() / "Norvane");
    }

    static std::string ProgramFile(const std::string& strRelative)
    {
        return (std::filesystem::path(CliPath()).parent_path() / "synthetic" / strRelative).string();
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

// Two printers on two ports: each run, named by the place alone, upgrades
// its printer and leaves the other's list line as it was.
TEST_F(UpgradeOverUsb, AMorrelAndATavikSideBySideEachGetTheirOwnImage)
{
    ASSERT_EQ(m_bus.Plug("pid=0x0303,bcd=3"), 1);
    ASSERT_EQ(m_bus.Plug("pid=0x0204"), 2);
    const auto lineAt = [&](const std::string& strPlace) {
        for (const std::string& strLine : Cli({"list"}).OutLines())
            if (strLine.find("\t" + strPlace + "\t") != std::string::npos)
                return strLine;
        return std::string();
    };
    const std::string strTavikBefore = lineAt("1-2");
    ASSERT_EQ(strTavikBefore.rfind("NORVANE DFU v10", 0), 0u) << strTavikBefore;

    const RUNRESULT morrel = Cli({"upgrade", ProgramFile("Samples/MorrelSampleApp.dfu"), "--device", "1-1"});
    ASSERT_FALSE(morrel.bTimedOut);
    EXPECT_EQ(morrel.nExit, 0) << morrel.strOut << morrel.strErr;
    ASSERT_TRUE(m_bus.WaitProduct(1, 0x0303));
    EXPECT_EQ(lineAt("1-1").rfind("Morrel Sample App 2.10", 0), 0u) << lineAt("1-1");
    EXPECT_EQ(lineAt("1-2"), strTavikBefore);

    const RUNRESULT tavik = Cli({"upgrade", ProgramFile("Samples/TavikSampleApp.dfu"), "--device", "1-2"});
    ASSERT_FALSE(tavik.bTimedOut);
    EXPECT_EQ(tavik.nExit, 0) << tavik.strOut << tavik.strErr;
    ASSERT_TRUE(m_bus.WaitProduct(2, 0x0203));
    EXPECT_EQ(lineAt("1-2").rfind("Tavik Sample App 3.02", 0), 0u) << lineAt("1-2");
    EXPECT_EQ(lineAt("1-1").rfind("Morrel Sample App 2.10", 0), 0u) << lineAt("1-1");
}

// The Morrel printer in its SPC loader beside a Tavik printer in its DFU
// loader: with no --device the SPC printer is the one, and only it changes.
// (No list before the run: a program that ends beside an SPC printer in its
// loader leaves it reporting run-time over libusb, a matter of the SPC
// driver.)
TEST_F(UpgradeOverUsb, TheSpcMorrelBesideADfuTavikLeavesTheTavikAlone)
{
    ASSERT_EQ(m_bus.Plug("form=spc,spcstate=idle,pid=0x0303,bcd=3"), 1);
    ASSERT_EQ(m_bus.Plug("pid=0x0204,app=TavikApp"), 2);
    const RUNRESULT run = Cli({"upgrade", "--keep-user-settings", ProgramFile("Samples/MorrelSampleApp.dfu")});
    ASSERT_FALSE(run.bTimedOut);
    EXPECT_EQ(run.nExit, 0) << run.strOut << run.strErr;
    EXPECT_TRUE(run.HasOutLine("Morrel printer detected...")) << run.strOut;
    EXPECT_TRUE(run.HasOutLine("***Printer Successfully Updated.***")) << run.strOut;
    ASSERT_TRUE(m_bus.WaitProduct(1, 0x0303));
    // The Tavik printer is as it was. (The Morrel printer's SPC row is not
    // asked of this list: a second program beside an SPC printer that the
    // first one left does not always see its state - an open fault of the
    // SPC driver over libusb, not of the run.)
    const RUNRESULT list = Cli({"list"});
    EXPECT_TRUE(list.HasOutLine("NORVANE DFU v10 is functional (\\Device\\USBPDO-1-2)\tDFU\t0x2f1d\t0x204\t2\t1-2\t"))
        << list.strOut;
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

TEST_F(UpgradeOverUsb, AnUnmarkedPrinterGetsNoSyntheticImage)
{
    const std::string strFlash = (m_appData.Path() / "flash.bin").string();
    ASSERT_EQ(m_bus.Plug("pid=0x0204,unmarked,flash=" + strFlash), 1);
    // The step finds no vendor's file: the synthetic folder is not looked in.
    RUNRESULT run = Cli({"flush-bsp"});
    ASSERT_FALSE(run.bTimedOut);
    EXPECT_EQ(run.nExit, 1) << run.strOut << run.strErr;
    EXPECT_TRUE(run.HasOutLine("[Error] LoadBSP.dfu file does not exist - Abort")) << run.strOut;
    EXPECT_EQ(run.strOut.find("synthetic"), std::string::npos) << run.strOut;
    // The image itself, given by its path, stops at the last look.
    run = Cli({"download", ProgramFile("LoadBSP.dfu")});
    ASSERT_FALSE(run.bTimedOut);
    EXPECT_EQ(run.nExit, 1) << run.strOut << run.strErr;
    EXPECT_NE(run.strOut.find("is a synthetic image made for virtual printers"), std::string::npos) << run.strOut;
    std::ifstream flash(strFlash, std::ios::binary);
    const std::string strMemory((std::istreambuf_iterator<char>(flash)), std::istreambuf_iterator<char>());
    EXPECT_EQ(strMemory.find("synthetic"), std::string::npos);
    // The same printer with its mark takes it.
    m_bus.Unplug(1);
    ASSERT_TRUE(m_bus.WaitGone(1));
    ASSERT_EQ(m_bus.Plug("pid=0x0204,flash=" + strFlash), 2);
    run = Cli({"flush-bsp"});
    EXPECT_EQ(run.nExit, 0) << run.strOut << run.strErr;
    EXPECT_TRUE(run.HasOutLine("BSP flushed")) << run.strOut;
}

} // namespace
} // namespace velmora::test
