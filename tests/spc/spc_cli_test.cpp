// The SPC verbs of velmora-cli against a virtual printer in its SPC form:
// what they print and their exit status.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "cli/cli_test_util.h"

namespace velmora::test {
namespace {

using LINES = std::vector<std::string>;

const std::map<std::string, std::string> kFast{{"NORVANE_TIME_SCALE", "1000"}};

bool Has(const LINES& lines, std::string_view strLine)
{
    return std::find(lines.begin(), lines.end(), strLine) != lines.end();
}

TEST(SpcCli, DescriptorsOfADetectedPrinter)
{
    CCliRunner cli;
    const auto r = cli.Run({"--simulate", "form=spc", "spc", "descriptors"}, kFast);
    EXPECT_EQ(r.nExit, 0) << r.strErr;
    const auto lines = r.Lines();
    EXPECT_TRUE(Has(lines, "SPC Class USB Device Detected ..."));
    EXPECT_TRUE(Has(lines, "SPC Class USB Device Functional # of Features: 5"));
    EXPECT_TRUE(Has(lines, "Adding SPC device: SPC BSP 2010-06-01, RUN, 0x2f1d, 0x203, 2"));
    EXPECT_TRUE(Has(lines, "Feature Num = 108"));
    EXPECT_TRUE(Has(lines, "Total Length      = 144"));
    // The event mark's byte 0xA9 reads as the character it is, in UTF-8.
    EXPECT_TRUE(Has(lines, "\xC2\xA9VAZ2003 Event Interface")) << r.strOut;
}

TEST(SpcCli, DetachDownloadAndTrigger)
{
    CCliRunner cli;
    auto r = cli.Run({"--simulate", "form=spc", "spc", "detach"}, kFast);
    EXPECT_EQ(r.nExit, 0) << r.strErr;
    EXPECT_TRUE(Has(r.Lines(), "Please wait for upgrade idle status from device"));

    const std::string strFile = cli.AppData().Str() + "bsp.sha";
    std::ofstream(strFile, std::ios::binary) << std::string(300, 'b');
    r = cli.Run({"--simulate", "form=spc,spcstate=idle", "spc", "download", strFile}, kFast);
    EXPECT_EQ(r.nExit, 0) << r.strErr;
    EXPECT_TRUE(Has(r.Lines(), "Switch complete"));
    EXPECT_TRUE(Has(r.Lines(), "File downloaded"));

    r = cli.Run({"--simulate", "form=spc", "spc", "trigger-boot"}, kFast);
    EXPECT_EQ(r.nExit, 0) << r.strErr;
}

TEST(SpcCli, FailuresPrintTheirBoxesAndExitOne)
{
    CCliRunner cli;
    auto r = cli.Run({"--simulate", "form=spc,spcfault=no108", "spc", "detach"}, kFast);
    EXPECT_EQ(r.nExit, 1);
    EXPECT_TRUE(Has(r.Lines(), "[Error] Download not found")) << r.strOut;
    r = cli.Run({"spc", "download", "/nonexistent"}, kFast);
    EXPECT_EQ(r.nExit, 1);
    EXPECT_TRUE(Has(r.Lines(), "[Error] Device not found")) << r.strOut;
    r = cli.Run({"--simulate", "form=spc", "spc", "download"}, kFast);
    EXPECT_EQ(r.nExit, 2);
    r = cli.Run({"--simulate", "form=spc,spcstate=nap", "spc", "detach"}, kFast);
    EXPECT_EQ(r.nExit, 2);
}

// list waits (bounded) for the SPC printer to tell its state, then shows
// its row as the window does.
TEST(SpcCli, ListShowsThePrinterInItsSpcForm)
{
    CCliRunner cli;
    auto r = cli.Run({"--simulate", "form=spc,pid=0x0303", "list"}, kFast);
    EXPECT_EQ(r.nExit, 0) << r.strErr;
    const auto lines = r.Lines();
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& str) {
                               return str.find("\tRUN\t0x2f1d\t") != std::string::npos &&
                                      str.starts_with("SPC BSP 2010-06-01");
                           }),
              lines.end())
        << r.strOut;
    // With no SPC printer at all, list does not wait for one.
    const auto tStart = std::chrono::steady_clock::now();
    r = cli.Run({"--simulate", "pid=0x0204", "list"});
    EXPECT_EQ(r.nExit, 0) << r.strErr;
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(8));
}

// A detach whose interface never reaches the reset state is a failure.
TEST(SpcCli, DetachThatTimesOutExitsOne)
{
    CCliRunner cli;
    const auto r = cli.Run({"--simulate", "form=spc,spcstuck=waitreset", "spc", "detach"}, kFast);
    EXPECT_EQ(r.nExit, 1) << r.strOut;
    EXPECT_TRUE(Has(r.Lines(), "[Error] Time out on status WAIT_USB_RESET (0x0001)")) << r.strOut;
}

TEST(SpcCli, HelpListsTheSpcKeys)
{
    CCliRunner cli;
    const auto r = cli.Run({"--help"});
    EXPECT_EQ(r.nExit, 0);
    for (const char* pszKey : {"form=F", "spcstate=S", "config=TEXT", "spcstall=CODE", "spcfault=KIND", "spc descriptors",
                               "spc detach", "spc download FILE", "spc trigger-boot"})
        EXPECT_NE(r.strOut.find(pszKey), std::string::npos) << pszKey;
}

} // namespace
} // namespace velmora::test
