// The event monitor: it reads the event interface's interrupt messages one
// at a time, keeps the download interface's state, has events acknowledged,
// notices the device leaving and finds it again. Also the keep-alive and the
// event acknowledgement workers.

#include "../core/dfu_ui_wnd.h"
#include "../core/time_probe.h"
#include "spc_device.h"
#include "spc_messages.h"

namespace velmora::spc {

namespace {

// Between two reads that brought nothing, and between two looks for a
// device that is gone: the monitor never spins.
constexpr std::uint32_t kMonitorIdleMs = 50;
constexpr std::uint32_t kRedetectAfterRemovalMs = 5000;
constexpr std::uint32_t kRedetectAfterResetMs = 10000;
constexpr std::uint32_t kRedetectRetryMs = 3000;
constexpr std::uint32_t kEnumerationPauseMs = 5000;
constexpr std::uint32_t kKeepAlivePeriodMs = 2000;
constexpr std::uint32_t kKeepAliveAfterRedetectMs = 2500;
constexpr std::uint8_t kFeatureMessageReset = 0xFF;
constexpr int kFeatureMessageInstance = 1;

} // namespace

int CSpcDevice::SpcEventMonitor(core::CWorkerHandle& worker)
{
    const core::CUntimedThread untimed;
    while (!Stopping(&worker)) {
        if (bSpcPresent.load()) {
            if (!MonitorOnce())
                Pause(kMonitorIdleMs);
        } else if (bSpcRedetect.load() || (DriverTellsArrivals() && ArrivalsTold() != m_qwArrivalsAtGone.load())) {
            SpcRedetect(worker);
        } else {
            Pause(kMonitorIdleMs);
        }
    }
    return 0;
}

bool CSpcDevice::MonitorOnce()
{
    CSpcHandle hEvent(m_driver, m_pathEvent.Get());
    if (!hEvent.IsOpen()) {
        OnDeviceGone(kRedetectAfterRemovalMs, true);
        return true;
    }
    if (!bSpcInterruptPipe.load())
        return false;
    const std::uint8_t arrZero[4] = {};
    std::array<std::uint8_t, kSpcInterruptSize> arrReply{};
    std::uint32_t dwReturned = 0;
    if (hEvent.Control(IOCTL_SPC_READ_INTERRUPT, arrZero, arrReply, dwReturned)) {
        // A reply too short to be a message means nothing arrived.
        if (dwReturned < 8)
            return false;
        OnInterruptMessage(std::span<const std::uint8_t>(arrReply).first(dwReturned));
        return true;
    }
    if (bSpcResetIssued.load()) {
        // The device went away for the reset it was sent.
        OnDeviceGone(kRedetectAfterResetMs, false);
        return true;
    }
    return false;
}

void CSpcDevice::OnDeviceGone(std::uint32_t dwRedetectMs, bool bLogRemoval)
{
    // An arrival told from now on starts the re-detection before its timer.
    m_qwArrivalsAtGone.store(ArrivalsTold());
    bSpcPresent.store(false);
    m_bStateKnown.store(false);
    m_dwDepartures.fetch_add(1);
    bSpcResetIssued.store(false);
    if (bLogRemoval) {
        m_wnd.AppendLog("Device Removed");
        ClearSpcRows();
    }
    m_wnd.KillTimer(core::TIMER_SPC_KEEPALIVE);
    m_wnd.SetTimer(core::TIMER_SPC_REDETECT, dwRedetectMs);
    bSpcRedetect.store(false);
    bSpcWasAbsent.store(false);
    m_pathCommand.Reset();
    m_pathEvent.Reset();
    Wake();
}

void CSpcDevice::OnInterruptMessage(std::span<const std::uint8_t> reply)
{
    const auto message = ParseSpcInterrupt(reply);
    if (!message)
        return;
    if (message->bReportType == SPC_REPORT_EVENT) {
        m_bEventInterface.store(message->bInterface);
        m_bEventSequence.store(message->bSequence);
        bSpcAckPending.store(true);
        auto hEventAck = Start(&CSpcDevice::SpcEventAckWorker);
        std::lock_guard lock(m_mtxThreads);
        m_hEventAck = std::move(hEventAck);
    }
    // A rejection carries its reason, not state items.
    const bool bCarriesItems =
        message->bReportType != SPC_REPORT_COMMAND_REJECTED && message->bReportType != SPC_REPORT_BULK_REJECTED;
    if (bCarriesItems && message->bInterface == (nSpcDownloadInterface.load() & 0xFF)) {
        if (const auto nState = ScanSpcState(*message))
            ApplyStateScan(*nState);
    }
}

void CSpcDevice::ApplyStateScan(std::int16_t nState)
{
    SetSpcState(nState);
    if (nState == SPC_STATE_RUNTIME) {
        m_wnd.AppendLog("Device in Normal Run time mode");
        AddSpcRow();
    } else if (nState == SPC_STATE_UPGRADE_IDLE) {
        m_wnd.AppendLog("Device in Upgrade Idle mode");
        AddSpcRow();
    }
    // Known once its row is in: whoever waits for the state (a verb that then
    // ends the program, a list) finds the row reported in full.
    m_bStateKnown.store(true);
}

void CSpcDevice::SpcRedetect(core::CWorkerHandle& worker)
{
    m_wnd.KillTimer(core::TIMER_SPC_REDETECT);
    for (;;) {
        const std::uint64_t qwSeen = ArrivalsTold();
        if (OpenEventPathEitherForm())
            break;
        bSpcWasAbsent.store(true);
        if (!WaitForNextLook(worker, kRedetectRetryMs, qwSeen))
            return;
    }
    m_wnd.AppendLog("SPC Class USB Device Detected..Waiting Enumeration");
    m_wnd.KillTimer(core::TIMER_SPC_REDETECT);
    bSpcEnumerated.store(false);
    m_wnd.SetTimer(core::TIMER_SPC_ENUMERATED, kEnumerationPauseMs);
    const bool bEnumerated = WaitForEnumeration(worker);
    m_wnd.KillTimer(core::TIMER_SPC_ENUMERATED);
    if (!bEnumerated)
        return;
    bSpcPresent.store(true);
    bSpcRedetect.store(false);
    bSpcResetIssued.store(false);
    m_wnd.SetTimer(core::TIMER_SPC_KEEPALIVE, kKeepAliveAfterRedetectMs);
    bSpcWasAbsent.store(false);
    {
        std::lock_guard lock(m_mtxData);
        m_data.nParsed = 0;
    }
    SpcCountInterfaces();
    SpcReadDescriptors();
    SpcSelectEventInterface();
    LogFunctional();
    SpcSendFeatureMessage(kFeatureMessageReset, kFeatureMessageInstance);
    Wake();
}

int CSpcDevice::SpcEventAckWorker(core::CWorkerHandle&)
{
    if (!bSpcAckEvents.load() || !bSpcAckPending.load())
        return 0;
    bSpcAckPending.store(false);
    if (!bSpcPresent.load()) {
        m_wnd.MessageBox("Device Not Present");
        return 0;
    }
    CSpcHandle hCommand(m_driver, m_pathCommand.Get());
    if (!hCommand.IsOpen()) {
        m_wnd.MessageBox("Device Not Present");
        return 0;
    }
    const std::uint8_t arrPayload[] = {m_bEventSequence.load()};
    auto message = BuildSpcMessage(arrPayload);
    const SPCREQUEST request = BuildSpcRequest(ESpcRequestKind::AcknowledgeEvent, m_bEventInterface.load());
    if (!hCommand.Control(IOCTL_SPC_CLASS_REQUEST, request, *message))
        m_wnd.MessageBox("Sequence Msg Proc Request Failed");
    return 0;
}

int CSpcDevice::SpcKeepAliveWorker(core::CWorkerHandle&)
{
    {
        CSpcHandle hEvent(m_driver, m_pathEvent.Get());
        if (hEvent.IsOpen()) {
            const SPCREQUEST request = BuildSpcRequest(ESpcRequestKind::KeepAlive, 0);
            std::array<std::uint8_t, kSpcKeepAliveReplySize> arrReply{};
            hEvent.Control(IOCTL_SPC_CLASS_REQUEST, request, arrReply);
        }
    }
    if (!m_bShutdown.load())
        m_wnd.SetTimer(core::TIMER_SPC_KEEPALIVE, kKeepAlivePeriodMs);
    bSpcKeepAliveBusy.store(false);
    return 0;
}

} // namespace velmora::spc
