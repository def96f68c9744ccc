// The advanced image and flush buttons as velmora-cli verbs, each on the
// virtual printer it is made for and on one it must refuse: the exit status
// and the line or box the run ends with, with the images the program's own
// support files and samples hold.

#include <gtest/gtest.h>

#include <algorithm>

#include "cli_test_util.h"
#include "sim/support_files.h"

namespace velmora::test {
namespace {

const std::map<std::string, std::string> kScale{{"NORVANE_TIME_SCALE", "100"}};

struct STEPVERB {
    const char* pszPrinter;
    const char* pszVerb;
    const char* pszFile; // a support file or sample by its path in the set; null: the verb takes none
    int nExit;
    const char* pszEnd;  // a log line, or a box as velmora-cli prints it
};

const STEPVERB kStepVerbs[] = {
    {"pid=0x0203", "flush-app", nullptr, 0, "Application flushed"},
    {"pid=0x0204,mode=boot", "flush-app", nullptr, 1, "[Error] Device in boot mode"},
    {"pid=0x0204", "flush-bsp", nullptr, 0, "BSP flushed"},
    {"form=spc", "trigger-boot-update", nullptr, 0, "Triggering boot update...Please Wait..."},
    {"pid=0x0204", "trigger-boot-update", nullptr, 1, "[Error] Device in BSP mode"},
    {"pid=0x0203", "download-app", "Samples/TavikSampleApp.dfu", 0, "Application Download Completed"},
    {"pid=0x0204,mode=boot", "download-bsp", "Support Files/R4Bsp_20170224.dfu", 0, "BSP update is complete"},
    {"pid=0x0203", "download-bsp", "Support Files/R4Bsp_20170224.dfu", 1, "[Warning] BSP image is current [10] - Abort"},
    {"pid=0x0204,bsp=09", "download-boot", "Support Files/TVKDFUBootUpgrade_20100415.sha", 0, "Boot update is complete"},
    {"pid=0x0204,bsp=09,nokey", "download-boot", "Support Files/TVKDFUBootUpgrade_20100415.sha", 1,
     "Reason: DFU Driver is not installed or the key is faulty"},
    {"pid=0x0204", "download-boot", "Support Files/TVKDFUBootUpgrade_20100415.sha", 1,
     "[Warning] Boot image is current [10] - Abort"},
    // An application where a BSP belongs runs as one: the loader never
    // comes back to upgrade idle, and the step fails after its box.
    {"form=spc,spcstate=idle", "load-bsp-sha", "Samples/TavikSampleApp.sha", 1,
     "[Error] Please unplug and replug USB cable, then click OK"},
    {"pid=0x0304", "erase-flash", nullptr, 0, "Successfully erased serial flash..."},
    {"pid=0x0304", "erase-user-settings", nullptr, 0, "Successfully erased User Settings..."},
};

class CliStepVerbs : public testing::TestWithParam<STEPVERB> {
protected:
    // The set in a folder of the test's own, whatever the build put beside
    // the program.
    CliStepVerbs()
    {
        std::string strError;
        EXPECT_TRUE(sim::WriteSupportFiles(m_folder.Path(), strError)) << strError;
    }
    CTempFolder m_folder;
    CCliRunner m_cli;
};

TEST_P(CliStepVerbs, EndsWithItsLineAndExitStatus)
{
    const STEPVERB& c = GetParam();
    std::vector<std::string> vecArgs{"--simulate", c.pszPrinter, "--yes", c.pszVerb};
    if (c.pszFile != nullptr)
        vecArgs.push_back((m_folder.Path() / c.pszFile).string());
    const auto r = m_cli.Run(vecArgs, kScale);
    EXPECT_EQ(r.nExit, c.nExit) << r.strOut << r.strErr;
    const auto vecLines = r.Lines();
    EXPECT_NE(std::find(vecLines.begin(), vecLines.end(), c.pszEnd), vecLines.end()) << r.strOut;
}

// Named by the verb and the case's place in the table.
std::string CaseName(const testing::TestParamInfo<STEPVERB>& info)
{
    std::string strName = info.param.pszVerb;
    std::replace(strName.begin(), strName.end(), '-', '_');
    return strName + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(ByVerb, CliStepVerbs, testing::ValuesIn(kStepVerbs), CaseName);

} // namespace
} // namespace velmora::test
