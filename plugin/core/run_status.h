#pragma once
// What the technician reads about the run going on: its printer, the step
// of its plan it has reached ("Step 3 of 7: downloading the BSP - 1:40
// left"), and once it has ended how it ended, which stays until the next
// run begins, whatever the log says after it. The window puts the text in
// its status bar, velmora-cli in one line under the log.
//
// It is also where a run is stopped safely: a stop asked here stops the
// run's threads at their next request or pause, and the run begins no new
// step after it (EnterStep says so).
//
// Every call may come from any thread. The change sink is called after each
// change, outside the lock, on the changing thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "change_sink.h"
#include "clock.h"

namespace velmora::core {

class CWorkerHandle;

// One step of a run's plan as the status names it.
struct RUNSTEP {
    std::string strName;          // "downloading the BSP"
    std::uint32_t dwExpectedMs = 0; // at real speed; 0: not known
};

class CRunStatus {
public:
    using TIMEPOINT = std::chrono::steady_clock::time_point;

    explicit CRunStatus(const CClock& clock) : m_clock(clock) {}

    // A run starts on strPrinter with its plan; the last outcome goes. False
    // when another run is going: one run at a time.
    bool BeginRun(std::string_view strPrinter, std::vector<RUNSTEP> vecSteps);
    // A thread of the run (its own, its transfers'): stopped with the run.
    // One attached after the stop was asked is stopped at once.
    void AttachWorker(const std::shared_ptr<CWorkerHandle>& hWorker);
    // The run reached the step of its plan named strName (a step the plan did
    // not foresee is shown without a number). False, with nothing changed,
    // once a stop was asked: the run must begin no new step.
    bool EnterStep(std::string_view strName);
    // A fixed pause or a wait of dwMs (procedure milliseconds) begins; the
    // status counts it down until it ends.
    void BeginCountdown(std::uint32_t dwMs);
    void EndCountdown();
    // The image transfer of the step: bytes (or blocks) done of the total.
    void SetTransfer(std::uint64_t qwDone, std::uint64_t qwTotal);
    // The run ended; strOutcome stays shown until the next BeginRun.
    void EndRun(std::string_view strOutcome);

    // The safe stop: every attached thread is asked to stop, and no new step begins.
    void RequestStop();
    bool StopRequested() const { return m_bStop.load(); }
    bool IsRunning() const;
    std::string GetPrinter() const;
    std::string GetOutcome() const;
    // The name of the step reached last; empty before the first.
    std::string GetStepName() const;

    // The status text at tNow: the step and its time left while a run goes,
    // the last outcome after it, "Ready" before any run.
    std::string StatusText(TIMEPOINT tNow) const;
    std::string StatusText() const { return StatusText(std::chrono::steady_clock::now()); }
    // The same as one line under velmora-cli's log while a run goes:
    // "[3/7] downloading the BSP ... 1:40 left"; empty when no run goes.
    std::string ConsoleLine(TIMEPOINT tNow) const;
    // True while the text changes with time alone (a countdown or transfer).
    bool IsCounting() const;

    void SetChangeSink(std::function<void()> fnChanged);

    // "1:40", "12:05".
    static std::string FormatMinutes(std::chrono::seconds seconds);

private:
    void NotifyChanged();
    std::optional<std::chrono::seconds> TimeLeftLocked(TIMEPOINT tNow) const;
    // pszLead + "37%, 0:12 left", pszLead + "1:40 left", or nothing.
    std::string ProgressLocked(TIMEPOINT tNow, const char* pszLead) const;

    const CClock m_clock;
    std::atomic<bool> m_bStop{false};
    mutable std::mutex m_mtx;
    bool m_bRunning = false;
    std::string m_strPrinter;
    std::vector<RUNSTEP> m_vecSteps;
    std::vector<std::weak_ptr<CWorkerHandle>> m_vecWorkers;
    int m_nStep = -1;            // index into m_vecSteps; -1: none or unforeseen
    std::string m_strStepName;
    TIMEPOINT m_tStepBegin{};
    std::optional<TIMEPOINT> m_tCountdownEnd;
    std::uint32_t m_dwCountdownMs = 0;
    std::uint64_t m_qwDone = 0, m_qwTotal = 0;
    TIMEPOINT m_tTransferBegin{};
    std::string m_strOutcome;
    CChangeSink m_sink;
};

// A wait counted down in the status for as long as it lasts.
class CCountdown {
public:
    CCountdown(CRunStatus& status, std::uint32_t dwMs) : m_status(status) { m_status.BeginCountdown(dwMs); }
    ~CCountdown() { m_status.EndCountdown(); }
    CCountdown(const CCountdown&) = delete;
    CCountdown& operator=(const CCountdown&) = delete;

private:
    CRunStatus& m_status;
};

} // namespace velmora::core
