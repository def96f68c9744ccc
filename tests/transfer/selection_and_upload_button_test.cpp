// Select FIRMWARE with its extension and format rules, the file choice of
// the image buttons, and the main window's Upload button.

#include <gtest/gtest.h>

#include "plugin/transfer/upload_button.h"
#include "plugin/transfer/upload_compare_model.h"
#include "plugin/upgrade/firmware_selection.h"
#include "transfer_fixture.h"

namespace velmora::test {
namespace {

using core::EMsgAnswer;

// A firmware file whose byte 4 is the format marker.
std::filesystem::path MakeFirmware(const CTempFolder& folder, const std::string& strName, std::uint8_t bMarker)
{
    // MakeImage(64) supplies 64 bytes of patterned data. Bytes 0 to 3 are overwritten with the
    // same fixed header every time and byte 4 with the marker, so files built here differ in
    // content only at the marker.
    auto vec = MakeImage(64);
    vec[0] = 0xC0;
    vec[1] = 0xDE;
    vec[2] = 0xFA;
    vec[3] = 0xDE;
    vec[4] = bMarker;
    // The file keeps exactly the name it is given, so the extension under test reaches the
    // selection code unchanged, letter case included.
    const auto path = folder.Path() / strName;
    WriteFile(path, vec);
    return path;
}

class SelectFirmware : public ::testing::Test {
protected:
    // The path is queued before IDC_SELECT_FIRMWARE is sent because the command takes its answer
    // from the recording services' file-dialog queue. With nothing queued the dialog counts as
    // cancelled, which AsksForAFirmwareFile relies on.
    void Select(const std::filesystem::path& path)
    {
        m_window.Services().QueueFileDialog(path.string());
        m_window.Wnd().OnCommand(core::IDC_SELECT_FIRMWARE);
    }
    // m_folder is declared before m_window, so it is constructed first and destroyed last, after
    // the window.
    CTempFolder m_folder;
    CTestWindow m_window;
    core::CDfuUIWnd& Wnd() { return m_window.Wnd(); }
};

TEST_F(SelectFirmware, AsksForAFirmwareFile)
{
    // Nothing is queued, so only the dialog request itself is checked: the title, the filter
    // listing .dfu/.sha before .bin, must-exist and open mode. The label keeps its default and no
    // log line is written.
    Wnd().OnCommand(core::IDC_SELECT_FIRMWARE); // cancelled
    const auto vecDialogs = m_window.Services().FileDialogs();
    ASSERT_EQ(vecDialogs.size(), 1u);
    EXPECT_EQ(vecDialogs[0].strTitle, "Firmware Upgrade");
    EXPECT_EQ(vecDialogs[0].strFilter, "Firmware Files(*.dfu;*.sha)|*.dfu;*.sha|Bin files (*.bin)|*.bin||");
    EXPECT_TRUE(vecDialogs[0].bMustExist);
    EXPECT_FALSE(vecDialogs[0].bSave);
    EXPECT_EQ(Wnd().Form().GetText(core::IDC_FILE_LABEL), "No Firmware File Selected");
    EXPECT_TRUE(m_window.Services().Lines().empty());
}

// One row per file name. An empty pszLine marks a refused file, and its nFileType and nFileFormat
// are then unused and set to 0.
struct SELECTCASE {
    const char* pszName;
    const char* pszFile;
    std::uint8_t bMarker;
    const char* pszLine; // empty: refused
    // Both the log line and this value are checked: a .bin file with a valid marker logs "type
    // BIN" yet expects FILE_TYPE_DFU here.
    int nFileType;       // after the selection
    int nFileFormat;
};

class SelectFirmwareFile : public SelectFirmware, public ::testing::WithParamInterface<SELECTCASE> {};

TEST_P(SelectFirmwareFile, ClassifiesByExtensionAndContent)
{
    const SELECTCASE& c = GetParam();
    // A valid Morrel selection comes first, so a refused file is checked against a real earlier
    // selection rather than against defaults. Services().Reset() then empties the records, so the
    // boxes and lines checked afterwards come only from the second selection.
    const auto pathBefore = MakeFirmware(m_folder, "before.dfu", 0xA9);
    Select(pathBefore);
    const auto before = Wnd().GetSelection();
    ASSERT_EQ(before.nFileFormat, core::FILE_FORMAT_MORREL);
    m_window.Services().Reset();

    const auto path = MakeFirmware(m_folder, c.pszFile, c.bMarker);
    Select(path);
    const auto selection = Wnd().GetSelection();
    // Tests the first character because an empty pszLine means the file must be refused.
    if (*c.pszLine != '\0') {
        EXPECT_TRUE(m_window.Services().Boxes().empty());
        EXPECT_EQ(m_window.Services().Lines().back(), c.pszLine);
        EXPECT_EQ(Wnd().Form().GetText(core::IDC_FILE_LABEL), path.string());
        EXPECT_EQ(selection.strFirmwarePath, path.string());
        // strFirmwareName is the bare file name without its folder, as given to MakeFirmware.
        EXPECT_EQ(selection.strFirmwareName, c.pszFile);
        EXPECT_EQ(selection.nFileType, c.nFileType);
        EXPECT_EQ(selection.nFileFormat, c.nFileFormat);
    } else {
        const auto vecBoxes = m_window.Services().Boxes();
        ASSERT_EQ(vecBoxes.size(), 1u);
        EXPECT_EQ(vecBoxes[0].strText, "Invalid file selected.");
        EXPECT_EQ(vecBoxes[0].strCaption, "Error!");
        EXPECT_EQ(vecBoxes[0].eIcon, core::EMsgIcon::Error);
        // The earlier selection stays, its type included.
        EXPECT_EQ(selection.strFirmwarePath, before.strFirmwarePath);
        EXPECT_EQ(selection.nFileType, before.nFileType);
        EXPECT_EQ(selection.nFileFormat, before.nFileFormat);
        EXPECT_EQ(Wnd().Form().GetText(core::IDC_FILE_LABEL), pathBefore.string());
    }
}

// Only all-lower or all-upper extensions are accepted: "app.Dfu" and "app.Bin" are refused like
// ".hex". The name generator uses pszName, so each case name must be unique and a valid
// identifier.
INSTANTIATE_TEST_SUITE_P(
    Files, SelectFirmwareFile,
    ::testing::Values(
        SELECTCASE{"LowerDfuTavik", "app.dfu", 0xF9, "Selected file: app.dfu, from type DFU and Tavik format.",
                   core::FILE_TYPE_DFU, core::FILE_FORMAT_TAVIK},
        SELECTCASE{"UpperDfuMorrel", "APP.DFU", 0xA9, "Selected file: APP.DFU, from type DFU and Morrel format.",
                   core::FILE_TYPE_DFU, core::FILE_FORMAT_MORREL},
        SELECTCASE{"BinHoldingADfuImage", "image.bin", 0xF9, "Selected file: image.bin, from type BIN and Tavik format.",
                   core::FILE_TYPE_DFU, core::FILE_FORMAT_TAVIK},
        SELECTCASE{"UpperBinHoldingAMorrelImage", "IMAGE.BIN", 0xA9,
                   "Selected file: IMAGE.BIN, from type BIN and Morrel format.", core::FILE_TYPE_DFU,
                   core::FILE_FORMAT_MORREL},
        SELECTCASE{"MixedCaseDfu", "app.Dfu", 0xF9, "", 0, 0},
        SELECTCASE{"MixedCaseBin", "app.Bin", 0xF9, "", 0, 0},
        SELECTCASE{"OtherExtension", "app.hex", 0xF9, "", 0, 0},
        SELECTCASE{"NoExtension", "app", 0xF9, "", 0, 0}),
    [](const auto& tpi) { return std::string(tpi.param.pszName); });

// A bad marker is handled differently from a bad extension. The path is stored together with
// FILE_FORMAT_INVALID, but the label still shows good.dfu.
TEST_F(SelectFirmware, InvalidFormatKeepsTheLabelButStoresThePath)
{
    const auto pathGood = MakeFirmware(m_folder, "good.dfu", 0xF9);
    Select(pathGood);
    const auto pathBad = MakeFirmware(m_folder, "bad.dfu", 0x00);
    Select(pathBad);
    EXPECT_TRUE(m_window.Services().HasBox("Invalid file format (not Tavik or Morrel)."));
    EXPECT_EQ(m_window.Services().Boxes().back().strCaption, "Error!");
    EXPECT_EQ(Wnd().Form().GetText(core::IDC_FILE_LABEL), pathGood.string());
    EXPECT_EQ(Wnd().GetSelection().strFirmwarePath, pathBad.string());
    EXPECT_EQ(Wnd().GetSelection().nFileFormat, core::FILE_FORMAT_INVALID);
    // Exactly one log line over the whole test, the one written for good.dfu, so the bad format
    // logs nothing.
    EXPECT_EQ(m_window.Services().AllLines().size(), 1u);
}

// The extension is split at the last dot of the file name: "app.v2.dfu" gives ext "dfu" and title
// "app.v2". The dot in the folder "fw.d" is ignored, so "app" has an empty ext and a title equal
// to its name.
TEST(FirmwarePath, SplitsIntoNameExtensionAndTitle)
{
    const auto file = upgrade::SplitFirmwarePath("/opt/fw/app.v2.dfu");
    EXPECT_EQ(file.strName, "app.v2.dfu");
    EXPECT_EQ(file.strExt, "dfu");
    EXPECT_EQ(file.strTitle, "app.v2");
    const auto bare = upgrade::SplitFirmwarePath("/opt/fw.d/app");
    EXPECT_EQ(bare.strName, "app");
    EXPECT_EQ(bare.strExt, "");
    EXPECT_EQ(bare.strTitle, "app");
}

// Outside advanced mode the prompt opens no dialog and reads the window's current selection. An
// empty selection yields false with the abort box. A selection naming an existing file yields
// true, with its path and title copied into the FIRMWAREFILE.
TEST_F(SelectFirmware, PromptTakesTheSelectionOutsideAdvancedMode)
{
    upgrade::FIRMWAREFILE file;
    EXPECT_FALSE(upgrade::PromptFirmwareFile(Wnd(), file));
    EXPECT_TRUE(m_window.Services().HasBox("Empty selected file - Abort"));

    const auto path = MakeFirmware(m_folder, "app.dfu", 0xF9);
    core::FIRMWARESELECTION selection;
    selection.strFirmwarePath = path.string();
    selection.strFirmwareName = "app.dfu";
    selection.strFirmwareExt = "dfu";
    selection.strFirmwareTitle = "app";
    Wnd().SetSelection(selection);
    ASSERT_TRUE(upgrade::PromptFirmwareFile(Wnd(), file));
    EXPECT_EQ(file.strPath, path.string());
    EXPECT_EQ(file.strTitle, "app");
    EXPECT_TRUE(m_window.Services().FileDialogs().empty());

    // Deleting the selected file shows that existence is checked each time the prompt runs, not
    // when the file was selected.
    std::filesystem::remove(path);
    EXPECT_FALSE(upgrade::PromptFirmwareFile(Wnd(), file));
    EXPECT_TRUE(m_window.Services().HasBox("File cannot be opened, please verify it exists and retry."));
}

TEST_F(SelectFirmware, PromptAsksInAdvancedMode)
{
    // The accepted password is what lets ID_OPTIONS_ADVANCED switch on, which the checked menu
    // item confirms.
    m_window.Services().SetPasswordAccepted(true);
    Wnd().OnCommand(core::ID_OPTIONS_ADVANCED);
    ASSERT_TRUE(Wnd().Form().IsMenuCommandChecked(core::ID_OPTIONS_ADVANCED));
    // The .vfx extension would be refused by the Select button. Here the prompt's own all-files
    // dialog accepts it and reports "vfx" as the extension.
    const auto path = MakeFirmware(m_folder, "boot.vfx", 0xF9);
    m_window.Services().QueueFileDialog(path.string());
    upgrade::FIRMWAREFILE file;
    ASSERT_TRUE(upgrade::PromptFirmwareFile(Wnd(), file));
    EXPECT_EQ(file.strExt, "vfx");
    const auto vecDialogs = m_window.Services().FileDialogs();
    ASSERT_EQ(vecDialogs.size(), 1u);
    EXPECT_EQ(vecDialogs[0].strFilter, "DFU/SHA/VFX Files (*.*)|*.*||");
    // No path is queued this time, so the dialog is cancelled and the prompt returns false.
    EXPECT_FALSE(upgrade::PromptFirmwareFile(Wnd(), file)); // cancelled
}

// ---- the Upload button ---------------------------------------------------------------

struct UPLOADBUTTONCASE {
    const char* pszName;
    // One virtual printer per profile string, in the bench's --simulate syntax. An empty list
    // leaves the device list with no rows.
    std::vector<std::string> vecPrinters;
    // Answers to yes/no boxes, queued before the command and used in order. Only the big-transfer
    // cases need one.
    std::vector<EMsgAnswer> vecAnswers;
    bool bDialog;
    // An empty strBox or strLine only skips that check; it does not assert that nothing was shown.
    std::string strBox;  // "<pdo>": printer 0's name
    std::string strLine;
};

class UploadButton : public ::testing::TestWithParam<UPLOADBUTTONCASE> {};

TEST_P(UploadButton, RefusesOrOpensTheDialog)
{
    const UPLOADBUTTONCASE& c = GetParam();
    CTransferBench bench(c.vecPrinters);
    for (EMsgAnswer eAnswer : c.vecAnswers)
        bench.Services().QueueAnswer(eAnswer);
    std::vector<std::shared_ptr<transfer::CUploadCompareModel>> vecShown;
    // The callback receives the dialog model in place of a shown window. Collecting the models
    // lets the test count how many dialogs opened and inspect their jobs.
    transfer::RegisterUploadCommand(bench.Wnd(), [&](const auto& pDialog) { vecShown.push_back(pDialog); });
    bench.Wnd().OnCommand(core::IDC_UPLOAD);

    // PdoName(0) is only asked for when a printer exists, since the NoPrinter case has none.
    const std::string strPdo = c.vecPrinters.empty() ? std::string() : bench.PdoName(0);
    // Each "<pdo>" (5 characters) is replaced with printer 0's PDO name. The search restarts after
    // every replacement, so all occurrences are filled.
    auto fill = [&](std::string str) {
        for (std::size_t n; (n = str.find("<pdo>")) != std::string::npos;)
            str.replace(n, 5, strPdo);
        return str;
    };
    EXPECT_EQ(vecShown.size(), c.bDialog ? 1u : 0u);
    if (c.bDialog) {
        // The dialog's job must carry the same device record as printer 0's row in the list,
        // compared by pointer.
        EXPECT_EQ(vecShown[0]->Job().pDevice, bench.Record(0));
    }
    if (!c.strBox.empty()) {
        EXPECT_TRUE(bench.Services().HasBox(fill(c.strBox))) << fill(c.strBox);
    }
    if (!c.strLine.empty()) {
        EXPECT_TRUE(bench.Services().HasLine(fill(c.strLine))) << fill(c.strLine);
    }
}

// 8192 is the size from the "transfer=8192" profile. The declined and accepted cases expect the
// same question, and only the queued answer decides whether the dialog opens.
const std::string kUploadBig = "<pdo>: Transfer size (8192) in DFU Func Descriptor is bigger than (4096). Continue?";

INSTANTIATE_TEST_SUITE_P(
    Cases, UploadButton,
    ::testing::Values(
        UPLOADBUTTONCASE{"OnePrinter", {"fill=100"}, {}, true, "", ""},
        UPLOADBUTTONCASE{"NoPrinter", {}, {}, false, "No Device is selected. Please select one device from the device box.", ""},
        UPLOADBUTTONCASE{"TwoPrinters", {"fill=1", "fill=1"}, {}, false,
                         "Cannot upload more than one device at a time. Please select only one device from the device box.", ""},
        UPLOADBUTTONCASE{"RunningItsApplication", {"pid=0x0203"}, {}, false, "",
                         "Device <pdo> with PID 0x203 is not in DFU mode - Ignored!"},
        UPLOADBUTTONCASE{"CannotUpload", {"attrs=0x01"}, {}, false, "",
                         "Device <pdo> with PID 0x204 does not support upload operation - Ignored!"},
        UPLOADBUTTONCASE{"BigTransferDeclined", {"transfer=8192"}, {EMsgAnswer::No}, false, kUploadBig, ""},
        UPLOADBUTTONCASE{"BigTransferAccepted", {"transfer=8192"}, {EMsgAnswer::Yes}, true, kUploadBig, ""}),
    [](const auto& tpi) { return std::string(tpi.param.pszName); });

TEST(UploadButtonState, RefusesWhileAnUploadRunsOrTheDeviceIsBusy)
{
    CTransferBench bench({"fill=100"});
    int nShown = 0;
    transfer::RegisterUploadCommand(bench.Wnd(), [&](const auto&) { ++nShown; });

    // One upload marked as running is enough to refuse with a box giving the count. Decrementing
    // afterwards lets the second half test a busy device on its own.
    bench.Wnd().IncrementUploads();
    bench.Wnd().OnCommand(core::IDC_UPLOAD);
    EXPECT_TRUE(bench.Services().HasBox("1 upload(s) still in progress."));
    bench.Wnd().DecrementUploads();

    auto pRecord = bench.Record(0);
    // A thread attached to the record marks the device busy. IDC_DOWNLOAD is disabled first so the
    // test can see that the refusal enables it again.
    pRecord->SetThread(std::make_shared<core::CWorkerHandle>(5));
    bench.Wnd().Form().Enable(core::IDC_DOWNLOAD, false);
    bench.Wnd().OnCommand(core::IDC_UPLOAD);
    EXPECT_TRUE(bench.Services().HasBox("An upgrade is already in progress for device " + bench.PdoName(0) + " - Abort"));
    EXPECT_TRUE(bench.Wnd().Form().IsEnabled(core::IDC_DOWNLOAD));
    // Detaching the thread keeps the record from looking busy when the bench is torn down.
    pRecord->SetThread(nullptr);
    EXPECT_EQ(nShown, 0);
    // The log was cleared before the device was looked at.
    EXPECT_EQ(bench.Services().ClearCount(), 1);
}

TEST(UploadButtonState, TheDialogUploadsComparesAndClosesCleanly)
{
    // The reference is the flash image plus 16 bytes of 0xEE. Compares stays "Yes" because the
    // reference's extra tail is not compared. Save As writes the device image plus the reference's
    // last 16 bytes, so with N flash bytes the saved file is the N uploaded bytes followed by the
    // 16 0xEE bytes, which equals the whole reference.
    CTransferBench bench({"transfer=256,fill=3000"});
    auto pRecord = bench.Record(0);
    CTempFolder folder;
    const auto vecFlash = bench.Printer(0).Flash();
    auto vecReference = vecFlash;
    vecReference.insert(vecReference.end(), 16, 0xEE);
    const auto pathReference = folder.Path() / "ref.dfu";
    WriteFile(pathReference, vecReference);
    const auto pathSaved = folder.Path() / "saved.dfu";

    std::string strCompares;
    transfer::RegisterUploadCommand(bench.Wnd(), [&](const auto& pDialog) {
        ASSERT_TRUE(pDialog->LoadReference(pathReference.string()));
        ASSERT_TRUE(pDialog->OnUpload());
        // OnUpload returns before the transfer ends. WaitUntil polls until Save As is enabled,
        // which marks a finished, successful upload, before the result is read.
        ASSERT_TRUE(WaitUntil([&] { return pDialog->GetState().bSaveAsEnabled; }));
        strCompares = pDialog->GetState().strCompares;
        bench.Services().QueueFileDialog(pathSaved.string());
        pDialog->OnSaveAs();
    });
    bench.Wnd().OnCommand(core::IDC_UPLOAD);
    EXPECT_EQ(strCompares, "Yes");
    EXPECT_EQ(ReadFile(pathSaved), vecReference);
    // Once the callback returns and the dialog is gone, no upload is counted as running and the
    // record holds no thread.
    EXPECT_EQ(bench.Wnd().GetRunningUploads(), 0u);
    EXPECT_FALSE(pRecord->HasThread());
}

} // namespace
} // namespace velmora::test
