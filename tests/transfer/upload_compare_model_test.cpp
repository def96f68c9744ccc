// The upload-and-compare dialog without its widgets: the panes, the Compares
// result, scrolling, the reference file and Save As.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "plugin/transfer/upload_compare_model.h"
#include "transfer_fixture.h"

namespace velmora::test {
namespace {

using transfer::CUploadCompareModel;
using transfer::EScrollRequest;
using transfer::kHexBlack;
using transfer::kHexRed;

// Builds the model directly over a blank device record, with no bus or printer. Every upload is
// therefore simulated through SetDeviceImage, and the window's recording services capture boxes,
// file dialogs and log lines.
class UploadDialog : public ::testing::Test {
protected:
    UploadDialog()
    {
        m_pRecord->strPdoName = "\\Device\\USBPDO-7";
        m_pDialog = CUploadCompareModel::Create(transfer::DownloadJob{&m_window.Wnd(), m_pRecord});
    }

    // As the upload worker leaves it after a successful upload.
    void SetDeviceImage(const std::vector<std::uint8_t>& vecImage)
    {
        // The worker's sequence in order: take the buffer from BeginUpload, write into it, set the
        // length, then report success. The copy assumes the buffer is at least as long as the
        // image.
        const auto buffer = m_pDialog->BeginUpload();
        std::copy(vecImage.begin(), vecImage.end(), buffer.begin());
        m_pDialog->SetDeviceImageLength(static_cast<std::uint32_t>(vecImage.size()));
        m_pDialog->UploadSucceeded();
    }
    std::filesystem::path Reference(const std::vector<std::uint8_t>& vecData, const std::string& strName = "ref.dfu")
    {
        const auto path = m_folder.Path() / strName;
        WriteFile(path, vecData);
        return path;
    }
    bool LoadReference(const std::vector<std::uint8_t>& vecData)
    {
        return m_pDialog->LoadReference(Reference(vecData).string());
    }
    // Returns a default-constructed RECORDEDBOX when no box was shown, so a comparison fails
    // instead of reading past an empty vector.
    RECORDEDBOX LastBox()
    {
        const auto vec = m_window.Services().Boxes();
        return vec.empty() ? RECORDEDBOX{} : vec.back();
    }

    CTempFolder m_folder;
    CTestWindow m_window;
    // Default member initialisers run before the constructor body, so m_pRecord already exists
    // when the body fills in its PDO name and creates the dialog.
    device::PDEVICEINFO m_pRecord = std::make_shared<device::DEVICEINFO>();
    std::shared_ptr<CUploadCompareModel> m_pDialog;
};

TEST_F(UploadDialog, StartsEmpty)
{
    const auto state = m_pDialog->GetState();
    EXPECT_EQ(state.strStatus, "Ready.");
    // "N/A" is the Compares value while no comparison is possible, as the DeviceOnly and
    // ReferenceOnly cases also expect.
    EXPECT_EQ(state.strCompares, "N/A");
    EXPECT_TRUE(state.bUploadEnabled);
    EXPECT_FALSE(state.bSaveAsEnabled);
    EXPECT_TRUE(state.reference.strText.empty());
    EXPECT_TRUE(state.device.strText.empty());
}

// Each byte is written as " XX" (3 characters), so a line is 16 × 3 + 2 = 50 characters including
// "\r\n". A page is 36 lines, or 576 bytes, so only bytes 0 to 575 of the 1000 are shown, each
// with one colour entry.
TEST_F(UploadDialog, HexPaneWritesSixteenBytesALineAndThirtySixLinesAPage)
{
    std::vector<std::uint8_t> vecData(1000);
    for (std::size_t i = 0; i < vecData.size(); ++i)
        vecData[i] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(LoadReference(vecData));
    const auto pane = m_pDialog->GetState().reference;
    EXPECT_EQ(pane.strText.substr(0, 50), " 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\r\n");
    EXPECT_EQ(pane.strText.substr(50, 50), " 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F\r\n");
    EXPECT_EQ(std::count(pane.strText.begin(), pane.strText.end(), '\n'), 36);
    EXPECT_EQ(pane.vecColours.size(), 576u);
    EXPECT_TRUE(std::all_of(pane.vecColours.begin(), pane.vecColours.end(), [](auto c) { return c == kHexBlack; }));
    // The last byte shown is byte 575 (0x23F).
    EXPECT_EQ(pane.strText.substr(pane.strText.size() - 5), " 3F\r\n");
    EXPECT_EQ(pane.strText.substr(transfer::HexTextOffset(17), 3), " 11");
}

TEST_F(UploadDialog, LastLineEndsWithoutALineBreakWhenShort)
{
    ASSERT_TRUE(LoadReference({0xAB, 0x01, 0xFF}));
    // Three bytes fill less than a line, so the text has no "\r\n", while a full 16-byte line ends
    // with one, as the previous test shows.
    EXPECT_EQ(m_pDialog->GetState().reference.strText, " AB 01 FF");
}

struct COMPARECASE {
    const char* pszName;
    std::vector<std::uint8_t> vecDevice;    // empty: no upload
    std::vector<std::uint8_t> vecReference; // empty: none loaded
    const char* pszCompares;
    // Indices into the device image whose pane colour must be kHexRed; every other device byte
    // must be kHexBlack.
    std::vector<std::size_t> vecRed;        // device bytes drawn red
};

class UploadDialogCompare : public UploadDialog, public ::testing::WithParamInterface<COMPARECASE> {};

// The cases show that only the common prefix decides Compares. Device bytes beyond the reference
// are drawn red but still give "Yes", and reference bytes beyond the device are ignored. In
// DifferAndLonger, byte 0 differs, giving "No", and bytes 4 and 5 lie past the reference, so bytes
// 0, 4 and 5 are red.
TEST_P(UploadDialogCompare, ComparesAndColoursTheDeviceBytes)
{
    const COMPARECASE& c = GetParam();
    if (!c.vecReference.empty()) {
        ASSERT_TRUE(LoadReference(c.vecReference));
    }
    if (!c.vecDevice.empty())
        SetDeviceImage(c.vecDevice);
    const auto state = m_pDialog->GetState();
    EXPECT_EQ(state.strCompares, c.pszCompares);
    // The device images here are shorter than a page, so there is one colour per device byte, and
    // none when nothing was uploaded.
    ASSERT_EQ(state.device.vecColours.size(), c.vecDevice.size());
    for (std::size_t i = 0; i < c.vecDevice.size(); ++i) {
        const bool bRed = std::find(c.vecRed.begin(), c.vecRed.end(), i) != c.vecRed.end();
        EXPECT_EQ(state.device.vecColours[i], bRed ? kHexRed : kHexBlack) << "byte " << i;
    }
    // The reference pane is always black.
    EXPECT_TRUE(std::all_of(state.reference.vecColours.begin(), state.reference.vecColours.end(),
                            [](auto colour) { return colour == kHexBlack; }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UploadDialogCompare,
    ::testing::Values(COMPARECASE{"DeviceOnly", {1, 2, 3}, {}, "N/A", {}},
                      COMPARECASE{"ReferenceOnly", {}, {1, 2, 3}, "N/A", {}},
                      COMPARECASE{"Equal", {1, 2, 3, 4}, {1, 2, 3, 4}, "Yes", {}},
                      COMPARECASE{"OneByteDiffers", {1, 2, 9, 4}, {1, 2, 3, 4}, "No", {2}},
                      COMPARECASE{"DeviceOneByteLonger", {1, 2, 3, 4, 5}, {1, 2, 3, 4}, "Yes", {4}},
                      COMPARECASE{"ReferenceKeepsItsSuffix", {1, 2, 3}, {1, 2, 3, 0xAA, 0xBB}, "Yes", {}},
                      COMPARECASE{"DifferAndLonger", {7, 2, 3, 4, 5, 6}, {1, 2, 3, 4}, "No", {0, 4, 5}}),
    [](const auto& tpi) { return std::string(tpi.param.pszName); });

// 1600 bytes make 100 lines, and the maximum is 100, the line count rather than the line count
// minus a page. PageDown moves 36 lines and stops at 100. LineUp at 0 stays at 0. PageUp from 49
// gives 13, and from 10 is clamped to 0. Both thumb requests jump straight to the thumb value.
// Both pane offsets are the position × 16, even for the shorter device image.
TEST_F(UploadDialog, ScrollingMovesBothPanesByLinesAndPages)
{
    // 100 lines of reference: the bar runs from 0 to 100.
    ASSERT_TRUE(LoadReference(MakeImage(1600)));
    SetDeviceImage(MakeImage(800));
    auto state = m_pDialog->GetState();
    EXPECT_EQ(state.nScrollMin, 0);
    EXPECT_EQ(state.nScrollMax, 100);
    EXPECT_EQ(state.nScrollPos, 0);

    struct STEP {
        EScrollRequest eRequest;
        int nThumb;
        int nPos;
    };
    const STEP steps[] = {
        {EScrollRequest::LineDown, 0, 1},      {EScrollRequest::LineUp, 0, 0},
        {EScrollRequest::LineUp, 0, 0},        {EScrollRequest::PageDown, 0, 36},
        {EScrollRequest::PageDown, 0, 72},     {EScrollRequest::PageDown, 0, 100},
        {EScrollRequest::LineDown, 0, 100},    {EScrollRequest::ThumbTrack, 10, 10},
        {EScrollRequest::PageUp, 0, 0},        {EScrollRequest::ThumbPosition, 49, 49},
        {EScrollRequest::PageUp, 0, 13},       {EScrollRequest::Bottom, 0, 100},
        {EScrollRequest::Top, 0, 0},
    };
    for (const STEP& step : steps) {
        m_pDialog->OnScroll(step.eRequest, step.nThumb);
        state = m_pDialog->GetState();
        EXPECT_EQ(state.nScrollPos, step.nPos);
        EXPECT_EQ(state.reference.dwOffset, static_cast<std::uint32_t>(step.nPos) * 16);
        EXPECT_EQ(state.device.dwOffset, static_cast<std::uint32_t>(step.nPos) * 16);
    }
    // Line 10 of the reference starts with byte 160.
    m_pDialog->OnScroll(EScrollRequest::ThumbPosition, 10);
    state = m_pDialog->GetState();
    const auto vecRef = MakeImage(1600);
    char szFirst[8];
    // Builds the expected first cell the way the pane writes a byte: a space and two upper-case
    // hex digits. Eight characters hold the three plus the terminator.
    std::snprintf(szFirst, sizeof szFirst, " %.2X", vecRef[160]);
    EXPECT_EQ(state.reference.strText.substr(0, 3), szFirst);
    // The device image ends at line 50: its pane is empty from there.
    m_pDialog->OnScroll(EScrollRequest::ThumbPosition, 60);
    EXPECT_TRUE(m_pDialog->GetState().device.strText.empty());
    EXPECT_FALSE(m_pDialog->GetState().reference.strText.empty());
}

TEST_F(UploadDialog, ScrollingKeepsTheComparisonAndItsColours)
{
    auto vecDevice = MakeImage(1600);
    ASSERT_TRUE(LoadReference(vecDevice));
    vecDevice[16 * 40 + 3] ^= 0xFF;
    SetDeviceImage(vecDevice);
    EXPECT_EQ(m_pDialog->GetState().strCompares, "No");
    m_pDialog->OnScroll(EScrollRequest::ThumbPosition, 40);
    const auto state = m_pDialog->GetState();
    EXPECT_EQ(state.strCompares, "No");
    EXPECT_EQ(state.device.vecColours[3], kHexRed);
    EXPECT_EQ(std::count(state.device.vecColours.begin(), state.device.vecColours.end(), kHexRed), 1);
}

TEST_F(UploadDialog, LongerDeviceImageSetsTheScrollRange)
{
    // 320 bytes make 20 lines. After one LineDown, a 3200-byte device image (200 lines) widens the
    // range and puts the position back to 0.
    ASSERT_TRUE(LoadReference(MakeImage(320)));
    EXPECT_EQ(m_pDialog->GetState().nScrollMax, 20);
    m_pDialog->OnScroll(EScrollRequest::LineDown);
    SetDeviceImage(MakeImage(3200));
    const auto state = m_pDialog->GetState();
    EXPECT_EQ(state.nScrollMax, 200);
    EXPECT_EQ(state.nScrollPos, 0);
}

TEST_F(UploadDialog, ANewImageBringsTheBarAndBothPanesBackToTheTop)
{
    // The reference is the longer one: the upload keeps the bar's range,
    // and still the bar and both panes show line 0 afterwards.
    ASSERT_TRUE(LoadReference(MakeImage(3200)));
    m_pDialog->OnScroll(EScrollRequest::ThumbPosition, 50);
    SetDeviceImage(MakeImage(1600));
    auto state = m_pDialog->GetState();
    EXPECT_EQ(state.nScrollMax, 200);
    EXPECT_EQ(state.nScrollPos, 0);
    EXPECT_EQ(state.reference.dwOffset, 0u);
    EXPECT_EQ(state.device.dwOffset, 0u);
    // The same for a new reference shorter than the device image.
    m_pDialog->OnScroll(EScrollRequest::ThumbPosition, 70);
    // 160 bytes make only 10 lines, so the maximum stays at 200 from the device image, yet the
    // position still returns to 0.
    ASSERT_TRUE(LoadReference(MakeImage(160)));
    state = m_pDialog->GetState();
    EXPECT_EQ(state.nScrollMax, 200);
    EXPECT_EQ(state.nScrollPos, 0);
    EXPECT_EQ(state.device.dwOffset, 0u);
}

// A path longer than 50 characters becomes "..." plus its last 47 characters, 50 in all. With 13 +
// 47 = 60 characters the 13 'q's are dropped. A path of exactly 50 is kept whole.
TEST_F(UploadDialog, ReferencePathIsShortenedToItsLast47Characters)
{
    const std::string str60(60, 'x');
    const std::string strTail = "abcdefghij" + std::string(37, 'y');
    EXPECT_EQ(transfer::ShortenReferencePath(std::string(13, 'q') + strTail), "..." + strTail);
    EXPECT_EQ(transfer::ShortenReferencePath(std::string(50, 'z')), std::string(50, 'z'));
    EXPECT_EQ(transfer::ShortenReferencePath(str60).size(), 50u);

    const auto path = Reference({1, 2, 3}, std::string(80, 'r') + ".dfu");
    // The long path from the folder exceeds 50 characters, so the label shows the shortened form
    // of the full path.
    ASSERT_TRUE(m_pDialog->LoadReference(path.string()));
    const std::string strLabel = m_pDialog->GetState().strReferenceName;
    EXPECT_EQ(strLabel, "..." + path.string().substr(path.string().size() - 47));
}

TEST_F(UploadDialog, OpenAsksForAnExistingDfuFile)
{
    m_window.Services().QueueFileDialog(Reference({5, 6}).string());
    m_pDialog->OnOpenReference();
    const auto vecDialogs = m_window.Services().FileDialogs();
    ASSERT_EQ(vecDialogs.size(), 1u);
    EXPECT_FALSE(vecDialogs[0].bSave);
    EXPECT_EQ(vecDialogs[0].strTitle, "Open Reference Firmware File");
    EXPECT_EQ(vecDialogs[0].strFilter, "DFU Files (*.dfu)|*.dfu|All Files (*.*)|*.*||");
    EXPECT_TRUE(vecDialogs[0].bMustExist);
    // Two bytes loaded through the dialog show that the chosen file was actually read.
    EXPECT_EQ(m_pDialog->GetState().dwReferenceLength, 2u);

    m_pDialog->OnOpenReference(); // cancelled: nothing changes
    EXPECT_EQ(m_pDialog->GetState().dwReferenceLength, 2u);
    EXPECT_TRUE(m_window.Services().Boxes().empty());
}

struct OPENFAILURE {
    const char* pszName;
    // Builds the failing path inside the test's temporary folder.
    std::function<std::string(const std::filesystem::path& folder)> fnPath;
    const char* pszBox;
};

class UploadDialogOpenFailure : public UploadDialog, public ::testing::WithParamInterface<OPENFAILURE> {};

TEST_P(UploadDialogOpenFailure, LeavesTheLoadedReferenceAlone)
{
    // A reference loaded first makes it possible to check that a failed load keeps it: the length
    // 4 and its hex text stay.
    ASSERT_TRUE(LoadReference({1, 2, 3, 4}));
    const OPENFAILURE& c = GetParam();
    EXPECT_FALSE(m_pDialog->LoadReference(c.fnPath(m_folder.Path())));
    EXPECT_EQ(LastBox().strText, c.pszBox);
    EXPECT_EQ(LastBox().strCaption, "Error");
    const auto state = m_pDialog->GetState();
    EXPECT_EQ(state.dwReferenceLength, 4u);
    EXPECT_EQ(state.reference.strText, " 01 02 03 04");
}

INSTANTIATE_TEST_SUITE_P(
    Files, UploadDialogOpenFailure,
    ::testing::Values(
        OPENFAILURE{"EmptyPath", [](const auto&) { return std::string(); }, "Empty selected file - Abort"},
        OPENFAILURE{"Missing", [](const auto& folder) { return (folder / "missing.dfu").string(); },
                    "File cannot be opened, please verify it exists and retry."},
        OPENFAILURE{"Directory", [](const auto& folder) { return folder.string(); },
                    "File cannot be opened, please verify it exists and retry."},
        OPENFAILURE{"TooLarge",
                    [](const auto& folder) {
                        const auto path = folder / "big.dfu";
                        std::ofstream file(path, std::ios::binary);
                        // Writing one byte at offset 0x1000000 makes a file of 0x1000001 bytes
                        // without writing the bytes before it explicitly.
                        file.seekp(0x1000000);
                        file.put('\x01'); // 16 MiB + 1 byte
                        return path.string();
                    },
                    "File exceeds maximum expected size (1MB)"}),
    [](const auto& tpi) { return std::string(tpi.param.pszName); });

TEST_F(UploadDialog, ReferenceOfExactlySixteenMebibytesIsTaken)
{
    const auto path = m_folder.Path() / "full.dfu";
    {
        std::ofstream file(path, std::ios::binary);
        // One byte at offset 0xFFFFFF gives exactly 0x1000000 bytes, which is accepted, so the
        // size limit includes this size. The scroll maximum is 0x1000000 / 16 = 0x100000 lines.
        file.seekp(0xFFFFFF);
        file.put('\x5A');
    }
    ASSERT_TRUE(m_pDialog->LoadReference(path.string()));
    EXPECT_EQ(m_pDialog->GetState().dwReferenceLength, 0x1000000u);
    EXPECT_EQ(m_pDialog->GetState().nScrollMax, 0x100000);
}

TEST_F(UploadDialog, SaveAsWithAReferenceAppendsItsSuffix)
{
    std::vector<std::uint8_t> vecReference = MakeImage(300);
    ASSERT_TRUE(LoadReference(vecReference));
    // Seed 3 gives the device image different content from the reference. The saved file is its
    // 284 bytes followed by the reference's last 16, 300 bytes in all.
    const auto vecDevice = MakeImage(284, 3);
    SetDeviceImage(vecDevice);
    const auto path = m_folder.Path() / "saved.dfu";
    m_window.Services().QueueFileDialog(path.string());
    m_pDialog->OnSaveAs();

    const auto vecDialogs = m_window.Services().FileDialogs();
    ASSERT_EQ(vecDialogs.size(), 1u);
    EXPECT_TRUE(vecDialogs[0].bSave);
    EXPECT_EQ(vecDialogs[0].strTitle, "Please select a file to save the old image");
    EXPECT_EQ(vecDialogs[0].strFilter, "DFU Files (*.dfu)|*.dfu|All Files (*.*)|*.*||");
    EXPECT_EQ(vecDialogs[0].strDefaultExt, "dfu");
    // With a reference loaded the dialog offers .dfu; without one the next test expects .bin.
    EXPECT_EQ(vecDialogs[0].strInitialFolder, ".");
    EXPECT_TRUE(m_window.Services().HasLine("File " + path.string() + " is created."));

    auto vecExpected = vecDevice;
    vecExpected.insert(vecExpected.end(), vecReference.end() - 16, vecReference.end());
    EXPECT_EQ(ReadFile(path), vecExpected);
}

TEST_F(UploadDialog, SaveAsWithoutAReferenceWritesTheImageAlone)
{
    const auto vecDevice = MakeImage(1000);
    SetDeviceImage(vecDevice);
    const auto path = m_folder.Path() / "saved.bin";
    m_window.Services().QueueFileDialog(path.string());
    m_pDialog->OnSaveAs();
    const auto vecDialogs = m_window.Services().FileDialogs();
    ASSERT_EQ(vecDialogs.size(), 1u);
    EXPECT_EQ(vecDialogs[0].strFilter, "Bin Files (*.bin)|*.bin|All Files (*.*)|*.*||");
    EXPECT_EQ(vecDialogs[0].strDefaultExt, "bin");
    EXPECT_EQ(ReadFile(path), vecDevice);
}

TEST_F(UploadDialog, SaveAsWithAReferenceShorterThanASuffixAppendsWhatItHas)
{
    // A reference of 3 bytes is shorter than the 16-byte suffix, so all 3 are appended: 4 + 3 = 7
    // bytes. SaveDeviceImage is called directly, without a file dialog.
    ASSERT_TRUE(LoadReference({0xC1, 0xC2, 0xC3}));
    SetDeviceImage({1, 2, 3, 4});
    const auto path = m_folder.Path() / "short.dfu";
    ASSERT_TRUE(m_pDialog->SaveDeviceImage(path.string()));
    EXPECT_EQ(ReadFile(path), (std::vector<std::uint8_t>{1, 2, 3, 4, 0xC1, 0xC2, 0xC3}));
}

TEST_F(UploadDialog, SaveAsCancelledOrEmptyWritesNothing)
{
    SetDeviceImage({1, 2});
    // The cancelled dialog shows no box. Only the empty path that follows does, so exactly one box
    // appears and no "is created" line is logged.
    m_pDialog->OnSaveAs(); // cancelled
    m_window.Services().QueueFileDialog(std::string());
    m_pDialog->OnSaveAs();
    ASSERT_EQ(m_window.Services().Boxes().size(), 1u);
    EXPECT_EQ(LastBox().strText, "Empty selected file - Abort");
    EXPECT_TRUE(m_window.Services().Lines().empty());
}

TEST_F(UploadDialog, SaveAsToAnUnwritablePlaceSaysSo)
{
    SetDeviceImage({1, 2});
    const auto path = m_folder.Path() / "no-such-folder" / "x.bin";
    // The parent folder does not exist, so the write fails, and the box names the full path.
    EXPECT_FALSE(m_pDialog->SaveDeviceImage(path.string()));
    EXPECT_EQ(LastBox().strText, "File " + path.string() + " cannot be written.");
}

TEST_F(UploadDialog, FailedUploadKeepsTheOldImageOutOfReach)
{
    SetDeviceImage({1, 2, 3});
    (void)m_pDialog->BeginUpload();
    m_pDialog->UploadFailed("Failed to upload block (0)");
    const auto state = m_pDialog->GetState();
    // After the failure the earlier 3-byte image can no longer be reached: the length is 0, Save
    // As is disabled and GetDeviceImage is empty, while the status shows the failure text.
    EXPECT_EQ(state.dwDeviceLength, 0u);
    EXPECT_FALSE(state.bSaveAsEnabled);
    EXPECT_EQ(state.strStatus, "Failed to upload block (0)");
    EXPECT_TRUE(m_pDialog->GetDeviceImage().empty());
}

} // namespace
} // namespace velmora::test
