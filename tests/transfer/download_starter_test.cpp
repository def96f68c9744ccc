// The download starter, the DOWNLOAD button and the loop's counting, against
// virtual printers listed in the device list.

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "plugin/device/dfu_requests.h"
#include "plugin/firmware/dfu_suffix.h"
#include "plugin/upgrade/download_loop_count.h"
#include "plugin/upgrade/download_starter.h"
#include "plugin/upgrade/firmware_selection.h"
#include "plugin/upgrade/plain_download.h"
#include "transfer_fixture.h"

namespace velmora::test {
namespace {

using core::EMsgAnswer;
using upgrade::DownloadToSelectedDevices;

// A firmware file with a valid DFU suffix; returns the image the printers
// should end up with (the file without its suffix). Byte 4 is the format
// marker; MakeImage's own byte there is neither Tavik nor Morrel.
std::vector<std::uint8_t> MakeDfuFile(const std::filesystem::path& path, std::size_t nImage,
                                      std::optional<std::uint8_t> bMarker = std::nullopt)
{
    // The file is written from these bytes and the suffix is appended afterwards, so the returned
    // vector is the file minus its suffix.
    auto vecImage = MakeImage(nImage);
    if (bMarker)
        vecImage[4] = *bMarker;
    WriteFile(path, vecImage);
    device::USB_DEVICE_DESCRIPTOR descriptor;
    descriptor.idVendor = 0x2F1D;
    descriptor.idProduct = 0x0204;
    descriptor.bcdDevice = 2;
    // EXPECT is not fatal: a failed suffix fails the test but the image is still returned.
    EXPECT_TRUE(firmware::AppendDfuSuffix(descriptor, path.string()));
    return vecImage;
}

class DownloadStarter : public ::testing::Test {
protected:
    // Each test gets its own temporary folder, removed when the fixture ends.
    std::filesystem::path File(const std::string& strName) const { return m_folder.Path() / strName; }
    CTempFolder m_folder;
};

TEST_F(DownloadStarter, ThreePrintersTakeOneImageAtOnce)
{
    // A millisecond a request keeps each transfer long enough to overlap.
    const char* pszPrinter = "transfer=256,latency=1000";
    CTransferBench bench({pszPrinter, pszPrinter, pszPrinter});
    ASSERT_EQ(bench.RowCount(), 3);
    const auto path = File("app.dfu");
    // 40 * 256 + 17 = 10257 bytes: forty full 256-byte blocks and a last short block of 17.
    const auto vecImage = MakeDfuFile(path, 40 * 256 + 17);

    // A printer re-enumerates after its download: keep the records at hand.
    std::vector<device::PDEVICEINFO> vecRecords;
    for (int n = 0; n < 3; ++n)
        vecRecords.push_back(bench.Record(n));
    std::vector<std::weak_ptr<const std::vector<std::uint8_t>>> vecShared;
    bool bResult = false;
    // The starter runs on its own thread so the test can look at the running downloads during the
    // call; bResult is read only after join.
    std::thread starter([&] { bResult = DownloadToSelectedDevices(bench.Wnd(), path.string()); });
    // All three run together, on one buffer.
    const bool bAllRunning = WaitUntil([&] { return bench.Wnd().GetRunningDownloads() == 3; });
    bool bAllHeld = true;
    for (int n = 0; n < 3; ++n) {
        // While transfers run, each record holds the image; weak pointers let the test check
        // sharing and release without keeping it alive.
        auto pImage = vecRecords[static_cast<std::size_t>(n)]->GetImage();
        bAllHeld = bAllHeld && pImage != nullptr;
        vecShared.push_back(pImage);
    }
    starter.join();
    ASSERT_TRUE(WaitUntil([&] { return bench.Wnd().GetRunningDownloads() == 0; }));

    EXPECT_TRUE(bAllRunning);
    EXPECT_TRUE(bAllHeld);
    EXPECT_TRUE(bResult);
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(bench.Printer(n).Flash(), vecImage) << "printer " << n;
        EXPECT_EQ(vecRecords[static_cast<std::size_t>(n)]->dwResult.load(), device::RESULT_OK);
        // Each record has dropped its image once its transfer ended.
        EXPECT_FALSE(vecRecords[static_cast<std::size_t>(n)]->GetImage());
    }
    for (int n = 1; n < 3; ++n) {
        // Two weak pointers where neither is owner_before the other share one control block, so
        // all three records held the same buffer.
        EXPECT_FALSE(vecShared[0].owner_before(vecShared[static_cast<std::size_t>(n)]) ||
                     vecShared[static_cast<std::size_t>(n)].owner_before(vecShared[0]))
            << "one image shared by all workers";
    }
    // Freed once the last worker let go.
    EXPECT_TRUE(WaitUntil([&] { return vecShared[0].expired(); }));
    EXPECT_EQ(bench.CountLines("Error"), 0);
    // One good count for the whole call, not one per printer.
    EXPECT_EQ(bench.Wnd().nGoodCount.load(), 1);
    EXPECT_EQ(bench.Wnd().nBadCount.load(), 0);
    // The printers' returns are read without the window lock: let them end.
    bench.Settle();
    EXPECT_EQ(bench.Bus().GetOpenConnections(), 0);
}

TEST_F(DownloadStarter, OnlyTheSelectedRowsTakeTheImage)
{
    CTransferBench bench({"transfer=64", "transfer=64"});
    // Only row 1 is selected, and row 0 must stay untouched.
    bench.Wnd().DeviceListModel().SetSelected(1, true);
    const auto before = bench.Printer(0).Flash();
    const auto path = File("app.dfu");
    const auto vecImage = MakeDfuFile(path, 500);
    EXPECT_TRUE(DownloadToSelectedDevices(bench.Wnd(), path.string()));
    EXPECT_EQ(bench.Printer(1).Flash(), vecImage);
    EXPECT_EQ(bench.Printer(0).Flash(), before);
    // Zero DFU_DNLOAD requests shows printer 0 was never sent a block, not merely left with the
    // same flash.
    EXPECT_EQ(bench.Printer(0).Counters().arrDfuRequests[device::DFU_DNLOAD], 0u);
}

// One row of the starter's decision table: the printer's settings, the scripted answers, the file,
// and what the call must return, show, log, send and count.
struct REFUSAL {
    const char* pszName;
    const char* pszPrinter;
    std::vector<EMsgAnswer> vecAnswers;
    bool bSuffix;         // the file ends in a valid suffix
    bool bExpected;       // what the starter returns
    std::string strBox;   // a box asked or shown ("<pdo>" for the device's name); empty: none
    std::string strLine;  // a log line ("<pdo>" for the device's name); empty: none expected
    bool bSent;           // the printer took the file
    bool bCounted;        // CountDownloadResult ran
};

// Replaces each "<pdo>" (five characters) with the device name: "Device <pdo> with" and "dev1"
// give "Device dev1 with".
std::string WithPdo(std::string strText, const std::string& strPdo)
{
    for (std::size_t n; (n = strText.find("<pdo>")) != std::string::npos;)
        strText.replace(n, 5, strPdo);
    return strText;
}

class DownloadStarterDecision : public DownloadStarter, public ::testing::WithParamInterface<REFUSAL> {};

TEST_P(DownloadStarterDecision, AsksRefusesOrSends)
{
    const REFUSAL& c = GetParam();
    CTransferBench bench({c.pszPrinter});
    // Answers are queued before the call, and the question boxes consume them in order.
    for (EMsgAnswer eAnswer : c.vecAnswers)
        bench.Services().QueueAnswer(eAnswer);
    const auto path = File("app.dfu");
    std::vector<std::uint8_t> vecSent;
    if (c.bSuffix) {
        vecSent = MakeDfuFile(path, 3000);
    } else {
        // Without a suffix the whole file is the image the printer should get.
        vecSent = MakeImage(3000);
        WriteFile(path, vecSent);
    }
    const auto vecBefore = bench.Printer(0).Flash();
    const std::string strPdo = bench.PdoName(0);

    EXPECT_EQ(DownloadToSelectedDevices(bench.Wnd(), path.string()), c.bExpected);
    if (!c.strBox.empty()) {
        EXPECT_TRUE(bench.Services().HasBox(WithPdo(c.strBox, strPdo))) << WithPdo(c.strBox, strPdo);
    } else {
        // No box expected means no box of any kind, OK boxes included.
        EXPECT_TRUE(bench.Services().Boxes().empty());
    }
    if (!c.strLine.empty()) {
        EXPECT_TRUE(bench.Services().HasLine(WithPdo(c.strLine, strPdo))) << WithPdo(c.strLine, strPdo);
    }
    EXPECT_EQ(bench.Printer(0).Flash(), c.bSent ? vecSent : vecBefore);
    // Good plus bad is 1 only when CountDownloadResult ran; the good count alone follows the
    // return value.
    EXPECT_EQ(bench.Wnd().nGoodCount.load() + bench.Wnd().nBadCount.load(), c.bCounted ? 1 : 0);
    EXPECT_EQ(bench.Wnd().nGoodCount.load(), c.bExpected ? 1 : 0);
    bench.Settle(); // a printer's return is read without the window lock
    EXPECT_EQ(bench.Bus().GetOpenConnections(), 0);
    EXPECT_EQ(bench.Wnd().GetRunningDownloads(), 0u);
}

// 8192 is above the 4096 the question names; TransferSizeOf4096AsksNothing shows that exactly 4096
// asks nothing.
const std::string kBigTransfer = "<pdo>: Transfer size (8192) in DFU Func Descriptor is bigger than (4096). Continue?";

// Each case's test name is its pszName. NotInDfuMode and CannotDownload are counted though nothing
// is sent, and the log shows the PID without leading zeros (0x0203 as 0x203).
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadStarterDecision,
    ::testing::Values(
        REFUSAL{"ValidSuffixIsLeftOut", "transfer=1024", {}, true, true, "", "", true, true},
        REFUSAL{"NoSuffixDeclined", "transfer=1024", {EMsgAnswer::No}, false, false,
                "No DFU Suffix Detected. Continue?", "", false, false},
        REFUSAL{"NoSuffixAcceptedSendsTheWholeFile", "transfer=1024", {EMsgAnswer::Yes}, false, true,
                "No DFU Suffix Detected. Continue?", "", true, true},
        REFUSAL{"BigTransferSizeDeclined", "transfer=8192", {EMsgAnswer::No}, true, false, kBigTransfer, "", false,
                false},
        REFUSAL{"BigTransferSizeAccepted", "transfer=8192", {EMsgAnswer::Yes}, true, true, kBigTransfer, "", true,
                true},
        REFUSAL{"TransferSizeOf4096AsksNothing", "transfer=4096", {}, true, true, "", "", true, true},
        REFUSAL{"NotInDfuMode", "pid=0x0203", {}, true, false, "",
                "Device <pdo> with PID 0x203 is not in DFU mode - Ignored!", false, true},
        REFUSAL{"CannotDownload", "attrs=0x02", {}, true, false, "",
                "Device <pdo> with PID 0x204 does not support download operation - Ignored!", false, true},
        REFUSAL{"FailedTransferIsCountedBad", "transfer=64,stallblock=3", {}, true, false, "",
                "Device <pdo>: Failed to download block (3)", false, true}),
    [](const auto& tpi) { return std::string(tpi.param.pszName); });

TEST_F(DownloadStarter, RefusesBeforeTouchingAnything)
{
    CTransferBench bench({"transfer=64"});
    const auto path = File("app.dfu");
    MakeDfuFile(path, 100);

    // An empty path and a missing file are each refused with a box before any printer is looked
    // at.
    EXPECT_FALSE(DownloadToSelectedDevices(bench.Wnd(), ""));
    EXPECT_TRUE(bench.Services().HasBox("Empty selected file - Abort"));
    EXPECT_FALSE(DownloadToSelectedDevices(bench.Wnd(), File("missing.dfu").string()));
    EXPECT_TRUE(bench.Services().HasBox("File cannot be opened, please verify it exists and retry."));

    auto pRecord = bench.Record(0);
    // A worker handle on the record makes the device look busy; it is cleared afterwards so the
    // record is left as it was.
    pRecord->SetThread(std::make_shared<core::CWorkerHandle>(77));
    EXPECT_FALSE(DownloadToSelectedDevices(bench.Wnd(), path.string()));
    EXPECT_TRUE(bench.Services().HasBox("An upgrade is already in progress for device " + bench.PdoName(0) + " - Abort"));
    pRecord->SetThread(nullptr);
    // None of the three refusals sent a block.
    EXPECT_EQ(bench.Printer(0).Counters().arrDfuRequests[device::DFU_DNLOAD], 0u);
}

// No image in the file - empty, or a suffix alone - is nothing to send: the
// printer is not opened, and gets no zero-length block in dfuIDLE.
TEST_F(DownloadStarter, FileWithoutAnImageIsRefusedBeforeAnyPrinter)
{
    CTransferBench bench({"transfer=64"});
    const auto empty = File("empty.dfu");
    // Two files without an image: one empty, one holding a DFU suffix alone (an image of 0 bytes).
    WriteFile(empty, {});
    const auto suffixOnly = File("suffix.dfu");
    MakeDfuFile(suffixOnly, 0);
    for (const auto& path : {empty, suffixOnly}) {
        // Reset empties the boxes, so each path must produce exactly one box of its own.
        bench.Services().Reset();
        EXPECT_FALSE(DownloadToSelectedDevices(bench.Wnd(), path.string())) << path;
        EXPECT_EQ(bench.Services().BoxTexts(),
                  std::vector<std::string>{"The file " + path.string() + " holds no image to download - Abort"})
            << path;
    }
    const auto counters = bench.Printer(0).Counters();
    EXPECT_EQ(counters.arrDfuRequests[device::DFU_DNLOAD], 0u);
    // No GETSTATE either: the printer was not queried at all.
    EXPECT_EQ(counters.arrDfuRequests[device::DFU_GETSTATE], 0u);
    EXPECT_EQ(bench.Wnd().GetRunningDownloads(), 0u);
}

TEST_F(DownloadStarter, NoPrinterListed)
{
    // An empty list: the bus has no printers, so no rows exist.
    CTransferBench bench({});
    const auto path = File("app.dfu");
    MakeDfuFile(path, 100);
    EXPECT_FALSE(DownloadToSelectedDevices(bench.Wnd(), path.string()));
    const auto vecBoxes = bench.Services().Boxes();
    ASSERT_EQ(vecBoxes.size(), 1u);
    EXPECT_EQ(vecBoxes[0].strText, "No Device is selected. Please select one or more devices from the device box. "
                                   "Use Ctrl and Mouse to select more than one device.");
    // Exactly one box, under the default caption.
    EXPECT_EQ(vecBoxes[0].strCaption, core::kDefaultCaption);
}

TEST_F(DownloadStarter, ARowWhoseDeviceLeftGoesWhenTheStarterEnds)
{
    // Busy for ever with a long poll: the worker sleeps while the removal
    // arrives, and fails only afterwards.
    CTransferBench bench({"transfer=64,busyforever,poll=300000"});
    const auto path = File("app.dfu");
    MakeDfuFile(path, 1000);
    auto pRecord = bench.Record(0);
    bool bResult = true;
    std::thread starter([&] { bResult = DownloadToSelectedDevices(bench.Wnd(), path.string()); });
    // The first GETSTATUS means the worker is inside the transfer and now sleeps through the long
    // poll.
    ASSERT_TRUE(WaitUntil([&] { return bench.Printer(0).Counters().arrDfuRequests[device::DFU_GETSTATUS] >= 1; }));
    bench.Bus().Unplug(0);
    // Settle lets the removal be handled while the worker still sleeps.
    bench.Settle();
    // The removal came while the worker ran: the row stays for now.
    EXPECT_EQ(bench.RowCount(), 1);
    EXPECT_TRUE(pRecord->bRemovePending.load());
    starter.join();
    EXPECT_FALSE(bResult);
    // Once the starter returns, the pending removal is carried out: the row and the device map
    // entry are gone, and no connection stays open.
    EXPECT_EQ(bench.RowCount(), 0);
    EXPECT_TRUE(bench.Wnd().Devices().MapSnapshot().empty());
    EXPECT_EQ(bench.Bus().GetOpenConnections(), 0);
}

TEST_F(DownloadStarter, AbortedTransferIsNoSuccess)
{
    CTransferBench bench({"transfer=64,busyforever,poll=1000"});
    const auto path = File("app.dfu");
    MakeDfuFile(path, 1000);
    auto pRecord = bench.Record(0);
    bool bResult = true;
    std::thread starter([&] { bResult = DownloadToSelectedDevices(bench.Wnd(), path.string()); });
    // Two GETSTATUS requests make sure the transfer is under way before it is stopped.
    ASSERT_TRUE(WaitUntil([&] { return bench.Printer(0).Counters().arrDfuRequests[device::DFU_GETSTATUS] >= 2; }));
    device::StopDeviceWorker(bench.Wnd(), *pRecord);
    starter.join();
    EXPECT_FALSE(bResult);
    // A stopped transfer returns false and counts as bad.
    EXPECT_EQ(bench.Wnd().nBadCount.load(), 1);
}

TEST_F(DownloadStarter, TheLoopLabelShowsTheCountsOnlyWhileTheLoopRuns)
{
    CTestWindow window;
    auto& wnd = window.Wnd();
    // Counted while the loop is off, yet the label still reads 0 and 0.
    upgrade::CountDownloadResult(wnd, true);
    EXPECT_EQ(wnd.Form().GetText(core::IDC_GOOD_BAD), "Good: 0, Bad: 0");
    wnd.bLoopRunning.store(true);
    upgrade::CountDownloadResult(wnd, false);
    // The label now includes the earlier call: good 1 from the first call, bad 1 from this one.
    EXPECT_EQ(wnd.Form().GetText(core::IDC_GOOD_BAD), "Good: 1, Bad: 1");
    upgrade::CountDownloadResult(wnd, true);
    EXPECT_EQ(wnd.Form().GetText(core::IDC_GOOD_BAD), "Good: 2, Bad: 1");
}

// ---- the DOWNLOAD button ---------------------------------------------------------------

class DownloadButton : public DownloadStarter {
protected:
    // Stores the path as the selection directly, not through SelectFirmwarePath, then issues
    // DOWNLOAD as a click would. The work goes on in a worker, so tests wait for its log lines.
    void Press(CTransferBench& bench, const std::filesystem::path& path)
    {
        core::FIRMWARESELECTION selection;
        selection.strFirmwarePath = path.string();
        bench.Wnd().SetSelection(selection);
        bench.Wnd().OnCommand(core::IDC_DOWNLOAD);
    }
};

TEST_F(DownloadButton, SendsTheSelectedFileToThePrinter)
{
    CTransferBench bench({"transfer=256"});
    const auto path = File("app.dfu");
    const auto vecImage = MakeDfuFile(path, 5000);
    Press(bench, path);
    // The worker ends by logging this line, so waiting for it stands in for a join.
    ASSERT_TRUE(WaitUntil([&] { return bench.Services().HasLine("File sent to printer..."); }));
    const auto vecLines = bench.Services().Lines();
    const auto it = std::find(vecLines.begin(), vecLines.end(), "Starting download: " + path.string());
    ASSERT_NE(it, vecLines.end());
    ASSERT_NE(it + 1, vecLines.end());
    // The start line is followed at once by the success line, with nothing logged between.
    EXPECT_EQ(*(it + 1), "File sent to printer...");
    EXPECT_EQ(bench.Printer(0).Flash(), vecImage);
    // The lamp is back to idle once the download is done.
    EXPECT_EQ(bench.Wnd().GetLampColour(), core::kLampIdle);
}

TEST_F(DownloadButton, OnlyTheSelectedPrinterTakesTheFile)
{
    // The button checks the one selected printer; that query clears the
    // selection, and the other printer must still not get the file.
    CTransferBench bench({"transfer=256", "transfer=256"});
    bench.Wnd().DeviceListModel().SetSelected(1, true);
    const auto path = File("app.dfu");
    const auto vecImage = MakeDfuFile(path, 3000);
    Press(bench, path);
    ASSERT_TRUE(WaitUntil([&] { return bench.Services().HasLine("File sent to printer..."); }));
    EXPECT_EQ(bench.Printer(1).Flash(), vecImage);
    EXPECT_EQ(bench.Printer(0).Counters().arrDfuRequests[device::DFU_DNLOAD], 0u);
}

// A file Select FIRMWARE refused for its content stays in the stored
// selection (Full Upgrade stops at its format test); DOWNLOAD refuses it too,
// whether or not the label still names an earlier good file.
class DownloadButtonRejectedFile : public DownloadButton, public ::testing::WithParamInterface<bool> {};

TEST_P(DownloadButtonRejectedFile, NeverReachesThePrinter)
{
    const bool bEarlierSelection = GetParam();
    CTransferBench bench({"transfer=256"});
    const auto vecFlashBefore = bench.Printer(0).Flash();
    const auto pathGood = File("app.dfu");
    // SelectFirmwarePath accepts 0xF9, as the label check below shows; pathRejected keeps
    // MakeImage's own byte there, which it refuses.
    MakeDfuFile(pathGood, 3000, 0xF9);
    const auto pathRejected = File("rand.dfu");
    MakeDfuFile(pathRejected, 2000);
    if (bEarlierSelection) {
        upgrade::SelectFirmwarePath(bench.Wnd(), pathGood.string());
        ASSERT_EQ(bench.Wnd().Form().GetText(core::IDC_FILE_LABEL), pathGood.string());
    }
    upgrade::SelectFirmwarePath(bench.Wnd(), pathRejected.string());
    // Exactly one box so far: the rejection of rand.dfu.
    ASSERT_EQ(bench.Services().Boxes().size(), 1u);
    const std::string strLabel = bench.Wnd().Form().GetText(core::IDC_FILE_LABEL);
    EXPECT_EQ(strLabel, bEarlierSelection ? pathGood.string() : "No Firmware File Selected");

    bench.Wnd().OnCommand(core::IDC_DOWNLOAD);
    // Waits for either outcome, so a wrongful download also ends the wait and then fails the
    // checks below.
    ASSERT_TRUE(WaitUntil([&] {
        return bench.Services().Boxes().size() == 2 || bench.Services().HasLine("File sent to printer...");
    }));
    bench.Wnd().Shutdown(); // waits for the worker
    EXPECT_EQ(bench.Printer(0).Flash(), vecFlashBefore);
    ASSERT_EQ(bench.Services().Boxes().size(), 2u);
    const auto box = bench.Services().Boxes().back();
    EXPECT_EQ(box.strText, "Invalid file format (not Tavik or Morrel).");
    EXPECT_EQ(box.strCaption, "Error!");
    EXPECT_EQ(box.eIcon, core::EMsgIcon::Error);
    EXPECT_EQ(bench.CountLines("Starting download"), 0);
    EXPECT_EQ(bench.CountLines("File sent to printer..."), 0);
    EXPECT_EQ(bench.Printer(0).Counters().arrDfuRequests[device::DFU_DNLOAD], 0u);
    // DOWNLOAD leaves the label as the selection step left it.
    EXPECT_EQ(bench.Wnd().Form().GetText(core::IDC_FILE_LABEL), strLabel);
}

INSTANTIATE_TEST_SUITE_P(Selections, DownloadButtonRejectedFile, ::testing::Values(true, false),
                         [](const auto& tpi) { return tpi.param ? "AfterAGoodFile" : "WithNoEarlierFile"; });

TEST_F(DownloadButton, SendsTheFileSelectFirmwareAccepted)
{
    CTransferBench bench({"transfer=256"});
    const auto path = File("app.dfu");
    // SelectFirmwarePath accepts 0xA9 too; no box appears at either step.
    const auto vecImage = MakeDfuFile(path, 3000, 0xA9);
    upgrade::SelectFirmwarePath(bench.Wnd(), path.string());
    bench.Wnd().OnCommand(core::IDC_DOWNLOAD);
    ASSERT_TRUE(WaitUntil([&] { return bench.Services().HasLine("File sent to printer..."); }));
    EXPECT_TRUE(bench.Services().Boxes().empty());
    EXPECT_EQ(bench.Printer(0).Flash(), vecImage);
}

struct BUTTONCASE {
    const char* pszName;
    std::vector<std::string> vecPrinters;
    std::string strLine; // the worker's one line ("<pdo>": printer 0's name)
};

class DownloadButtonRefusal : public DownloadButton, public ::testing::WithParamInterface<BUTTONCASE> {};

TEST_P(DownloadButtonRefusal, EndsWithoutSending)
{
    const BUTTONCASE& c = GetParam();
    CTransferBench bench(c.vecPrinters);
    const auto path = File("app.dfu");
    MakeDfuFile(path, 500);
    Press(bench, path);
    // With no printers there is no name to put in, and that case's line holds no "<pdo>".
    const std::string strLine = c.vecPrinters.empty() ? c.strLine : WithPdo(c.strLine, bench.PdoName(0));
    ASSERT_TRUE(WaitUntil([&] { return bench.Services().HasLine(strLine); })) << strLine;
    bench.Wnd().Shutdown(); // waits for the worker
    EXPECT_EQ(bench.CountLines("Starting download"), 0);
    // No printer on the bus got a single download request.
    for (int n = 0; n < bench.Bus().GetPrinterCount(); ++n)
        EXPECT_EQ(bench.Printer(n).Counters().arrDfuRequests[device::DFU_DNLOAD], 0u);
}

// With two printers and none selected, the button logs the same line as with no printer at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadButtonRefusal,
    ::testing::Values(
        BUTTONCASE{"PrinterRunsItsApplication", {"pid=0x0203"}, "Device <pdo> with PID 0x203 is not in DFU mode - Ignored!"},
        BUTTONCASE{"NoPrinter", {}, "No printer detected (not DFU or SPC)"},
        BUTTONCASE{"TwoPrinters", {"transfer=64", "transfer=64"}, "No printer detected (not DFU or SPC)"}),
    [](const auto& tpi) { return std::string(tpi.param.pszName); });

} // namespace
} // namespace velmora::test
