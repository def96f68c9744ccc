// The DFU suffix: its check with every result and log line, its creation,
// the download starter's decision, and dfu-suffix of dfu-util as the peer.

#include <gtest/gtest.h>

#include <cstdio>

#include "firmware_test_util.h"
#include "plugin/firmware/dfu_crc32.h"
#include "plugin/firmware/dfu_suffix.h"
#include "support/test_window.h"

namespace velmora::test {
namespace {

using namespace firmware;

// Builds a descriptor carrying only the three ids that the tests pass to AppendDfuSuffix and
// compare with what CheckDfuSuffix hands back.
device::USB_DEVICE_DESCRIPTOR Ids(std::uint16_t idVendor, std::uint16_t idProduct, std::uint16_t bcdDevice)
{
    device::USB_DEVICE_DESCRIPTOR descriptor;
    descriptor.idVendor = idVendor;
    descriptor.idProduct = idProduct;
    descriptor.bcdDevice = bcdDevice;
    return descriptor;
}

// Fixture shared by the suffix tests: a private temporary folder for the files, and a test window
// whose services collect the log lines and message boxes that the code under test produces.
class DfuSuffix : public ::testing::Test {
protected:
    // Joins a bare name onto the temporary folder, so every file a test touches lives there.
    std::string File(const std::string& strName) const { return (m_folder.Path() / strName).string(); }

    // Writes data to a file and checks it the way the download starter does.
    int Check(const std::string& strName, const BYTES& data)
    {
        WriteBytes(File(strName), data);
        return CheckFile(strName);
    }
    // Reads the file back and passes both its path and its bytes, as the download starter gives
    // them to CheckDfuSuffix.
    int CheckFile(const std::string& strName)
    {
        const BYTES image = ReadBytes(File(strName));
        // The ids are set to 0x5A5A before each check, a value that no test expects. A check that
        // does not write them then fails the id comparisons instead of passing on a stale value
        // from an earlier round.
        m_idVendor = m_idProduct = m_bcdDevice = 0x5A5A;
        return CheckDfuSuffix(m_window.Wnd(), File(strName), image, m_idVendor, m_idProduct, m_bcdDevice);
    }
    std::vector<std::string> Lines() { return m_window.Services().Lines(); }

    CTempFolder m_folder;
    CTestWindow m_window;
    // Output ids filled by the last CheckFile call.
    std::uint16_t m_idVendor = 0, m_idProduct = 0, m_bcdDevice = 0;
};

TEST_F(DfuSuffix, AppendedSuffixChecksValidWhateverTheIds)
{
    // All-ones, mixed and all-zero ids show that the check accepts any ids and only reports them
    // back.
    for (auto ids : {Ids(0xFFFF, 0xFFFF, 0xFFFF), Ids(0x1234, 0x0204, 0x0003), Ids(0, 0, 0)}) {
        // Seeding with the vendor id gives each round different image bytes, and the file is
        // overwritten, so every round appends to a fresh image.
        WriteBytes(File("image.dfu"), RandomBytes(1000, ids.idVendor));
        ASSERT_TRUE(AppendDfuSuffix(ids, File("image.dfu")));
        EXPECT_EQ(CheckFile("image.dfu"), SUFFIX_VALID);
        EXPECT_EQ(m_idVendor, ids.idVendor);
        EXPECT_EQ(m_idProduct, ids.idProduct);
        EXPECT_EQ(m_bcdDevice, ids.bcdDevice);
    }
    // A valid suffix logs nothing in any of the three rounds.
    EXPECT_TRUE(Lines().empty());
}

TEST_F(DfuSuffix, AppendWritesTheDocumentedBytes)
{
    const BYTES image = RandomBytes(77, 3);
    WriteBytes(File("a.dfu"), image);
    ASSERT_TRUE(AppendDfuSuffix(Ids(0x1234, 0x5678, 0x9ABC), File("a.dfu")));
    const BYTES written = ReadBytes(File("a.dfu"));
    // The suffix is exactly 16 bytes, and the image in front of it is left unchanged.
    ASSERT_EQ(written.size(), image.size() + 16);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), written.begin()));
    // Suffix offsets 0 to 11, everything before the CRC, are compared with a fixed byte string for
    // these ids.
    const BYTES head(written.end() - 16, written.end() - 4);
    EXPECT_EQ(head, HexBytes("bc9a785634121001554644" "10"));
    // The CRC starts from 0 and covers the image and the first 12 suffix bytes. It is stored least
    // significant byte first, so 0x11223344 is written as 44 33 22 11.
    const std::uint32_t dwCrc = DfuCrc32(0, std::span<const std::uint8_t>(written).first(written.size() - 4));
    EXPECT_EQ(BYTES(written.end() - 4, written.end()),
              (BYTES{static_cast<std::uint8_t>(dwCrc), static_cast<std::uint8_t>(dwCrc >> 8),
                     static_cast<std::uint8_t>(dwCrc >> 16), static_cast<std::uint8_t>(dwCrc >> 24)}));
}

// Each byte of suffix offsets 6..15 spoiled alone: the check names it.
TEST_F(DfuSuffix, SpoiledByteIsReportedAtItsOffset)
{
    WriteBytes(File("good.dfu"), RandomBytes(300, 11));
    ASSERT_TRUE(AppendDfuSuffix(Ids(1, 2, 3), File("good.dfu")));
    const BYTES good = ReadBytes(File("good.dfu"));
    for (int nOffset = 6; nOffset < 16; ++nOffset) {
        SCOPED_TRACE(nOffset);
        BYTES bad = good;
        // Maps the suffix offset to a position in the file: with 300 image bytes the file is 316
        // long, so offset 6 is byte 306.
        const std::size_t nAt = bad.size() - 16 + static_cast<std::size_t>(nOffset);
        const std::uint8_t byExpected = bad[nAt];
        // XOR with a nonzero value always changes the byte, so each round has exactly one
        // difference, at the offset under test.
        bad[nAt] ^= 0x5A;
        // Clears the lines of the previous round, so each round expects exactly one line.
        m_window.Services().Reset();
        EXPECT_EQ(Check("bad.dfu", bad), SUFFIX_WRONG);
        char szLine[96];
        std::snprintf(szLine, sizeof szLine, "DFU Suffix Mismatch at offset(%d): expected(0x%02x), got(0x%02x)",
                      nOffset, byExpected, bad[nAt]);
        EXPECT_EQ(Lines(), std::vector<std::string>{szLine});
    }
}

TEST_F(DfuSuffix, WrongCrcReportsTheFirstDifferingByte)
{
    WriteBytes(File("x.dfu"), RandomBytes(64, 5));
    ASSERT_TRUE(AppendDfuSuffix(Ids(1, 2, 3), File("x.dfu")));
    BYTES data = ReadBytes(File("x.dfu"));
    data[data.size() - 3] ^= 1; // CRC byte 13
    data[data.size() - 1] ^= 1; // CRC byte 15
    // Two CRC bytes differ, yet a single line is expected, naming only the first differing offset.
    EXPECT_EQ(Check("x.dfu", data), SUFFIX_WRONG);
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_TRUE(Lines()[0].starts_with("DFU Suffix Mismatch at offset(13)")) << Lines()[0];
}

TEST_F(DfuSuffix, NoSignatureByteMeansNoSuffixAndNoLine)
{
    BYTES data = RandomBytes(200, 9);
    // Clears suffix offsets 8, 9 and 10, the signature places, so the random data holds no
    // signature byte there.
    data[data.size() - 8] = 0x00;
    data[data.size() - 7] = 0x00;
    data[data.size() - 6] = 0x00;
    // Without any signature byte the file counts as unsuffixed: SUFFIX_NONE and no line.
    EXPECT_EQ(Check("plain.dfu", data), SUFFIX_NONE);
    EXPECT_TRUE(Lines().empty());
}

// One signature byte is enough to take the file for suffixed; an image
// without a suffix then differs first at offset 6 (bcdDFU's low byte).
TEST_F(DfuSuffix, OneSignatureByteMakesTheFileSuffixed)
{
    BYTES data = RandomBytes(200, 10);
    // Offset 6 gets 0x33 so that the mismatch line reports that value. Offsets 8 and 10 are
    // zeroed, which leaves offset 9 as the one signature byte.
    data[data.size() - 10] = 0x33;
    data[data.size() - 8] = 0x00;
    data[data.size() - 7] = 0x46;
    data[data.size() - 6] = 0x00;
    // The file then counts as suffixed, and the comparison stops at the first wrong byte, offset
    // 6.
    EXPECT_EQ(Check("f.dfu", data), SUFFIX_WRONG);
    EXPECT_EQ(Lines(), std::vector<std::string>{"DFU Suffix Mismatch at offset(6): expected(0x10), got(0x33)"});
}

// Shorter than a suffix: nothing to read at the suffix's places. Each size
// from 0 to 15, filled with signature bytes that would match if read.
TEST_F(DfuSuffix, FilesShorterThanASuffixHaveNone)
{
    // Every size from empty to one byte short of a suffix must come back SUFFIX_NONE without
    // reading outside the data.
    for (std::size_t nSize = 0; nSize < 16; ++nSize) {
        SCOPED_TRACE(nSize);
        BYTES data(nSize);
        // Repeating the signature letters means that signature places read anywhere in the data
        // would match. The result must still be SUFFIX_NONE.
        for (std::size_t n = 0; n < nSize; ++n)
            data[n] = "UFD"[n % 3];
        EXPECT_EQ(Check("short.dfu", data), SUFFIX_NONE);
    }
    EXPECT_TRUE(Lines().empty());
}

TEST_F(DfuSuffix, UnopenableFileIsMinusThreeWithItsLine)
{
    // A missing file and the folder itself, neither of which can be opened as a file.
    for (const std::string& strPath : {File("missing.dfu"), m_folder.Path().string()}) {
        m_window.Services().Reset();
        // An in-memory image is passed, yet the result is SUFFIX_NO_FILE, so the outcome depends
        // on opening the path.
        const BYTES image = RandomBytes(64, 1);
        std::uint16_t v = 0, p = 0, b = 0;
        EXPECT_EQ(CheckDfuSuffix(m_window.Wnd(), strPath, image, v, p, b), SUFFIX_NO_FILE);
        EXPECT_EQ(Lines(), std::vector<std::string>{"Failed to open DFU file: " + strPath + " to check Suffix."});
    }
}

TEST_F(DfuSuffix, SecondSuffixCoversTheFirst)
{
    WriteBytes(File("twice.dfu"), RandomBytes(500, 12));
    // The second append goes after the first suffix, which becomes part of the image.
    ASSERT_TRUE(AppendDfuSuffix(Ids(0x1111, 0x2222, 0x3333), File("twice.dfu")));
    const BYTES once = ReadBytes(File("twice.dfu"));
    ASSERT_TRUE(AppendDfuSuffix(Ids(0x4444, 0x5555, 0x6666), File("twice.dfu")));
    const BYTES twice = ReadBytes(File("twice.dfu"));
    // Appending does not strip an existing suffix: the file grows by another 16 bytes, and its
    // first part is unchanged.
    ASSERT_EQ(twice.size(), once.size() + 16);
    EXPECT_TRUE(std::equal(once.begin(), once.end(), twice.begin()));
    EXPECT_EQ(CheckFile("twice.dfu"), SUFFIX_VALID);
    // The check reads the last suffix, so the second set of ids is the one reported.
    EXPECT_EQ(m_idVendor, 0x4444);
    // The outer CRC also covers the whole first suffix; only its low byte is compared here.
    const std::uint32_t dwCrc = DfuCrc32(0, std::span<const std::uint8_t>(twice).first(twice.size() - 4));
    EXPECT_EQ(twice[twice.size() - 4], static_cast<std::uint8_t>(dwCrc));
}

TEST_F(DfuSuffix, AppendFailsWithoutAWritableFile)
{
    // Appending to a missing path fails, and the next line confirms that no file was created.
    EXPECT_FALSE(AppendDfuSuffix(Ids(1, 2, 3), File("missing.dfu")));
    EXPECT_FALSE(std::filesystem::exists(File("missing.dfu")));
    // A folder path fails as well.
    EXPECT_FALSE(AppendDfuSuffix(Ids(1, 2, 3), m_folder.Path().string()));
}

// ---- the peer -------------------------------------------------------------

PROCESSRESULT RunDfuSuffix(const std::vector<std::string>& vecArgs)
{
    // The tool path comes first, as argv[0], followed by the test's arguments.
    std::vector<std::string> vecArgv{DfuSuffixTool()};
    vecArgv.insert(vecArgv.end(), vecArgs.begin(), vecArgs.end());
    PROCESSRESULT result = RunProcess(vecArgv);
    // EXPECT is used rather than ASSERT, so the caller still gets the result and its own exit-code
    // checks report the failure too.
    EXPECT_TRUE(result.bStarted) << "dfu-suffix (" << DfuSuffixTool()
                                 << ") cannot run; tools/install-deps.sh installs dfu-util";
    return result;
}

// dfu-suffix writes bcdDFU 0x0100, the value of the DFU 1.1 standard; the
// printers' files carry 0x0110. Both check valid.
TEST_F(DfuSuffix, FilesSuffixedByDfuSuffixCheckValid)
{
    // Image sizes from empty to more than 64 KiB, so the suffix and CRC are checked over very
    // different lengths.
    for (std::size_t nSize : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, std::size_t{70001}}) {
        SCOPED_TRACE(nSize);
        WriteBytes(File("peer.bin"), RandomBytes(nSize, 21));
        // dfu-suffix adds (-a) a suffix with the given vendor (-v), product (-p) and device (-d)
        // ids.
        const auto result = RunDfuSuffix({"-v", "0x1234", "-p", "0x0204", "-d", "0x0003", "-a", File("peer.bin")});
        ASSERT_EQ(result.nExit, 0) << result.strErr;
        EXPECT_EQ(CheckFile("peer.bin"), SUFFIX_VALID);
        EXPECT_EQ(m_idVendor, 0x1234);
        EXPECT_EQ(m_idProduct, 0x0204);
        EXPECT_EQ(m_bcdDevice, 0x0003);
    }
    EXPECT_TRUE(Lines().empty());
}

// Any other DFU version is no suffix of these printers: DfuSe's 0x011a is
// refused at bcdDFU's low byte.
TEST_F(DfuSuffix, DfuSeSuffixIsRefusedAtOffsetSix)
{
    WriteBytes(File("dfuse.bin"), RandomBytes(100, 22));
    // -S sets the DFU version in the suffix; the check refuses it at offset 6 with a single line.
    ASSERT_EQ(RunDfuSuffix({"-v", "0x1234", "-p", "0x5678", "-S", "0x011a", "-a", File("dfuse.bin")}).nExit, 0);
    EXPECT_EQ(CheckFile("dfuse.bin"), SUFFIX_WRONG);
    EXPECT_EQ(Lines(), std::vector<std::string>{"DFU Suffix Mismatch at offset(6): expected(0x10), got(0x1a)"});
}

TEST_F(DfuSuffix, DfuSuffixAcceptsWhatAppendWrote)
{
    for (std::size_t nSize : {std::size_t{0}, std::size_t{3}, std::size_t{65536}}) {
        SCOPED_TRACE(nSize);
        WriteBytes(File("ours.dfu"), RandomBytes(nSize, 23));
        ASSERT_TRUE(AppendDfuSuffix(Ids(0xABCD, 0x0304, 0x0102), File("ours.dfu")));
        // -c makes dfu-suffix check the suffix and print its fields, which are then searched for
        // in its output.
        const auto result = RunDfuSuffix({"-c", File("ours.dfu")});
        EXPECT_EQ(result.nExit, 0) << result.strOut << result.strErr;
        EXPECT_NE(result.strOut.find("Vendor ID:\t0xABCD"), std::string::npos) << result.strOut;
        EXPECT_NE(result.strOut.find("Product ID:\t0x0304"), std::string::npos) << result.strOut;
        EXPECT_NE(result.strOut.find("BCD device:\t0x0102"), std::string::npos) << result.strOut;
        EXPECT_NE(result.strOut.find("BCD DFU:\t0x0110"), std::string::npos) << result.strOut;
    }
}

// ---- the download starter's decision -----------------------------------------

struct DECISIONCASE {
    // Case name, also used as the generated test name.
    const char* pszName;
    // Which file the test builds: a valid suffix, no signature bytes, a suffix with a spoiled CRC
    // byte, or a path that is never written.
    enum { Valid, None, Wrong, Missing } eFile;
    // Stored into the window before deciding; with it set, a missing suffix asks no question.
    bool bPfiBlockAdded;
    std::optional<core::EMsgAnswer> answer; // queued for a question
    // Whether the decision must be to send the image.
    bool bSend;
    bool bWholeLength;                       // else length - 16
    const char* pszBox;                      // null: no box
    // Checked only when a box is expected.
    core::EMsgButtons eButtons;
};

// The parameterized suite reuses the DfuSuffix fixture's folder and window.
class SuffixDecision : public DfuSuffix, public ::testing::WithParamInterface<DECISIONCASE> {};

TEST_P(SuffixDecision, ActsOnTheCheck)
{
    const DECISIONCASE& c = GetParam();
    BYTES data = RandomBytes(1000, 31);
    // The signature places are cleared before any suffix is appended, so the None case has no
    // signature byte, while an appended suffix carries its own.
    data[data.size() - 8] = data[data.size() - 7] = data[data.size() - 6] = 0;
    WriteBytes(File("img.dfu"), data);
    if (c.eFile == DECISIONCASE::Valid || c.eFile == DECISIONCASE::Wrong) {
        ASSERT_TRUE(AppendDfuSuffix(Ids(1, 2, 3), File("img.dfu")));
    }
    BYTES image = ReadBytes(File("img.dfu"));
    if (c.eFile == DECISIONCASE::Wrong) {
        // Flipping the last byte changes the top CRC byte; the spoiled bytes are written back so
        // that the file and the in-memory image agree.
        image.back() ^= 0xFF;
        WriteBytes(File("img.dfu"), image);
    }
    // For Missing, the path is never written, while the image still holds the bytes read from
    // img.dfu.
    const std::string strPath = c.eFile == DECISIONCASE::Missing ? File("gone.dfu") : File("img.dfu");
    m_window.Wnd().bPfiBlockAdded.store(c.bPfiBlockAdded);
    if (c.answer)
        m_window.Services().QueueAnswer(*c.answer);

    const SUFFIXDECISION decision = DecideSuffixForDownload(m_window.Wnd(), strPath, image);

    EXPECT_EQ(decision.bSend, c.bSend);
    if (c.bSend) {
        // A valid suffix is left out of the sent length, so a 1016-byte image sends 1000 bytes,
        // while an image without a suffix is sent whole.
        EXPECT_EQ(decision.dwImageLength, c.bWholeLength ? image.size() : image.size() - 16);
    }
    const auto boxes = m_window.Services().Boxes();
    if (c.pszBox == nullptr) {
        EXPECT_TRUE(boxes.empty());
    } else {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].strText, c.pszBox);
        // Every box raised here is captioned "Error", including the question about a missing
        // suffix.
        EXPECT_EQ(boxes[0].strCaption, "Error");
        EXPECT_EQ(boxes[0].eButtons, c.eButtons);
    }
}

constexpr const char* kNoSuffix = "No DFU Suffix Detected. Continue?";
constexpr const char* kFailed = "DFU Suffix check failed. See Debug box";

// A valid suffix is sent without a box. A missing suffix asks Yes/No unless a PFI block was added.
// A wrong suffix or an unopenable file is never sent and shows an Ok box, whatever the flag.
INSTANTIATE_TEST_SUITE_P(
    Cases, SuffixDecision,
    ::testing::Values(
        DECISIONCASE{"ValidSuffixIsNotSent", DECISIONCASE::Valid, false, {}, true, false, nullptr, core::EMsgButtons::Ok},
        DECISIONCASE{"NoSuffixYesSendsAll", DECISIONCASE::None, false, core::EMsgAnswer::Yes, true, true, kNoSuffix,
                     core::EMsgButtons::YesNo},
        DECISIONCASE{"NoSuffixNoAbandons", DECISIONCASE::None, false, core::EMsgAnswer::No, false, false, kNoSuffix,
                     core::EMsgButtons::YesNo},
        DECISIONCASE{"NoSuffixAfterPfiBlockAsksNothing", DECISIONCASE::None, true, {}, true, true, nullptr,
                     core::EMsgButtons::Ok},
        DECISIONCASE{"WrongSuffixAbandons", DECISIONCASE::Wrong, false, {}, false, false, kFailed, core::EMsgButtons::Ok},
        DECISIONCASE{"WrongSuffixAbandonsEvenAfterPfiBlock", DECISIONCASE::Wrong, true, {}, false, false, kFailed,
                     core::EMsgButtons::Ok},
        DECISIONCASE{"UnopenableFileAbandons", DECISIONCASE::Missing, false, {}, false, false, kFailed,
                     core::EMsgButtons::Ok}),
    [](const ::testing::TestParamInfo<DECISIONCASE>& param) { return std::string(param.param.pszName); });

} // namespace
} // namespace velmora::test
