// The waits reaching their mode and timing out (3000 ticks of timer 9000 at
// the tests' time scale), and ResetDfuState from every kind of state.

#include "device_bench.h"

#include <future>
#include <thread>

#include "plugin/device/request_buttons.h"

namespace velmora::test {
namespace {

using namespace device;

// Runs a wait on a worker thread of the window, as the procedures do.
template <typename F>
bool OnWorker(CDeviceBench& b, F fnWait)
{
    // The result is written on the worker's thread and read back here, so it is atomic; the lambda
    // captures by reference, so the locals must outlive the worker, which WaitFor below is there
    // to ensure.
    std::atomic<bool> bResult{false};
    const auto hWorker = b.Wnd().StartWorker([&](core::CWorkerHandle&) {
        bResult = fnWait();
        return 0;
    });
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return void and this helper returns
    // bool.
    EXPECT_TRUE(hWorker);
    EXPECT_TRUE(hWorker->WaitFor(std::chrono::seconds(60)));
    // Read only after WaitFor, so the value is the wait's final answer.
    return bResult.load();
}

// The detach is sent before the wait starts, so the wait has to follow the printer through its
// re-enumeration and return the record of the device that comes back.
TEST(DeviceWaits, WaitForDfuModeFollowsTheDetachedPrinter)
{
    // One profile string per printer; the bench numbers its printers in this order, which is how
    // Printer(0) and Record(0) find them.
    CDeviceBench b({"pid=0x0303,bcd=3,reenum=50"});
    b.Wnd().OnCommand(core::IDC_DETACH);
    PDEVICEINFO p;
    EXPECT_TRUE(OnWorker(b, [&] { return b.List().WaitForDfuMode(p); }));
    ASSERT_TRUE(p);
    // The printer was built as 0x0303, so 0x0304 shows the wait returned the re-enumerated device
    // rather than the record it started from.
    EXPECT_EQ(p->DeviceDescriptor.idProduct, 0x0304);
    // A wait that succeeds shows no message box at all.
    EXPECT_EQ(b.Services().BoxTexts(), std::vector<std::string>{});
}

TEST(DeviceWaits, WaitForDfuModeDetachesAgainAPrinterBackInRunModeOnce)
{
    // It reverts to its application when no reset follows the detach.
    CDeviceBench b({"pid=0x0203,attrs=0x0b,noreturn"});
    PDEVICEINFO p;
    // Time is taken from the window's clock rather than steady_clock, so the bound below is in the
    // same scaled units, through Scaled.
    const auto tStart = b.Wnd().Clock().Now();
    EXPECT_FALSE(OnWorker(b, [&] { return b.List().WaitForDfuMode(p); }));
    // The whole limit passed: 3000 polls of 50 ms, the 10 s pause besides.
    EXPECT_GE(b.Wnd().Clock().Now() - tStart, b.Wnd().Clock().Scaled(kWaitTickLimit * 50));
    // Counting the exact line shows the wait sends its second detach once, not on every poll that
    // finds the printer in run mode.
    const auto vecLines = b.Services().AllLines();
    EXPECT_EQ(std::count(vecLines.begin(), vecLines.end(), "Printer came back in RUN mode... sending DFU_DETACH again"),
              1);
    // The test never presses detach itself, so this line can only come from the detach the wait
    // sends again.
    EXPECT_TRUE(b.Services().HasLine("Detaching Device \\Device\\USBPDO-0-1"));
    EXPECT_TRUE(b.Services().HasBox("Time out on Wait for device"));
}

TEST(DeviceWaits, TheApplicationsOldRowDoesNotHoldTheWaitForItsWholePause)
{
    // The window's clock at real speed: the pause for a printer back in its
    // application is 10 s. The window's thread is held, so the wait begins
    // while the detached application's row is still listed.
    CDeviceBench b({"pid=0x0303,bcd=3"}, true, 1.0);
    // The shared_future is captured by value in the posted task, so the task holds its own handle
    // and blocks the window's thread until set_value below.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    b.Services().PostToUiThread([released] { released.wait(); });
    // Sent while the window's thread is blocked, so the detached application's row cannot yet be
    // taken out.
    b.Wnd().OnCommand(core::IDC_DETACH);

    PDEVICEINFO p;
    std::atomic<bool> bResult{false};
    const auto hWorker = b.Wnd().StartWorker([&](core::CWorkerHandle&) {
        bResult = b.List().WaitForDfuMode(p);
        return 0;
    });
    ASSERT_TRUE(hWorker);
    // A real 200 ms lets the worker begin polling and meet the stale row before the window's
    // thread is freed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Taken just before the release, so the 5 s bound below measures only the time after the row
    // can go.
    const auto tReleased = std::chrono::steady_clock::now();
    release.set_value();
    ASSERT_TRUE(hWorker->WaitFor(std::chrono::seconds(60)));
    // Once the row has gone the loader is found within a few polls, far
    // inside the 10 s the whole pause would have taken.
    EXPECT_LT(std::chrono::steady_clock::now() - tReleased, std::chrono::seconds(5));
    EXPECT_TRUE(bResult.load());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->DeviceDescriptor.idProduct, 0x0304);
    // No second detach: the stale row was not taken for a printer back in its application.
    EXPECT_FALSE(b.Services().HasLine("Printer came back in RUN mode... sending DFU_DETACH again"));
}

TEST(DeviceWaits, WaitForDfuModeAcceptsAnSpcLoader)
{
    CDeviceBench b;
    // The SPC fields are set directly and there is no printer on the bench, so only the SPC path
    // can satisfy the wait.
    b.Wnd().Spc().SpcState.store(2);
    b.Wnd().Spc().bSpcPresent.store(true);
    // Starts non-null, so the EXPECT_FALSE below proves the wait cleared the out-parameter rather
    // than leaving it alone.
    PDEVICEINFO p = std::make_shared<DEVICEINFO>();
    EXPECT_TRUE(OnWorker(b, [&] { return b.List().WaitForDfuMode(p); }));
    EXPECT_FALSE(p);
    b.Wnd().Spc().bSpcPresent.store(false);
}

TEST(DeviceWaits, WaitForDfuBootModeReachesItAndTimesOut)
{
    {
        CDeviceBench b({"pid=0x0204,mode=boot"});
        PDEVICEINFO p;
        EXPECT_TRUE(OnWorker(b, [&] { return b.List().WaitForDfuBootMode(p); }));
        // The same shared pointer as the bench's record, not a copy of it.
        EXPECT_EQ(p, b.Record(0));
    }
    {
        CDeviceBench b({"pid=0x0204"});
        PDEVICEINFO p;
        // Without mode=boot the same product id never reaches boot mode, so this wait can only run
        // out its whole limit.
        EXPECT_FALSE(OnWorker(b, [&] { return b.List().WaitForDfuBootMode(p); }));
        // Exactly one box: the time-out, and nothing else.
        EXPECT_EQ(b.Services().BoxTexts(), std::vector<std::string>{"Time out on Wait for device"});
    }
}

TEST(DeviceWaits, AWaitThatEndsLeavesAnotherRunningToItsOwnDeadline)
{
    // A boot-mode wait that can only time out, and beside it a wait that
    // succeeds at once: the second must not stop the first's count.
    CDeviceBench b({"pid=0x0204"});
    // Starts true, so a false afterwards can only come from the boot wait's own return.
    std::atomic<bool> bBootResult{true};
    const auto hBootWait = b.Wnd().StartWorker([&](core::CWorkerHandle&) {
        PDEVICEINFO p;
        bBootResult = b.List().WaitForDfuBootMode(p);
        return 0;
    });
    ASSERT_TRUE(hBootWait);
    PDEVICEINFO p;
    // This wait ends at once, because a 0x0204 printer in its default mode already satisfies
    // WaitForDfuMode.
    EXPECT_TRUE(OnWorker(b, [&] { return b.List().WaitForDfuMode(p); }));
    ASSERT_TRUE(hBootWait->WaitFor(std::chrono::seconds(60)));
    // The boot wait still runs to its own deadline and fails after the other wait has ended.
    EXPECT_FALSE(bBootResult.load());
    EXPECT_EQ(b.Services().BoxTexts(), std::vector<std::string>{"Time out on Wait for device"});
}

TEST(DeviceWaits, WaitForDfuDeviceThroughItsThreePhases)
{
    CDeviceBench b({"pid=0x0303,bcd=3,reenum=50"});
    PDEVICEINFO p;
    std::atomic<bool> bResult{false};
    const auto hWorker = b.Wnd().StartWorker([&](core::CWorkerHandle&) {
        bResult = b.List().WaitForDfuDevice(p, DEVICE_MODE_DFU);
        return 0;
    });
    // Half a second on the window's clock lets the wait run through its first phase with the
    // printer still in its application before the detach.
    b.Wnd().Clock().Sleep(500);
    b.Wnd().OnCommand(core::IDC_DETACH);
    ASSERT_TRUE(hWorker->WaitFor(std::chrono::seconds(60)));
    EXPECT_TRUE(bResult.load());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->DeviceDescriptor.idProduct, 0x0304);
    // A wait that ends in DFU mode leaves no box.
    EXPECT_TRUE(b.Services().Boxes().empty());
}

TEST(DeviceWaits, WaitForDfuDeviceTimeOuts)
{
    struct CASE {
        std::initializer_list<std::string> specs;
        const char* pszBox;
    };
    // Each case times out in a different phase, and the box text names it: a run-mode printer, an
    // empty bus (CheckDeviceInfo) and a printer already in boot mode (DetermineDeviceMode).
    for (const CASE& c : {CASE{{"pid=0x0203"}, "Time out on Wait for DFU device"},
                          CASE{{}, "Time out on Wait for DFU device (CheckDeviceInfo)"},
                          CASE{{"pid=0x0204,mode=boot"}, "Time out on Wait for DFU device (DetermineDeviceMode)"}}) {
        SCOPED_TRACE(c.pszBox);
        CDeviceBench b(c.specs);
        PDEVICEINFO p;
        EXPECT_FALSE(OnWorker(b, [&] { return b.List().WaitForDfuDevice(p, DEVICE_MODE_DFU); }));
        EXPECT_EQ(b.Services().BoxTexts(), std::vector<std::string>{c.pszBox});
        // Each time-out box carries the "Error" caption.
        EXPECT_EQ(b.Services().Boxes()[0].strCaption, "Error");
    }
}

TEST(DeviceWaits, AStopEndsAWaitAtOnceWithoutABox)
{
    CDeviceBench b;
    PDEVICEINFO p;
    // Starts true, so false proves the stopped wait returned false.
    std::atomic<bool> bResult{true};
    const auto hWorker = b.Wnd().StartWorker([&](core::CWorkerHandle& self) {
        // The worker's own stop flag is passed in, which is the only link between RequestStop and
        // the wait.
        bResult = b.List().WaitForDfuMode(p, &self.StopFlag());
        return 0;
    });
    hWorker->RequestStop();
    // The wait has to end well before its own limit; 10 s is far below the time a full time-out
    // takes.
    ASSERT_TRUE(hWorker->WaitFor(std::chrono::seconds(10)));
    EXPECT_FALSE(bResult.load());
    // A stopped wait is not a failure to report, so it shows no box.
    EXPECT_TRUE(b.Services().Boxes().empty());
}

// One ResetDfuState case: the state forced on the printer, whether it uses the stuck profile,
// whether idle is reached, and how many DFU_CLRSTATUS and DFU_ABORT requests are expected.
struct RESETCASE {
    std::uint8_t bState;
    bool bStuck;
    bool bReached;
    std::uint32_t dwClears, dwAborts;
};

class ResetState : public ::testing::TestWithParam<RESETCASE> {};

TEST_P(ResetState, BringsThePrinterToDfuIdle)
{
    const RESETCASE& c = GetParam();
    CDeviceBench b({c.bStuck ? "pid=0x0204,stuck" : "pid=0x0204"});
    // A stuck printer keeps the state its profile gives it, so bState is only forced on the
    // others.
    if (!c.bStuck)
        b.bus.Printer(0).ForceState(c.bState, c.bState == DFU_STATE_dfuERROR ? DFU_STATUS_errPROG : DFU_STATUS_OK);
    EXPECT_EQ(OnWorker(b, [&] { return b.List().ResetDfuState(); }), c.bReached);
    const auto counters = b.bus.Printer(0).Counters();
    EXPECT_EQ(counters.arrDfuRequests[DFU_CLRSTATUS], c.dwClears);
    EXPECT_EQ(counters.arrDfuRequests[DFU_ABORT], c.dwAborts);
    // The final state is only checked when the reset succeeds, because a stuck printer never
    // leaves its state.
    if (c.bReached) {
        EXPECT_EQ(b.bus.Printer(0).GetState(), DFU_STATE_dfuIDLE);
    }
    // No handle is left open, whether the reset succeeds or fails.
    EXPECT_EQ(b.bus.GetOpenConnections(), 0);
}

// The table: idle needs nothing, dfuERROR needs one DFU_CLRSTATUS, and both idle states of a
// transfer need one DFU_ABORT; a stuck printer draws five DFU_CLRSTATUS requests before
// ResetDfuState returns false.
INSTANTIATE_TEST_SUITE_P(Table, ResetState,
                         ::testing::Values(RESETCASE{DFU_STATE_dfuIDLE, false, true, 0, 0},
                                           RESETCASE{DFU_STATE_dfuERROR, false, true, 1, 0},
                                           RESETCASE{DFU_STATE_dfuDNLOAD_IDLE, false, true, 0, 1},
                                           RESETCASE{DFU_STATE_dfuUPLOAD_IDLE, false, true, 0, 1},
                                           RESETCASE{DFU_STATE_dfuERROR, true, false, 5, 0}),
                         [](const auto& param) { return "Case" + std::to_string(param.index); });

TEST(DeviceWaits, ResetDfuStateWithoutADevice)
{
    CDeviceBench b;
    // With no printer on the bench, the reset fails with a single "Device Not Present" box.
    EXPECT_FALSE(b.List().ResetDfuState());
    EXPECT_EQ(b.Services().BoxTexts(), std::vector<std::string>{"Device Not Present"});
}

} // namespace
} // namespace velmora::test
