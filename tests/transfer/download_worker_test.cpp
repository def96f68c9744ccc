// The download engine against virtual printers: what reached the printer's
// memory, the blocks it saw, what the log says and what the record and the
// counters hold afterwards.

#include <gtest/gtest.h>

#include <atomic>

#include "plugin/device/dfu_requests.h"
#include "plugin/transfer/download_worker.h"
#include "transfer_fixture.h"

namespace velmora::test {
namespace {

using device::RESULT_OK;

struct DOWNLOADRUN {
    int nExit = -1;
    std::uint32_t dwResult = 0;
    device::PDEVICEINFO pRecord;
};

// Starts the worker on printer n with the image and waits for its end.
DOWNLOADRUN RunDownload(CTransferBench& bench, int n, const std::vector<std::uint8_t>& vecImage)
{
    auto pRecord = bench.Record(n);
    EXPECT_TRUE(pRecord);
    if (!pRecord)
        return {};
    auto pImage = std::make_shared<const std::vector<std::uint8_t>>(vecImage);
    auto hWorker = transfer::StartDownloadWorker(bench.Wnd(), pRecord, pImage,
                                                 static_cast<std::uint32_t>(vecImage.size()));
    EXPECT_TRUE(hWorker);
    if (!hWorker)
        return {};
    hWorker->Wait();
    return {hWorker->GetExitCode(), pRecord->dwResult.load(), pRecord};
}

// What every end of a worker leaves behind, failure or success.
void ExpectCleanEnd(CTransferBench& bench, const device::PDEVICEINFO& pRecord)
{
    ASSERT_TRUE(pRecord);
    EXPECT_FALSE(pRecord->HasThread());
    EXPECT_EQ(pRecord->dwThreadId.load(), 0u);
    EXPECT_FALSE(pRecord->bDownloading.load());
    EXPECT_FALSE(pRecord->GetImage());
    EXPECT_EQ(bench.Wnd().GetRunningDownloads(), 0u);
    // A printer that restarted after the transfer is read by its arrival;
    // once that is through, no connection may be left open.
    bench.Settle();
    bench.Settle();
    EXPECT_EQ(bench.Bus().GetOpenConnections(), 0);
}

std::vector<std::pair<std::uint16_t, std::uint16_t>> Blocks(sim::CDfuPrinter& printer)
{
    std::vector<std::pair<std::uint16_t, std::uint16_t>> vec;
    for (const auto& block : printer.Counters().vecBlocks)
        vec.emplace_back(block.wBlockNum, block.wLength);
    return vec;
}

// ---- block layout ------------------------------------------------------------

struct LAYOUTCASE {
    const char* pszName;
    const char* pszPrinter;
    std::size_t nImage;
    // (block number, data length) of every DNLOAD, the zero-length one last.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> vecBlocks;
    bool bProgress; // the row's bar is moved (more than one block)
};

class DownloadLayout : public ::testing::TestWithParam<LAYOUTCASE> {};

TEST_P(DownloadLayout, SendsTheBlocksAndTheImageReachesFlash)
{
    const LAYOUTCASE& c = GetParam();
    CTransferBench bench({c.pszPrinter});
    auto pRecord = bench.Record(0);
    ASSERT_TRUE(pRecord);
    std::atomic<int> nProgressChanges{0};
    pRecord->wndProgress.SetChangeSink([&] { ++nProgressChanges; });

    const auto vecImage = MakeImage(c.nImage);
    const DOWNLOADRUN run = RunDownload(bench, 0, vecImage);

    EXPECT_EQ(run.nExit, 0);
    EXPECT_EQ(run.dwResult, RESULT_OK);
    EXPECT_EQ(bench.Printer(0).Flash(), vecImage);
    EXPECT_EQ(Blocks(bench.Printer(0)), c.vecBlocks);
    EXPECT_EQ(bench.Printer(0).Counters().dwManifestations, 1u);
    if (c.bProgress) {
        EXPECT_EQ(pRecord->wndProgress.GetMax(), static_cast<int>(c.vecBlocks.size() - 1));
        EXPECT_EQ(pRecord->wndProgress.GetPos(), static_cast<int>(c.vecBlocks.size() - 2));
    } else {
        EXPECT_EQ(nProgressChanges.load(), 0);
    }
    EXPECT_EQ(bench.CountLines("Error"), 0);
    EXPECT_EQ(bench.CountLines("Device "), 0);
    ExpectCleanEnd(bench, run.pRecord);
    pRecord->wndProgress.SetChangeSink(nullptr);
}

// A strict printer answers a status asked before its bwPollTimeout busy
// again: the engine waits each poll time-out it is given, so it never asks early.
TEST(DownloadPolling, WaitsTheBusyRepliesPollTimeOutBeforeAskingAgain)
{
    CTransferBench bench({"strictpoll,poll=50,busy=3,transfer=256"});
    const auto vecImage = MakeImage(256 * 3 + 10);
    const DOWNLOADRUN run = RunDownload(bench, 0, vecImage);
    EXPECT_EQ(run.nExit, 0);
    EXPECT_EQ(bench.Printer(0).Flash(), vecImage);
    EXPECT_EQ(bench.Printer(0).Counters().dwEarlyPolls, 0u);
    ExpectCleanEnd(bench, run.pRecord);
}

INSTANTIATE_TEST_SUITE_P(
    Images, DownloadLayout,
    ::testing::Values(
        LAYOUTCASE{"ExactlyOnePacket", "transfer=1024", 1024, {{0, 1024}, {1, 0}}, false},
        LAYOUTCASE{"MultipleOfThePacket", "transfer=1024", 3 * 1024, {{0, 1024}, {1, 1024}, {2, 1024}, {3, 0}}, true},
        LAYOUTCASE{"ShortLastBlock", "transfer=1024", 2500, {{0, 1024}, {1, 1024}, {2, 452}, {3, 0}}, true},
        LAYOUTCASE{"TransferSizeBelowMaxPacket", "transfer=16,maxpacket=64", 150, {{0, 64}, {1, 64}, {2, 22}, {3, 0}},
                   true},
        LAYOUTCASE{"SmallerThanOnePacket", "transfer=1024", 10, {{0, 10}, {1, 0}}, false}),
    [](const auto& tpi) { return std::string(tpi.param.pszName); });

TEST(DownloadWorker, BlockNumbersWrapAtFFFFNotAt10000)
{
    // 65537 data blocks of 8 bytes: indices 65534, 65535, 65536 carry the
    // numbers 65534, 0, 1; the zero-length block is number 65537 % 0xFFFF = 2.
    CTransferBench bench({"transfer=8,maxpacket=8,busy=0"});
    const auto vecImage = MakeImage(8u * 65537u);
    const DOWNLOADRUN run = RunDownload(bench, 0, vecImage);
    ASSERT_EQ(run.dwResult, RESULT_OK);
    const auto vecBlocks = Blocks(bench.Printer(0));
    ASSERT_EQ(vecBlocks.size(), 65538u);
    EXPECT_EQ(vecBlocks[65534].first, 65534);
    EXPECT_EQ(vecBlocks[65535].first, 0);
    EXPECT_EQ(vecBlocks[65536].first, 1);
    EXPECT_EQ(vecBlocks[65537], std::make_pair(std::uint16_t{2}, std::uint16_t{0}));
    EXPECT_EQ(bench.Printer(0).Flash(), vecImage);
}

TEST(DownloadWorker, WaitsTheDevicePollTimeOnlyWhileBusy)
{
    // Three busy replies of 2000 ms (2 ms at the test's time scale) per block.
    CTransferBench bench({"transfer=64,busy=3,poll=2000"});
    const auto vecImage = MakeImage(4 * 64);
    const auto tStart = std::chrono::steady_clock::now();
    const DOWNLOADRUN run = RunDownload(bench, 0, vecImage);
    const auto elapsed = std::chrono::steady_clock::now() - tStart;
    ASSERT_EQ(run.dwResult, RESULT_OK);
    EXPECT_EQ(bench.Printer(0).Flash(), vecImage);
    // Four blocks, each asked four times (three busy, one ready), plus the
    // question of the manifestation (not tolerant: no second one).
    EXPECT_EQ(bench.Printer(0).Counters().arrDfuRequests[device::DFU_GETSTATUS], 4u * 4u + 1u);
    EXPECT_GE(elapsed, std::chrono::milliseconds(4 * 3 * 2));
}

TEST(DownloadWorker, WaitsTheManifestationPollTimeBeforeAskingAgain)
{
    // A tolerant printer is asked again after its manifestation time: 60000
    // ms, 60 ms at the test's time scale.
    CTransferBench bench({"transfer=64,attrs=0x07,manifest=60000"});
    const auto vecImage = MakeImage(2 * 64);
    const auto tStart = std::chrono::steady_clock::now();
    const DOWNLOADRUN run = RunDownload(bench, 0, vecImage);
    const auto elapsed = std::chrono::steady_clock::now() - tStart;
    ASSERT_EQ(run.dwResult, RESULT_OK);
    EXPECT_GE(elapsed, std::chrono::milliseconds(60));
    EXPECT_EQ(bench.Printer(0).Flash(), vecImage);
}

TEST(DownloadWorker, ClearsAnErrorStateBeforeTheTransfer)
{
    CTransferBench bench({"transfer=64"});
    bench.Printer(0).ForceState(device::DFU_STATE_dfuERROR, device::DFU_STATUS_errWRITE);
    const auto vecImage = MakeImage(200);
    EXPECT_EQ(RunDownload(bench, 0, vecImage).dwResult, RESULT_OK);
    EXPECT_EQ(bench.Printer(0).Counters().arrDfuRequests[device::DFU_CLRSTATUS], 1u);
    EXPECT_EQ(bench.Printer(0).Flash(), vecImage);
}

// ---- port cycle after manifestation ----------------------------------------------

struct CYCLECASE {
    const char* pszName;
    const char* pszPrinter;
    std::uint32_t dwCycles;
};

class DownloadPortCycle : public ::testing::TestWithParam<CYCLECASE> {};

TEST_P(DownloadPortCycle, FollowsTheManifestationAttributes)
{
    const CYCLECASE& c = GetParam();
    CTransferBench bench({c.pszPrinter});
    const auto vecImage = MakeImage(3000);
    const DOWNLOADRUN run = RunDownload(bench, 0, vecImage);
    ASSERT_EQ(run.dwResult, RESULT_OK);
    EXPECT_EQ(bench.Bus().GetPortCycles(0), c.dwCycles);
    ExpectCleanEnd(bench, run.pRecord);
    EXPECT_EQ(bench.Printer(0).Flash(), vecImage);
}

INSTANTIATE_TEST_SUITE_P(Attributes, DownloadPortCycle,
                         ::testing::Values(CYCLECASE{"TolerantBackInIdle", "attrs=0x07", 1},
                                           CYCLECASE{"WillDetachNotTolerant", "attrs=0x0B", 0},
                                           CYCLECASE{"NeitherBit", "attrs=0x03", 1},
                                           CYCLECASE{"TolerantAndWillDetach", "attrs=0x0F", 1}),
                         [](const auto& tpi) { return std::string(tpi.param.pszName); });

// ---- failures -----------------------------------------------------------------------

struct FAILURECASE {
    const char* pszName;
    const char* pszPrinter;
    std::size_t nImage;
    // The reason after "Device <pdo>: ", with <pdo> standing for the name.
    std::string strReason;
    std::uint32_t dwResult;
    bool bFlashUntouched;
};

std::string Fill(std::string strText, const std::string& strPdo)
{
    for (std::size_t n; (n = strText.find("<pdo>")) != std::string::npos;)
        strText.replace(n, 5, strPdo);
    return strText;
}

class DownloadFailure : public ::testing::TestWithParam<FAILURECASE> {};

TEST_P(DownloadFailure, ReportsTheReasonAndCleansUp)
{
    const FAILURECASE& c = GetParam();
    CTransferBench bench({c.pszPrinter});
    const auto vecBefore = bench.Printer(0).Flash();
    const DOWNLOADRUN run = RunDownload(bench, 0, MakeImage(c.nImage));
    const std::string strPdo = bench.PdoName(0);

    EXPECT_EQ(run.nExit, 1);
    EXPECT_EQ(run.dwResult, c.dwResult);
    EXPECT_NE(run.dwResult, RESULT_OK);
    const auto vecLines = bench.Services().AllLines();
    const std::string strExpected = "Device " + strPdo + ": " + Fill(c.strReason, strPdo);
    const auto it = std::find(vecLines.begin(), vecLines.end(), strExpected);
    ASSERT_NE(it, vecLines.end()) << strExpected;
    ASSERT_NE(it + 1, vecLines.end());
    EXPECT_EQ(*(it + 1), "Error in Download!");
    EXPECT_EQ(bench.CountLines("Error in Download!"), 1);
    if (c.bFlashUntouched) {
        EXPECT_EQ(bench.Printer(0).Flash(), vecBefore);
    }
    ExpectCleanEnd(bench, run.pRecord);
    EXPECT_TRUE(bench.Wnd().Form().IsEnabled(core::IDC_DOWNLOAD));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DownloadFailure,
    ::testing::Values(
        FAILURECASE{"StuckInError", "stuck", 100,
                    "Error clearing state of printer. Invalid State (An error has occured. Awaiting the "
                    "DFU_CLRSTATUS request.)",
                    device::RESULT_DEVICE_ERROR(device::DFU_STATE_dfuERROR), true},
        FAILURECASE{"InvalidStateReplies", "badstate=0x0B", 100,
                    "Error clearing state of printer. Invalid State (Received Invalid state from device.)",
                    device::RESULT_DEVICE_ERROR(11), true},
        FAILURECASE{"StallAtBlockTwo", "transfer=64,stallblock=2", 1000, "Failed to download block (2)",
                    device::RESULT_STALLED, true},
        FAILURECASE{"ErrorStatusAtBlockOne", "transfer=64,error=3,errorblock=1", 1000,
                    "Device <pdo>: Invalid Status (Device is unable to write memory.)",
                    device::RESULT_DEVICE_ERROR(device::DFU_STATUS_errWRITE), true},
        FAILURECASE{"StatusQueryStalls", "transfer=64,busy=0,stall=getstatus:2", 1000,
                    "Device <pdo>: failed to Getstatus for block (1)", device::RESULT_STALLED, true},
        // Nothing but the closing block: a DFU device refuses it in dfuIDLE.
        FAILURECASE{"EmptyImage", "transfer=64", 0, "Failed to download a zero-length packet", device::RESULT_STALLED,
                    true},
        FAILURECASE{"ZeroLengthBlockRefused", "transfer=64,stall=dnload:3", 128,
                    "Failed to download a zero-length packet", device::RESULT_STALLED, true},
        FAILURECASE{"UnpluggedMidway", "transfer=64,unplug=3", 1000, "Failed to download block (3)",
                    device::RESULT_STALLED, true},
        // A printer busy for ever: the block fails once its busy time has
        // reached 20 of its longest poll time-outs, and no less than a minute.
        FAILURECASE{"BusyForEverShortPolls", "transfer=64,busyforever,poll=1000", 1000,
                    "still busy after 60000 ms for block (0)",
                    device::RESULT_DEVICE_ERROR(device::DFU_STATE_dfuDNBUSY), false},
        FAILURECASE{"BusyForEverLongPolls", "transfer=64,busyforever,poll=10000", 1000,
                    "still busy after 200000 ms for block (0)",
                    device::RESULT_DEVICE_ERROR(device::DFU_STATE_dfuDNBUSY), false},
        FAILURECASE{"BusyForEverNoPollTime", "transfer=64,busyforever,poll=0", 1000,
                    "still busy after 60000 ms for block (0)",
                    device::RESULT_DEVICE_ERROR(device::DFU_STATE_dfuDNBUSY), false},
        FAILURECASE{"ManifestationStateQueryStalls", "transfer=64,stall=getstate:2", 64, "Failed to get state",
                    device::RESULT_STALLED, true},
        // The manifestation phase: the state after the zero-length block,
        // the status that starts the manifestation, and a tolerant printer
        // that does not come back to dfuIDLE. Each carries its own code: the
        // state, the status, and for the state left behind no status at all.
        FAILURECASE{"ManifestationInAnotherState", "transfer=64,manifeststate=2", 64,
                    "Expected state (dfuMANIFEST_SYNC) but got state (Device is operating in the DFU mode and is "
                    "waiting for request.).",
                    device::RESULT_DEVICE_ERROR(2), true},
        FAILURECASE{"ManifestationBadStatus", "transfer=64,manifeststatus=3", 64,
                    "Invalid Status (Device is unable to write memory.)",
                    device::RESULT_DEVICE_ERROR(device::DFU_STATUS_errWRITE), true},
        FAILURECASE{"TolerantPrinterNotBackInIdle", "transfer=64,attrs=0x07,manifestnoidle", 64,
                    "Invalid State (Device has received the final block of firmware from the host and is waiting for "
                    "receipt of DFU_GETSTATUS to begin manifestation phase; or device has completed the manifestation "
                    "phase and is waiting for receipt of DFU_GETSTATUS.)",
                    device::RESULT_DEVICE_ERROR(0), false}),
    [](const auto& tpi) { return std::string(tpi.param.pszName); });

TEST(DownloadWorker, GivesUpAfterFiveStateQueriesOutsideIdle)
{
    CTransferBench bench({"transfer=64"});
    bench.Printer(0).ForceState(device::DFU_STATE_dfuDNLOAD_IDLE);
    const DOWNLOADRUN run = RunDownload(bench, 0, MakeImage(100));
    EXPECT_EQ(run.dwResult, device::RESULT_DEVICE_ERROR(device::DFU_STATE_dfuDNLOAD_IDLE));
    EXPECT_TRUE(bench.Services().HasLine("Device " + bench.PdoName(0) +
                                         ": Error clearing state of printer. Invalid State (Device is processing a "
                                         "download operation. Expecting DFU_DNLOAD requests.)"));
    const auto counters = bench.Printer(0).Counters();
    EXPECT_EQ(counters.arrDfuRequests[device::DFU_GETSTATE], 5u);
    EXPECT_EQ(counters.arrDfuRequests[device::DFU_DNLOAD], 0u);
    ExpectCleanEnd(bench, run.pRecord);
}

TEST(DownloadWorker, OpenFailureHasNoHandleToClose)
{
    CTransferBench bench({"transfer=64"});
    auto pRecord = bench.Record(0);
    ASSERT_TRUE(pRecord);
    bench.Bus().Unplug(0);
    // The record stays in hand; the row goes with the removal.
    auto pImage = std::make_shared<const std::vector<std::uint8_t>>(MakeImage(100));
    auto hWorker = transfer::StartDownloadWorker(bench.Wnd(), pRecord, pImage, 100);
    ASSERT_TRUE(hWorker);
    hWorker->Wait();
    EXPECT_EQ(pRecord->dwResult.load(), device::RESULT_NOT_PRESENT);
    EXPECT_TRUE(bench.Services().HasLine("Device " + pRecord->strPdoName + ": Device not present"));
    ExpectCleanEnd(bench, pRecord);
}

// ---- stopping ---------------------------------------------------------------------------

// A printer that stays busy for ever keeps the worker polling until stopped.
constexpr const char* kBusyForever = "transfer=64,busyforever,poll=1000";

TEST(DownloadWorker, AbortStopsTheWorkerAtItsNextRequest)
{
    CTransferBench bench({kBusyForever});
    auto pRecord = bench.Record(0);
    ASSERT_TRUE(pRecord);
    auto pImage = std::make_shared<const std::vector<std::uint8_t>>(MakeImage(1000));
    std::weak_ptr<const std::vector<std::uint8_t>> pWeak = pImage;
    auto hWorker = transfer::StartDownloadWorker(bench.Wnd(), pRecord, pImage, 1000);
    ASSERT_TRUE(hWorker);
    pImage.reset();
    ASSERT_TRUE(WaitUntil([&] { return bench.Printer(0).Counters().arrDfuRequests[device::DFU_GETSTATUS] >= 3; }));
    EXPECT_EQ(bench.Wnd().GetRunningDownloads(), 1u);

    device::StopDeviceWorker(bench.Wnd(), *pRecord);
    // The record is put right at once ...
    EXPECT_FALSE(pRecord->HasThread());
    EXPECT_EQ(pRecord->dwResult.load(), device::RESULT_STALLED);
    EXPECT_EQ(bench.Wnd().GetRunningDownloads(), 0u);
    // ... and the worker ends promptly with its handle closed.
    ASSERT_TRUE(hWorker->WaitFor(std::chrono::seconds(5)));
    EXPECT_EQ(hWorker->GetExitCode(), 1);
    EXPECT_TRUE(pWeak.expired());
    EXPECT_EQ(bench.CountLines("Error in Download!"), 0);
    EXPECT_EQ(bench.Printer(0).Counters().dwManifestations, 0u);
    ExpectCleanEnd(bench, pRecord);
}

TEST(DownloadWorker, LoopStopRequestEndsTheDownloadAfterTheCurrentBlock)
{
    CTransferBench bench({"transfer=64"});
    bench.Wnd().bLoopRunning.store(true);
    bench.Wnd().bLoopStopRequested.store(true);
    const DOWNLOADRUN run = RunDownload(bench, 0, MakeImage(1000));
    EXPECT_EQ(run.nExit, 1);
    // The user's stop is no failure of the printer.
    EXPECT_EQ(run.dwResult, RESULT_OK);
    EXPECT_TRUE(bench.Services().HasLine("Device " + bench.PdoName(0) + ": Upgrade loop stopped by user."));
    EXPECT_TRUE(bench.Services().HasLine("Error in Download!"));
    EXPECT_EQ(bench.Printer(0).Counters().arrDfuRequests[device::DFU_DNLOAD], 1u);
    // The transfer it left is ended, so the next request finds the printer idle.
    EXPECT_EQ(bench.Printer(0).Counters().arrDfuRequests[device::DFU_ABORT], 1u);
    EXPECT_EQ(bench.Printer(0).GetState(), device::DFU_STATE_dfuIDLE);
    ExpectCleanEnd(bench, run.pRecord);
}

TEST(DownloadWorker, ClosingTheWindowStopsARunningDownload)
{
    CTransferBench bench({kBusyForever});
    auto pRecord = bench.Record(0);
    ASSERT_TRUE(pRecord);
    auto pImage = std::make_shared<const std::vector<std::uint8_t>>(MakeImage(1000));
    auto hWorker = transfer::StartDownloadWorker(bench.Wnd(), pRecord, pImage, 1000);
    ASSERT_TRUE(hWorker);
    ASSERT_TRUE(WaitUntil([&] { return bench.Printer(0).Counters().arrDfuRequests[device::DFU_GETSTATUS] >= 2; }));
    bench.Wnd().Shutdown();
    EXPECT_TRUE(hWorker->IsDone());
    EXPECT_EQ(pRecord->dwResult.load(), device::RESULT_STALLED);
    ExpectCleanEnd(bench, pRecord);
}

} // namespace
} // namespace velmora::test
