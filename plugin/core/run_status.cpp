/*
 * Tracks one run at a time: its printer, its plan of steps, the current step, a countdown or
 * transfer progress, and weak handles to the workers bound to it, all under m_mtx. Calls go in
 * this order: BeginRun, then AttachWorker for each thread, EnterStep at each step, and within a
 * step BeginCountdown/EndCountdown or SetTransfer, and finally EndRun. RequestStop raises m_bStop
 * and passes it to every live worker, and EnterStep then refuses the next step. ConsoleLine and
 * StatusText turn the state into text for a given time point. Every change notifies the sink after
 * the lock is released.
 */
#include "run_status.h"

#include <algorithm>
#include <cstdio>

#include "worker.h"

namespace velmora::core {

namespace {

constexpr char kReady[] = "Ready";

std::chrono::seconds CeilSeconds(std::chrono::duration<double> d)
{
    // Rounds up and clamps negatives to 0. 2.3 s gives 3, 2.0 s stays 2, and -1 s gives 0.
    return std::chrono::seconds(static_cast<std::int64_t>(std::max(0.0, d.count()) + 0.999));
}

} // namespace

std::string CRunStatus::FormatMinutes(std::chrono::seconds seconds)
{
    // 125 s gives "2:05". A negative value shows "0:00".
    const auto nTotal = std::max<std::int64_t>(0, seconds.count());
    char szText[32];
    std::snprintf(szText, sizeof szText, "%lld:%02lld", static_cast<long long>(nTotal / 60),
                  static_cast<long long>(nTotal % 60));
    return szText;
}

bool CRunStatus::BeginRun(std::string_view strPrinter, std::vector<RUNSTEP> vecSteps)
{
    {
        std::lock_guard lock(m_mtx);
        if (m_bRunning)
            return false;
        // m_nStep stays -1 until the first EnterStep, so the status reads "Starting on" the
        // printer.
        m_bRunning = true;
        m_bStop.store(false);
        m_strPrinter = std::string(strPrinter);
        m_vecSteps = std::move(vecSteps);
        m_vecWorkers.clear();
        m_nStep = -1;
        m_strStepName.clear();
        m_tStepBegin = m_clock.Now();
        m_tCountdownEnd.reset();
        m_qwDone = m_qwTotal = 0;
        m_strOutcome.clear();
    }
    NotifyChanged();
    return true;
}

void CRunStatus::AttachWorker(const std::shared_ptr<CWorkerHandle>& hWorker)
{
    if (!hWorker)
        return;
    {
        std::lock_guard lock(m_mtx);
        if (!m_bRunning)
            return;
        // Expired handles are pruned here so the list does not grow with every finished worker.
        std::erase_if(m_vecWorkers, [](const std::weak_ptr<CWorkerHandle>& w) { return w.expired(); });
        m_vecWorkers.push_back(hWorker);
    }
    // A worker attached after RequestStop is stopped at once. This runs outside the lock, like
    // RequestStop's own calls.
    if (m_bStop.load())
        hWorker->RequestStop();
}

bool CRunStatus::EnterStep(std::string_view strName)
{
    {
        std::lock_guard lock(m_mtx);
        // Once stop is requested, the next step is refused. Procedures halt at a step boundary.
        if (m_bStop.load())
            return false;
        // The plan is followed in order; a step the run meets twice (a loader
        // switch after the boot catch-up) is looked for after the current one
        // first, then anywhere.
        int nFound = -1;
        const int nCount = static_cast<int>(m_vecSteps.size());
        // Starting at the current index keeps a repeated name on that step. Example: in the plan
        // [A, B, A] at step 1, "A" finds index 2. A name not in the plan leaves m_nStep at -1,
        // with no step count and no expected time.
        for (int i = std::max(0, m_nStep); i < nCount && nFound < 0; ++i)
            if (m_vecSteps[static_cast<std::size_t>(i)].strName == strName)
                nFound = i;
        for (int i = 0; i < nCount && nFound < 0; ++i)
            if (m_vecSteps[static_cast<std::size_t>(i)].strName == strName)
                nFound = i;
        m_nStep = nFound;
        m_strStepName = std::string(strName);
        m_tStepBegin = m_clock.Now();
        m_tCountdownEnd.reset();
        m_qwDone = m_qwTotal = 0;
    }
    NotifyChanged();
    return true;
}

void CRunStatus::BeginCountdown(std::uint32_t dwMs)
{
    {
        std::lock_guard lock(m_mtx);
        if (!m_bRunning)
            return;
        // The unscaled length is kept so TimeLeftLocked can cap the shown value at it.
        m_dwCountdownMs = dwMs;
        m_tCountdownEnd = m_clock.Now() + m_clock.Scaled(dwMs);
    }
    NotifyChanged();
}

void CRunStatus::EndCountdown()
{
    {
        std::lock_guard lock(m_mtx);
        if (!m_tCountdownEnd)
            return;
        m_tCountdownEnd.reset();
    }
    NotifyChanged();
}

void CRunStatus::SetTransfer(std::uint64_t qwDone, std::uint64_t qwTotal)
{
    {
        std::lock_guard lock(m_mtx);
        if (!m_bRunning || (qwDone == m_qwDone && qwTotal == m_qwTotal))
            return;
        // The start time restarts when progress first appears or when qwDone goes back, which
        // marks a new transfer. The rate then counts only the current transfer.
        if (m_qwTotal == 0 || qwDone < m_qwDone)
            m_tTransferBegin = m_clock.Now();
        m_qwDone = qwDone;
        m_qwTotal = qwTotal;
    }
    NotifyChanged();
}

void CRunStatus::EndRun(std::string_view strOutcome)
{
    {
        std::lock_guard lock(m_mtx);
        // The printer, step and stop flag stay as they were. Only the outcome is shown until the
        // next BeginRun.
        m_bRunning = false;
        m_vecWorkers.clear();
        m_tCountdownEnd.reset();
        m_qwDone = m_qwTotal = 0;
        m_strOutcome = std::string(strOutcome);
    }
    NotifyChanged();
}

void CRunStatus::RequestStop()
{
    std::vector<std::shared_ptr<CWorkerHandle>> vecStop;
    {
        std::lock_guard lock(m_mtx);
        if (!m_bRunning)
            return;
        m_bStop.store(true);
        // Handles are collected under the lock and stopped outside it, so a worker's stop code
        // cannot block on m_mtx.
        for (const auto& w : m_vecWorkers)
            if (auto h = w.lock())
                vecStop.push_back(std::move(h));
    }
    for (const auto& h : vecStop)
        h->RequestStop();
    // Notifies so that "(stopping...)" appears at once.
    NotifyChanged();
}

bool CRunStatus::IsRunning() const
{
    std::lock_guard lock(m_mtx);
    return m_bRunning;
}

std::string CRunStatus::GetPrinter() const
{
    std::lock_guard lock(m_mtx);
    return m_strPrinter;
}

std::string CRunStatus::GetOutcome() const
{
    std::lock_guard lock(m_mtx);
    return m_strOutcome;
}

std::string CRunStatus::GetStepName() const
{
    std::lock_guard lock(m_mtx);
    return m_strStepName;
}

bool CRunStatus::IsCounting() const
{
    std::lock_guard lock(m_mtx);
    return m_bRunning;
}

// A countdown is exact; a transfer's time left follows its rate so far; the
// rest of a step is what its plan expects, while that lasts.
std::optional<std::chrono::seconds> CRunStatus::TimeLeftLocked(TIMEPOINT tNow) const
{
    const double dScale = m_clock.GetScale();
    if (m_tCountdownEnd) {
        // The clock time left is multiplied by the scale and capped at the countdown's own length.
        // A 5000 ms countdown never shows more than "0:05".
        const std::chrono::duration<double> left = (*m_tCountdownEnd - tNow) * dScale;
        const std::chrono::duration<double> whole = std::chrono::milliseconds(m_dwCountdownMs);
        return CeilSeconds(std::min(left, whole));
    }
    if (m_qwTotal > 0 && m_qwDone > 0) {
        const std::chrono::duration<double> elapsed = tNow - m_tTransferBegin;
        // Bytes per second so far. Elapsed time is floored at 1 ms to avoid dividing by zero.
        // Example: 1,000,000 of 4,000,000 after 10 s is 100,000 B/s, so 30 s are left and the text
        // reads "0:30".
        const double dRate = static_cast<double>(m_qwDone) / std::max(elapsed.count(), 1e-3);
        // The min covers qwDone past qwTotal, which gives 0 rather than wrapping.
        return CeilSeconds(std::chrono::duration<double>(static_cast<double>(m_qwTotal - std::min(m_qwDone, m_qwTotal)) / dRate));
    }
    if (m_nStep >= 0) {
        const std::uint32_t dwExpected = m_vecSteps[static_cast<std::size_t>(m_nStep)].dwExpectedMs;
        const std::chrono::duration<double> left =
            std::chrono::milliseconds(dwExpected) - (tNow - m_tStepBegin) * dScale;
        // A step with no expected time, or one already past it, shows no time left.
        if (dwExpected > 0 && left.count() > 0)
            return CeilSeconds(left);
    }
    return std::nullopt;
}

std::string CRunStatus::ProgressLocked(TIMEPOINT tNow, const char* pszLead) const
{
    std::string strText;
    // pszLead opens the text once. With the figures above the text reads " - 25%, 0:30 left".
    if (m_qwTotal > 0)
        strText = pszLead + std::to_string(m_qwDone * 100 / m_qwTotal) + "%";
    if (const auto left = TimeLeftLocked(tNow))
        strText += (strText.empty() ? pszLead : ", ") + FormatMinutes(*left) + " left";
    if (m_bStop.load())
        strText += " (stopping...)";
    return strText;
}

std::string CRunStatus::ConsoleLine(TIMEPOINT tNow) const
{
    std::lock_guard lock(m_mtx);
    // Empty while idle, so nothing is printed between runs.
    if (!m_bRunning)
        return {};
    std::string strText;
    if (m_nStep >= 0)
        strText = "[" + std::to_string(m_nStep + 1) + "/" + std::to_string(m_vecSteps.size()) + "] ";
    strText += m_strStepName.empty() ? "starting on " + m_strPrinter : m_strStepName;
    return strText + ProgressLocked(tNow, " ... ");
}

std::string CRunStatus::StatusText(TIMEPOINT tNow) const
{
    std::lock_guard lock(m_mtx);
    // While idle, this shows the last outcome, or "Ready" before any run has ended.
    if (!m_bRunning)
        return m_strOutcome.empty() ? std::string(kReady) : m_strOutcome;
    std::string strText;
    if (m_strStepName.empty()) {
        strText = "Starting on " + m_strPrinter;
    } else {
        // Example: third step of five reads "Step 3 of 5: " followed by the step name and the
        // progress.
        if (m_nStep >= 0)
            strText = "Step " + std::to_string(m_nStep + 1) + " of " + std::to_string(m_vecSteps.size()) + ": ";
        strText += m_strStepName;
    }
    return strText + ProgressLocked(tNow, " - ");
}

void CRunStatus::SetChangeSink(std::function<void()> fnChanged) { m_sink.Set(std::move(fnChanged)); }

void CRunStatus::NotifyChanged() { m_sink.Notify(); }

} // namespace velmora::core
