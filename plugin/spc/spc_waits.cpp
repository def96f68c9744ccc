// Waiting for a state of the download interface, on a thread of its own or
// on the caller's, counted in the window's one-second ticks.

#include "spc_waits.h"

#include "../core/time_probe.h"

namespace velmora::spc {

namespace {

constexpr std::uint32_t kOneSecondMs = 1000;
constexpr std::uint32_t kWaitForStatePollMs = 50;
constexpr std::uint32_t kWaitForStateTicks = 25;
constexpr std::uint32_t kShortWaitPollMs = 500;
constexpr std::uint32_t kShortWaitTicks = 11;

} // namespace

bool CSpcDevice::Stopping(const core::CWorkerHandle* pWorker) const
{
    return m_bShutdown.load() || (pWorker != nullptr && pWorker->StopRequested());
}

bool CSpcDevice::Pause(std::uint32_t dwMs) const { return m_wnd.Clock().Sleep(dwMs, &m_bShutdown); }

bool CSpcDevice::StateReported(std::int16_t nState) const
{
    // The word keeps the last state of a printer that has left; only a state
    // the printer told since it (re)appeared says where it is now.
    return m_bStateKnown.load() && SpcState.load() == nState;
}

int CSpcDevice::SpcWaitWorker(core::CWorkerHandle& worker, std::int16_t nState)
{
    const core::CTimeSpan span(core::ETimeSpent::PrinterWait);
    nSpcTicks1s.store(0);
    m_wnd.SetTimer(core::TIMER_SPC_TICK1S, kOneSecondMs);
    bool bTimedOut = false;
    while (!StateReported(nState) && !Stopping(&worker)) {
        if (nSpcTicks1s.load() > kWaitForStateTicks) {
            bTimedOut = true;
            break;
        }
        Pause(kWaitForStatePollMs);
    }
    m_wnd.KillTimer(core::TIMER_SPC_TICK1S);
    // The box is answered once the cable was replugged: the state the
    // printer told meanwhile decides, not the box.
    if (bTimedOut)
        m_wnd.MessageBox("Please unplug and replug USB cable, then click OK");
    return StateReported(nState) ? 0 : 1;
}

bool CSpcDevice::SpcWaitForState(std::int16_t nState)
{
    auto hWait = m_wnd.StartWorker([this, nState](core::CWorkerHandle& worker) { return SpcWaitWorker(worker, nState); });
    if (!hWait) {
        m_wnd.MessageBox("SPCWait Thread creation Failed");
        return false;
    }
    hWait->Wait();
    return hWait->GetExitCode() == 0;
}

bool CSpcDevice::SpcWaitForStateShort(std::int16_t nState)
{
    const core::CTimeSpan span(core::ETimeSpent::PrinterWait);
    nSpcTicks1s.store(0);
    m_wnd.SetTimer(core::TIMER_SPC_TICK1S, kOneSecondMs);
    while (Pause(kShortWaitPollMs)) {
        if (nSpcTicks1s.load() >= kShortWaitTicks)
            break;
        if (StateReported(nState)) {
            m_wnd.KillTimer(core::TIMER_SPC_TICK1S);
            return true;
        }
    }
    if (!m_bShutdown.load())
        m_wnd.MessageBox("Please unplug and replug USB cable, then click OK");
    m_wnd.KillTimer(core::TIMER_SPC_TICK1S);
    return false;
}

} // namespace velmora::spc
