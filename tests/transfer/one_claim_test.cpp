// One printer, one claim: a transfer holds its printer's interface, and the
// buttons, the list rebuilds and a second transfer meet that printer as a
// user would - through the virtual bus, which refuses a second claim as
// usbfs does.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "plugin/core/form_ids.h"
#include "plugin/device/ferrolink.h"
#include "plugin/firmware/dfu_suffix.h"
#include "plugin/transfer/download_worker.h"
#include "plugin/upgrade/download_starter.h"
#include "transfer_fixture.h"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

device::IMAGEBUFFER Image(std::size_t nSize) { return std::make_shared<const std::vector<std::uint8_t>>(MakeImage(nSize)); }

// A firmware file with a valid suffix for the default virtual printer.
std::filesystem::path DfuFile(const CTempFolder& folder, std::size_t nImage)
{
    const auto path = folder.Path() / "image.dfu";
    WriteFile(path, MakeImage(nImage));
    device::USB_DEVICE_DESCRIPTOR descriptor;
    descriptor.idVendor = 0x2F1D;
    descriptor.idProduct = 0x0204;
    descriptor.bcdDevice = 2;
    EXPECT_TRUE(firmware::AppendDfuSuffix(descriptor, path.string()));
    return path;
}

// A download that never ends by itself: every block stays busy.
struct BUSYDOWNLOAD {
    explicit BUSYDOWNLOAD(CTransferBench& bench, int nPrinter = 0)
        : pRecord(bench.Record(nPrinter)),
          hWorker(transfer::StartDownloadWorker(bench.Wnd(), pRecord, Image(4000), 4000))
    {
    }
    device::PDEVICEINFO pRecord;
    std::shared_ptr<core::CWorkerHandle> hWorker;
};

TEST(OneClaim, TheBusRefusesASecondClaimUntilTheFirstGoes)
{
    sim::CVirtualBus bus(sim::BUSOPTIONS{1000.0, 0});
    std::string strError;
    ASSERT_EQ(bus.AddPrinter("pid=0x0204", strError), 0);
    auto pFirst = bus.Open("usb-0-1-if0");
    ASSERT_TRUE(pFirst);
    EXPECT_FALSE(bus.Open("usb-0-1-if0")) << "one claim per printer";
    pFirst.reset();
    auto pAgain = bus.Open("usb-0-1-if0");
    EXPECT_TRUE(pAgain) << "free once the claim is released";

    // A printer that came back is a new device: the old claim is dead.
    bus.Unplug(0);
    bus.Replug(0);
    ASSERT_TRUE(bus.WaitUntilIdle());
    EXPECT_TRUE(bus.Open("usb-0-1-if0"));
}

TEST(OneClaim, HandlesOfOnePrinterShareOneConnection)
{
    sim::CVirtualBus bus(sim::BUSOPTIONS{1000.0, 0});
    device::CFerrolink ferrolink(bus);
    std::string strError;
    ASSERT_EQ(bus.AddPrinter("pid=0x0204", strError), 0);
    device::DFUHANDLE h1 = device::INVALID_DFU_HANDLE;
    device::DFUHANDLE h2 = device::INVALID_DFU_HANDLE;
    ASSERT_TRUE(ferrolink.DFU_Open("USB-0-1-IF0", h1));
    ASSERT_TRUE(ferrolink.DFU_Open("usb-0-1-if0", h2));
    EXPECT_NE(h1, h2) << "each caller has a handle of its own";
    EXPECT_EQ(bus.GetOpenConnections(), 1);
    EXPECT_TRUE(ferrolink.DFU_Close(h1));
    std::uint8_t bState = 0xEE;
    EXPECT_TRUE(ferrolink.DFU_Getstate(h2, bState)) << "the other handle lives on";
    EXPECT_EQ(bState, device::DFU_STATE_dfuIDLE);
    EXPECT_FALSE(ferrolink.DFU_Getstate(h1, bState));
    EXPECT_TRUE(ferrolink.DFU_Close(h2));
    EXPECT_EQ(bus.GetOpenConnections(), 0) << "released with the last handle";

    // A printer that is gone is not present, whatever handle is still open.
    ASSERT_TRUE(ferrolink.DFU_Open("usb-0-1-if0", h1));
    bus.Unplug(0);
    device::DFUHANDLE h3 = device::INVALID_DFU_HANDLE;
    EXPECT_FALSE(ferrolink.DFU_Open("usb-0-1-if0", h3));
    ferrolink.DFU_Close(h1);
}

TEST(OneClaim, GetStateAndStatusAnswerDuringATransfer)
{
    CTransferBench bench({"busyforever"});
    BUSYDOWNLOAD download(bench);
    ASSERT_TRUE(download.hWorker);
    ASSERT_TRUE(WaitUntil([&] { return bench.Printer(0).Counters().vecBlocks.size() >= 1; }));
    bench.Wnd().OnCommand(core::IDC_GET_STATE);
    bench.Wnd().OnCommand(core::IDC_GET_STATUS);
    EXPECT_FALSE(bench.Services().HasBox("Device Not Present"));
    EXPECT_NE(bench.Wnd().Form().GetText(core::IDC_STATE_RESULT), "");
    EXPECT_NE(bench.Wnd().Form().GetText(core::IDC_STATUS_RESULT), "");
    EXPECT_TRUE(download.pRecord->HasThread()) << "the transfer still runs";
    bench.Wnd().OnCommand(core::IDC_ABORT);
    EXPECT_TRUE(download.hWorker->WaitFor(10s));
}

// The Abort button against a real download worker: the worker is told to
// stop before the printer hears DFU_ABORT, so the transfer ends as stopped,
// never as a failed block - even while the box about the refused abort (a
// busy printer stalls it) waits for its answer.
TEST(OneClaim, AbortStopsARealDownloadBeforeThePrinterHearsIt)
{
    for (int nRound = 0; nRound < 5; ++nRound) {
        CTransferBench bench({"busyforever"});
        BUSYDOWNLOAD download(bench);
        ASSERT_TRUE(download.hWorker);
        ASSERT_TRUE(WaitUntil([&] { return bench.Printer(0).Counters().vecBlocks.size() >= 1; }));
        bench.Services().HoldBoxes(true);
        std::thread abort([&] { bench.Wnd().OnCommand(core::IDC_ABORT); });
        const bool bEnded = download.hWorker->WaitFor(10s);
        const int nOpen = bench.Services().OpenBoxes();
        bench.Services().HoldBoxes(false);
        abort.join();
        ASSERT_TRUE(bEnded) << "round " << nRound;
        EXPECT_LE(nOpen, 1) << "round " << nRound;
        EXPECT_FALSE(bench.Services().HasBox("Device Not Present")) << "round " << nRound;
        EXPECT_TRUE(bench.Services().HasLine("Aborting Device " + bench.PdoName(0))) << "round " << nRound;
        EXPECT_EQ(bench.CountLines("Error in Download!"), 0) << "round " << nRound;
        EXPECT_FALSE(download.pRecord->HasThread());
        EXPECT_EQ(download.pRecord->dwResult.load(), device::RESULT_STALLED);
        EXPECT_EQ(bench.Wnd().GetRunningDownloads(), 0u);
        EXPECT_EQ(bench.RowCount(), 1);
        if (HasFailure())
            break;
    }
}

TEST(OneClaim, ARebuildKeepsTheBusyPrinterAndItsWorker)
{
    CTransferBench bench({"busyforever", "pid=0x0204"});
    BUSYDOWNLOAD download(bench);
    ASSERT_TRUE(download.hWorker);
    ASSERT_TRUE(WaitUntil([&] { return bench.Printer(0).Counters().vecBlocks.size() >= 1; }));
    download.pRecord->wndProgress.SetPos(37);

    bench.Wnd().OnShowWindow();
    bench.Settle();
    EXPECT_FALSE(bench.Services().HasBox("Device Not Present"));
    EXPECT_EQ(bench.RowCount(), 2);
    EXPECT_EQ(bench.Record(0), download.pRecord) << "the busy printer keeps its record";
    EXPECT_EQ(download.pRecord->wndProgress.GetPos(), 37) << "and its bar";
    EXPECT_NE(bench.Record(1), nullptr);

    // A second download to that printer is refused; Abort still reaches it.
    CTempFolder folder;
    const auto path = DfuFile(folder, 600);
    EXPECT_FALSE(upgrade::DownloadToDevices(bench.Wnd(), path.string(), {bench.Record(0)}));
    EXPECT_TRUE(bench.Services().HasBox("An upgrade is already in progress for device " + bench.PdoName(0) +
                                        " - Abort"));
    EXPECT_EQ(bench.Wnd().GetRunningDownloads(), 1u);
    {
        std::lock_guard lock(bench.Wnd().WindowLock());
        bench.Wnd().DeviceListModel().SetSelected(0, true);
    }
    bench.Wnd().OnCommand(core::IDC_ABORT);
    EXPECT_TRUE(download.hWorker->WaitFor(10s));
    EXPECT_EQ(bench.Wnd().GetRunningDownloads(), 0u);
}

// The check and the claim are one step: of two starters racing for one
// printer, exactly one gets it, and the loser leaves the record alone.
TEST(OneClaim, TwoStartersOnePrinterOneWorker)
{
    CTransferBench bench({"busyforever"});
    const device::PDEVICEINFO pRecord = bench.Record(0);
    for (int nRound = 0; nRound < 20; ++nRound) {
        std::array<std::shared_ptr<core::CWorkerHandle>, 2> arrWorkers;
        std::array<bool, 2> arrBusy{};
        std::atomic<int> nReady{0};
        auto start = [&](int n) {
            ++nReady;
            while (nReady.load() < 2) {
            }
            arrWorkers[static_cast<std::size_t>(n)] = transfer::StartDownloadWorker(
                bench.Wnd(), pRecord, Image(2000), 2000, &arrBusy[static_cast<std::size_t>(n)]);
        };
        std::thread t0(start, 0);
        std::thread t1(start, 1);
        t0.join();
        t1.join();
        const int nStarted = (arrWorkers[0] ? 1 : 0) + (arrWorkers[1] ? 1 : 0);
        EXPECT_EQ(nStarted, 1) << "round " << nRound;
        EXPECT_TRUE(arrBusy[0] != arrBusy[1]) << "round " << nRound;
        EXPECT_EQ(bench.Wnd().GetRunningDownloads(), 1u) << "round " << nRound;
        const auto& hWinner = arrWorkers[0] ? arrWorkers[0] : arrWorkers[1];
        ASSERT_TRUE(hWinner);
        EXPECT_EQ(pRecord->GetThread(), hWinner);
        {
            std::lock_guard lock(bench.Wnd().WindowLock());
            bench.Wnd().DeviceListModel().SetSelected(0, true);
        }
        bench.Wnd().OnCommand(core::IDC_ABORT);
        ASSERT_TRUE(hWinner->WaitFor(10s));
        ASSERT_TRUE(WaitUntil([&] { return bench.Wnd().GetRunningDownloads() == 0; }));
        bench.Bus().Printer(0).ForceState(device::DFU_STATE_dfuIDLE); // out of the aborted transfer's state
    }
}

// A box nobody answers yet, asked while the window lock is held (the
// rebuild's box about a printer it cannot describe), does not hold up a
// download on another printer.
TEST(OneClaim, AnOpenBoxDoesNotStallADownload)
{
    CTransferBench bench({"transfer=256,latency=1000", "stallstring=4"});
    ASSERT_GE(bench.RowCount(), 1);
    CTempFolder folder;
    const auto path = DfuFile(folder, 40 * 256);
    const device::PDEVICEINFO pRecord = bench.Record(0);
    ASSERT_TRUE(pRecord);

    bench.Services().HoldBoxes(true);
    std::atomic<bool> bRebuilt{false};
    std::thread rebuild([&] {
        bench.Wnd().OnShowWindow();
        bRebuilt = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return bench.Services().OpenBoxes() == 1; }));
    bool bSent = false;
    std::thread download([&] { bSent = upgrade::DownloadToDevices(bench.Wnd(), path.string(), {pRecord}); });
    const bool bDone = WaitUntil([&] { return pRecord->dwResult.load() == device::RESULT_OK && !pRecord->HasThread() &&
                                              bench.Printer(0).Counters().vecBlocks.size() >= 40; },
                                 10s);
    const int nOpen = bench.Services().OpenBoxes();
    bench.Services().HoldBoxes(false);
    download.join();
    rebuild.join();
    EXPECT_TRUE(bDone) << "the download went on while the box waited";
    EXPECT_EQ(nOpen, 1) << "the box was still open";
    EXPECT_TRUE(bSent);
    EXPECT_TRUE(bRebuilt.load());
}

} // namespace
} // namespace velmora::test
