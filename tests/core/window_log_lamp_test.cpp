// The message log, the activity lamp, the timer dispatch and the running
// transfer counters of the main window.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugin/device/ferrolink.h"
#include "support/test_window.h"
#include "support/wait_until.h"

namespace velmora::test {
namespace {

using namespace core;

// Four threads each append 2000 long lines at the same time. The test then checks both the service
// log and the window's system trace for three things: every line arrived, no line was torn or
// mixed with another, and each thread's lines kept their order.
TEST(MessageLog, ThreadsAppendingAtOnceGiveWholeLinesInOrder)
{
    CTestWindow window;
    constexpr int kThreads = 4;
    constexpr int kLines = 2000;
    std::vector<std::thread> vecThreads;
    for (int t = 0; t < kThreads; ++t)
        vecThreads.emplace_back([&window, t] {
            for (int i = 0; i < kLines; ++i)
                window.Wnd().AppendLog("thread " + std::to_string(t) + " line " + std::to_string(i) +
                                       " ........................................");
        });
    for (auto& thread : vecThreads)
        thread.join();

    // The same checks run on both copies of the log, so every append has to reach the services and
    // the trace alike.
    for (const auto& vecLines : {window.Services().Lines(), window.Wnd().GetSystemTrace()}) {
        ASSERT_EQ(vecLines.size(), static_cast<size_t>(kThreads * kLines));
        std::map<int, int> mapNext;
        for (const auto& strLine : vecLines) {
            int nThread = -1, nLine = -1;
            // 64 bytes leave room for the 63 characters that %63s may write plus its terminator,
            // so an overlong tail cannot overrun the buffer.
            char szTail[64] = {};
            // A count other than 3 means the line was cut or merged with another; the offending
            // line is printed with the failure.
            ASSERT_EQ(std::sscanf(strLine.c_str(), "thread %d line %d %63s", &nThread, &nLine, szTail), 3) << strLine;
            EXPECT_EQ(std::string(szTail), "........................................") << strLine;
            // operator[] inserts 0 the first time a thread is seen, so each thread's lines must
            // run 0, 1, 2 and so on, with no gap or swap.
            EXPECT_EQ(nLine, mapNext[nThread]++) << "reordered within thread " << nThread;
        }
    }
}

TEST(MessageLog, ClearWindowEmptiesLogAndTrace)
{
    CTestWindow window;
    auto& wnd = window.Wnd();
    wnd.AppendLog("one");
    wnd.AppendLog("two");
    wnd.SetAdvancedMode(true);
    // IDC_CLEAR_WINDOW is sent with advanced mode on. The test expects the service log, the trace
    // and the services' clear counter to reflect exactly one clear.
    wnd.OnCommand(IDC_CLEAR_WINDOW);
    EXPECT_TRUE(window.Services().Lines().empty());
    EXPECT_TRUE(wnd.GetSystemTrace().empty());
    EXPECT_EQ(window.Services().ClearCount(), 1);
    // After a clear, new lines start a fresh log rather than being appended to hidden old ones.
    wnd.AppendLog("three");
    EXPECT_EQ(window.Services().Lines(), std::vector<std::string>{"three"});
    EXPECT_EQ(wnd.GetSystemTrace(), std::vector<std::string>{"three"});
}

// Records every distinct lamp colour in the order it was set.
class CLampRecorder {
public:
    // The sink runs on whatever thread changes the form, so the colour is read first and then
    // recorded under the mutex. A colour equal to the last one recorded is skipped, which turns a
    // repeated set into a single entry.
    explicit CLampRecorder(CDfuUIWnd& wnd) : m_wnd(wnd)
    {
        wnd.Form().SetChangeSink([this] {
            const std::uint32_t dw = m_wnd.GetLampColour();
            std::lock_guard lock(m_mtx);
            if (m_vecColours.empty() || m_vecColours.back() != dw)
                m_vecColours.push_back(dw);
        });
    }
    // The sink lambda captures this, so it is unhooked before the recorder dies; otherwise a late
    // form change would call into a destroyed object.
    ~CLampRecorder() { m_wnd.Form().SetChangeSink(nullptr); }
    std::vector<std::uint32_t> Colours() const
    {
        std::lock_guard lock(m_mtx);
        return m_vecColours;
    }
    size_t Count() const { return Colours().size(); }

private:
    CDfuUIWnd& m_wnd;
    // Declared mutable so that the const Colours can still lock it.
    mutable std::mutex m_mtx;
    std::vector<std::uint32_t> m_vecColours;
};

TEST(ActivityLamp, BlinksBetweenTwoGreensAndTurnsGrey)
{
    CTestWindow window; // timers run 1000 times faster
    auto& wnd = window.Wnd();
    CLampRecorder recorder(wnd);
    // The lamp is switched on from another thread, as workers do, and the blinking must still
    // reach the form.
    std::thread worker([&wnd] { wnd.SetBusyIndicator(true); }); // workers switch it on
    worker.join();
    // Seven distinct colours mean several full blinks have happened before the switch-off.
    ASSERT_TRUE(WaitUntil([&] { return recorder.Count() >= 7; }));
    wnd.SetBusyIndicator(false);
    const size_t nAtOff = recorder.Count();
    window.Services().FlushUi();
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // 20 periods at this scale
    window.Services().FlushUi();

    const auto vecColours = recorder.Colours();
    ASSERT_EQ(vecColours.size(), nAtOff) << "the lamp changed after it was switched off";
    EXPECT_EQ(vecColours.back(), RGB(64, 64, 64));
    // Every entry before the final grey alternates, with bright green at even indexes and dark
    // green at odd ones; for example, entry 3 must be RGB(0, 127, 0).
    for (size_t i = 0; i + 1 < vecColours.size(); ++i)
        EXPECT_EQ(vecColours[i], i % 2 == 0 ? RGB(0, 255, 0) : RGB(0, 127, 0)) << "tick " << i;
    EXPECT_EQ(wnd.GetLampColour(), RGB(64, 64, 64));
}

TEST(ActivityLamp, TickAfterSwitchOffLeavesGrey)
{
    CTestWindow window;
    auto& wnd = window.Wnd();
    wnd.SetBusyIndicator(true);
    wnd.SetBusyIndicator(false);
    // A tick delivered after the switch-off must not relight the lamp.
    wnd.OnTimer(TIMER_LAMP); // a tick that was already on its way
    EXPECT_EQ(wnd.GetLampColour(), RGB(64, 64, 64));
}

TEST(TimerDispatch, WaitTickCountsAndOtherIdsLeaveTheLampAlone)
{
    CTestWindow window;
    auto& wnd = window.Wnd();
    // The counter is zeroed first, so the expected 3 counts only the three wait ticks below.
    wnd.ResetTickCounter();
    for (int i = 0; i < 3; ++i)
        wnd.OnTimer(TIMER_WAIT_TICK);
    // Neither of these ids adds to the counter or changes the lamp from its grey.
    wnd.OnTimer(TIMER_IGNORED);
    wnd.OnTimer(TIMER_SPC_KEEPALIVE);
    EXPECT_EQ(wnd.GetTickCounter(), 3u);
    EXPECT_EQ(wnd.GetLampColour(), RGB(64, 64, 64));
}

TEST(TransferCounters, NeverBelowZeroAndTellWhetherRunning)
{
    CTestWindow window;
    auto& wnd = window.Wnd();
    EXPECT_FALSE(wnd.IsDownloadRunning());
    // Decrementing at zero leaves the counter at 0 instead of wrapping the unsigned value around.
    wnd.DecrementDownloads();
    EXPECT_EQ(wnd.GetRunningDownloads(), 0u);
    wnd.IncrementDownloads();
    wnd.IncrementDownloads();
    // Two increments and one decrement leave 1 running download. The two decrements that follow
    // reach 0, and the second of them stays there.
    wnd.DecrementDownloads();
    EXPECT_TRUE(wnd.IsDownloadRunning());
    wnd.DecrementDownloads();
    wnd.DecrementDownloads();
    EXPECT_FALSE(wnd.IsDownloadRunning());

    wnd.DecrementUploads();
    EXPECT_EQ(wnd.GetRunningUploads(), 0u);
    wnd.IncrementUploads();
    EXPECT_TRUE(wnd.IsUploadRunning());
    // The upload and download counters are separate: one running upload does not count as a
    // download.
    EXPECT_FALSE(wnd.IsDownloadRunning());
}

TEST(ReportDeviceFailure, DownloadVariant)
{
    CTestWindow window;
    auto& wnd = window.Wnd();
    auto pDevice = std::make_shared<device::DEVICEINFO>();
    pDevice->strPdoName = "\\Device\\USBPDO-7";
    pDevice->SetImage(std::make_shared<const std::vector<std::uint8_t>>(16, 0xAA), 16);
    pDevice->bDownloading.store(true);
    pDevice->SetThread(std::make_shared<CWorkerHandle>(42));
    wnd.IncrementDownloads();
    // The download button is disabled first, so the assertion at the end shows that the failure
    // report re-enabled it.
    wnd.Form().Enable(IDC_DOWNLOAD, false);

    // The download failure is expected to log the device line and a general error line, drop the
    // image, record the result code, detach the worker thread, clear the downloading flag and take
    // one off the running downloads.
    wnd.ReportDeviceFailure(*pDevice, 0x12340007, device::INVALID_DFU_HANDLE, "Download failed");

    EXPECT_EQ(window.Services().Lines(),
              (std::vector<std::string>{"Device \\Device\\USBPDO-7: Download failed", "Error in Download!"}));
    EXPECT_EQ(wnd.GetRunningDownloads(), 0u);
    EXPECT_EQ(pDevice->GetImage(), nullptr);
    EXPECT_EQ(pDevice->dwResult.load(), 0x12340007u);
    EXPECT_FALSE(pDevice->HasThread());
    EXPECT_FALSE(pDevice->bDownloading.load());
    EXPECT_TRUE(wnd.Form().IsEnabled(IDC_DOWNLOAD));
}

TEST(ReportDeviceFailure, UploadVariantKeepsTheImageAndLogsNoDownloadError)
{
    CTestWindow window;
    auto& wnd = window.Wnd();
    auto pDevice = std::make_shared<device::DEVICEINFO>();
    pDevice->strPdoName = "pdo";
    pDevice->SetImage(std::make_shared<const std::vector<std::uint8_t>>(4, 0), 4);
    pDevice->bUploading.store(true);
    wnd.IncrementUploads();
    // Two uploads are counted, so that the expected 1 afterwards shows the report takes exactly
    // one off.
    wnd.IncrementUploads();

    // Unlike the download variant, this report keeps the image and logs only the device line, with
    // no general error line.
    wnd.ReportUploadFailure(*pDevice, 0x12340009, device::INVALID_DFU_HANDLE, "Upload failed");

    EXPECT_EQ(window.Services().Lines(), std::vector<std::string>{"Device pdo: Upload failed"});
    EXPECT_EQ(wnd.GetRunningUploads(), 1u);
    EXPECT_NE(pDevice->GetImage(), nullptr);
    EXPECT_FALSE(pDevice->bUploading.load());
    EXPECT_EQ(pDevice->dwResult.load(), 0x12340009u);
}

} // namespace
} // namespace velmora::test
