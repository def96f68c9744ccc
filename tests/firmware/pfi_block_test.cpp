// The partition-map block in front of V1 Morrel images, and the record scan
// that finds them, with chains that end early, point past the end or wrap.

#include <gtest/gtest.h>

#include "firmware_test_util.h"
#include "plugin/core/dfu_ui_wnd.h"
#include "plugin/firmware/dfu_crc32.h"
#include "plugin/firmware/dfu_suffix.h"
#include "plugin/firmware/firmware_io.h"
#include "plugin/firmware/image_record.h"
#include "plugin/firmware/pfi_block.h"
#include "support/test_window.h"

namespace velmora::test {
namespace {

using namespace firmware;

// A chain: an application record, the Morrel record with the given version
// words, then a suffix (ids 0x1234/0x0304/0x0002).
BYTES MorrelImage(std::uint32_t dwVersion1, std::uint32_t dwVersion2, bool bMorrelRecord = true)
{
    // The payload sizes match the lengths declared in the record headers, so the scan steps from
    // each header over exactly its payload and lands on the next header.
    const BYTES payload1 = RandomBytes(100, 51);
    const BYTES payload2 = RandomBytes(37, 52);
    BYTES image = Concat({RecordHeader(0x002C, 100), payload1});
    // With bMorrelRecord false, the second record gets type 0x0001 and the chain has no Morrel
    // record at all; the version words given here are the only thing that separates a V1 image
    // from the other Morrel images below.
    const BYTES second = RecordHeader(bMorrelRecord ? 0x00AC : 0x0001, 37, dwVersion1, dwVersion2);
    image = Concat({image, second, payload2});
    // Twelve bytes follow the records, and the four CRC bytes added below bring the suffix to
    // sixteen; the test further down reads the ids back as vendor 0x1234, product 0x0304 and
    // device 0x0002.
    BYTES suffix = HexBytes("0200" "0403" "3412" "1001554644" "10");
    const BYTES withHead = Concat({image, suffix});
    // The CRC covers the records and the twelve suffix bytes, so prepending anything later
    // invalidates it and the CRC must be recomputed.
    const std::uint32_t dwCrc = DfuCrc32(0, withHead);
    // The CRC is stored low byte first: for example, 0x11223344 becomes the bytes 44 33 22 11.
    BYTES crc{static_cast<std::uint8_t>(dwCrc), static_cast<std::uint8_t>(dwCrc >> 8),
              static_cast<std::uint8_t>(dwCrc >> 16), static_cast<std::uint8_t>(dwCrc >> 24)};
    return Concat({withHead, crc});
}

// Each test gets a fresh program folder with an empty "Support Files" directory and a separate
// folder for images; the test window records the log lines AddPfiBlock writes.
class PfiBlock : public ::testing::Test {
protected:
    PfiBlock()
    {
        m_window.Platform().SetProgramFolder(m_program.Path().string());
        // Only the directory is created: a test that wants the PFI file writes it itself, and
        // FailuresAreLoggedOnce relies on its absence at first.
        std::filesystem::create_directories(m_program.Path() / "Support Files");
    }
    std::string File(const std::string& strName) const { return (m_folder.Path() / strName).string(); }
    std::string PfiPath() const { return (m_program.Path() / "Support Files" / kPfiFileName).string(); }
    core::CDfuUIWnd& Wnd() { return m_window.Wnd(); }
    std::vector<std::string> Lines() { return m_window.Services().Lines(); }
    // The selection's title names the temporary output, which becomes "<title>TempPFI-tmp.dfu" in
    // the working folder.
    void Select(const std::string& strTitle)
    {
        core::FIRMWARESELECTION selection;
        selection.strFirmwareTitle = strTitle;
        Wnd().SetSelection(selection);
    }

    CTempFolder m_folder;
    CTempFolder m_program;
    CTestWindow m_window;
};

// A V1 image that cannot be read whole is reported as the image it is, and
// no empty output is left in the working folder.
TEST_F(PfiBlock, ImageThatCannotBeReadWholeLeavesNoOutput)
{
    // The PFI file is present, so the only failure left is reading the image.
    WriteBytes(PfiPath(), RandomBytes(700, 53));
    WriteBytes(File("huge.dfu"), MorrelImage(0, 0));
    // The front of the file still holds the V1 chain, so the first log line shows the image was
    // recognised as V1; only the whole read fails.
    std::filesystem::resize_file(File("huge.dfu"), kMaxImageSize + 1); // sparse, beyond any image
    Select("huge");
    std::string strPath = File("huge.dfu");

    EXPECT_FALSE(AddPfiBlock(Wnd(), strPath));

    EXPECT_EQ(strPath, File("huge.dfu"));
    EXPECT_FALSE(Wnd().bPfiBlockAdded.load());
    EXPECT_EQ(Lines(), (std::vector<std::string>{"V1 Firmware found. appending extra PFI block...",
                                                 "Failed to open Morrel DFU file: " + File("huge.dfu") +
                                                     " to check Format."}));
    // A failed read must not leave a temporary output behind.
    EXPECT_FALSE(std::filesystem::exists(m_window.Platform().GetWorkingFolder() + "hugeTempPFI-tmp.dfu"));
}

TEST_F(PfiBlock, V1ImageGetsTheBlockInFrontAndANewCrc)
{
    const BYTES pfi = RandomBytes(700, 53);
    WriteBytes(PfiPath(), pfi);
    const BYTES image = MorrelImage(0, 0);
    WriteBytes(File("morrel.dfu"), image);
    Select("morrel");
    std::string strPath = File("morrel.dfu");

    ASSERT_TRUE(AddPfiBlock(Wnd(), strPath));

    // On success, AddPfiBlock replaces the caller's path with the temporary file's path.
    EXPECT_EQ(strPath, m_window.Platform().GetWorkingFolder() + "morrelTempPFI-tmp.dfu");
    EXPECT_TRUE(Wnd().bPfiBlockAdded.load());
    EXPECT_EQ(Lines(), std::vector<std::string>{"V1 Firmware found. appending extra PFI block..."});
    const BYTES out = ReadBytes(strPath);
    // Output length is block plus image, so the new CRC takes the old CRC's four bytes and nothing
    // else grows.
    ASSERT_EQ(out.size(), pfi.size() + image.size());
    EXPECT_TRUE(std::equal(pfi.begin(), pfi.end(), out.begin()));
    // Everything but the CRC is the image as it was.
    EXPECT_TRUE(std::equal(image.begin(), image.end() - 4, out.begin() + static_cast<std::ptrdiff_t>(pfi.size())));
    // ... and the CRC now covers the block: the suffix checks valid again.
    std::uint16_t v = 0, p = 0, b = 0;
    EXPECT_EQ(CheckDfuSuffix(Wnd(), strPath, out, v, p, b), SUFFIX_VALID);
    EXPECT_EQ(v, 0x1234);
    EXPECT_EQ(p, 0x0304);
    EXPECT_EQ(b, 0x0002);
    // dfu-suffix checks the rewritten CRC independently of the program's own check.
    const auto peer = RunProcess({DfuSuffixTool(), "-c", strPath});
    EXPECT_EQ(peer.nExit, 0) << peer.strOut << peer.strErr;
}

TEST_F(PfiBlock, OtherImagesAreLeftAlone)
{
    // A PFI file exists, so any image left untouched below was judged not V1, rather than failing
    // for lack of the block.
    WriteBytes(PfiPath(), RandomBytes(10, 54));
    struct CASE {
        const char* pszName;
        BYTES image;
    };
    // Each case fails the V1 test differently: a nonzero version word, no Morrel record, or too
    // few bytes for even one 32-byte header.
    const CASE cases[] = {
        {"version word 1 set", MorrelImage(1, 0)},
        {"version word 2 set", MorrelImage(0, 0x00010002)},
        {"no Morrel record", MorrelImage(0, 0, false)},
        {"empty file", {}},
        {"shorter than a record", BYTES(31, 0)},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszName);
        WriteBytes(File("img.dfu"), c.image);
        // The flag is set beforehand to prove AddPfiBlock clears it on every path, including when
        // there is nothing to add.
        Wnd().bPfiBlockAdded.store(true);
        std::string strPath = File("img.dfu");
        // Nothing to add counts as success: the call returns true and the path still names the
        // original file.
        EXPECT_TRUE(AddPfiBlock(Wnd(), strPath));
        EXPECT_EQ(strPath, File("img.dfu"));
        EXPECT_FALSE(Wnd().bPfiBlockAdded.load());
        EXPECT_EQ(ReadBytes(File("img.dfu")), c.image);
    }
    // No case logs anything, not even the "V1 Firmware found" line.
    EXPECT_TRUE(Lines().empty());
}

TEST_F(PfiBlock, FailuresAreLoggedOnce)
{
    // The image cannot be opened (missing, or a directory).
    for (const std::string& strImage : {File("missing.dfu"), m_folder.Path().string()}) {
        // Clears the recorded lines so each part is checked against only its own messages.
        m_window.Services().Reset();
        Wnd().bPfiBlockAdded.store(true);
        // The path is copied because AddPfiBlock may overwrite it; on every failure here it must
        // come back unchanged.
        std::string strPath = strImage;
        EXPECT_FALSE(AddPfiBlock(Wnd(), strPath));
        EXPECT_EQ(strPath, strImage);
        EXPECT_FALSE(Wnd().bPfiBlockAdded.load());
        EXPECT_EQ(Lines(), std::vector<std::string>{"Failed to open Morrel DFU file: " + strImage + " to check Format."});
    }

    // A V1 image without the PFI support file.
    m_window.Services().Reset();
    // No PFI file has been written yet, so the V1 image triggers the search message naming the
    // site folder and then the program folder.
    WriteBytes(File("v1.dfu"), MorrelImage(0, 0));
    std::string strPath = File("v1.dfu");
    EXPECT_FALSE(AddPfiBlock(Wnd(), strPath));
    const std::string strLooked = "Support Files/" + std::string(kPfiFileName) + " was looked for in: " +
                                  m_window.Platform().GetSiteFolder() + ", " + m_window.Platform().GetProgramFolder();
    EXPECT_EQ(Lines(), (std::vector<std::string>{"V1 Firmware found. appending extra PFI block...", strLooked,
                                                 PfiPath(), "Error opening file for extra PFI block!"}));

    // A V1 image whose temporary file cannot be made: the working folder is a file.
    m_window.Services().Reset();
    WriteBytes(PfiPath(), RandomBytes(10, 55));
    const std::string strWorking = m_window.Platform().GetWorkingFolder();
    // The working folder is replaced by a one-byte file, with its parent created first so the
    // write succeeds, so the temporary output cannot be created there.
    std::filesystem::remove_all(strWorking);
    std::filesystem::create_directories(std::filesystem::path(strWorking).parent_path().parent_path());
    WriteBytes(std::filesystem::path(strWorking).parent_path(), BYTES{1});
    Select("v1");
    EXPECT_FALSE(AddPfiBlock(Wnd(), strPath));
    EXPECT_EQ(strPath, File("v1.dfu"));
    EXPECT_FALSE(Wnd().bPfiBlockAdded.load());
    // Here the PFI path is logged without the search line because the file was found.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"V1 Firmware found. appending extra PFI block...", PfiPath(),
                                                 "Error creating file with added PFI block!"}));
}

// ---- the scan on its own -----------------------------------------------------

TEST(RecordScan, EndsOnEveryChain)
{
    // bMorrel and bV1 say whether a Morrel record was met and whether it counts as V1; nRecords is
    // how many headers the scan accepted.
    struct CASE {
        const char* pszName;
        BYTES data;
        bool bMorrel;
        bool bV1;
        std::uint32_t nRecords;
    };
    // A Morrel record with no payload and both version words left at their default, which is V1 as
    // the fixture tests show.
    const BYTES morrelV1 = RecordHeader(0x00AC, 0);
    // Traces: "V2 record after one" is 32 header bytes and 4 payload bytes, then the Morrel header
    // with version word 7, giving 2 records and not V1; "payload past the end" declares 1000 bytes
    // in 64 bytes of data, so the scan stops after the first header; "zero-length payloads" is
    // three 32-byte headers back to back, giving 3 records.
    const CASE cases[] = {
        {"V1 record first", morrelV1, true, true, 1},
        {"V2 record after one", Concat({RecordHeader(0x002C, 4), BYTES(4, 0), RecordHeader(0x00AC, 0, 7, 0)}), true,
         false, 2},
        {"payload past the end", Concat({RecordHeader(0x002C, 1000), morrelV1}), false, false, 1},
        // 32 + 0xFFFFFFE0 wraps a 32-bit offset back to 0: a scan with
        // 32-bit offsets reads the first header for ever.
        {"offset wraps to 0", Concat({RecordHeader(0x002C, 0xFFFFFFE0), morrelV1}), false, false, 1},
        {"offset wraps to the Morrel record", Concat({RecordHeader(0x002C, 0xFFFFFFFF), morrelV1}), false, false, 1},
        {"truncated second header", Concat({RecordHeader(0x002C, 0), BYTES(31, 0xAC)}), false, false, 1},
        {"zero-length payloads", Concat({RecordHeader(0x0001, 0), RecordHeader(0x0001, 0), morrelV1}), true, true, 3},
        {"empty", {}, false, false, 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszName);
        // The scan reads from an in-memory source, so no file is involved.
        CMemorySource source(c.data);
        const RECORDSCAN scan = ScanRecords(source);
        EXPECT_EQ(scan.bMorrelRecord, c.bMorrel);
        EXPECT_EQ(scan.bV1, c.bV1);
        EXPECT_EQ(scan.nRecords, c.nRecords);
    }
}

} // namespace
} // namespace velmora::test
