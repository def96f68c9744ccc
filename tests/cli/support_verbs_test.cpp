// make-support-files through the real velmora-cli: the whole set in the
// folder given, the same bytes as the generator's, and the new printer keys
// in the help.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "cli_test_util.h"
#include "sim/support_files.h"

namespace velmora::test {
namespace {

// Reads the whole file; a missing file yields an empty vector, which fails the comparison below.
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(CliSupportFiles, WritesTheSetIntoTheFolderAndNamesEachFile)
{
    CCliRunner cli;
    CTempFolder folder;
    // The "program" folder does not exist yet; the verb creates it.
    const auto result = cli.Run({"make-support-files", folder.Str() + "program"});
    ASSERT_EQ(result.nExit, 0) << result.strErr;
    const auto& set = sim::SupportFileSet();
    // One line per file, in the order of the generator's set.
    ASSERT_EQ(result.Lines().size(), set.size());
    for (size_t n = 0; n < set.size(); ++n) {
        SCOPED_TRACE(set[n].strPath);
        EXPECT_EQ(result.Lines()[n], "written: " + set[n].strPath + " - " + set[n].strWhat);
        // Each written file must hold exactly the bytes the generator builds for it.
        EXPECT_EQ(ReadFile(folder.Path() / "program" / set[n].strPath), sim::BuildSupportFile(set[n]));
    }
    EXPECT_TRUE(std::filesystem::exists(folder.Path() / "program" / "Support Files" / "TVKDFUBootUpgrade_20100415.sha"));
}

TEST(CliSupportFiles, UsageAndUnwritableFolderAreReported)
{
    CCliRunner cli;
    // Without a folder the verb is a usage error, exit 2.
    EXPECT_EQ(cli.Run({"make-support-files"}).nExit, 2);
    CTempFolder folder;
    // A regular file where the folder should be makes the target unwritable: exit 1, with "cannot
    // write" on standard error.
    std::ofstream(folder.Path() / "file") << "in the way";
    const auto result = cli.Run({"make-support-files", (folder.Path() / "file").string()});
    EXPECT_EQ(result.nExit, 1);
    EXPECT_NE(result.strErr.find("cannot write"), std::string::npos) << result.strErr;
}

TEST(CliSupportFiles, HelpListsTheFirmwareKeys)
{
    CCliRunner cli;
    const auto result = cli.Run({"--help"});
    for (const char* pszKey : {"boot=TEXT", "bsp=NN|none", "bspdate=DATE", "app=NAME|none", "appform=F", "nokey",
                               "make-support-files"})
        EXPECT_NE(result.strOut.find(pszKey), std::string::npos) << pszKey;
}

} // namespace
} // namespace velmora::test
