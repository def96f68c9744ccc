// The event monitor: states, events and their acknowledgement, keep-alive,
// removal and re-detection, and that it never spins.

#include <gtest/gtest.h>

#include "spc_test_support.h"

namespace velmora::test {
namespace {

using namespace spc;

TEST(SpcMonitor, FillerItemBeforeTheStateIsSkipped)
{
    CSpcBench bench(SpcProfile([](sim::SPCPROFILE& profile) { profile.bFillerItem = true; }), false);
    ASSERT_TRUE(bench.WaitReady(SPC_STATE_UPGRADE_IDLE));
    EXPECT_TRUE(bench.Services().HasLine("Device in Upgrade Idle mode"));
}

TEST(SpcMonitor, EventsAreAcknowledgedWithTheirSequenceNumber)
{
    CSpcBench bench;
    ASSERT_TRUE(bench.WaitReady());
    const std::uint8_t arrData[] = {0x42};
    bench.Form()->PushEvent(1, arrData);
    ASSERT_TRUE(WaitUntil([&] { return !bench.Form()->Counters().vecAcks.empty(); }));
    // The form numbers its messages from 0: the arrival status was 0, this event 1.
    EXPECT_EQ(bench.Form()->Counters().vecAcks, (std::vector<std::uint8_t>{1}));
    bench.Form()->PushEvent(2, arrData);
    ASSERT_TRUE(WaitUntil([&] { return bench.Form()->Counters().vecAcks.size() == 2; }));
    EXPECT_EQ(bench.Form()->Counters().vecAcks[1], 2);
    EXPECT_TRUE(bench.Services().Boxes().empty());
}

TEST(SpcMonitor, NoAcknowledgementWhenEventsAreNotAcknowledged)
{
    CSpcBench bench;
    ASSERT_TRUE(bench.WaitReady());
    bench.Spc().bSpcAckEvents.store(false);
    const std::uint8_t arrData[] = {0x42};
    bench.Form()->PushEvent(1, arrData);
    ASSERT_TRUE(WaitUntil([&] { return bench.Form()->PendingMessages() == 0; }));
    // The acknowledgement would be the next class request; give it time.
    bench.Wnd().Clock().Sleep(2000);
    EXPECT_TRUE(bench.Form()->Counters().vecAcks.empty());
}

TEST(SpcMonitor, KeepAliveRunsWhilePresent)
{
    CSpcBench bench;
    ASSERT_TRUE(bench.WaitReady());
    ASSERT_TRUE(WaitUntil([&] { return bench.Form()->Counters().dwKeepAlives >= 3; }));
}

TEST(SpcMonitor, RemovalTakesTheDeviceAwayAndRedetectionBringsItBack)
{
    CSpcBench bench;
    ASSERT_TRUE(bench.WaitReady());
    bench.Port().Unplug();
    ASSERT_TRUE(bench.WaitForLine("Device Removed"));
    EXPECT_FALSE(bench.Spc().IsSpcPresent());
    bench.Services().Reset();
    bench.Port().Replug();
    ASSERT_TRUE(bench.WaitReady());
    EXPECT_TRUE(bench.Services().HasLine("SPC Class USB Device Detected..Waiting Enumeration"));
    EXPECT_TRUE(bench.Services().HasLine("SPC Class USB Device Functional # of Features: 5"));
    EXPECT_EQ(bench.Spc().GetEventPath(), "\\\\.\\vezar04");
    EXPECT_EQ(bench.Spc().nSpcDownloadInterface.load(), 3);
}

// A printer named in the "-" form leaves and one named in the "0" form
// arrives: the paths went back to "\\.\vezar00" with the removal, so the
// newcomer is counted and read in its own form.
TEST(SpcMonitor, RemovalResetsTheNamingForm)
{
    CSpcBench bench(SpcProfile([](sim::SPCPROFILE& profile) { profile.bDashNaming = true; }));
    ASSERT_TRUE(bench.WaitReady());
    ASSERT_EQ(bench.Spc().GetEventPath(), "\\\\.\\vezar-4");
    bench.Port().Unplug();
    ASSERT_TRUE(bench.WaitForLine("Device Removed"));
    bench.Services().Reset();
    bench.Port().Arrive(sim::SPCIDENTITY{}, SpcProfile(), true);
    ASSERT_TRUE(bench.WaitReady());
    EXPECT_TRUE(bench.Services().HasLine("SPC Class USB Device Functional # of Features: 5"));
    EXPECT_EQ(bench.Spc().GetEventPath(), "\\\\.\\vezar04");
    EXPECT_EQ(bench.Spc().GetDeviceData().arrInterfaces[3].strPath, "\\\\.\\vezar03");
}

TEST(SpcMonitor, ResetMakesItLeaveQuietlyAndComeBack)
{
    CSpcBench bench;
    ASSERT_TRUE(bench.WaitReady());
    const int nArrivals = bench.Port().GetArrivals();
    bench.Services().Reset();
    bench.Spc().SpcResetDevice();
    ASSERT_TRUE(WaitUntil([&] { return bench.Port().GetArrivals() > nArrivals; }));
    ASSERT_TRUE(bench.WaitReady());
    // A reset is no removal: the interrupt read failed after the reset.
    EXPECT_FALSE(bench.Services().HasLine("Device Removed"));
    EXPECT_TRUE(bench.Services().HasLine("SPC Class USB Device Detected..Waiting Enumeration"));
    EXPECT_FALSE(bench.Spc().bSpcResetIssued.load());
}

// At real speed: over half a second an idle monitor reads about ten times,
// and an absent device is looked for once; a spinning one would be seen
// thousands of times.
TEST(SpcMonitor, IdleMonitorAndDetectionSleepBetweenPolls)
{
    CSpcBench bench(SpcProfile(), true, false, 1.0);
    ASSERT_TRUE(WaitUntil([&] { return bench.Services().HasLine("Device in Normal Run time mode"); }));
    const auto countReads = [&] {
        const auto vec = bench.Form()->Counters().vecCodes;
        return std::count(vec.begin(), vec.end(), IOCTL_SPC_READ_INTERRUPT);
    };
    const auto nBefore = countReads();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto nReads = countReads() - nBefore;
    EXPECT_GE(nReads, 2);
    EXPECT_LE(nReads, 20);
}

TEST(SpcMonitor, ShutdownEndsEveryThreadWithItsHandlesClosed)
{
    auto pBench = std::make_unique<CSpcBench>(SpcProfile([](sim::SPCPROFILE& profile) { profile.dwSilentBlock = 0; }), false);
    ASSERT_TRUE(pBench->WaitReady(SPC_STATE_UPGRADE_IDLE));
    // A download left waiting for the answer to its first block.
    const std::string strFile = pBench->File("image.bin", Pattern(500));
    std::thread download([&] { pBench->Spc().SpcDownloadFile(strFile); });
    ASSERT_TRUE(WaitUntil([&] { return pBench->Spc().bSpcDownloading.load(); }));
    const auto tStart = std::chrono::steady_clock::now();
    pBench->Window().Wnd().Shutdown();
    download.join();
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(5));
    EXPECT_EQ(pBench->Port().GetOpenHandles(), 0);
    EXPECT_FALSE(pBench->Services().HasLine("Download aborted due to timeout"));
    pBench.reset();
}

} // namespace
} // namespace velmora::test
