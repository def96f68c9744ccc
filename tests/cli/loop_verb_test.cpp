// velmora-cli loop: the update loop run by its button, stopped after the
// counted downloads asked for; the exit status, the counts line and what
// reached the virtual printer.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "cli_test_util.h"
#include "plugin/firmware/dfu_suffix.h"

namespace velmora::test {
namespace {

using LINES = std::vector<std::string>;

// The loop's 10 s pause is 100 ms here: the verb presses the stop well
// inside it.
const std::map<std::string, std::string> kScale{{"NORVANE_TIME_SCALE", "100"}};

class CliLoopVerb : public ::testing::Test {
protected:
    CliLoopVerb()
    {
        m_vecImage.resize(3000);
        for (std::size_t i = 0; i < m_vecImage.size(); ++i)
            m_vecImage[i] = static_cast<std::uint8_t>(i * 29 + 1);
        m_vecImage[4] = 0xF9; // a Tavik image
        std::ofstream(Image(), std::ios::binary)
            .write(reinterpret_cast<const char*>(m_vecImage.data()), static_cast<std::streamsize>(m_vecImage.size()));
        device::USB_DEVICE_DESCRIPTOR descriptor;
        descriptor.idVendor = 0x2F1D;
        descriptor.idProduct = 0x0204;
        EXPECT_TRUE(firmware::AppendDfuSuffix(descriptor, Image().string()));
    }
    std::filesystem::path Image() const { return m_folder.Path() / "app.dfu"; }
    std::filesystem::path Flash() const { return m_folder.Path() / "flash"; }
    std::string Printer(const std::string& strMore = "") const
    {
        return "flash=" + Flash().string() + (strMore.empty() ? "" : "," + strMore);
    }
    int Count(const PROCESSRESULT& r, const std::string& strLine) const
    {
        const LINES vecLines = r.Lines();
        return static_cast<int>(std::count(vecLines.begin(), vecLines.end(), strLine));
    }

    CTempFolder m_folder;
    CCliRunner m_cli;
    std::vector<std::uint8_t> m_vecImage;
};

TEST_F(CliLoopVerb, StopsAfterThePassesAskedForAndExitsZero)
{
    const auto r = m_cli.Run({"--simulate", Printer(), "loop", Image().string(), "--passes", "3"}, kScale);
    EXPECT_EQ(r.nExit, 0) << r.strOut << r.strErr;
    for (const char* psz : {"Starting download loop. repetition 1", "Starting download loop. repetition 2",
                            "Starting download loop. repetition 3", "Upgrade loop finished"})
        EXPECT_EQ(Count(r, psz), 1) << psz << "\n" << r.strOut;
    EXPECT_EQ(Count(r, "Starting download loop. repetition 4"), 0);
    EXPECT_EQ(Count(r, "Downloading: " + Image().string()), 3);
    ASSERT_FALSE(r.Lines().empty());
    EXPECT_EQ(r.Lines().back(), "counts: Good: 3, Bad: 0");
    // The printer holds the application image behind the options the loop put in front.
    std::ifstream file(Flash(), std::ios::binary);
    const std::vector<std::uint8_t> vecFlash{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    ASSERT_GE(vecFlash.size(), m_vecImage.size());
    EXPECT_TRUE(std::equal(m_vecImage.begin(), m_vecImage.end(), vecFlash.end() - static_cast<long>(m_vecImage.size())));
}

struct LOOPFAILURE {
    const char* pszPrinter;
    const char* pszLine; // a line the run prints
    const char* pszCounts;
};

TEST_F(CliLoopVerb, ExitsOneWhenTheLoopEndsOnAnErrorOrADownloadWasBad)
{
    const LOOPFAILURE kCases[] = {
        {"mode=boot", "[Error] Device in boot mode. Please update BSP first - Abort", "counts: Good: 0, Bad: 0"},
        // The failed printer stays in its error and never comes back.
        {"error=7,errorblock=1", "Device not found. stopping download loop.", "counts: Good: 0, Bad: 1"},
    };
    for (const LOOPFAILURE& c : kCases) {
        const auto r = m_cli.Run({"--simulate", Printer(c.pszPrinter), "loop", Image().string(), "--passes", "2"}, kScale);
        EXPECT_EQ(r.nExit, 1) << c.pszPrinter << "\n" << r.strOut << r.strErr;
        EXPECT_EQ(Count(r, c.pszLine), 1) << c.pszPrinter << "\n" << r.strOut;
        ASSERT_FALSE(r.Lines().empty());
        EXPECT_EQ(r.Lines().back(), c.pszCounts);
        EXPECT_EQ(Count(r, "Upgrade loop finished"), 0);
    }
}

TEST_F(CliLoopVerb, RefusesABadPassCount)
{
    for (const char* psz : {"0", "x"}) {
        const auto r = m_cli.Run({"--simulate", Printer(), "loop", Image().string(), "--passes", psz}, kScale);
        EXPECT_EQ(r.nExit, 2) << psz;
        EXPECT_EQ(Count(r, "Starting download loop. repetition 1"), 0);
    }
}

} // namespace
} // namespace velmora::test
