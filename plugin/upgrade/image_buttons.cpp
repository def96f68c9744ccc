// The image buttons' table: what each does before its thread, its worker and
// the box it shows when the thread cannot start.

#include <array>
#include <string_view>

#include "../core/dfu_ui_wnd.h"
#include "../upgrade/upgrade_run.h"
#include "image_steps.h"
#include "printer_family.h"
#include "upgrade_run.h"

namespace velmora::upgrade {

namespace {

struct IMAGEBUTTON {
    int nControlId;
    bool bClearLog;
    bool bTavikFamily; // the boot and BSP images are Tavik images
    STEPFN fnWorker;
    std::string_view strThreadFailed;
};

constexpr std::array<IMAGEBUTTON, 6> kImageButtons{{
    {core::IDC_DOWNLOAD_APP, false, false, &DownloadAppWorker, "Download App Thread Failed"},
    {core::IDC_DOWNLOAD_BSP, true, true, &DownloadBspWorker, "Download Bsp Thread Failed"},
    {core::IDC_LOAD_BSP_SHA, true, false, &LoadBspShaWorker, "Download Bsp Sha Thread Failed"},
    {core::IDC_DOWNLOAD_BOOT, true, true, &DownloadBootWorker, "Download Boot Thread Failed"},
    {core::IDC_FLUSH_APPLICATION, false, false, &FlushApplicationWorker, "Flush Application Thread Failed"},
    {core::IDC_FLUSH_BSP, false, false, &FlushBspWorker, "Flush BSP Thread Failed"},
}};

} // namespace

std::shared_ptr<core::CWorkerHandle> PressImageButton(core::CDfuUIWnd& wnd, int nControlId)
{
    if (nControlId == core::IDC_TRIGGER_BOOT_UPDATE) {
        // Five tries of a 5 s request and their pauses: on the window's
        // thread a printer that does not answer would freeze the window.
        auto hWorker = wnd.StartWorker([&wnd](core::CWorkerHandle&) {
            return static_cast<int>(TriggerBootUpdate(wnd) ? EStepOutcome::Completed : EStepOutcome::Failed);
        });
        if (!hWorker)
            wnd.MessageBox("Trigger Boot Update Thread Failed", "Error");
        return hWorker;
    }
    for (const IMAGEBUTTON& button : kImageButtons) {
        if (button.nControlId != nControlId)
            continue;
        if (button.bClearLog)
            wnd.ClearLog();
        // Bound to its printer at the press; with none listed the step's
        // own query says so, as it always has.
        PUPGRADERUN pRun;
        if (BeginRun(wnd, pRun) == ERunStart::Refused)
            return nullptr;
        const CRunBinding binding(pRun, false);
        if (button.bTavikFamily)
            FamilyFlag(wnd).store(FAMILY_TAVIK);
        auto hWorker = StartStepWorker(wnd, button.fnWorker);
        if (!hWorker) {
            if (pRun)
                pRun->bEnded.store(true);
            wnd.MessageBox(button.strThreadFailed, "Error");
        }
        // The lamp is drawn from the form model, which repaints it on every
        // change: Download App's repaint in basic mode needs no call here.
        return hWorker;
    }
    return nullptr;
}

void RegisterImageButtons(core::CDfuUIWnd& wnd)
{
    for (const IMAGEBUTTON& button : kImageButtons)
        wnd.RegisterCommand(button.nControlId, [&wnd, nId = button.nControlId] { PressImageButton(wnd, nId); });
    wnd.RegisterCommand(core::IDC_TRIGGER_BOOT_UPDATE,
                        [&wnd] { PressImageButton(wnd, core::IDC_TRIGGER_BOOT_UPDATE); });
}

} // namespace velmora::upgrade
