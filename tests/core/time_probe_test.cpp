// The split of a run's time among pauses, waits and transfers: each instant
// counted once, for the kind that ranks highest over it.

#include <gtest/gtest.h>

#include <vector>

#include "plugin/core/time_probe.h"

namespace velmora::test {
namespace {

using core::ETimeSpent;
using std::chrono::milliseconds;

struct SPANMS {
    ETimeSpent eSpent;
    int nFrom;
    int nTo;
};

struct SPLITCASE {
    const char* pszName;
    std::vector<SPANMS> vecSpans;
    double dPause, dTransfer, dWait, dRest; // over the window 0..100 ms
};

TEST(TimeSplit, CountsEachInstantOnceForTheKindThatRanksHighest)
{
    const SPLITCASE kCases[] = {
        {"nothing", {}, 0, 0, 0, 100},
        {"apart", {{ETimeSpent::Pause, 0, 10}, {ETimeSpent::Transfer, 20, 50}, {ETimeSpent::PrinterWait, 60, 70}},
         10, 30, 10, 50},
        {"poll sleeps inside a wait", {{ETimeSpent::PrinterWait, 10, 40}, {ETimeSpent::Pause, 15, 20},
                                       {ETimeSpent::Pause, 25, 30}}, 0, 0, 30, 70},
        {"a wait inside a transfer", {{ETimeSpent::Transfer, 0, 50}, {ETimeSpent::PrinterWait, 10, 20}}, 0, 40, 10, 50},
        {"two threads' pauses overlapping", {{ETimeSpent::Pause, 0, 30}, {ETimeSpent::Pause, 20, 40}}, 40, 0, 0, 60},
        {"spans cut at the window's edges", {{ETimeSpent::Pause, -50, 10}, {ETimeSpent::Transfer, 90, 150}},
         10, 10, 0, 80},
        {"a span outside the window", {{ETimeSpent::Pause, 120, 130}}, 0, 0, 0, 100},
    };
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    for (const SPLITCASE& c : kCases) {
        std::vector<core::TIMESPAN> vecSpans;
        for (const SPANMS& s : c.vecSpans)
            vecSpans.push_back({s.eSpent, t0 + milliseconds(s.nFrom), t0 + milliseconds(s.nTo)});
        const core::TIMESPLIT split = core::SplitTime(vecSpans, t0, t0 + milliseconds(100));
        EXPECT_DOUBLE_EQ(split.pause.count(), c.dPause) << c.pszName;
        EXPECT_DOUBLE_EQ(split.transfer.count(), c.dTransfer) << c.pszName;
        EXPECT_DOUBLE_EQ(split.printerWait.count(), c.dWait) << c.pszName;
        EXPECT_DOUBLE_EQ(split.rest.count(), c.dRest) << c.pszName;
    }
}

// A span reports to the sink installed when it began, and to none after
// or from a thread marked untimed.
TEST(TimeSplit, SpansReachTheInstalledSinkOnly)
{
    struct CSink final : core::ITimeSink {
        std::vector<core::TIMESPAN> vec;
        void OnTimeSpan(const core::TIMESPAN& span) override { vec.push_back(span); }
    } sink;
    { core::CTimeSpan before(ETimeSpent::Pause); }
    core::SetTimeSink(&sink);
    { core::CTimeSpan during(ETimeSpent::PrinterWait); }
    {
        // A background watcher's pauses are nobody's.
        const core::CUntimedThread untimed;
        core::CTimeSpan watching(ETimeSpent::Pause);
    }
    core::SetTimeSink(nullptr);
    { core::CTimeSpan after(ETimeSpent::Transfer); }
    ASSERT_EQ(sink.vec.size(), 1u);
    EXPECT_EQ(sink.vec[0].eSpent, ETimeSpent::PrinterWait);
    EXPECT_LE(sink.vec[0].tBegin, sink.vec[0].tEnd);
}

} // namespace
} // namespace velmora::test
