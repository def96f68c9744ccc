/*
 * Ties the SPC device to its window and driver. Construction resets the interface table and
 * registers the descriptor button. StartSpcMonitor arms the flags and starts the detection worker.
 * SpcShutdown stops the workers cooperatively through their shared handles and kills the SPC
 * timers. Window timers turn into counters and flags, and every change then wakes the waits
 * through one condition variable. Presence checks compare the stored identity with the printer of
 * the bound upgrade run.
 */
#include "spc_device.h"

#include "../core/dfu_ui_wnd.h"
#include "../core/form_ids.h"
#include "../device/device_list.h"
#include "../upgrade/upgrade_run.h"

namespace velmora::spc {

namespace {

// The timers of the SPC device on the window, killed at shutdown.
constexpr int kSpcTimers[] = {core::TIMER_SPC_KEEPALIVE, core::TIMER_SPC_REDETECT, core::TIMER_SPC_ENUMERATED,
                              core::TIMER_SPC_TICK50, core::TIMER_SPC_TICK1S};

} // namespace

CSpcDevice::CSpcDevice(core::CDfuUIWnd& wnd, ISpcDriver& driver) : m_wnd(wnd), m_driver(driver)
{
    ResetInterfaceTable();
    m_wnd.RegisterCommand(core::IDC_SPC_DESCRIPTOR, [this] { SpcShowDescriptors(); });
}

CSpcDevice::~CSpcDevice() { SpcShutdown(); }

void CSpcDevice::ResetInterfaceTable()
{
    // Each slot gets the path built from the command path's form and its index; nParsed drops to
    // zero, so no entry counts as read.
    std::lock_guard lock(m_mtxData);
    for (int n = 0; n < kSpcMaxInterfaces; ++n) {
        SPCINTERFACERECORD record;
        record.strPath = MakeSpcPath(m_pathCommand.GetForm(), n);
        m_data.arrInterfaces[static_cast<size_t>(n)] = std::move(record);
    }
    m_data.nParsed = 0;
}

std::shared_ptr<core::CWorkerHandle> CSpcDevice::Start(int (CSpcDevice::*pfnWorker)(core::CWorkerHandle&))
{
    // The lambda captures this and calls the member through its pointer on the window's worker.
    return m_wnd.StartWorker([this, pfnWorker](core::CWorkerHandle& worker) { return (this->*pfnWorker)(worker); });
}

void CSpcDevice::StartSpcMonitor()
{
    m_pathCommand.SetInstance(0);
    // These flags are set before the detection worker starts, so the worker sees them from its
    // first step.
    bSpcKeepAlive.store(true);
    bSpcInterruptPipe.store(true);
    ResetInterfaceTable();
    ListenToDriver();
    // The worker is started outside m_mtxThreads; only storing its handle takes the lock.
    auto hDetection = Start(&CSpcDevice::SpcDetectionWorker);
    std::lock_guard lock(m_mtxThreads);
    m_hDetection = std::move(hDetection);
}

void CSpcDevice::SpcShutdown()
{
    // The exchange makes a second call return at once, for example the destructor after an
    // explicit shutdown.
    if (m_bShutdown.exchange(true))
        return;
    bSpcAbort.store(true);
    StopListeningToDriver();
    // The wake lets waits blocked on the condition variable see bSpcAbort at once.
    Wake();
    std::shared_ptr<core::CWorkerHandle> hDetection, hMonitor, hKeepAlive, hEventAck;
    {
        // The handles are copied, so the driver calls below run without m_mtxThreads held.
        std::lock_guard lock(m_mtxThreads);
        hDetection = m_hDetection;
        hMonitor = m_hMonitor;
        hKeepAlive = m_hKeepAlive;
        hEventAck = m_hEventAck;
    }
    // The lambda asks the worker to stop and returns whether it has not finished yet; a null
    // handle counts as not running.
    auto stillRunning = [](const std::shared_ptr<core::CWorkerHandle>& hWorker) {
        if (!hWorker)
            return false;
        hWorker->RequestStop();
        return !hWorker->IsDone();
    };
    if (hDetection)
        hDetection->RequestStop();
    // A monitor still inside its interrupt read is released by the cancel.
    if (stillRunning(hMonitor)) {
        CSpcHandle hEvent(m_driver, m_pathEvent.Get());
        const std::uint8_t arrZero[4] = {};
        hEvent.Control(IOCTL_SPC_CANCEL_READ, arrZero, {});
    }
    // These are evaluated apart, not inside one ||, so both workers get RequestStop even when the
    // first is still running.
    const bool bKeepAliveRunning = stillRunning(hKeepAlive);
    const bool bEventAckRunning = stillRunning(hEventAck);
    if (bKeepAliveRunning || bEventAckRunning) {
        CSpcHandle hEvent(m_driver, m_pathEvent.Get());
        hEvent.Control(IOCTL_SPC_RESET_DEVICE, {}, {});
    }
    for (int nId : kSpcTimers)
        m_wnd.KillTimer(nId);
    ResetInterfaceTable();
}

void CSpcDevice::SpcOnTimer(int nId)
{
    switch (nId) {
    case core::TIMER_SPC_KEEPALIVE:
        // A keep-alive starts only if none is busy; killing the timer stops later ticks from
        // starting a second one meanwhile.
        if (bSpcPresent.load() && bSpcKeepAlive.load() && !bSpcKeepAliveBusy.load() && !m_bShutdown.load()) {
            m_wnd.KillTimer(core::TIMER_SPC_KEEPALIVE);
            bSpcKeepAliveBusy.store(true);
            auto hKeepAlive = Start(&CSpcDevice::SpcKeepAliveWorker);
            // A worker that failed to start clears the busy flag, so it does not stay set.
            if (!hKeepAlive)
                bSpcKeepAliveBusy.store(false);
            std::lock_guard lock(m_mtxThreads);
            m_hKeepAlive = std::move(hKeepAlive);
        }
        break;
    case core::TIMER_SPC_REDETECT:
        nSpcPolls.fetch_add(1);
        bSpcRedetect.store(true);
        break;
    case core::TIMER_SPC_ENUMERATED:
        bSpcEnumerated.store(true);
        break;
    case core::TIMER_SPC_TICK50:
        nSpcTicks50.fetch_add(1);
        break;
    case core::TIMER_SPC_TICK1S:
        nSpcTicks1s.fetch_add(1);
        break;
    default:
        // Timer ids that are not SPC timers return without waking the waits.
        return;
    }
    Wake();
}

void CSpcDevice::SetSpcState(std::int16_t nState)
{
    SpcState.store(nState);
    Wake();
}

void CSpcDevice::Wake()
{
    {
        // The empty locked scope orders the notify after any waiter that checked its condition
        // under m_mtxWake has begun waiting, so the notify is not lost.
        std::lock_guard lock(m_mtxWake);
    }
    m_cvWake.notify_all();
}

SPCDEVICEDATA CSpcDevice::GetDeviceData() const
{
    std::lock_guard lock(m_mtxData);
    return m_data;
}

device::USB_DEVICE_DESCRIPTOR CSpcDevice::SpcGetDeviceDescriptor() const
{
    std::lock_guard lock(m_mtxData);
    return m_data.DeviceDescriptor;
}

void CSpcDevice::AddSpcRow() { m_wnd.Devices().AddSpcDeviceRow(); }
void CSpcDevice::ClearSpcRows() { m_wnd.Devices().ClearDeviceRows(); }

bool CSpcDevice::IsSpcPresent() const
{
    if (!bSpcPresent.load())
        return false;
    const upgrade::CUpgradeRun* pRun = upgrade::BoundRun();
    // With no bound run, any present printer counts; otherwise the stored identity must match the
    // run's identity.
    return pRun == nullptr || GetDeviceData().Identity.SameAs(pRun->Identity());
}

bool CSpcDevice::ServesBoundRun(const char* pszWhat) const
{
    const upgrade::CUpgradeRun* pRun = upgrade::BoundRun();
    if (pRun == nullptr)
        return true;
    // The identity is copied once, so the logged text names the same identity that failed the
    // comparison.
    const device::PRINTERIDENTITY identity = GetDeviceData().Identity;
    if (identity.SameAs(pRun->Identity()))
        return true;
    m_wnd.AppendLog(std::string(pszWhat) + " not sent: the SPC printer at " + identity.Text() + " is not the " +
                    pRun->PrinterText() + " this run is for");
    return false;
}

} // namespace velmora::spc
