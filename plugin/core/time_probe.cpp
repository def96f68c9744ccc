/*
 * Spans report to one global sink, and SplitTime divides a time window among the kinds of spans.
 * SetTimeSink installs the sink, and CUntimedThread marks the current thread so that spans begun
 * on it report nothing. CTimeSpan picks the sink when it is built, notes the start time only if a
 * sink exists, and reports begin and end when it is destroyed. SplitTime clips each span to the
 * window and sweeps the sorted edges, keeping a count of open spans per kind.
 */
#include "time_probe.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <vector>

namespace velmora::core {

namespace {

// Atomic so that a sink installed on one thread is seen by spans begun on any other without a
// lock.
std::atomic<ITimeSink*> g_pSink{nullptr};
// One flag per thread; CUntimedThread saves the old value and restores it, so nested markers
// unwind correctly.
thread_local bool t_bUntimed = false;

// The number of ETimeSpent values; arrays are indexed by the enum value, and slot kKinds holds the
// rest.
constexpr std::size_t kKinds = 3;

} // namespace

void SetTimeSink(ITimeSink* pSink) { g_pSink.store(pSink); }

CUntimedThread::CUntimedThread() : m_bWas(t_bUntimed) { t_bUntimed = true; }
CUntimedThread::~CUntimedThread() { t_bUntimed = m_bWas; }

// The sink is chosen once, here, so SetTimeSink called during the span does not affect it. With no
// sink, no clock is read now or in the destructor.
CTimeSpan::CTimeSpan(ETimeSpent eSpent, std::uint32_t dwAskedMs)
    : m_pSink(t_bUntimed ? nullptr : g_pSink.load()), m_eSpent(eSpent), m_dwAskedMs(dwAskedMs)
{
    if (m_pSink != nullptr)
        m_tBegin = std::chrono::steady_clock::now();
}

CTimeSpan::~CTimeSpan()
{
    if (m_pSink != nullptr)
        m_pSink->OnTimeSpan(TIMESPAN{m_eSpent, m_tBegin, std::chrono::steady_clock::now(), m_dwAskedMs});
}

TIMESPLIT SplitTime(std::span<const TIMESPAN> spans, std::chrono::steady_clock::time_point tBegin,
                    std::chrono::steady_clock::time_point tEnd)
{
    // A sweep over the spans' edges inside the window, with the number of
    // spans of each kind open between two edges.
    struct EDGE {
        std::chrono::steady_clock::time_point t;
        std::size_t nKind;
        int nStep;
    };
    std::vector<EDGE> vecEdges;
    vecEdges.reserve(spans.size() * 2);
    for (const TIMESPAN& span : spans) {
        const auto tFrom = std::max(span.tBegin, tBegin);
        const auto tTo = std::min(span.tEnd, tEnd);
        // A span wholly outside the window, or of zero length after clipping, adds no edges.
        if (tFrom >= tTo)
            continue;
        const auto nKind = static_cast<std::size_t>(span.eSpent);
        vecEdges.push_back({tFrom, nKind, +1});
        vecEdges.push_back({tTo, nKind, -1});
    }
    // The order among equal times does not matter: account adds zero for a gap of zero, so the
    // open counts settle before the next gap is charged.
    std::sort(vecEdges.begin(), vecEdges.end(), [](const EDGE& a, const EDGE& b) { return a.t < b.t; });

    std::array<std::chrono::duration<double, std::milli>, kKinds + 1> arrSpent{};
    std::array<int, kKinds> arrOpen{};
    auto tLast = tBegin;
    auto account = [&](std::chrono::steady_clock::time_point tUntil) {
        std::size_t nSlot = kKinds; // the rest
        // Scans from the highest kind down, so PrinterWait beats Transfer, and Transfer beats
        // Pause. Example: a transfer over 0-10 ms with a wait over 4-6 ms gives transfer 8 ms and
        // wait 2 ms.
        for (std::size_t n = kKinds; n-- > 0;)
            if (arrOpen[n] > 0) {
                nSlot = n;
                break;
            }
        arrSpent[nSlot] += tUntil - tLast;
        tLast = tUntil;
    };
    for (const EDGE& edge : vecEdges) {
        account(edge.t);
        arrOpen[edge.nKind] += edge.nStep;
    }
    // The gap after the last edge has no span open and goes to the rest. With no edges at all, the
    // whole window is rest.
    if (tEnd > tLast)
        account(tEnd);

    TIMESPLIT split;
    split.pause = arrSpent[static_cast<std::size_t>(ETimeSpent::Pause)];
    split.transfer = arrSpent[static_cast<std::size_t>(ETimeSpent::Transfer)];
    split.printerWait = arrSpent[static_cast<std::size_t>(ETimeSpent::PrinterWait)];
    split.rest = arrSpent[kKinds];
    return split;
}

} // namespace velmora::core
