// What the SPC driver tells besides its calls, where it offers that: a
// printer's arrival wakes the detection and the re-detection at once (their
// polling stays for drivers that cannot tell), and a printer the driver
// cannot open is named in the message log.

#include "../core/dfu_ui_wnd.h"
#include "spc_device.h"

namespace velmora::spc {

void CSpcDevice::CDriverEvents::OnSpcArrival()
{
    m_device.m_qwArrivals.fetch_add(1);
    m_device.Wake();
}

void CSpcDevice::CDriverEvents::OnSpcNotice(std::string_view strLine)
{
    m_device.m_wnd.AppendLog(std::string(strLine));
}

void CSpcDevice::ListenToDriver()
{
    if (m_pEventSource != nullptr)
        return;
    m_pEventSource = dynamic_cast<ISpcDriverEventSource*>(&m_driver);
    if (m_pEventSource == nullptr)
        return;
    m_bArrivalsTold.store(m_pEventSource->TellsArrivals());
    m_pEventSource->SetSpcEventSink(&m_driverEvents);
}

void CSpcDevice::StopListeningToDriver()
{
    if (m_pEventSource != nullptr)
        m_pEventSource->SetSpcEventSink(nullptr);
}

bool CSpcDevice::WaitForNextLook(const core::CWorkerHandle& worker, std::uint32_t dwMs, std::uint64_t qwSeen)
{
    const auto tEnd = m_wnd.Clock().Now() + m_wnd.Clock().Scaled(dwMs);
    std::unique_lock lock(m_mtxWake);
    for (;;) {
        if (Stopping(&worker))
            return false;
        if (m_qwArrivals.load() != qwSeen)
            return true;
        if (m_cvWake.wait_until(lock, tEnd) == std::cv_status::timeout) {
            nSpcPolls.fetch_add(1);
            return !Stopping(&worker);
        }
    }
}

} // namespace velmora::spc
