// The buttons of the full upgrade and the erase, the family dispatch, and
// the starters of the workers with their refusals.

#include "../core/dfu_ui_wnd.h"
#include "../upgrade/upgrade_run.h"
#include "../device/device_list.h"
#include "../device/dfu_requests.h"
#include "../spc/spc_device.h"
#include "firmware_selection.h"
#include "printer_family.h"
#include "temp_dfu.h"
#include "run_frame.h"
#include "upgrade_plan.h"
#include "upgrade_run.h"
#include "upgrade_workers.h"

namespace velmora::upgrade {

using namespace device;

namespace {

using WORKERFN = void (*)(core::CDfuUIWnd&, CUpgradeOutcome&, const std::atomic<bool>*);

// Shared by the Tavik and Morrel-family refusals. A Dravo printer with the wrong file logs its own
// "device" wording instead.
constexpr char kMismatch[] = "File type/printer mismatch. Aborting download!";

// The steps a run of fn is planned to take: the upgrade's plan, or the one
// step of an erase.
std::vector<core::RUNSTEP> StepsOf(core::CDfuUIWnd& wnd, WORKERFN fn)
{
    // Every worker except the erase is planned through PlanUpgrade, using the bound run's
    // application-only flag. StartAutomaticUpgrade therefore stores that flag inside its binding
    // before Dispatch reaches StartOrReport, so the plan matches the press.
    if (fn != &FlashEraseWorker)
        return RunStepsOf(PlanUpgrade(wnd, ApplicationOnlyFlag(wnd).load()));
    // StartFlashErase stores this flag before calling StartOrReport. That order is what makes the
    // single planned step name the settings erase rather than the full flash erase.
    const RUNSTEPNAME& step = UserSettingsEraseFlag(wnd).load() ? kStepEraseSettings : kStepEraseFlash;
    return {core::RUNSTEP{step.pszName, step.dwExpectedMs}};
}

// The run has begun; its worker works for the run its starter is bound
// to, and ends it.
UPGRADERUN StartRun(core::CDfuUIWnd& wnd, WORKERFN fn)
{
    // The returned pair becomes all null when no thread could be made, which matches the rule
    // stated for UPGRADERUN.
    UPGRADERUN run;
    const char* pszDone = fn == &FlashEraseWorker ? "Erased" : "Updated";
    run.pOutcome = std::make_shared<CUpgradeOutcome>();
    run.hWorker = wnd.StartWorker(
        [&wnd, fn, pszDone, pOutcome = run.pOutcome, pRun = SharedBoundRun()](core::CWorkerHandle& hSelf) {
            // This binding uses the default bEndsRun, so leaving the lambda ends the run and the
            // registry can forget it. With a null run the worker keeps whatever binding the thread
            // had, and the flags fall back to the window's.
            const CRunBinding binding(pRun);
            fn(wnd, *pOutcome, &hSelf.StopFlag());
            // The lost-printer line is written only for a failed run that has a printer bound. It
            // comes before EndUpgradeRun so it lands in the log ahead of the closing line.
            if (pRun && pOutcome->Get() == EStepOutcome::Failed)
                ReportLostPrinter(wnd, *pRun);
            EndUpgradeRun(wnd, pOutcome->Get(), pOutcome->GetStep(), pszDone);
            return static_cast<int>(pOutcome->Get());
        });
    // With no worker, nobody else will close the status. It is closed here as failed at "its
    // start", and the outcome is dropped so the caller sees both members null.
    if (!run.hWorker) {
        run.pOutcome.reset();
        EndUpgradeRun(wnd, EStepOutcome::Failed, "its start");
    } else {
        wnd.RunStatus().AttachWorker(run.hWorker);
    }
    return run;
}

UPGRADERUN StartOrReport(core::CDfuUIWnd& wnd, WORKERFN fn, const char* pszLog, const char* pszBox)
{
    // A refusal by BeginUpgradeRun returns an empty run with no log or box from this function.
    if (!BeginUpgradeRun(wnd, StepsOf(wnd, fn)))
        return {};
    UPGRADERUN run = StartRun(wnd, fn);
    if (!run.hWorker) {
        wnd.AppendLog(pszLog);
        wnd.MessageBox(pszBox, "Error");
    }
    return run;
}

bool RefuseApplicationOnly(core::CDfuUIWnd& wnd, const char* pszText)
{
    // The flag read is the bound run's, so a press of "Download Application Only" refuses only the
    // families whose starters call this. A true return means the box has been shown and the caller
    // must start nothing.
    if (!ApplicationOnlyFlag(wnd).load())
        return false;
    wnd.MessageBox(pszText, "Error", core::EMsgButtons::Ok, core::EMsgIcon::Error);
    return true;
}

// The USB device descriptor of the printer the upgrade is for: read from a
// DFU printer, kept by the SPC device for one in its SPC form.
bool ReadPrinterDescriptor(core::CDfuUIWnd& wnd, EDeviceMode eMode, USB_DEVICE_DESCRIPTOR& descriptor)
{
    // Any mode other than the two DFU modes and the run mode is taken as the SPC form. The
    // descriptor then comes from the SPC device and cannot fail here.
    if (eMode != DEVICE_MODE_DFU_BOOT && eMode != DEVICE_MODE_DFU && eMode != DEVICE_MODE_RUN) {
        descriptor = wnd.Spc().SpcGetDeviceDescriptor();
        return true;
    }
    // While the thread is bound, the current-device open answers for the run's printer alone, so
    // the descriptor read is that printer's.
    CDeviceHandle handle(wnd);
    if (handle.OpenCurrent() != RESULT_OK) {
        wnd.AppendLog("Device Not Present");
        return false;
    }
    if (GetDeviceDescriptor(wnd, handle.Get(), descriptor) != RESULT_OK) {
        wnd.AppendLog("Error getting Device Descriptor!");
        return false;
    }
    return true;
}

struct FAMILYROUTE {
    int nFamily;
    const char* pszDetected;
    // Lets FILE_FORMAT_MORREL_SHA through as well as FILE_FORMAT_MORREL. For example, a Pelu
    // printer given a MORREL_SHA file is refused with kMismatch.
    bool bTakesMorrelSha; // format 3 besides format 1
};

// The loop takes the first entry whose family matches. The FAMILY_MORREL entry is reached only
// when the Dravo check box is clear, because Dispatch tests that case before the table.
constexpr FAMILYROUTE kMorrelRoutes[] = {
    {FAMILY_MORREL, "Morrel printer detected...", true},
    {FAMILY_BRISA, "Brisa printer detected...", true},
    {FAMILY_QUENTA, "Quenta printer detected...", false},
    {FAMILY_PELU, "Pelu printer detected...", false},
    {FAMILY_QUENTA_UPPER, "QUENTA printer detected...", true},
};

UPGRADERUN Dispatch(core::CDfuUIWnd& wnd, int nFamily)
{
    const int nFormat = wnd.GetSelection().nFileFormat;
    // The order matters: Tavik and Dravo are settled first, then a Morrel with a Dravo engine,
    // then the table. An unknown family falls through every route and returns empty without a log
    // line.
    if (nFamily == FAMILY_TAVIK) {
        wnd.AppendLog("Tavik printer detected...");
        if (nFormat != core::FILE_FORMAT_TAVIK) {
            wnd.AppendLog(kMismatch);
            return {};
        }
        return StartTavikUpgrade(wnd);
    }
    if (nFamily == FAMILY_DRAVO) {
        wnd.AppendLog("Dravo device detected...");
        if (nFormat != core::FILE_FORMAT_MORREL) {
            wnd.AppendLog("File type/device mismatch. Aborting download!");
            return {};
        }
        return StartDravoUpgrade(wnd);
    }
    // A Morrel printer may carry a Dravo engine: the technician says so, and
    // its image is taken as it is - but never one whose content was refused.
    if (nFamily == FAMILY_MORREL && wnd.Form().IsChecked(core::IDC_DRAVO_CHECK)) {
        // Only FILE_FORMAT_INVALID is refused on this route, and with a box rather than a log
        // line. Every other format goes to the Dravo worker unchecked.
        if (nFormat == core::FILE_FORMAT_INVALID) {
            wnd.MessageBox(std::string(kInvalidFormatBox), "Error!", core::EMsgButtons::Ok, core::EMsgIcon::Error);
            return {};
        }
        return StartDravoUpgrade(wnd);
    }
    for (const FAMILYROUTE& route : kMorrelRoutes) {
        if (route.nFamily != nFamily)
            continue;
        wnd.AppendLog(route.pszDetected);
        const bool bAccepted = nFormat == core::FILE_FORMAT_MORREL ||
                               (route.bTakesMorrelSha && nFormat == core::FILE_FORMAT_MORREL_SHA);
        if (!bAccepted) {
            wnd.AppendLog(kMismatch);
            return {};
        }
        return StartMorrelUpgrade(wnd);
    }
    return {};
}

} // namespace

UPGRADERUN StartAutomaticUpgrade(core::CDfuUIWnd& wnd, bool bApplicationOnly)
{
    // This is the window's own flag, set before any run exists. It is what the accessors return
    // when BeginRun leaves the thread unbound.
    wnd.bApplicationOnly.store(bApplicationOnly);
    if (wnd.Form().GetText(core::IDC_FILE_LABEL) == "No Firmware File Selected") {
        wnd.MessageBox("Please select a valid Firmware file before starting download.", "Error", core::EMsgButtons::Ok,
                       core::EMsgIcon::Error);
        return {};
    }
    if (!FileExistsForDownload(wnd.GetSelection().strFirmwarePath)) {
        wnd.MessageBox("Upgrade file cannot be opened, please verify it exists and retry.", "Error",
                       core::EMsgButtons::Ok, core::EMsgIcon::Error);
        return {};
    }
    // The log is cleared before the printer is chosen, so a refusal or "No printer" line is the
    // only text left from this press.
    wnd.ClearLog();
    // The printer is chosen once, here; from now on everything of this
    // press goes to it alone.
    PUPGRADERUN pRun;
    switch (BeginRun(wnd, pRun)) {
    case ERunStart::Bound: break;
    case ERunStart::NoPrinter: wnd.AppendLog("No printer detected (not DFU or SPC)"); return {};
    case ERunStart::Refused: return {};
    }
    UPGRADERUN run;
    {
        // bEndsRun is false because this thread only starts the worker. Leaving the scope must not
        // end the run: the worker's own binding in StartRun does that.
        const CRunBinding binding(pRun, false);
        ApplicationOnlyFlag(wnd).store(bApplicationOnly);
        PDEVICEINFO pDevice;
        // While bound, the device list's selection query answers for the run's printer, even if
        // others are listed.
        if (!wnd.Devices().GetSingleSelectedDevice(pDevice)) {
            wnd.AppendLog("No printer detected (not DFU or SPC)");
        } else {
            const EDeviceMode eMode = wnd.Devices().GetDeviceMode(pDevice.get());
            USB_DEVICE_DESCRIPTOR descriptor{};
            if (ReadPrinterDescriptor(wnd, eMode, descriptor)) {
                // The family comes from idProduct and bcdDevice. It is stored on the run so the
                // worker and later steps read the same value.
                const int nFamily = FamilyOf(descriptor.idProduct, descriptor.bcdDevice);
                FamilyFlag(wnd).store(nFamily);
                run = Dispatch(wnd, nFamily);
            }
        }
    }
    // No worker was made, whether the press was refused, mismatched or failed to start. Marking
    // the run ended lets the registry forget it, so the next press on this printer is not refused
    // as busy.
    if (!run.hWorker)
        pRun->bEnded.store(true);
    return run;
}

UPGRADERUN StartTavikUpgrade(core::CDfuUIWnd& wnd)
{
    return StartOrReport(wnd, &TavikUpgradeWorker, "Could not start Automatic Tavik Download Thread. Aborting download.",
                         "Automatic Tavik Download Thread Failed");
}

UPGRADERUN StartMorrelUpgrade(core::CDfuUIWnd& wnd)
{
    if (RefuseApplicationOnly(wnd, "Morrel, Solvar and Brisa Printers do not support Application only upgrades.\r\n"
                                   "Please run the Full Upgrade."))
        return {};
    EraseFromButtonFlag(wnd).store(false);
    return StartOrReport(wnd, &MorrelUpgradeWorker,
                         "Could not start Automatic Morrel Download Thread. Aborting download.",
                         "Automatic Morrel Download Thread Failed");
}

UPGRADERUN StartDravoUpgrade(core::CDfuUIWnd& wnd)
{
    if (RefuseApplicationOnly(wnd, "Dravo devices do not support Application only upgrades.\r\n"
                                   "Please run the Full Upgrade."))
        return {};
    EraseFromButtonFlag(wnd).store(false);
    return StartOrReport(wnd, &DravoUpgradeWorker, "Could not start Automatic Dravo Download Thread. Aborting download.",
                         "Automatic Dravo Download Thread Failed");
}

UPGRADERUN StartFlashErase(core::CDfuUIWnd& wnd, bool bUserSettings)
{
    // With no printer listed the worker's own query says so, as it always has.
    PUPGRADERUN pRun;
    // Only Refused stops the press here. With NoPrinter, pRun stays null and the binding below
    // leaves the thread as it is.
    if (BeginRun(wnd, pRun) == ERunStart::Refused)
        return {};
    const CRunBinding binding(pRun, false);
    // Both flags are stored before StartOrReport, because StepsOf reads the settings flag to name
    // the planned step.
    EraseFromButtonFlag(wnd).store(true);
    UserSettingsEraseFlag(wnd).store(bUserSettings);
    UPGRADERUN run = StartOrReport(wnd, &FlashEraseWorker, "Could not start the Morrel Flash Erase Thread.",
                                   "Morrel Serial Flash Erase Thread Failed");
    // pRun is checked because an erase pressed with no printer listed carries no run.
    if (!run.hWorker && pRun)
        pRun->bEnded.store(true);
    return run;
}

void RegisterUpgradeButtons(core::CDfuUIWnd& wnd)
{
    // The UPGRADERUN each starter returns is discarded. Button presses rely on the worker and
    // status to report.
    wnd.RegisterCommand(core::IDC_FULL_UPGRADE, [&wnd] { StartAutomaticUpgrade(wnd, false); });
    wnd.RegisterCommand(core::IDC_APPLICATION_ONLY, [&wnd] { StartAutomaticUpgrade(wnd, true); });
    wnd.RegisterCommand(core::IDC_FLASH_ERASE, [&wnd] { StartFlashErase(wnd, false); });
    wnd.RegisterCommand(core::IDC_ERASE_USER_SETTINGS_BUTTON, [&wnd] { StartFlashErase(wnd, true); });
}

} // namespace velmora::upgrade
