// The update loop's thread: pass after pass, the printer is awaited, brought
// into its DFU loader as Download App does it, and sent the application
// image of the selected file; the starter counts each download.

#include "update_loop.h"

#include <cstdint>
#include <string>

#include "../core/dfu_ui_wnd.h"
#include "../upgrade/upgrade_run.h"
#include "../core/time_probe.h"
#include "../device/device_list.h"
#include "../device/device_text.h"
#include "../spc/spc_device.h"
#include "app_loader_preparation.h"
#include "building_blocks.h"
#include "device_query.h"
#include "download_starter.h"
#include "temp_dfu.h"

namespace velmora::upgrade {

namespace {

constexpr std::uint32_t kArrivalPolls = 60;
constexpr std::uint32_t kArrivalPollMs = 1000;
constexpr std::uint32_t kPassPauseMs = 10000;

enum class EPassEnd {
    Next,      // the download went out (good or bad): on to the next pass
    Failed,    // an error ended the loop, already reported
    Cancelled, // the user said No
    Stopped,   // the worker's stop flag: the window closes or a new loop takes over
};

class CUpdateLoop {
public:
    CUpdateLoop(core::CDfuUIWnd& wnd, STOPFLAG pbStop, EFirstPass eFirstPass)
        : m_wnd(wnd), m_pbStop(pbStop), m_eFirstPass(eFirstPass)
    {
    }

    EStepOutcome Run();

private:
    EPassEnd Pass(int nRepetition);
    bool WaitForArrival(bool bFirstPass);
    bool HasArrived(bool bFirstPass);
    // A failure while the stop flag is set is the stop, not the printer's fault.
    EPassEnd FailedOrStopped() const { return IsStopped() ? EPassEnd::Stopped : EPassEnd::Failed; }
    bool IsStopped() const { return m_pbStop != nullptr && m_pbStop->load(); }

    core::CDfuUIWnd& m_wnd;
    const STOPFLAG m_pbStop;
    const EFirstPass m_eFirstPass;
    CTempDfu m_temp; // the last pass's temporary file, until the loop's end
};

EStepOutcome CUpdateLoop::Run()
{
    for (int nRepetition = 1;; ++nRepetition) {
        if (IsStopped())
            break;
        if (m_wnd.bLoopRunning.load() && m_wnd.bLoopStopRequested.load()) {
            // The end through the stop button.
            m_wnd.bLoopRunning.store(false);
            m_temp.Delete();
            m_wnd.AppendLog("Upgrade loop finished");
            m_wnd.RestoreImageButtons();
            return EStepOutcome::Completed;
        }
        // An error end leaves the flags, the caption and the temporary file
        // as they are: the button's next press resets the loop.
        const EPassEnd eEnd = Pass(nRepetition);
        if (eEnd == EPassEnd::Failed || eEnd == EPassEnd::Cancelled) {
            m_temp.Keep();
            return eEnd == EPassEnd::Failed ? EStepOutcome::Failed : EStepOutcome::Cancelled;
        }
        if (eEnd == EPassEnd::Stopped)
            break;
    }
    // Stopped from outside: no one is left to use the file, which goes with m_temp.
    return EStepOutcome::Cancelled;
}

EPassEnd CUpdateLoop::Pass(int nRepetition)
{
    m_wnd.AppendLog(device::FormatText("Starting download loop. repetition %d", nRepetition));

    // 1. The printer, back from the last download.
    if (!WaitForArrival(nRepetition == 1)) {
        if (IsStopped())
            return EPassEnd::Stopped;
        m_wnd.AppendLog("Device not found. stopping download loop.");
        return EPassEnd::Failed;
    }
    DEVICEQUERY query;
    if (!QueryDevice(m_wnd, query)) {
        m_wnd.AppendLog("Device info not found. stopping download loop.");
        return EPassEnd::Failed;
    }
    if (IsBootMode(query.eMode)) {
        m_wnd.MessageBox(kBootModeBox, "Error");
        return EPassEnd::Failed;
    }

    // 2. The flash chip of the Options menu, asked each pass.
    if (!ConfirmFlashChip(m_wnd))
        return EPassEnd::Cancelled;

    // 3. Into a DFU loader that may take the application.
    if (PrepareLoaderForApplication(m_wnd, query, m_pbStop) != EStepOutcome::Completed)
        return FailedOrStopped();

    // 4. The image, made afresh from the selected file.
    const core::FIRMWARESELECTION selection = m_wnd.GetSelection();
    const FIRMWAREFILE file{selection.strFirmwarePath, selection.strFirmwareName, selection.strFirmwareExt,
                            selection.strFirmwareTitle};
    if (!m_temp.Prepare(m_wnd, file, query.pDevice.get())) {
        m_wnd.AppendLog("Upgrade loop finished");
        return EPassEnd::Failed;
    }
    m_wnd.RestoreImageButtons();
    m_wnd.AppendLog("Downloading: " + file.strPath);
    // Cleared before the transfer rather than after it: a printer that
    // restarts quickly may arrive before the call returns, and that arrival
    // is the one the next pass waits for.
    DeviceArrivedFlag(m_wnd).store(false);
    DownloadToSelectedDevices(m_wnd, m_temp.Path());

    // 5. The printer restarts with its new image.
    if (!m_wnd.Clock().Sleep(kPassPauseMs, m_pbStop))
        return EPassEnd::Stopped;
    return EPassEnd::Next;
}

bool CUpdateLoop::WaitForArrival(bool bFirstPass)
{
    const core::CTimeSpan wait(core::ETimeSpent::PrinterWait);
    for (std::uint32_t nPoll = 0; nPoll < kArrivalPolls && !HasArrived(bFirstPass); ++nPoll)
        if (!m_wnd.Clock().Sleep(kArrivalPollMs, m_pbStop))
            return false;
    return HasArrived(bFirstPass);
}

bool CUpdateLoop::HasArrived(bool bFirstPass)
{
    if (DeviceArrivedFlag(m_wnd).load())
        return true;
    // A printer that was there before the loop started has no arrival to
    // come: the first pass takes it as it is, once it is listed - a printer
    // whose arrival is still being read is known to the map, not yet to the
    // list the pass asks.
    if (!bFirstPass || m_eFirstPass == EFirstPass::AwaitsArrival)
        return false;
    device::PDEVICEINFO pListed;
    return m_wnd.Spc().IsSpcPresent() || m_wnd.Devices().GetSingleSelectedDeviceQuiet(pListed);
}

} // namespace

EStepOutcome UpdateLoopWorker(core::CDfuUIWnd& wnd, const std::atomic<bool>* pbStop, EFirstPass eFirstPass)
{
    CUpdateLoop loop(wnd, pbStop, eFirstPass);
    return loop.Run();
}

} // namespace velmora::upgrade
