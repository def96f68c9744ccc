/*
 * Runs the port's timeline lazily. Every call that can see time pass (IsPresent, Open,
 * DeviceIoControl) first runs AdvanceLocked under m_mtx, which fires a due self-restart, ends a
 * finished reset in a departure, or turns an away printer into a fresh CSpcForm. m_eStage, m_tNext
 * and m_qwGeneration carry that state, and each arrival, departure or unplug bumps the generation,
 * so handles stamped earlier stop reaching any form. Work that calls outward (the DFU hand-off and
 * the arrival notice to the sink) is gathered under the lock and run by AfterUnlock only after it
 * is released.
 */
#include "spc_port.h"

#include "plugin/spc/spc_paths.h"
#include "plugin/spc/spc_protocol.h"

namespace velmora::sim {

CSpcPort::CSpcPort(SPCPORTOPTIONS options) : m_options(options) {}

CSpcPort::CLOCK::duration CSpcPort::Scaled(std::uint32_t dwMs) const
{
    const double dScale = m_options.dTimeScale >= 1.0 ? m_options.dTimeScale : 1.0;
    // A scale below 1 counts as 1, so time can only run faster: 3000 ms at scale 10 gives 3000 *
    // 1000 / 10 = 300000 µs.
    return std::chrono::microseconds(static_cast<std::int64_t>(dwMs * 1000.0 / dScale));
}

void CSpcPort::Arrive(SPCIDENTITY identity, SPCPROFILE profile, bool bRuntime, std::uint32_t dwDelayMs,
                      ISpcFirmware* pFirmware)
{
    {
        std::lock_guard lock(m_mtx);
        // A pending DFU hand-off or self-restart of the previous printer is dropped, so the new
        // arrival starts clean.
        m_arrival = ARRIVAL{std::move(identity), std::move(profile), bRuntime, pFirmware};
        m_toDfu.reset();
        m_selfReset.reset();
        if (dwDelayMs == 0) {
            ArriveLocked();
        } else {
            // Bumping the generation makes handles of the printer still there fail while the new
            // one is on its way.
            ++m_qwGeneration;
            m_eStage = EStage::Away;
            m_tNext = CLOCK::now() + Scaled(dwDelayMs);
            ScheduleLookLocked(dwDelayMs);
        }
    }
    // Runs after m_mtx is released, so the sink never runs with the port's lock held.
    TellArrivals();
}

void CSpcPort::ScheduleLookLocked(std::uint32_t dwDelayMs)
{
    if (m_fnSchedule)
        m_fnSchedule(dwDelayMs, [this] { IsPresent(); });
}

void CSpcPort::SetScheduler(FNSCHEDULE fnSchedule)
{
    std::lock_guard lock(m_mtx);
    m_fnSchedule = std::move(fnSchedule);
}

void CSpcPort::SetSpcEventSink(spc::ISpcDriverEvents* pSink)
{
    std::lock_guard lock(m_mtxSink);
    m_pSink = pSink;
}

void CSpcPort::TellArrivals()
{
    int nUntold;
    {
        std::lock_guard lock(m_mtx);
        // Arrivals are counted under m_mtx and told in one call: two arrivals since the last tell
        // give nUntold 2 but a single OnSpcArrival.
        nUntold = m_nArrivals - m_nArrivalsTold;
        m_nArrivalsTold = m_nArrivals;
    }
    if (nUntold <= 0)
        return;
    std::lock_guard lock(m_mtxSink);
    if (m_pSink != nullptr)
        m_pSink->OnSpcArrival();
}

void CSpcPort::AfterUnlock(const std::optional<SPCRESET>& reset)
{
    RunHandoff(reset);
    TellArrivals();
}

void CSpcPort::ArriveLocked()
{
    ++m_qwGeneration;
    // A new form object replaces the old one; a caller still holding the old shared_ptr keeps it
    // alive, but the generation check stops port calls from reaching it.
    m_pForm = std::make_shared<CSpcForm>(m_arrival.identity, m_arrival.profile, m_arrival.bRuntime,
                                         m_arrival.pFirmware);
    m_selfReset.reset();
    m_eStage = EStage::Present;
    ++m_nArrivals;
}

void CSpcPort::Unplug()
{
    std::lock_guard lock(m_mtx);
    m_selfReset.reset();
    // The form is kept, so Form() still returns the last printer and Replug rebuilds it from
    // m_arrival.
    ++m_qwGeneration;
    m_eStage = EStage::Absent;
}

void CSpcPort::Withdraw()
{
    std::lock_guard lock(m_mtx);
    m_selfReset.reset();
    m_toDfu.reset();
    // Forgetting the firmware means a later Replug builds a form without one, acting on the image
    // marks alone.
    m_arrival.pFirmware = nullptr;
    ++m_qwGeneration;
    m_eStage = EStage::Absent;
}

void CSpcPort::Replug()
{
    {
        std::lock_guard lock(m_mtx);
        ArriveLocked();
    }
    TellArrivals();
}

bool CSpcPort::IsPresent()
{
    std::optional<SPCRESET> handoff;
    bool bPresent;
    {
        std::lock_guard lock(m_mtx);
        handoff = AdvanceLocked();
        // Resetting still counts as present: the printer stays on the bus until its interrupt read
        // fails or the grace ends.
        bPresent = m_eStage == EStage::Present || m_eStage == EStage::Resetting;
    }
    AfterUnlock(handoff);
    return bPresent;
}

std::shared_ptr<CSpcForm> CSpcPort::Form()
{
    std::lock_guard lock(m_mtx);
    return m_pForm;
}

int CSpcPort::GetOpenHandles() const
{
    std::lock_guard lock(m_mtx);
    return static_cast<int>(m_mapHandles.size());
}

int CSpcPort::GetArrivals() const
{
    std::lock_guard lock(m_mtx);
    return m_nArrivals;
}

void CSpcPort::SetDfuHandoff(std::function<void(const SPCIDENTITY&, const SPCRESET&)> fnHandoff)
{
    std::lock_guard lock(m_mtx);
    m_fnHandoff = std::move(fnHandoff);
}

std::optional<SPCRESET> CSpcPort::AdvanceLocked()
{
    const auto tNow = CLOCK::now();
    // exchange clears the stored restart before OnResetLocked runs, so it fires once; the checks
    // below then run in the same call, but a Resetting stage departs and returns early.
    if (m_eStage == EStage::Present && m_selfReset && tNow >= m_tSelfReset)
        OnResetLocked(*std::exchange(m_selfReset, std::nullopt));
    if (m_eStage == EStage::Resetting && tNow >= m_tNext)
        return DepartLocked();
    if (m_eStage == EStage::Away && tNow >= m_tNext)
        ArriveLocked();
    return std::nullopt;
}

std::optional<SPCRESET> CSpcPort::DepartLocked()
{
    ++m_qwGeneration;
    // A reset into the DFU form ends at Absent with no re-arrival; the reset is returned for
    // RunHandoff to run unlocked.
    if (m_toDfu) {
        m_eStage = EStage::Absent;
        return std::exchange(m_toDfu, std::nullopt);
    }
    m_eStage = EStage::Away;
    m_tNext = CLOCK::now() + Scaled(m_options.dwReenumerateMs);
    ScheduleLookLocked(m_options.dwReenumerateMs);
    return std::nullopt;
}

void CSpcPort::OnResetLocked(const SPCRESET& reset)
{
    // A delayed restart is stored with dwAfterMs zeroed, so when AdvanceLocked replays it, it
    // takes the immediate path below.
    if (reset.dwAfterMs > 0) {
        // The printer goes on serving until it restarts on its own.
        m_selfReset = reset;
        m_selfReset->dwAfterMs = 0;
        m_tSelfReset = CLOCK::now() + Scaled(reset.dwAfterMs);
        return;
    }
    m_selfReset.reset();
    switch (reset.eNext) {
    // A stuck printer ignores the reset: it stays Present and nothing departs.
    case ESpcNext::None:
        return;
    case ESpcNext::DfuForm:
        m_toDfu = reset;
        break;
    case ESpcNext::Same:
        // It comes back in its current mode: run-time only if the form's state is
        // SPC_STATE_RUNTIME now, otherwise the idle loader.
        m_arrival.bRuntime = m_pForm->GetState() == spc::SPC_STATE_RUNTIME;
        break;
    case ESpcNext::SpcRuntime:
    case ESpcNext::SpcIdle:
        m_arrival.bRuntime = reset.eNext == ESpcNext::SpcRuntime;
        // The next arrival reports the configuration string the reset gave it.
        m_arrival.profile.strConfiguration = reset.strConfiguration;
        break;
    }
    m_eStage = EStage::Resetting;
    // Without an interrupt read to fail, the printer leaves after the grace, 60000 ms by default.
    m_tNext = CLOCK::now() + Scaled(m_options.dwResetGraceMs);
}

void CSpcPort::RunHandoff(const std::optional<SPCRESET>& reset)
{
    if (!reset)
        return;
    std::function<void(const SPCIDENTITY&, const SPCRESET&)> fnHandoff;
    SPCIDENTITY identity;
    {
        std::lock_guard lock(m_mtx);
        // Copied under the lock so the hand-off runs unlocked and may call back into the port.
        fnHandoff = m_fnHandoff;
        identity = m_arrival.identity;
    }
    if (fnHandoff)
        fnHandoff(identity, *reset);
}

spc::SPCHANDLE CSpcPort::Open(std::string_view strPath)
{
    std::optional<SPCRESET> handoff;
    spc::SPCHANDLE hDevice = spc::INVALID_SPC_HANDLE;
    {
        std::lock_guard lock(m_mtx);
        handoff = AdvanceLocked();
        if ((m_eStage == EStage::Present || m_eStage == EStage::Resetting) && m_pForm) {
            // The name form follows the profile, and only interface numbers below the form's count
            // open.
            const char cForm = m_arrival.profile.bDashNaming ? spc::kSpcFormDash : spc::kSpcFormZero;
            for (int n = 0; n < m_pForm->GetInterfaceCount(); ++n) {
                if (strPath == spc::MakeSpcPath(cForm, n)) {
                    hDevice = m_hNext++;
                    // The handle is stamped with the current generation; any later departure or
                    // unplug makes it stale.
                    m_mapHandles[hDevice] = HANDLEINFO{n, m_qwGeneration};
                    break;
                }
            }
        }
    }
    AfterUnlock(handoff);
    return hDevice;
}

bool CSpcPort::DeviceIoControl(spc::SPCHANDLE hDevice, std::uint32_t dwCode, std::span<const std::uint8_t> in,
                               std::span<std::uint8_t> out, std::uint32_t& dwReturned)
{
    dwReturned = 0;
    std::optional<SPCRESET> handoff;
    std::shared_ptr<CSpcForm> pForm;
    int nInterface = 0;
    {
        std::lock_guard lock(m_mtx);
        handoff = AdvanceLocked();
        auto it = m_mapHandles.find(hDevice);
        // A stale or unknown handle leaves pForm empty, so the call returns false with dwReturned
        // 0.
        if (it != m_mapHandles.end() && it->second.qwGeneration == m_qwGeneration) {
            if (m_eStage == EStage::Present) {
                pForm = m_pForm;
                nInterface = it->second.nInterface;
            } else if (m_eStage == EStage::Resetting && dwCode == spc::IOCTL_SPC_READ_INTERRUPT) {
                // The reset ends the pending interrupt transfer with an error,
                // then the printer drops off the bus.
                handoff = DepartLocked();
            }
        }
    }
    bool bOk = false;
    if (pForm) {
        // Control runs outside the port's lock, so it does not hold back other port calls while
        // the form answers.
        bOk = pForm->Control(nInterface, dwCode, in, out, dwReturned);
        std::lock_guard lock(m_mtx);
        // The outcome counts only if this form is still current and Present; if the printer
        // changed meanwhile, its unplug or reset is ignored.
        if (pForm == m_pForm && m_eStage == EStage::Present) {
            // An unplug wins over a reset asked for in the same call.
            if (pForm->TakeUnplug()) {
                ++m_qwGeneration;
                m_eStage = EStage::Absent;
            } else if (auto reset = pForm->TakeReset()) {
                OnResetLocked(*reset);
            }
        }
    }
    AfterUnlock(handoff);
    return bOk;
}

void CSpcPort::Close(spc::SPCHANDLE hDevice)
{
    std::lock_guard lock(m_mtx);
    m_mapHandles.erase(hDevice);
}

std::string CSpcPort::GetDevicePlace(spc::SPCHANDLE hDevice)
{
    std::lock_guard lock(m_mtx);
    const auto it = m_mapHandles.find(hDevice);
    // A stale handle gets an empty place, as if the place were unknown.
    if (it == m_mapHandles.end() || it->second.qwGeneration != m_qwGeneration)
        return {};
    return m_arrival.identity.strPlace;
}

} // namespace velmora::sim
