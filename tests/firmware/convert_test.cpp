// Conversions into the DFU file that is sent: option records, the image
// record header, the suffix, the device checks, and the working folder.

#include <gtest/gtest.h>

#include <cstdio>

#include "firmware_test_util.h"
#include "plugin/core/dfu_ui_wnd.h"
#include "plugin/device/device_modes.h"
#include "plugin/firmware/adler32.h"
#include "plugin/firmware/dfu_suffix.h"
#include "plugin/firmware/firmware_convert.h"
#include "plugin/firmware/image_record.h"
#include "plugin/firmware/run_temp_file.h"
#include "support/test_window.h"

namespace velmora::test {
namespace {

using namespace firmware;

// An option record as the maker defines it, from the build's configured value.
BYTES OptionRecord(std::string_view strValueHex)
{
    // The record is a fixed 8-byte prefix, then the configured value, then the Adler-from-zero
    // checksum of both, appended least significant byte first.
    BYTES record = HexBytes("c0defadef9010100");
    const BYTES value = HexBytes(strValueHex);
    record.insert(record.end(), value.begin(), value.end());
    const std::uint32_t dw = RecordHeaderChecksum(record);
    for (int n = 0; n < 4; ++n)
        record.push_back(static_cast<std::uint8_t>(dw >> (8 * n)));
    return record;
}

// These are built once from build-time definitions, so the expected records follow whatever values
// the build was configured with.
const BYTES kChip0 = OptionRecord(VELMORA_TEST_OPTION_CHIP0);
const BYTES kChip1 = OptionRecord(VELMORA_TEST_OPTION_CHIP1);
const BYTES kCreated = OptionRecord(VELMORA_TEST_OPTION_CREATED);

// The defaults give a product id and protocol that the mode table treats as DFU mode; callers pass
// other ids to get a device outside it.
std::shared_ptr<device::DEVICEINFO> DfuDevice(std::uint16_t idProduct = 0x0204, std::uint8_t byProtocol = 2)
{
    auto pDevice = std::make_shared<device::DEVICEINFO>();
    pDevice->strPdoName = "\\\\?\\usb#vid_1234&pid_0204#5";
    pDevice->DeviceDescriptor.idVendor = 0x1234;
    pDevice->DeviceDescriptor.idProduct = idProduct;
    pDevice->DeviceDescriptor.bcdDevice = 0x0003;
    pDevice->DfuDescriptors.bInterfaceProtocol = byProtocol;
    return pDevice;
}

class Convert : public ::testing::Test {
protected:
    std::string File(const std::string& strName) const { return (m_folder.Path() / strName).string(); }
    std::string Working() { return m_window.Platform().GetWorkingFolder(); }
    core::CDfuUIWnd& Wnd() { return m_window.Wnd(); }
    std::vector<std::string> Lines() { return m_window.Services().Lines(); }
    // The suffix of a converted file must check valid and carry the ids.
    void ExpectSuffixOf(const std::string& strPath, const device::DEVICEINFO& device)
    {
        // CheckDfuSuffix reports the vendor, product and bcdDevice it read through the three
        // out-parameters.
        const BYTES image = ReadBytes(strPath);
        std::uint16_t v = 0, p = 0, b = 0;
        EXPECT_EQ(CheckDfuSuffix(Wnd(), strPath, image, v, p, b), SUFFIX_VALID);
        EXPECT_EQ(v, device.DeviceDescriptor.idVendor);
        EXPECT_EQ(p, device.DeviceDescriptor.idProduct);
        EXPECT_EQ(b, device.DeviceDescriptor.bcdDevice);
    }

    CTempFolder m_folder;
    CTestWindow m_window;
};

TEST(DeviceModes, IsDfuModeFollowsTheModeTable)
{
    struct CASE {
        std::uint16_t idProduct;
        std::uint8_t byProtocol;
        bool bDfu;
    };
    // Per these cases, the listed 0x?04 products are DFU under any protocol and 0x?03 and 0x?08
    // never are. The unlisted 0x999 counts as DFU only with protocol 2.
    for (const CASE& c : {CASE{0x204, 1, true}, CASE{0x304, 0, true}, CASE{0x404, 1, true}, CASE{0x504, 1, true},
                          CASE{0x203, 2, false}, CASE{0x208, 2, false}, CASE{0x308, 2, false}, CASE{0x408, 2, false},
                          CASE{0x508, 2, false}, CASE{0x999, 2, true}, CASE{0x999, 1, false}, CASE{0x301, 2, true}}) {
        SCOPED_TRACE(c.idProduct);
        EXPECT_EQ(device::IsDfuMode(*DfuDevice(c.idProduct, c.byProtocol)), c.bDfu);
    }
}

// Flash chip menu choices and the created flag decide the records in front.
TEST_F(Convert, EncapsulatedShaStartsWithTheChosenOptionRecords)
{
    struct CASE {
        bool bChip0, bChip1, bCreated;
        std::vector<const BYTES*> vecRecords;
    };
    // When both chips are chosen only chip 0's record is written, and the created record always
    // comes after the chip record.
    const CASE cases[] = {
        {false, false, false, {}},
        {true, false, false, {&kChip0}},
        {false, true, false, {&kChip1}},
        {true, true, false, {&kChip0}},
        {false, false, true, {&kCreated}},
        {false, true, true, {&kChip1, &kCreated}},
        {true, true, true, {&kChip0, &kCreated}},
    };
    const BYTES sha = RandomBytes(5000, 41);
    WriteBytes(File("app.sha"), sha);
    const auto pDevice = DfuDevice();
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::to_string(c.bChip0) + std::to_string(c.bChip1) + std::to_string(c.bCreated));
        Wnd().bFlashChip0.store(c.bChip0);
        Wnd().bFlashChip1.store(c.bChip1);
        Wnd().bAddCreatedRecord.store(c.bCreated);
        ASSERT_TRUE(EncapsulateSha(Wnd(), File("app.sha"), File("out.dfu"), "app", pDevice.get()));
        const BYTES out = ReadBytes(File("out.dfu"));
        BYTES expected;
        for (const BYTES* pRecord : c.vecRecords)
            expected.insert(expected.end(), pRecord->begin(), pRecord->end());
        // Per the stored checksums, bytes 16 to 19 hold the Adler-32 of the image. Bytes 28 to 31
        // hold the from-zero checksum of the header's first 28 bytes, both least significant byte
        // first.
        BYTES header = RecordHeader(0x002C, static_cast<std::uint32_t>(sha.size()), 0, 0, 0xF9);
        const std::uint32_t dwAdler = Adler32(sha);
        for (int n = 0; n < 4; ++n)
            header[16 + static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(dwAdler >> (8 * n));
        const std::uint32_t dwHeader = RecordHeaderChecksum(std::span<const std::uint8_t>(header).first(28));
        for (int n = 0; n < 4; ++n)
            header[28 + static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(dwHeader >> (8 * n));
        expected.insert(expected.end(), header.begin(), header.end());
        expected.insert(expected.end(), sha.begin(), sha.end());
        // The 16 extra bytes are the DFU suffix, which is checked on its own by ExpectSuffixOf.
        ASSERT_EQ(out.size(), expected.size() + 16);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
        ExpectSuffixOf(File("out.dfu"), *pDevice);
    }
    // Each conversion that wrote option records said whether they are the
    // site's values; the build's defaults are placeholders.
    const bool bPlaceholders = std::string_view(VELMORA_TEST_OPTION_CHIP0).starts_with("4E4F52564F505400") ||
                               std::string_view(VELMORA_TEST_OPTION_CHIP1).starts_with("4E4F52564F505400") ||
                               std::string_view(VELMORA_TEST_OPTION_CREATED).starts_with("4E4F52564F505400");
    EXPECT_EQ(OptionValuesArePlaceholders(), bPlaceholders);
    // Six of the seven cases write option records, so with placeholder values one warning line is
    // expected per such conversion.
    EXPECT_EQ(Lines(), std::vector<std::string>(bPlaceholders ? 6 : 0, kPlaceholderOptionsLine));
}

TEST_F(Convert, ResuffixDropsTheLastSixteenBytes)
{
    // The 300 input bytes become kChip1, then the first 284 input bytes, then a new 16-byte
    // suffix.
    const BYTES input = RandomBytes(300, 42); // no suffix at all: its last 16 bytes go anyway
    WriteBytes(File("plain.dfu"), input);
    Wnd().bFlashChip1.store(true);
    // Product 0x0999 with protocol 2 is in DFU mode per the mode table.
    const auto pDevice = DfuDevice(0x0999, 2);
    ASSERT_TRUE(ResuffixDfu(Wnd(), File("plain.dfu"), File("out.dfu"), pDevice.get()));
    const BYTES out = ReadBytes(File("out.dfu"));
    const BYTES expected = Concat({kChip1, std::span<const std::uint8_t>(input).first(input.size() - 16)});
    ASSERT_EQ(out.size(), expected.size() + 16);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
    ExpectSuffixOf(File("out.dfu"), *pDevice);
}

TEST_F(Convert, PrepareTempDfuChoosesByExtensionAndName)
{
    struct CASE {
        const char* pszTitle;
        const char* pszExt;
        bool bCreated;
    };
    const BYTES data = RandomBytes(400, 43);
    const auto pDevice = DfuDevice();
    // The extension test ignores case, while the "-created" marker in the title is matched only in
    // lowercase, so "fw-Created" gets no created record.
    for (const CASE& c : {CASE{"app", "sha", true}, CASE{"APP", "SHA", true}, CASE{"fw-created-2", "dfu", true},
                          CASE{"fw", "DFU", false}, CASE{"fw-Created", "dfu", false}}) {
        SCOPED_TRACE(std::string(c.pszTitle) + "." + c.pszExt);
        const std::string strName = std::string(c.pszTitle) + "." + c.pszExt;
        WriteBytes(File(strName), data);
        // The flag is set to the opposite of the expected result, which proves PrepareTempDfu sets
        // it from the name and does not keep it.
        Wnd().bAddCreatedRecord.store(!c.bCreated);
        std::string strOut;
        ASSERT_TRUE(PrepareTempDfu(Wnd(), File(strName), strName, c.pszExt, c.pszTitle, pDevice.get(), strOut));
        EXPECT_EQ(strOut, Working() + c.pszTitle + "-tmp.dfu");
        EXPECT_EQ(Wnd().bAddCreatedRecord.load(), c.bCreated);
        const BYTES out = ReadBytes(strOut);
        ASSERT_GE(out.size(), 32u);
        EXPECT_EQ(BYTES(out.begin(), out.begin() + 32) == kCreated, c.bCreated);
        // A SHA file is wrapped behind a 0x002C header; a DFU file is copied.
        const bool bSha = std::string(c.pszExt) == "sha" || std::string(c.pszExt) == "SHA";
        // For app.sha the file is 32 + 32 + 400 + 16 = 480 bytes. For fw-created-2.dfu it is 32 +
        // 384 + 16 = 432, because resuffixing drops 16 bytes and adds 16.
        const std::size_t nFront = (c.bCreated ? 32u : 0u) + (bSha ? 32u : 0u);
        EXPECT_EQ(out.size(), nFront + data.size() + (bSha ? 16u : 0u));
    }
}

TEST_F(Convert, PrepareTempDfuRefusesOtherExtensions)
{
    WriteBytes(File("fw.vfx"), RandomBytes(100, 44));
    std::string strOut;
    const auto pDevice = DfuDevice();
    EXPECT_FALSE(PrepareTempDfu(Wnd(), File("fw.vfx"), "fw.vfx", "vfx", "fw", pDevice.get(), strOut));
    const auto boxes = m_window.Services().Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].strText, "Unknown file type - Abort");
    EXPECT_EQ(boxes[0].strCaption, "Error");
}

// A conversion that wrote its image but could not add the suffix (no printer
// to take it from) leaves no file behind, under either kind of name.
TEST_F(Convert, AConversionThatFailsAfterWritingLeavesNoFile)
{
    WriteBytes(File("app.sha"), RandomBytes(100, 46));
    std::string strOut;
    // A null device lets the image be written but makes adding the suffix fail.
    EXPECT_FALSE(PrepareTempDfu(Wnd(), File("app.sha"), "app.sha", "sha", "app", nullptr, strOut));
    EXPECT_TRUE(m_window.Services().HasLine("Failed to add DFU suffix, no device is connected."));
    EXPECT_FALSE(std::filesystem::exists(strOut)) << strOut;

    // Take creates the file that reserves the name, so Delete must remove it for the folder to end
    // up empty.
    CRunTempFile temp;
    ASSERT_FALSE(temp.Take(Working(), "app").empty());
    EXPECT_FALSE(ConvertToTempDfu(Wnd(), File("app.sha"), "sha", "app", nullptr, temp.Path()));
    temp.Delete();
    EXPECT_TRUE(std::filesystem::is_empty(Working()));
}

// Each run has its own temporary file: two at once on one image never share
// one, each goes with its run, and a kept one stays.
TEST_F(Convert, RunTempFilesAreEachRunsOwn)
{
    // The folder must exist before Take, which gives no name when it cannot create its file.
    std::filesystem::create_directories(Working());
    std::string strFirst, strSecond, strKept;
    {
        CRunTempFile first, second;
        strFirst = first.Take(Working(), "app");
        strSecond = second.Take(Working(), "app");
        EXPECT_EQ(strFirst, Working() + "app-tmp.dfu");
        // The first file still holds app-tmp.dfu, so the second run gets the "-2" name.
        EXPECT_EQ(strSecond, Working() + "app-tmp-2.dfu");
        EXPECT_TRUE(std::filesystem::is_regular_file(strFirst));
        EXPECT_TRUE(std::filesystem::is_regular_file(strSecond));
        // A fresh name for the next pass frees the old one first.
        EXPECT_EQ(first.Take(Working(), "app"), strFirst);
        CRunTempFile kept;
        strKept = kept.Take(Working(), "app");
        // The "-3" name is used because "tmp" and "-2" are still held by the first two runs.
        EXPECT_EQ(strKept, Working() + "app-tmp-3.dfu");
        // A kept file outlives its object, while the other two are removed when their objects
        // leave scope.
        kept.Keep();
    }
    EXPECT_FALSE(std::filesystem::exists(strFirst));
    EXPECT_FALSE(std::filesystem::exists(strSecond));
    EXPECT_TRUE(std::filesystem::exists(strKept));
    // A folder that cannot hold the file gives no name.
    CRunTempFile none;
    EXPECT_TRUE(none.Take(Working() + "missing/", "app").empty());
}

// A fresh machine has none of the working folder's levels; they are made.
TEST_F(Convert, WorkingFolderIsCreatedWithItsParents)
{
    // Removing this tree leaves none of the working folder's parent levels, so PrepareTempDfu has
    // to create each of them.
    std::filesystem::remove_all(m_window.AppData().Path() / "Norvane");
    WriteBytes(File("app.sha"), RandomBytes(100, 45));
    std::string strOut;
    const auto pDevice = DfuDevice();
    ASSERT_TRUE(PrepareTempDfu(Wnd(), File("app.sha"), "app.sha", "sha", "app", pDevice.get(), strOut));
    EXPECT_TRUE(std::filesystem::is_regular_file(strOut)) << strOut;
}

TEST_F(Convert, NoDeviceNoSuffix)
{
    WriteBytes(File("app.sha"), RandomBytes(100, 46));
    WriteBytes(File("app.dfu"), RandomBytes(100, 46));
    EXPECT_FALSE(EncapsulateSha(Wnd(), File("app.sha"), File("o1.dfu"), "app", nullptr));
    EXPECT_FALSE(ResuffixDfu(Wnd(), File("app.dfu"), File("o2.dfu"), nullptr));
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Failed to add DFU suffix, no device is connected.",
                                                 "Failed to add DFU suffix, no device is connected."}));
    // A missing device is reported only as a log line, never as a message box.
    EXPECT_TRUE(m_window.Services().Boxes().empty());
}

TEST_F(Convert, DeviceOutOfDfuModeIsIgnored)
{
    WriteBytes(File("app.sha"), RandomBytes(100, 47));
    WriteBytes(File("app.dfu"), RandomBytes(100, 47));
    const auto pRun = DfuDevice(0x0203, 2);
    EXPECT_FALSE(EncapsulateSha(Wnd(), File("app.sha"), File("o1.dfu"), "app", pRun.get()));
    const auto pUnknown = DfuDevice(0x0000, 1);
    EXPECT_FALSE(ResuffixDfu(Wnd(), File("app.dfu"), File("o2.dfu"), pUnknown.get()));
    // The product id is logged in hex without leading zeros, and zero prints as a plain "0".
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "Device " + pRun->strPdoName + " with PID 0x203 is not in DFU mode - Ignored!",
                           "Device " + pUnknown->strPdoName + " with PID 0 is not in DFU mode - Ignored!"}));
}

TEST_F(Convert, UnreadableOrTooShortInputFails)
{
    const auto pDevice = DfuDevice();
    EXPECT_FALSE(EncapsulateSha(Wnd(), File("missing.sha"), File("o.dfu"), "missing", pDevice.get()));
    // The folder itself is passed as the input file, which cannot be opened as one.
    EXPECT_FALSE(ResuffixDfu(Wnd(), m_folder.Path().string(), File("o.dfu"), pDevice.get()));
    WriteBytes(File("tiny.dfu"), RandomBytes(15, 48));
    // 15 bytes cannot hold the 16-byte suffix that resuffixing removes.
    EXPECT_FALSE(ResuffixDfu(Wnd(), File("tiny.dfu"), File("o.dfu"), pDevice.get()));
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Failed to open file: " + File("missing.sha") + " to convert.",
                                                 "Failed to open file: " + m_folder.Path().string() + " to convert.",
                                                 "DFU file too short to carry a suffix: " + File("tiny.dfu")}));
    // None of the three failures creates the output file.
    EXPECT_FALSE(std::filesystem::exists(File("o.dfu")));
}

TEST_F(Convert, UnwritableOutputFails)
{
    WriteBytes(File("app.sha"), RandomBytes(100, 49));
    const auto pDevice = DfuDevice();
    const std::string strOut = File("no-such-folder/o.dfu");
    EXPECT_FALSE(EncapsulateSha(Wnd(), File("app.sha"), strOut, "app", pDevice.get()));
    // The missing folder is not created for the output, so the conversion fails when it opens the
    // file.
    EXPECT_EQ(Lines(), std::vector<std::string>{"Failed to create file: " + strOut});
}

} // namespace
} // namespace velmora::test
