#pragma once
// The tick-counted wait of the SPC workers, shared by the detach, download
// and state waits. Included by their sources only.

#include "../core/dfu_ui_wnd.h"
#include "../core/worker.h"
#include "spc_device.h"

namespace velmora::spc {

// The waits wake on every state change and every tick (the timer handler
// and the monitor notify), and at the latest after one scaled tick.
template <class FN>
CSpcDevice::EWaitEnd CSpcDevice::WaitTicks50(const core::CWorkerHandle& worker, std::uint32_t dwMaxTicks,
                                             FN fnReached)
{
    std::unique_lock lock(m_mtxWake);
    for (;;) {
        if (fnReached())
            return EWaitEnd::Reached;
        if (nSpcTicks50.load() > dwMaxTicks)
            return EWaitEnd::TimedOut;
        if (Stopping(&worker))
            return EWaitEnd::Stopped;
        m_cvWake.wait_for(lock, m_wnd.Clock().Scaled(50));
    }
}

} // namespace velmora::spc
