// The firmware verbs of velmora-cli, run as a user runs them, on real files.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

#include "cli_test_util.h"
#include "plugin/firmware/dfu_crc32.h"
#include "plugin/firmware/firmware_convert.h"
#include "plugin/firmware/image_record.h"

namespace velmora::test {
namespace {

using BYTES = std::vector<std::uint8_t>;

// Makes bytes from a fixed seed, so every run writes the same files. std::mt19937 is fully
// specified by the standard, and each draw keeps only its low byte.
BYTES Random(std::size_t nSize, std::uint32_t dwSeed)
{
    std::mt19937 rng(dwSeed);
    BYTES vec(nSize);
    for (auto& by : vec)
        by = static_cast<std::uint8_t>(rng());
    return vec;
}

// The temporary ofstream truncates any earlier file of that name, so each case starts from an
// empty file. It closes when the statement ends.
void Write(const std::string& strPath, const BYTES& data)
{
    std::ofstream(strPath, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                   static_cast<std::streamsize>(data.size()));
}

// A missing file yields an empty vector. The extra parentheses stop the declaration from being
// parsed as a function.
BYTES Read(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    return BYTES((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Turns a braced list into a vector so it can be compared with Lines().
std::vector<std::string> L(std::initializer_list<std::string> lines) { return lines; }

class CliFirmware : public ::testing::Test {
protected:
    // A plain concatenation, so this relies on Str() ending in a separator, as the paths expected
    // in AddPfi show.
    std::string File(const std::string& strName) const { return m_files.Str() + strName; }
    // A file with a valid suffix made by the CLI itself.
    std::string SuffixedFile(const std::string& strName, std::size_t nSize)
    {
        // Seed 5 fixes the content. The CLI's own suffix add then appends 16 bytes, as the size
        // check in SuffixAdd shows. EXPECT rather than ASSERT keeps the helper able to return its
        // path.
        Write(File(strName), Random(nSize, 5));
        EXPECT_EQ(m_cli.Run({"suffix", "add", File(strName), "--vid", "0x1234", "--pid", "0x0204", "--bcd", "3"}).nExit, 0);
        return File(strName);
    }

    CTempFolder m_files;
    CCliRunner m_cli;
};

TEST_F(CliFirmware, CrcPrintsTheSuffixCrcOfTheWholeFile)
{
    // The sizes cover an empty file, a short file and one large enough to take many reads.
    for (std::size_t nSize : {std::size_t{0}, std::size_t{9}, std::size_t{100000}}) {
        const BYTES data = Random(nSize, 1);
        Write(File("f.bin"), data);
        const auto result = m_cli.Run({"crc", File("f.bin")});
        char szExpected[16];
        // The expected value comes from the library's DfuCrc32 seeded with 0 over every byte. It
        // is printed as 0x and eight uppercase hex digits.
        std::snprintf(szExpected, sizeof szExpected, "0x%08X", firmware::DfuCrc32(0, data));
        EXPECT_EQ(result.nExit, 0);
        EXPECT_EQ(result.Lines(), L({szExpected}));
    }
    EXPECT_EQ(m_cli.Run({"crc", File("missing")}).nExit, 1);
}

TEST_F(CliFirmware, SuffixCheckPrintsTheResult)
{
    const std::string strGood = SuffixedFile("good.dfu", 500);
    auto result = m_cli.Run({"suffix", "check", strGood});
    EXPECT_EQ(result.nExit, 0);
    EXPECT_EQ(result.Lines(), L({"result: 0"}));

    // The byte 4 from the end sits at offset 16 - 4 = 12 within the 16-byte suffix. Flipping it
    // makes a value like 0x3c read as 0xc3.
    BYTES bad = Read(strGood);
    const std::uint8_t byExpected = bad[bad.size() - 4];
    bad[bad.size() - 4] ^= 0xFF;
    Write(File("bad.dfu"), bad);
    result = m_cli.Run({"suffix", "check", File("bad.dfu")});
    EXPECT_EQ(result.nExit, 1);
    char szLine[96];
    std::snprintf(szLine, sizeof szLine, "DFU Suffix Mismatch at offset(12): expected(0x%02x), got(0x%02x)", byExpected,
                  static_cast<std::uint8_t>(byExpected ^ 0xFF));
    EXPECT_EQ(result.Lines(), L({szLine, "result: -2"}));

    // 100 zero bytes carry no suffix at all, which reports -1 rather than the -2 of a mismatch.
    BYTES plain(100, 0);
    Write(File("plain.dfu"), plain);
    result = m_cli.Run({"suffix", "check", File("plain.dfu")});
    EXPECT_EQ(result.nExit, 1);
    EXPECT_EQ(result.Lines(), L({"result: -1"}));

    // A missing file and a directory both fail to open: the same line and result -3.
    for (const std::string& strPath : {File("missing.dfu"), m_files.Path().string()}) {
        result = m_cli.Run({"suffix", "check", strPath});
        EXPECT_EQ(result.nExit, 1);
        EXPECT_EQ(result.Lines(), L({"Failed to open DFU file: " + strPath + " to check Suffix.", "result: -3"}));
    }
}

TEST_F(CliFirmware, SuffixAddWritesWhatDfuSuffixAccepts)
{
    const std::string strFile = SuffixedFile("new.dfu", 1234);
    // The input size plus the 16 suffix bytes: 1234 + 16 = 1250.
    EXPECT_EQ(Read(strFile).size(), 1234u + 16u);
    // dfu-suffix from dfu-util checks the file on its own and reports the product ID the CLI
    // wrote.
    const auto peer = RunProcess({VELMORA_TEST_DFU_SUFFIX, "-c", strFile});
    ASSERT_TRUE(peer.bStarted) << "dfu-suffix is missing; tools/install-deps.sh installs dfu-util";
    EXPECT_EQ(peer.nExit, 0) << peer.strErr;
    EXPECT_NE(peer.strOut.find("Product ID:\t0x0204"), std::string::npos) << peer.strOut;

    // Adding a suffix to a file that does not exist ends in an error box and exit 1.
    const auto result = m_cli.Run({"suffix", "add", File("missing.dfu"), "--vid", "1", "--pid", "2", "--bcd", "3"});
    EXPECT_EQ(result.nExit, 1);
    EXPECT_EQ(result.Lines(), L({"[Error] Failed to add the DFU Suffix", "-> OK"}));
}

TEST_F(CliFirmware, InspectClassifiesByExtensionThenContent)
{
    // Every case gets these same bytes, so only the file name changes the outcome.
    BYTES morrel = Random(64, 2);
    morrel[4] = 0xA9;
    struct CASE {
        const char* pszName;
        std::vector<std::string> vecLines;
        int nExit;
    };
    // .dfu and .DFU pass but .Dfu does not, so only those two spellings are matched. A name
    // without an extension is refused as well.
    const CASE cases[] = {
        {"a.dfu", {"format: 1"}, 0},
        {"a.DFU", {"format: 1"}, 0},
        {"a.bin", {"Inspecting BIN file...", "format: 1"}, 0},
        {"a.sha", {"Fake Morrel SHA file found!", "format: 3"}, 0},
        {"a.Dfu", {"[Error!] Invalid file selected.", "-> OK"}, 1},
        {"a.vfx", {"[Error!] Invalid file selected.", "-> OK"}, 1},
        {"noext", {"[Error!] Invalid file selected.", "-> OK"}, 1},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszName);
        Write(File(c.pszName), morrel);
        const auto result = m_cli.Run({"inspect", File(c.pszName)});
        EXPECT_EQ(result.nExit, c.nExit);
        EXPECT_EQ(result.Lines(), c.vecLines);
    }
    // Ten identical bytes under a .sha name are reported as an invalid digest, format 2, exit 1.
    Write(File("z.sha"), BYTES(10, 0xA9));
    const auto result = m_cli.Run({"inspect", File("z.sha")});
    EXPECT_EQ(result.nExit, 1);
    EXPECT_EQ(result.Lines(), L({"Invalid SHA digest found in file: " + File("z.sha"), "format: 2"}));
}

// A conversion that writes option records first says so when they are the
// placeholders of a build without the site's values.
std::vector<std::string> WithPlaceholderLine(std::vector<std::string> vecLines)
{
    // The expected lines hold either way the build was made, since the placeholder line is added
    // only when the option values are placeholders.
    if (firmware::OptionValuesArePlaceholders())
        vecLines.insert(vecLines.begin(), firmware::kPlaceholderOptionsLine);
    return vecLines;
}

TEST_F(CliFirmware, ConvertMakesTheTemporaryDfuFile)
{
    const BYTES sha = Random(3000, 3);
    Write(File("app.sha"), sha);
    // The working folder's parents do not exist yet; the conversion makes them.
    const auto result = m_cli.Run({"convert", File("app.sha"), "--vid", "0x1234", "--pid", "0x0204", "--bcd", "3",
                                   "--flash-chip", "1"});
    ASSERT_EQ(result.nExit, 0) << result.strOut << result.strErr;
    // The output lands in the runner's working folder, named by the input's stem plus "-tmp.dfu".
    const std::string strOut = m_cli.WorkingFolder() + "app-tmp.dfu";
    EXPECT_EQ(result.Lines(), WithPlaceholderLine({"output: " + strOut}));
    const BYTES out = Read(strOut);
    // Chip 1 record, created marker (always for SHA files), 0x002C header, image, suffix.
    ASSERT_EQ(out.size(), 32u * 3 + sha.size() + 16u);
    EXPECT_EQ(out[6], 0x01);
    EXPECT_EQ(out[32 + 6], 0x01);
    EXPECT_EQ(out[64 + 6], 0x2C);
    // The image follows the three records unchanged, starting at offset 96.
    EXPECT_TRUE(std::equal(sha.begin(), sha.end(), out.begin() + 96));
    // The converted file carries a valid suffix of its own.
    const auto check = m_cli.Run({"suffix", "check", strOut});
    EXPECT_EQ(check.Lines(), L({"result: 0"}));
}

TEST_F(CliFirmware, ConvertCreatedAddsTheMarkerToADfuFile)
{
    Write(File("fw.dfu"), Random(200, 4));
    // Without --created, the 200-byte DFU input is written out at its own size.
    auto result = m_cli.Run({"convert", File("fw.dfu"), "--vid", "1", "--pid", "0x0304", "--bcd", "1"});
    ASSERT_EQ(result.nExit, 0);
    EXPECT_EQ(Read(m_cli.WorkingFolder() + "fw-tmp.dfu").size(), 200u);
    // --created puts one 32-byte record in front: 200 + 32 = 232 bytes.
    result = m_cli.Run({"convert", File("fw.dfu"), "--vid", "1", "--pid", "0x0304", "--bcd", "1", "--created"});
    ASSERT_EQ(result.nExit, 0);
    const BYTES out = Read(m_cli.WorkingFolder() + "fw-tmp.dfu");
    ASSERT_EQ(out.size(), 232u);
    EXPECT_EQ(out[4], 0xF9);
    EXPECT_EQ(out[6], 0x01);
}

TEST_F(CliFirmware, ConvertReportsTheSystemsRefusals)
{
    Write(File("app.sha"), Random(100, 6));
    // Without a vendor, product and bcd, the run reports no connected device and exits 1.
    auto result = m_cli.Run({"convert", File("app.sha")});
    EXPECT_EQ(result.nExit, 1);
    EXPECT_EQ(result.Lines(), WithPlaceholderLine({"Failed to add DFU suffix, no device is connected."}));

    // Product 0x203 is refused as not in DFU mode, while 0x204 passes in the cases above.
    result = m_cli.Run({"convert", File("app.sha"), "--vid", "1", "--pid", "0x203", "--bcd", "1"});
    EXPECT_EQ(result.nExit, 1);
    EXPECT_EQ(result.Lines(), WithPlaceholderLine({"Device (command line) with PID 0x203 is not in DFU mode - Ignored!"}));

    // An unknown extension stops the run before any option record is written, so no placeholder
    // line is expected.
    Write(File("app.vfx"), Random(100, 6));
    result = m_cli.Run({"convert", File("app.vfx"), "--vid", "1", "--pid", "0x204", "--bcd", "1"});
    EXPECT_EQ(result.nExit, 1);
    EXPECT_EQ(result.Lines(), L({"[Error] Unknown file type - Abort", "-> OK"}));
}

TEST_F(CliFirmware, AddPfiPutsTheBlockInFrontOfAV1Image)
{
    // One Morrel record without versions, then a suffix made by the CLI.
    BYTES image(32, 0);
    const BYTES head = {0xC0, 0xDE, 0xFA, 0xDE, 0xA9, 0x01, 0xAC, 0x00};
    std::copy(head.begin(), head.end(), image.begin());
    Write(File("v1.dfu"), image);
    // The suffix makes v1.dfu 32 + 16 = 48 bytes.
    ASSERT_EQ(m_cli.Run({"suffix", "add", File("v1.dfu"), "--vid", "1", "--pid", "0x304", "--bcd", "1"}).nExit, 0);
    CTempFolder support;
    const BYTES pfi = Random(300, 7);
    // The only support file add-pfi reads here, under the name it looks for.
    Write(support.Str() + "PartitionMapMorrelDef.pfi", pfi);

    auto result = m_cli.Run({"add-pfi", File("v1.dfu"), "--support-dir", support.Path().string()});
    ASSERT_EQ(result.nExit, 0) << result.strOut << result.strErr;
    // The output name is the input stem plus "TempPFI-tmp.dfu", in the working folder.
    const std::string strOut = m_cli.WorkingFolder() + "v1TempPFI-tmp.dfu";
    EXPECT_EQ(result.Lines(), L({"V1 Firmware found. appending extra PFI block...", "output: " + strOut}));
    // 300 PFI bytes plus 48 bytes, as many as the suffixed v1.dfu holds: 348 bytes.
    EXPECT_EQ(Read(strOut).size(), pfi.size() + 48u);
    EXPECT_EQ(m_cli.Run({"suffix", "check", strOut}).Lines(), L({"result: 0"}));

    // Without the support file: its path, then the error.
    CTempFolder empty;
    // An empty support folder prints where the file was looked for, then the error, and exits 1.
    result = m_cli.Run({"add-pfi", File("v1.dfu"), "--support-dir", empty.Path().string()});
    EXPECT_EQ(result.nExit, 1);
    EXPECT_EQ(result.Lines(), L({"V1 Firmware found. appending extra PFI block...",
                                 "Support Files/PartitionMapMorrelDef.pfi was looked for in: " + empty.Str(),
                                 empty.Str() + "PartitionMapMorrelDef.pfi", "Error opening file for extra PFI block!"}));

    // Not a V1 image: the path stays.
    BYTES plain = Random(100, 8);
    // Clearing bytes 6 and 7, which the V1 header above sets, keeps the file from being taken as
    // V1. The run then exits 0 and names the input itself as the output.
    plain[6] = plain[7] = 0;
    Write(File("plain.dfu"), plain);
    result = m_cli.Run({"add-pfi", File("plain.dfu")});
    EXPECT_EQ(result.nExit, 0);
    EXPECT_EQ(result.Lines(), L({"output: " + File("plain.dfu")}));
}

} // namespace
} // namespace velmora::test
