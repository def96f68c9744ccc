// The waits of the upgrade procedures: each polls every 50 ms against a
// deadline of its own (3000 ticks) and sleeps between polls, so nothing
// spins a core while a printer changes its mode.

#include <chrono>

#include "../core/dfu_ui_wnd.h"
#include "../core/time_probe.h"
#include "../spc/spc_device.h"
#include "device_list.h"
#include "dfu_requests.h"
#include "request_buttons.h"

namespace velmora::device {

namespace {

constexpr std::uint32_t kTickMs = 50;
constexpr std::uint32_t kBackInRunPauseMs = 10000;
constexpr std::uint32_t kResetSettleMs = 1000;
constexpr std::uint32_t kRequestRetryMs = 100;
constexpr int kResetAttempts = 5;

// Each wait owns its deadline on the clock: two waits at once (an upgrade
// beside the loop) cannot reset each other's count. Timer 9000 runs while
// any wait lasts, as the window shows it.
class CWaitTicks {
public:
    explicit CWaitTicks(core::CDfuUIWnd& wnd) : m_wnd(wnd)
    {
        m_wnd.BeginDeviceWait();
        Restart();
    }
    ~CWaitTicks()
    {
        m_wnd.RunStatus().EndCountdown();
        m_wnd.EndDeviceWait();
    }
    CWaitTicks(const CWaitTicks&) = delete;
    CWaitTicks& operator=(const CWaitTicks&) = delete;

    // The limit counts ticks of 50 ms; the last tick still counts as within.
    // The run's status counts the wait down to its limit.
    void Restart()
    {
        m_tEnd = m_wnd.Clock().Now() + m_wnd.Clock().Scaled((kWaitTickLimit + 1) * kTickMs);
        m_wnd.RunStatus().BeginCountdown((kWaitTickLimit + 1) * kTickMs);
    }
    bool Within() const { return m_wnd.Clock().Now() < m_tEnd; }

private:
    core::CDfuUIWnd& m_wnd;
    const core::CTimeSpan m_span{core::ETimeSpent::PrinterWait};
    std::chrono::steady_clock::time_point m_tEnd;
};

bool Stopped(const std::atomic<bool>* pbStop) { return pbStop != nullptr && pbStop->load(); }

} // namespace

bool CDeviceList::WaitForDfuDevice(PDEVICEINFO& pDevice, EDeviceMode eWanted, const std::atomic<bool>* pbStop)
{
    CWaitTicks ticks(m_wnd);
    auto pause = [&] { return m_wnd.Clock().Sleep(kTickMs, pbStop) && !Stopped(pbStop); };

    // 1. While the printer still runs its application.
    for (;;) {
        PDEVICEINFO pNow;
        if (!(GetSingleSelectedDeviceQuiet(pNow) && IsRunMode(*pNow)))
            break;
        if (!ticks.Within()) {
            m_wnd.MessageBox("Time out on Wait for DFU device", "Error");
            return false;
        }
        if (!pause())
            return false;
    }
    // 2. Until one printer is there.
    ticks.Restart();
    for (;;) {
        PDEVICEINFO pNow;
        if (GetSingleSelectedDeviceQuiet(pNow))
            break;
        if (!ticks.Within()) {
            m_wnd.MessageBox("Time out on Wait for DFU device (CheckDeviceInfo)", "Error");
            return false;
        }
        if (!pause())
            return false;
    }
    // 3. Until it is in the wanted mode.
    ticks.Restart();
    for (;;) {
        PDEVICEINFO pNow;
        if (GetSingleSelectedDeviceQuiet(pNow) && GetDeviceMode(pNow.get()) == eWanted) {
            pDevice = pNow;
            return true;
        }
        if (!ticks.Within()) {
            m_wnd.MessageBox("Time out on Wait for DFU device (DetermineDeviceMode)", "Error");
            return false;
        }
        if (!pause())
            return false;
    }
}

bool CDeviceList::WaitForMode(PDEVICEINFO& pDevice, bool bBoot, const std::atomic<bool>* pbStop)
{
    CWaitTicks ticks(m_wnd);
    bool bDetachedAgain = false;
    while (ticks.Within()) {
        PDEVICEINFO pNow;
        const bool bSingle = GetSingleSelectedDeviceQuiet(pNow);
        const EDeviceMode eMode = GetDeviceMode(bSingle ? pNow.get() : nullptr);
        if (bSingle && eMode == (bBoot ? DEVICE_MODE_DFU_BOOT : DEVICE_MODE_DFU)) {
            pDevice = pNow;
            return true;
        }
        if (eMode == (bBoot ? DEVICE_MODE_SPC_BOOT : DEVICE_MODE_SPC_LOADER) && m_wnd.Spc().IsSpcPresent()) {
            pDevice.reset();
            return true;
        }
        if (bSingle && eMode == DEVICE_MODE_RUN && !bDetachedAgain) {
            bDetachedAgain = true;
            // The row seen may be the application's, not yet replaced by its
            // loader's when the wait began: the pause ends once that row has
            // gone, and only a printer that still runs its application after
            // the whole pause is detached again.
            if (!PauseWhileRunning(kBackInRunPauseMs, pbStop))
                return false;
            PDEVICEINFO pAgain;
            if (GetSingleSelectedDeviceQuiet(pAgain) && GetDeviceMode(pAgain.get()) == DEVICE_MODE_RUN) {
                m_wnd.AppendLog("Printer came back in RUN mode... sending DFU_DETACH again");
                DetachSelectedDevices(m_wnd);
            }
            continue;
        }
        if (!m_wnd.Clock().Sleep(kTickMs, pbStop) || Stopped(pbStop))
            return false;
    }
    m_wnd.MessageBox("Time out on Wait for device", "Error");
    return false;
}

bool CDeviceList::PauseWhileRunning(std::uint32_t dwMs, const std::atomic<bool>* pbStop)
{
    const auto tEnd = m_wnd.Clock().Now() + m_wnd.Clock().Scaled(dwMs);
    while (m_wnd.Clock().Now() < tEnd) {
        PDEVICEINFO pNow;
        if (!(GetSingleSelectedDeviceQuiet(pNow) && GetDeviceMode(pNow.get()) == DEVICE_MODE_RUN))
            return true;
        if (!m_wnd.Clock().Sleep(kTickMs, pbStop) || Stopped(pbStop))
            return false;
    }
    return true;
}

bool CDeviceList::WaitForDfuMode(PDEVICEINFO& pDevice, const std::atomic<bool>* pbStop)
{
    return WaitForMode(pDevice, false, pbStop);
}

bool CDeviceList::WaitForDfuBootMode(PDEVICEINFO& pDevice, const std::atomic<bool>* pbStop)
{
    return WaitForMode(pDevice, true, pbStop);
}

bool CDeviceList::ResetDfuState(const std::atomic<bool>* pbStop)
{
    CDeviceHandle handle(m_wnd);
    if (handle.OpenCurrent() != RESULT_OK) {
        m_wnd.MessageBox("Device Not Present", "Error");
        return false;
    }
    if (!m_wnd.Clock().Sleep(kResetSettleMs, pbStop))
        return false;
    for (int nAttempt = 0; nAttempt < kResetAttempts && !Stopped(pbStop); ++nAttempt) {
        std::uint8_t bState = 0;
        if (GetState(m_wnd, handle.Get(), bState) != RESULT_OK)
            continue;
        if (bState == DFU_STATE_dfuIDLE)
            return true;
        const std::uint32_t dwResult =
            bState == DFU_STATE_dfuERROR ? ClrStatus(m_wnd, handle.Get()) : Abort(m_wnd, handle.Get());
        if (dwResult != RESULT_OK)
            m_wnd.Clock().Sleep(kRequestRetryMs, pbStop);
    }
    return false;
}

} // namespace velmora::device
