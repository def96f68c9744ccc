// A printer's arrival, told by the driver, is looked for at once; a driver
// that cannot tell arrivals is polled as before. Judged by the device's count
// of looks made because a polling period ran out, not by the time taken.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "spc_test_support.h"

namespace velmora::test {
namespace {

// How the printer comes: plugged in after the window started, or back after
// it was pulled out.
enum class ECome { LateAtStart, BackAfterUnplug };

struct ARRIVALCASE {
    const char* pszName;
    ECome eCome;
};

class SpcArrivals : public ::testing::TestWithParam<ARRIVALCASE> {};

// At real speed a polling period (2 s, 3 s, the 5 s re-detection timer) is
// far longer than the arrival takes to be seen: none runs out in between.
TEST_P(SpcArrivals, ToldArrivalIsFoundWithoutWaitingForAPoll)
{
    CSpcBench bench(SpcProfile(), true, GetParam().eCome == ECome::LateAtStart, 1.0);
    if (GetParam().eCome == ECome::BackAfterUnplug) {
        ASSERT_TRUE(bench.WaitReady());
        bench.Port().Unplug();
        ASSERT_TRUE(bench.WaitForLine("Device Removed"));
    } else {
        // The device has been looked for and not found.
        ASSERT_TRUE(WaitUntil([&] { return bench.Spc().bSpcWasAbsent.load(); }));
    }
    bench.Services().Reset();
    const std::uint32_t nPolls = bench.Spc().nSpcPolls.load();
    if (GetParam().eCome == ECome::LateAtStart)
        bench.Plug();
    else
        bench.Port().Replug();
    ASSERT_TRUE(bench.WaitReady());
    EXPECT_EQ(bench.Spc().nSpcPolls.load(), nPolls);
    EXPECT_TRUE(bench.Services().HasLine("SPC Class USB Device Functional # of Features: 5"));
    EXPECT_TRUE(bench.Services().Boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, SpcArrivals,
                         ::testing::Values(ARRIVALCASE{"LateAtStart", ECome::LateAtStart},
                                           ARRIVALCASE{"BackAfterUnplug", ECome::BackAfterUnplug}),
                         [](const auto& tpi) { return std::string(tpi.param.pszName); });

// The fallback: a driver that cannot tell arrivals is looked at again when
// its polling period runs out, and the device is found then, after the
// enumeration pause.
TEST(SpcArrivalPolling, UntoldArrivalIsFoundByThePolling)
{
    CSpcBench bench(SpcProfile(), true, true, kSpcTestScale, false);
    ASSERT_TRUE(WaitUntil([&] { return bench.Spc().bSpcWasAbsent.load(); }));
    const std::uint32_t nPolls = bench.Spc().nSpcPolls.load();
    bench.Plug();
    ASSERT_TRUE(bench.WaitReady());
    EXPECT_GT(bench.Spc().nSpcPolls.load(), nPolls);
    EXPECT_TRUE(bench.Services().HasLine("SPC Class USB Device Detected.. Waiting For Enumeration"));
}

constexpr char kRefusedLine[] =
    "SPC printer \\Device\\USBPDO-1-3 (2f1d:0203) cannot be opened: busy (another program holds it)";

// Refuses every open and says why once, through its sink.
class CRefusingDriver final : public spc::ISpcDriver, public spc::ISpcDriverEventSource {
public:
    spc::SPCHANDLE Open(std::string_view) override
    {
        std::lock_guard lock(m_mtx);
        if (m_pSink != nullptr && !m_bSaid.exchange(true))
            m_pSink->OnSpcNotice(kRefusedLine);
        return spc::INVALID_SPC_HANDLE;
    }
    bool DeviceIoControl(spc::SPCHANDLE, std::uint32_t, std::span<const std::uint8_t>, std::span<std::uint8_t>,
                         std::uint32_t& dwReturned) override
    {
        dwReturned = 0;
        return false;
    }
    void Close(spc::SPCHANDLE) override {}
    bool TellsArrivals() const override { return false; }
    void SetSpcEventSink(spc::ISpcDriverEvents* pSink) override
    {
        std::lock_guard lock(m_mtx);
        m_pSink = pSink;
    }
    bool IsListenedTo()
    {
        std::lock_guard lock(m_mtx);
        return m_pSink != nullptr;
    }
private:
    std::mutex m_mtx;
    spc::ISpcDriverEvents* m_pSink = nullptr;
    std::atomic<bool> m_bSaid{false};
};

// A driver that cannot open the printer says why through its sink, as the
// libusb driver does: the line lands in the window's message log, and the
// window lets go of the driver's sink when it ends.
TEST(SpcDriverNotices, GoToTheMessageLog)
{
    CRefusingDriver driver;
    TESTWINDOWOPTIONS options;
    options.dTimeScale = kSpcTestScale;
    options.pSpcDriver = &driver;
    auto pWindow = std::make_unique<CTestWindow>(options);
    ASSERT_TRUE(WaitUntil([&] { return pWindow->Services().HasLine(kRefusedLine); }));
    EXPECT_TRUE(driver.IsListenedTo());
    pWindow.reset();
    EXPECT_FALSE(driver.IsListenedTo());
}

} // namespace
} // namespace velmora::test
