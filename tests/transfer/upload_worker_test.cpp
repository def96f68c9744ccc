// The upload engine against virtual printers: what lands in the dialog's
// device image, both progress bars, the log, the record and the counters.

#include <gtest/gtest.h>

#include "plugin/device/dfu_requests.h"
#include "plugin/transfer/upload_compare_model.h"
#include "transfer_fixture.h"

namespace velmora::test {
namespace {

using device::RESULT_OK;
using transfer::CUploadCompareModel;
using transfer::kImageBufferSize;

// Builds an upload/compare model on the bench window and the record of the n-th printer.
// EXPECT_TRUE is used here rather than ASSERT_TRUE because gtest's ASSERT macros only work in
// functions that return void, so a missing record is reported but still handed to Create.
std::shared_ptr<CUploadCompareModel> MakeDialog(CTransferBench& bench, int n)
{
    auto pRecord = bench.Record(n);
    EXPECT_TRUE(pRecord);
    return CUploadCompareModel::Create(transfer::DownloadJob{&bench.Wnd(), pRecord});
}

// Starts the dialog's upload and waits until the worker has ended.
bool RunUpload(const std::shared_ptr<CUploadCompareModel>& pDialog)
{
    // A false return means no worker was started, as in RefusesADeviceWithATransferRunning, so
    // nothing is waited on and the caller's ASSERT_TRUE stops the test.
    if (!pDialog->OnUpload())
        return false;
    // The handle is read from the record only after OnUpload has stored it. When the record holds
    // no handle, there is nothing to join and the upload counts as run.
    const auto hWorker = pDialog->Job().pDevice->GetThread();
    if (hWorker)
        hWorker->Wait();
    return true;
}

// The state that every ended upload must leave, whether it succeeded, failed or was stopped. The
// record has no worker handle and its uploading flag is down, the window counts no running
// uploads, the bus has no open connection, and the Upload button is enabled again.
void ExpectCleanEnd(CTransferBench& bench, const device::DEVICEINFO& device)
{
    EXPECT_FALSE(device.HasThread());
    EXPECT_FALSE(device.bUploading.load());
    EXPECT_EQ(bench.Wnd().GetRunningUploads(), 0u);
    EXPECT_EQ(bench.Bus().GetOpenConnections(), 0);
    EXPECT_TRUE(bench.Wnd().Form().IsEnabled(core::IDC_UPLOAD));
}

// One size case. dwPacketSize is the size that the "start uploading" log line names, which can
// differ from the printer's transfer size.
struct UPLOADCASE {
    const char* pszName;
    const char* pszPrinter;
    std::uint32_t dwPacketSize;
    std::uint32_t dwPackets;  // packets with data
    std::uint32_t dwRequests; // DFU_UPLOAD requests, the empty or short last one included
};

class UploadSizes : public ::testing::TestWithParam<UPLOADCASE> {};

// A complete upload puts the flash byte for byte into the dialog's image. It fills the dialog's
// bar to 1000 of 1000 and sets the row's own bar back to 0 with the same maximum.
TEST_P(UploadSizes, ReadsTheWholeFlashIntoTheDialog)
{
    const UPLOADCASE& c = GetParam();
    CTransferBench bench({c.pszPrinter});
    auto pDialog = MakeDialog(bench, 0);
    // The flash is taken before the upload, so the image is compared with what the printer holds
    // rather than with anything the upload touched.
    const auto vecFlash = bench.Printer(0).Flash();
    ASSERT_TRUE(RunUpload(pDialog));

    const std::string strPdo = bench.PdoName(0);
    EXPECT_TRUE(bench.Services().HasLine(strPdo + ": start uploading " + std::to_string(c.dwPacketSize) +
                                         "-sized packets."));
    EXPECT_TRUE(bench.Services().HasLine(strPdo + ": " + std::to_string(c.dwPackets) +
                                         " packets uploaded successfully!"));
    EXPECT_EQ(pDialog->GetDeviceImage(), vecFlash);
    // The request count shows how the engine detects the end of the flash (see the worked cases
    // below).
    EXPECT_EQ(bench.Printer(0).Counters().arrDfuRequests[device::DFU_UPLOAD], c.dwRequests);
    const auto state = pDialog->GetState();
    EXPECT_EQ(state.dwDeviceLength, vecFlash.size());
    EXPECT_EQ(state.strStatus, "Firmware upload complete");
    EXPECT_TRUE(state.bUploadEnabled);
    EXPECT_TRUE(state.bSaveAsEnabled);
    EXPECT_EQ(state.nProgressMax, 1000);
    EXPECT_EQ(state.nProgressPos, 1000);
    EXPECT_EQ(state.strCompares, "N/A");
    EXPECT_EQ(pDialog->Job().pDevice->wndProgress.GetPos(), 0);
    EXPECT_EQ(pDialog->Job().pDevice->wndProgress.GetMax(), 1000);
    ExpectCleanEnd(bench, *pDialog->Job().pDevice);
}

// ExactMultiple: 3072 bytes give 3 full 1024-byte packets, then one empty request ends the upload,
// so 4 requests. ShortLastPacket: 2500 bytes give 1024, 1024 and 452; the short third packet ends
// it, so 3 requests. Empty: a single request returns nothing, so 0 packets.
// TransferSizeBelowMaxPacket: 64-byte packets are used, and 300 bytes give 4×64 plus 44, so 5
// packets and 5 requests.
INSTANTIATE_TEST_SUITE_P(Flash, UploadSizes,
                         ::testing::Values(UPLOADCASE{"Empty", "transfer=1024", 1024, 0, 1},
                                           UPLOADCASE{"ExactMultiple", "transfer=1024,fill=3072", 1024, 3, 4},
                                           UPLOADCASE{"ShortLastPacket", "transfer=1024,fill=2500", 1024, 3, 3},
                                           UPLOADCASE{"TransferSizeBelowMaxPacket", "transfer=16,maxpacket=64,fill=300",
                                                      64, 5, 5}),
                         [](const auto& tpi) { return std::string(tpi.param.pszName); });

// The fill 0x1001000 is 16777216 + 4096 bytes, that is 4097 blocks of 4096. The first 4096 blocks
// fill the buffer exactly. The 4097th still carries data, so it is refused with
// RESULT_INVALID_REPLY and nothing is published: the length is 0 and Save As stays off.
TEST(UploadWorker, DeviceSendingMoreThanTheBufferFailsWithoutWritingPastIt)
{
    // 16 MiB and one more packet of memory.
    CTransferBench bench({"transfer=4096,size=0x2000000,fill=0x1001000"});
    auto pDialog = MakeDialog(bench, 0);
    ASSERT_TRUE(RunUpload(pDialog));

    const std::string strReason = "Device sent more than the 16777216 bytes the upload buffer holds (block 4096)";
    EXPECT_TRUE(bench.Services().HasLine("Device " + bench.PdoName(0) + ": " + strReason));
    const auto state = pDialog->GetState();
    EXPECT_EQ(state.strStatus, strReason);
    EXPECT_EQ(state.dwDeviceLength, 0u);
    EXPECT_TRUE(state.bUploadEnabled);
    EXPECT_FALSE(state.bSaveAsEnabled);
    EXPECT_EQ(pDialog->Job().pDevice->dwResult.load(), device::RESULT_INVALID_REPLY);
    // Exactly the buffer's worth was asked for before the refusal.
    EXPECT_EQ(bench.Printer(0).Counters().arrDfuRequests[device::DFU_UPLOAD], 4097u);
    ExpectCleanEnd(bench, *pDialog->Job().pDevice);
}

// The boundary case: 0x1000000 is exactly 4096 blocks of 4096. By the ExactMultiple pattern, the
// request after them comes back empty, which ends the upload instead of overflowing it.
TEST(UploadWorker, ExactlySixteenMebibytesFit)
{
    CTransferBench bench({"transfer=4096,size=0x2000000,fill=0x1000000"});
    auto pDialog = MakeDialog(bench, 0);
    ASSERT_TRUE(RunUpload(pDialog));
    EXPECT_EQ(pDialog->GetState().dwDeviceLength, kImageBufferSize);
    EXPECT_EQ(pDialog->GetDeviceImage(), bench.Printer(0).Flash());
}

// bForcedState sets the printer's DFU state before the upload. strReason must appear both in the
// log, after "Device <pdo>: ", and in the status line. dwResult is the code left in the record.
struct UPLOADFAILURE {
    const char* pszName;
    const char* pszPrinter;
    std::uint8_t bForcedState; // 0: none
    std::string strReason;
    std::uint32_t dwResult;
    std::uint32_t dwUploads;   // DFU_UPLOAD requests made
};

class UploadFailure : public ::testing::TestWithParam<UPLOADFAILURE> {};

// Any failure publishes no image: the length is 0, Save As is off, Upload is enabled again and no
// success line is logged. The checks also hold the exact number of upload requests made before the
// failure.
TEST_P(UploadFailure, ReportsInTheLogAndTheStatusLine)
{
    const UPLOADFAILURE& c = GetParam();
    CTransferBench bench({c.pszPrinter});
    if (c.bForcedState != 0)
        bench.Printer(0).ForceState(c.bForcedState);
    auto pDialog = MakeDialog(bench, 0);
    ASSERT_TRUE(RunUpload(pDialog));

    EXPECT_TRUE(bench.Services().HasLine("Device " + bench.PdoName(0) + ": " + c.strReason));
    const auto state = pDialog->GetState();
    EXPECT_EQ(state.strStatus, c.strReason);
    EXPECT_EQ(state.dwDeviceLength, 0u);
    EXPECT_TRUE(state.bUploadEnabled);
    EXPECT_FALSE(state.bSaveAsEnabled);
    EXPECT_EQ(pDialog->Job().pDevice->dwResult.load(), c.dwResult);
    EXPECT_EQ(bench.Printer(0).Counters().arrDfuRequests[device::DFU_UPLOAD], c.dwUploads);
    EXPECT_EQ(bench.CountLines("packets uploaded successfully"), 0);
    ExpectCleanEnd(bench, *pDialog->Job().pDevice);
}

// The two state cases fail before any upload request, and the result carries the state id. The
// block numbers count from zero: a stall at block 2 comes after 3 requests, and an unplug at block
// 4 after 5, and both are reported as RESULT_STALLED. The status stall comes after the one request
// that holds all 100 bytes.
INSTANTIATE_TEST_SUITE_P(
    Faults, UploadFailure,
    ::testing::Values(
        UPLOADFAILURE{"NotInIdle", "fill=100", device::DFU_STATE_dfuDNLOAD_IDLE, "Invalid State ID 5",
                      device::RESULT_DEVICE_ERROR(5), 0},
        UPLOADFAILURE{"InError", "fill=100", device::DFU_STATE_dfuERROR, "Invalid State ID 10",
                      device::RESULT_DEVICE_ERROR(10), 0},
        UPLOADFAILURE{"StallAtBlockTwo", "transfer=64,fill=1000,stallupload=2", 0, "Failed to upload block (2)",
                      device::RESULT_STALLED, 3},
        UPLOADFAILURE{"UnpluggedMidway", "transfer=64,fill=1000,unplug=4", 0, "Failed to upload block (4)",
                      device::RESULT_STALLED, 5},
        UPLOADFAILURE{"StateQueryStallsAtStart", "fill=100,stall=getstate:1", 0, "Failed to get state",
                      device::RESULT_STALLED, 0},
        UPLOADFAILURE{"StatusQueryStallsAtEnd", "fill=100,stall=getstatus", 0, "Failed to get status",
                      device::RESULT_STALLED, 1}),
    [](const auto& tpi) { return std::string(tpi.param.pszName); });

// With transfer=64 and 1000000 bytes, about 15625 requests at a millisecond each would take some
// 15 s. The close therefore always lands mid-upload.
TEST(UploadWorker, ClosingTheDialogStopsARunningUpload)
{
    // One request per real millisecond keeps the worker busy long enough.
    CTransferBench bench({"transfer=64,fill=1000000,latency=1000"});
    auto pDialog = MakeDialog(bench, 0);
    auto pRecord = pDialog->Job().pDevice;
    ASSERT_TRUE(pDialog->OnUpload());
    const auto hWorker = pRecord->GetThread();
    ASSERT_TRUE(hWorker);
    EXPECT_EQ(bench.Wnd().GetRunningUploads(), 1u);
    EXPECT_EQ(pDialog->GetState().strStatus, "Uploading firmware ...");
    EXPECT_FALSE(pDialog->GetState().bUploadEnabled);
    // Waiting for three requests makes sure the worker is inside its packet loop before the close.
    ASSERT_TRUE(WaitUntil([&] { return bench.Printer(0).Counters().arrDfuRequests[device::DFU_UPLOAD] >= 3; }));

    std::weak_ptr<CUploadCompareModel> pWeak = pDialog;
    pDialog->OnClose();
    // These checks run right after OnClose, without waiting. OnClose itself must detach the worker
    // from the record and the window, while the thread is still running.
    EXPECT_FALSE(pRecord->HasThread());
    EXPECT_EQ(bench.Wnd().GetRunningUploads(), 0u);
    pDialog.reset(); // the dialog goes; the worker still holds its buffer
    ASSERT_TRUE(hWorker->WaitFor(std::chrono::seconds(5)));
    // Exit code 1 marks the stopped run. The model then outlives the dialog only as long as the
    // worker holds it, which the expiring weak pointer confirms.
    EXPECT_EQ(hWorker->GetExitCode(), 1);
    EXPECT_TRUE(WaitUntil([&] { return pWeak.expired(); }));
    EXPECT_EQ(bench.CountLines("packets uploaded successfully"), 0);
    ExpectCleanEnd(bench, *pRecord);
}

TEST(UploadWorker, AfterAStoppedUploadThePrinterIsIdleAndUploadsAgain)
{
    // 400 blocks at a request per real millisecond: long enough to close
    // the dialog in the middle, short enough to upload all of it after.
    CTransferBench bench({"transfer=64,fill=25600,latency=1000"});
    const auto vecFlash = bench.Printer(0).Flash();
    auto pFirst = MakeDialog(bench, 0);
    ASSERT_TRUE(pFirst->OnUpload());
    ASSERT_TRUE(WaitUntil([&] { return bench.Printer(0).Counters().arrDfuRequests[device::DFU_UPLOAD] >= 3; }));
    pFirst->OnClose();
    const auto pRecord = pFirst->Job().pDevice;
    pFirst.reset();
    // Checked without joining the worker: by the time OnClose returns, the printer must already be
    // back in dfuIDLE. Otherwise the second upload would fail with "Invalid State ID", as the
    // NotInIdle case does.
    EXPECT_EQ(bench.Printer(0).GetState(), device::DFU_STATE_dfuIDLE);
    EXPECT_TRUE(bench.Services().HasLine("Device " + bench.PdoName(0) + ": upload stopped"));
    EXPECT_EQ(bench.CountLines("packets uploaded successfully"), 0);
    ExpectCleanEnd(bench, *pRecord);

    auto pSecond = MakeDialog(bench, 0);
    ASSERT_TRUE(RunUpload(pSecond));
    EXPECT_EQ(pSecond->GetState().strStatus, "Firmware upload complete");
    EXPECT_EQ(pSecond->GetDeviceImage(), vecFlash);
    EXPECT_EQ(bench.CountLines("Invalid State ID"), 0);
    // Both dialogs were built on row 0's record, so the clean end is checked on the pointer taken
    // from the first one.
    ExpectCleanEnd(bench, *pRecord);
}

// A removal notice during a transfer only marks the record bRemovePending. The row is removed when
// the worker ends, which is why no event processing is needed between Wait and the count.
TEST(UploadWorker, ARowWhoseDeviceLeftGoesWhenTheUploadEnds)
{
    CTransferBench bench({"transfer=64,fill=20000,latency=1000"});
    auto pDialog = MakeDialog(bench, 0);
    auto pRecord = pDialog->Job().pDevice;
    ASSERT_TRUE(pDialog->OnUpload());
    const auto hWorker = pRecord->GetThread();
    ASSERT_TRUE(hWorker);
    // The removal notice comes while the worker runs: the row stays for now.
    bench.Wnd().Devices().OnDeviceRemoval(pRecord->strDevicePath);
    EXPECT_TRUE(pRecord->bRemovePending.load());
    EXPECT_EQ(bench.RowCount(), 1);
    hWorker->Wait();
    EXPECT_EQ(bench.RowCount(), 0);
}

TEST(UploadWorker, RefusesADeviceWithATransferRunning)
{
    CTransferBench bench({"transfer=64,busyforever,poll=1000"});
    auto pDialog = MakeDialog(bench, 0);
    auto pRecord = pDialog->Job().pDevice;
    // A handle not made by OnUpload stands in the record. OnUpload must refuse, show the abort
    // box, leave that handle in place and count no upload.
    auto hOther = std::make_shared<core::CWorkerHandle>(99);
    pRecord->SetThread(hOther);
    EXPECT_FALSE(pDialog->OnUpload());
    EXPECT_TRUE(bench.Services().HasBox("An upgrade is already in progress for device " + bench.PdoName(0) + " - Abort"));
    EXPECT_EQ(pRecord->GetThread(), hOther);
    EXPECT_EQ(bench.Wnd().GetRunningUploads(), 0u);
    // The handle is cleared so that the record does not end the test holding it.
    pRecord->SetThread(nullptr);
}

} // namespace
} // namespace velmora::test
