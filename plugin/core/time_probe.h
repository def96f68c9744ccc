#pragma once
// Where the time of a long run goes: the procedures' fixed pauses, their
// waits for a printer to come back or change its state, and the transfers.
// A benchmark installs a sink and splits the spans it receives; with no sink
// a span costs one atomic load, so the procedures carry their spans always.

#include <chrono>
#include <cstdint>
#include <span>

namespace velmora::core {

// In the order a split prefers them where spans overlap: a wait inside a
// transfer (an SPC download waiting for upgrade idle) is a wait, and a poll
// sleep inside a transfer or a wait is not a pause of the procedure.
enum class ETimeSpent { Pause, Transfer, PrinterWait };

struct TIMESPAN {
    ETimeSpent eSpent = ETimeSpent::Pause;
    std::chrono::steady_clock::time_point tBegin;
    std::chrono::steady_clock::time_point tEnd;
    // A pause's length as the procedure asked for it (unscaled), so that a
    // test can see the fixed pauses are kept; 0 for the other kinds.
    std::uint32_t dwAskedMs = 0;
};

class ITimeSink {
public:
    virtual ~ITimeSink() = default;
    // Called on the thread that ran the span, from any thread at once.
    virtual void OnTimeSpan(const TIMESPAN& span) = 0;
};

// pSink (nullptr: none) must outlive every span begun while it is installed.
void SetTimeSink(ITimeSink* pSink);

// Marks the calling thread, while it lives, as one that watches in the
// background (the SPC event monitor): its pauses are nobody's pause.
class CUntimedThread {
public:
    CUntimedThread();
    ~CUntimedThread();
    CUntimedThread(const CUntimedThread&) = delete;
    CUntimedThread& operator=(const CUntimedThread&) = delete;

private:
    bool m_bWas;
};

// Reports its own lifetime to the sink installed when it began.
class CTimeSpan {
public:
    explicit CTimeSpan(ETimeSpent eSpent, std::uint32_t dwAskedMs = 0);
    ~CTimeSpan();
    CTimeSpan(const CTimeSpan&) = delete;
    CTimeSpan& operator=(const CTimeSpan&) = delete;

private:
    ITimeSink* m_pSink;
    ETimeSpent m_eSpent;
    std::uint32_t m_dwAskedMs;
    std::chrono::steady_clock::time_point m_tBegin;
};

// [tBegin, tEnd) divided among the kinds, each instant counted once for the
// kind that ranks highest over it; what no span covers is the rest.
struct TIMESPLIT {
    std::chrono::duration<double, std::milli> pause{0};
    std::chrono::duration<double, std::milli> transfer{0};
    std::chrono::duration<double, std::milli> printerWait{0};
    std::chrono::duration<double, std::milli> rest{0};
};
TIMESPLIT SplitTime(std::span<const TIMESPAN> spans, std::chrono::steady_clock::time_point tBegin,
                    std::chrono::steady_clock::time_point tEnd);

} // namespace velmora::core
