// Button 10267, "Start Update loop" / "Stop Update loop": the checks before
// a loop starts, the counters and flags it resets, and the stop request.

#include <mutex>
#include <string>

#include "../core/dfu_ui_wnd.h"
#include "temp_dfu.h"
#include "upgrade_run.h"
#include "update_loop.h"
#include "run_frame.h"

namespace velmora::upgrade {

namespace {

constexpr char kStartCaption[] = "Start Update loop";
constexpr char kStopCaption[] = "Stop Update loop";

void ShowCaption(core::CDfuUIWnd& wnd, bool bRunning)
{
    // The form model repaints the button on each change.
    wnd.Form().SetText(core::IDC_UPDATE_LOOP, bRunning ? kStopCaption : kStartCaption);
    wnd.Form().SetCheck(core::IDC_UPDATE_LOOP, bRunning);
}

bool IsLoopThreadLeft(const core::CDfuUIWnd& wnd) { return wnd.pLoopWorker && !wnd.pLoopWorker->IsDone(); }

// The loop thread's last act, under the window lock so that a press sees
// either the thread or its end. False when a newer loop has taken over,
// whose run this one's was.
bool EndLoopThread(core::CDfuUIWnd& wnd, const core::CWorkerHandle& hSelf)
{
    std::lock_guard lock(wnd.WindowLock());
    if (wnd.pLoopWorker.get() != &hSelf)
        return false; // a newer loop has taken over; its flags are not ours
    wnd.pLoopWorker.reset();
    // The last loop on the printer ends its run.
    if (wnd.pLoopRun)
        wnd.pLoopRun->bEnded.store(true);
    wnd.pLoopRun.reset();
    // A stop pressed while the pass failed: with no thread left to clear
    // it, bLoopRunning and bLoopStopRequested together would stop every
    // later download after its first block.
    if (wnd.bLoopStopRequested.load())
        wnd.bLoopRunning.store(false);
    return true;
}

void RequestStop(core::CDfuUIWnd& wnd)
{
    {
        std::lock_guard lock(wnd.WindowLock());
        wnd.bLoopStopRequested.store(true);
        // A loop that ended on an error left bLoopRunning set; this press
        // is the reset that makes it idle again.
        if (!IsLoopThreadLeft(wnd))
            wnd.bLoopRunning.store(false);
    }
    ShowCaption(wnd, false);
}

std::shared_ptr<core::CWorkerHandle> StartLoop(core::CDfuUIWnd& wnd)
{
    const std::string strFile = wnd.Form().GetText(core::IDC_FILE_LABEL);
    if (strFile == "No Firmware File Selected") {
        wnd.MessageBox("Please select a valid Firmware file before starting download.", "Error");
        return nullptr;
    }
    if (!FileExistsForDownload(strFile)) {
        wnd.MessageBox("Upgrade file cannot be opened, please verify it exists and retry.", "Error");
        return nullptr;
    }
    // Bound to its printer at the press; with none listed the loop's own
    // query says so, as it always has. A loop told to stop that is still
    // finishing its pass hands its run, and so its printer, to the new one.
    PUPGRADERUN pRun;
    {
        std::lock_guard lock(wnd.WindowLock());
        if (IsLoopThreadLeft(wnd))
            pRun = wnd.pLoopRun;
    }
    if (!pRun && BeginRun(wnd, pRun) == ERunStart::Refused)
        return nullptr;
    std::unique_lock lock(wnd.WindowLock());
    // A loop told to stop may still be finishing its pass: it ends at its
    // next pause, and the new loop waits for it, so that two loops never
    // send to the printer at once. The new loop carries on its run.
    std::shared_ptr<core::CWorkerHandle> pPrevious = IsLoopThreadLeft(wnd) ? wnd.pLoopWorker : nullptr;
    if (!pPrevious) {
        lock.unlock();
        if (!BeginUpgradeRun(wnd, {}, true))
            return nullptr;
        lock.lock();
    }
    if (pPrevious)
        pPrevious->RequestStop();
    wnd.nGoodCount.store(0);
    wnd.nBadCount.store(0);
    wnd.bLoopStopRequested.store(false);
    wnd.bLoopRunning.store(true);
    auto hWorker = wnd.StartWorker([&wnd, pPrevious, pRun](core::CWorkerHandle& hSelf) {
        // The run ends with the last loop on the printer (EndLoopThread).
        const CRunBinding binding(pRun, false);
        if (pPrevious) {
            pPrevious->Wait();
            // Its end through the stop may have cleared the flag after the press set it.
            wnd.bLoopRunning.store(true);
        }
        const EStepOutcome eOutcome = UpdateLoopWorker(
            wnd, &hSelf.StopFlag(), pPrevious ? EFirstPass::AwaitsArrival : EFirstPass::TakesListed);
        if (EndLoopThread(wnd, hSelf))
            EndUpgradeRun(wnd, eOutcome, "the update loop",
                          "Loop ended (" + wnd.Form().GetText(core::IDC_GOOD_BAD) + ")");
        return static_cast<int>(eOutcome);
    });
    if (!hWorker) {
        lock.unlock();
        if (pRun && !pPrevious)
            pRun->bEnded.store(true);
        if (!pPrevious)
            EndUpgradeRun(wnd, EStepOutcome::Failed, "its start");
        wnd.MessageBox("Update loop Thread Failed", "Error");
        return nullptr;
    }
    wnd.pLoopWorker = hWorker;
    wnd.pLoopRun = pRun;
    lock.unlock();
    wnd.RunStatus().AttachWorker(hWorker);
    ShowCaption(wnd, true);
    return hWorker;
}

} // namespace

std::shared_ptr<core::CWorkerHandle> PressUpdateLoopButton(core::CDfuUIWnd& wnd)
{
    if (wnd.Form().GetText(core::IDC_UPDATE_LOOP) == kStartCaption)
        return StartLoop(wnd);
    RequestStop(wnd);
    return nullptr;
}

void RegisterUpdateLoopButton(core::CDfuUIWnd& wnd)
{
    wnd.RegisterCommand(core::IDC_UPDATE_LOOP, [&wnd] { PressUpdateLoopButton(wnd); });
}

} // namespace velmora::upgrade
