/*
 * Holds the upgrade window's logic apart from its widgets: m_form stands for the controls,
 * m_services for the host's timers, boxes and log view. Presses arrive as ids through OnCommand,
 * which runs handlers registered in the constructor and by the TCL and download modules; timer
 * ticks arrive through OnTimer. Worker threads report back through EndTransfer, the failure
 * reports and the transfer counters, which all take m_mtxWindow. BeginRun and EndRun lock and
 * unlock the run's inputs on the form. Shutdown, run at the latest by the destructor, stops and
 * joins the threads before the timer sink is dropped.
 */
#include "dfu_ui_wnd.h"

#include <cassert>
#include <cstdio>

#include "../commands/saved_options.h"
#include "../commands/tcl_buttons.h"
#include "../device/device_list.h"
#include "../device/ferrolink.h"
#include "../spc/spc_device.h"
#include "../upgrade/download_commands.h"
#include "../upgrade/upgrade_run.h"

namespace velmora::core {

namespace {

// The request buttons a transfer's end gives back to the user.
constexpr int kRequestButtons[] = {IDC_DETACH, IDC_GET_STATE, IDC_GET_STATUS, IDC_CLEAR_STATUS, IDC_DOWNLOAD, IDC_UPLOAD};

// Superset of kRequestButtons, adding Abort, the driver version and descriptor requests, and port
// reset. Device event registration enables these.
constexpr int kAllRequestButtons[] = {IDC_DETACH,           IDC_GET_STATE,         IDC_GET_STATUS,
                                      IDC_CLEAR_STATUS,     IDC_ABORT,             IDC_DOWNLOAD,
                                      IDC_UPLOAD,           IDC_DRIVER_VERSION,    IDC_DEVICE_DESCRIPTOR,
                                      IDC_DFU_DESCRIPTOR,   IDC_CONFIG_DESCRIPTOR, IDC_INTERFACE_DESCRIPTOR,
                                      IDC_USB_RESET_PORT};

// Controls shown in advanced mode and hidden in basic mode (apart from the
// family-dependent ones, handled on their own).
constexpr int kAdvancedControls[] = {
    IDC_DETACH,           IDC_DETACH_TIMEOUT,       IDC_GET_STATE,         IDC_STATE_RESULT,
    IDC_GET_STATUS,       IDC_STATUS_RESULT,        IDC_CLEAR_STATUS,      IDC_DRIVER_VERSION,
    IDC_DEVICE_DESCRIPTOR, IDC_DFU_DESCRIPTOR,      IDC_CONFIG_DESCRIPTOR, IDC_INTERFACE_DESCRIPTOR,
    IDC_STRING_DESCRIPTOR, IDC_DOWNLOAD,            IDC_UPLOAD,            IDC_ABORT,
    IDC_USB_RESET_PORT,   IDC_USB_CYCLE_PORT,       IDC_SPC_DESCRIPTOR,    IDC_FLUSH_APPLICATION,
    IDC_FLUSH_BSP,        IDC_TRIGGER_BOOT_UPDATE,  IDC_LOAD_BSP_SHA,      IDC_DOWNLOAD_BOOT,
    IDC_DOWNLOAD_BSP,     IDC_DOWNLOAD_APP,         IDC_CLEAR_WINDOW,      IDC_UPDATE_LOOP,
    IDC_GOOD_BAD,         IDC_BOOT_INFO,            IDC_BSP_INFO};

// Enabled by every mode switch: DETACH and its edit, Get State and its edit,
// the nine controls from Get Status to String Descriptor, the twelve from
// Select FIRMWARE to Load BSP SHA, and the update loop button. The three
// image download buttons are not among them: only their Restore operations
// give them back, so a mode switch cannot re-arm a step that is running.
constexpr int kEnabledByModeSwitch[] = {
    IDC_DETACH,            IDC_DETACH_TIMEOUT,    IDC_GET_STATE,         IDC_STATE_RESULT,
    IDC_GET_STATUS,        IDC_STATUS_RESULT,     IDC_CLEAR_STATUS,      IDC_DRIVER_VERSION,
    IDC_DEVICE_DESCRIPTOR, IDC_DFU_DESCRIPTOR,    IDC_CONFIG_DESCRIPTOR, IDC_INTERFACE_DESCRIPTOR,
    IDC_STRING_DESCRIPTOR, IDC_SELECT_FIRMWARE,   IDC_FILE_LABEL,        IDC_DOWNLOAD,
    IDC_UPLOAD,            IDC_ABORT,             IDC_USB_RESET_PORT,    IDC_USB_CYCLE_PORT,
    IDC_SPC_DESCRIPTOR,    IDC_FLUSH_APPLICATION, IDC_FLUSH_BSP,         IDC_TRIGGER_BOOT_UPDATE,
    IDC_LOAD_BSP_SHA,      IDC_UPDATE_LOOP};

// Only hidden, never locked, so a press by id through OnCommand still reaches the handlers
// registered for them.
constexpr int kHiddenInEveryMode[] = {IDC_TCL_FRAME,    IDC_SEND_TCL,         IDC_RECEIVE_TCL,
                                      IDC_TCL_COMMAND,  IDC_TCL_RESPONSE,     IDC_BARCODE_OVERRIDE,
                                      IDC_SHORT_TICKET};

// What a run takes as its input or could start a second run beside it:
// fixed from its start to its end. Abort stays live, and so does Clear Window.
constexpr int kRunInputs[] = {
    IDC_SELECT_FIRMWARE,   IDC_FULL_UPGRADE,          IDC_APPLICATION_ONLY,     IDC_ERASE_USER_SETTINGS_CHECK,
    IDC_DRAVO_CHECK,       IDC_DETACH,                IDC_DETACH_TIMEOUT,       IDC_DOWNLOAD,
    IDC_UPLOAD,            IDC_GET_STATE,             IDC_GET_STATUS,           IDC_CLEAR_STATUS,
    IDC_DRIVER_VERSION,    IDC_DEVICE_DESCRIPTOR,     IDC_DFU_DESCRIPTOR,       IDC_CONFIG_DESCRIPTOR,
    IDC_INTERFACE_DESCRIPTOR, IDC_STRING_DESCRIPTOR,  IDC_USB_RESET_PORT,       IDC_USB_CYCLE_PORT,
    IDC_SPC_DESCRIPTOR,    IDC_FLUSH_APPLICATION,     IDC_FLUSH_BSP,            IDC_TRIGGER_BOOT_UPDATE,
    IDC_LOAD_BSP_SHA,      IDC_DOWNLOAD_BOOT,         IDC_DOWNLOAD_BSP,         IDC_DOWNLOAD_APP,
    IDC_FLASH_ERASE,       IDC_ERASE_USER_SETTINGS_BUTTON, IDC_UPDATE_LOOP};

// The single %s takes the printer name; QueryClose formats it into 512 bytes, and snprintf cuts
// longer text.
constexpr char kCloseQuestion[] =
    "An upgrade is running on %s. Closing now may leave the printer unusable. Close anyway?";

// Menus are found by their text, so these strings must match the menu captions exactly.
constexpr std::string_view kOptionsMenu = "Options";
constexpr std::string_view kFlashChipMenu = "Application Flash Chip";

} // namespace

CDfuUIWnd::CDfuUIWnd(const WINDOWCONTEXT& context)
    : m_services(context.services),
      m_platform(context.platform),
      m_clock(context.clock),
      m_runStatus(context.clock),
      m_pRuns(std::make_unique<upgrade::CRunRegistry>()),
      m_pFerrolink(std::make_unique<device::CFerrolink>(context.transport)),
      m_pDevices(std::make_unique<device::CDeviceList>(*this)),
      m_pSpc(std::make_unique<spc::CSpcDevice>(*this, context.spcDriver))
{
    // The sink captures this, which is why the destructor clears it after Shutdown.
    m_services.SetTimerSink([this](int nId) { OnTimer(nId); });
    RegisterCommand(IDC_CLEAR_WINDOW, [this] { ClearLog(); });
    RegisterCommand(ID_OPTIONS_ADVANCED, [this] { OnAdvancedCommand(); });
    RegisterCommand(ID_FLASH_CHIP_0, [this] { OnFlashChipCommand(ID_FLASH_CHIP_0); });
    RegisterCommand(ID_FLASH_CHIP_1, [this] { OnFlashChipCommand(ID_FLASH_CHIP_1); });
    RegisterCommand(ID_HELP_ABOUT, [this] { m_services.ShowAboutBox(); });
    // The flag mirrors the box on every click, so workers can read it without touching the form.
    RegisterCommand(IDC_ERASE_USER_SETTINGS_CHECK,
                    [this] { bEraseUserSettings.store(m_form.IsChecked(IDC_ERASE_USER_SETTINGS_CHECK)); });
    // These two choices are also written to saved options at once, so they outlast the session.
    RegisterCommand(IDC_BARCODE_OVERRIDE, [this] {
        bBarcodeOverride.store(m_form.IsChecked(IDC_BARCODE_OVERRIDE));
        commands::SaveSavedOptions(*this);
    });
    RegisterCommand(IDC_SHORT_TICKET, [this] {
        bShortTicketSupport.store(m_form.IsChecked(IDC_SHORT_TICKET));
        commands::SaveSavedOptions(*this);
    });
    commands::RegisterTclButtons(*this);
    upgrade::RegisterDownloadCommands(*this);
}

CDfuUIWnd::~CDfuUIWnd()
{
    // Must run before the members go: worker threads and the SPC monitor still call back into this
    // object.
    Shutdown();
    m_services.SetTimerSink(nullptr);
}

device::CDeviceListModel& CDfuUIWnd::DeviceListModel() { return m_pDevices->Model(); }

void CDfuUIWnd::OnInitDialog()
{
    // Default detach timeout, the largest 16-bit value.
    m_form.SetText(IDC_DETACH_TIMEOUT, "65535");
    m_form.Enable(IDC_DETACH_TIMEOUT, true);
    RegisterDeviceEvents();
    m_pSpc->StartSpcMonitor();
    bFlashChip0.store(false);
    bFlashChip1.store(false);
    bAdvancedMode.store(false);
    bAddCreatedRecord.store(false);
    // The loop button keeps its look of a check box from now on; its mark
    // is set by the loop's start and stop, not by the click itself.
    m_form.SetKind(IDC_UPDATE_LOOP, EControlKind::ManualCheckBox);
    const int nOptions = m_form.FindTopMenu(kOptionsMenu);
    // Starts in basic mode, where the flash chip submenu is absent; SetAdvancedMode adds it back.
    m_form.RemoveMenuItem(nOptions, m_form.FindMenuItem(nOptions, kFlashChipMenu));
    // Box and flag are set together so they agree before any click.
    m_form.SetCheck(IDC_ERASE_USER_SETTINGS_CHECK, true);
    bEraseUserSettings.store(true);
    // Runs after the defaults above, so what it restores is not overwritten by them.
    commands::LoadSavedOptions(*this);
    m_form.SetLampColour(kLampIdle);
}

void CDfuUIWnd::OnShowWindow() { m_pDevices->BuildDeviceList(); }

void CDfuUIWnd::Shutdown()
{
    // exchange makes only the first call proceed, so an explicit Shutdown followed by the
    // destructor's call is harmless.
    if (m_bShutDown.exchange(true))
        return;
    // Threads are asked to stop first, then the SPC side is shut down, and only then are the
    // threads joined; the timers are killed last, once nothing can start them again.
    m_threads.StopAll();
    m_pSpc->SpcShutdown();
    m_threads.JoinAll();
    m_services.KillTimer(TIMER_LAMP);
    m_services.KillTimer(TIMER_WAIT_TICK);
}

void CDfuUIWnd::RegisterCommand(int nId, std::function<void()> fnHandler)
{
    std::lock_guard lock(m_mtxCommands);
    m_mapCommands[nId] = std::move(fnHandler);
}

void CDfuUIWnd::OnCommand(int nId)
{
    // A control fixed by the run going on does nothing, as a disabled
    // button cannot be pressed (velmora-cli and tests press by id).
    if (m_form.IsLocked(nId))
        return;
    // The handler is copied out and run after the lock is released, so it may register commands or
    // run long without blocking other registrations. An unknown id does nothing.
    std::function<void()> fn;
    {
        std::lock_guard lock(m_mtxCommands);
        auto it = m_mapCommands.find(nId);
        if (it == m_mapCommands.end())
            return;
        fn = it->second;
    }
    fn();
}

void CDfuUIWnd::OnTimer(int nId)
{
    // TIMER_IGNORED is dropped before the SPC side sees it; every other id, including the lamp and
    // wait ticks, is passed on to SpcOnTimer as well.
    if (nId == TIMER_IGNORED)
        return;
    if (nId == TIMER_LAMP)
        OnLampTick();
    else if (nId == TIMER_WAIT_TICK)
        m_dwTickCounter.fetch_add(1);
    m_pSpc->SpcOnTimer(nId);
}

void CDfuUIWnd::OnLampTick()
{
    // A tick already on its way when the lamp was switched off must not
    // turn the idle grey into a shade of green.
    std::lock_guard lock(m_mtxLamp);
    if (!m_bLampBlinking)
        return;
    // Green occupies bits 8..15 of the colour. XOR with 128 flips its top bit, so a green of 200
    // becomes 72 and then 200 again, and the lamp alternates between two shades each tick.
    const std::uint32_t dwGreen = (m_form.GetLampColour() >> 8) & 0xFF;
    m_form.SetLampColour(RGB(0, dwGreen ^ 128, 0));
}

void CDfuUIWnd::AppendLog(std::string_view strText)
{
    // Trace and view are updated under one lock, so GetSystemTrace returns what the view shows;
    // ClearLog empties both the same way.
    std::lock_guard lock(m_mtxWindow);
    m_vecSystemTrace.emplace_back(strText);
    m_services.AppendLogLine(strText);
}

void CDfuUIWnd::ClearLog()
{
    std::lock_guard lock(m_mtxWindow);
    m_vecSystemTrace.clear();
    m_services.ClearLogView();
}

std::vector<std::string> CDfuUIWnd::GetSystemTrace() const
{
    std::lock_guard lock(m_mtxWindow);
    return m_vecSystemTrace;
}

void CDfuUIWnd::SetBusyIndicator(bool bOn)
{
    // Shares m_mtxLamp with OnLampTick, so a tick cannot run between clearing the flag and
    // restoring the idle colour.
    std::lock_guard lock(m_mtxLamp);
    m_bLampBlinking = bOn;
    if (bOn) {
        // 250 ms goes through the scaled SetTimer, so tests blink faster too.
        SetTimer(TIMER_LAMP, 250);
        m_form.SetLampColour(kLampOn);
    } else {
        KillTimer(TIMER_LAMP);
        m_form.SetLampColour(kLampIdle);
    }
}

void CDfuUIWnd::SetAdvancedMode(bool bAdvanced)
{
    // Read once, so both branches lay out the controls for the same printer family.
    const bool bNonTavik = bNonTavikListed.load();
    const int nOptions = m_form.FindTopMenu(kOptionsMenu);
    if (bAdvanced) {
        for (int nId : kAdvancedControls)
            m_form.Show(nId, true);
        m_form.Show(IDC_SELECT_FIRMWARE, true);
        m_form.Show(IDC_FILE_LABEL, true);
        for (int nId : {IDC_FULL_UPGRADE, IDC_APPLICATION_ONLY, IDC_RECOMMENDED, IDC_DRAVO_CHECK})
            m_form.Show(nId, false);
        if (bNonTavik) {
            m_form.Show(IDC_FLASH_ERASE, true);
            m_form.Show(IDC_ERASE_USER_SETTINGS_BUTTON, true);
            m_form.Show(IDC_ERASE_USER_SETTINGS_CHECK, false);
        }
        // Added only when absent, so switching to advanced mode twice does not duplicate the
        // submenu.
        if (m_form.FindMenuItem(nOptions, kFlashChipMenu) < 0) {
            MENUITEM flash{std::string(kFlashChipMenu), 0, false,
                           {MENUITEM{"Flash Chip 0", ID_FLASH_CHIP_0, false, {}},
                            MENUITEM{"Flash Chip 1", ID_FLASH_CHIP_1, false, {}}}};
            m_form.AppendMenuItem(nOptions, std::move(flash));
        }
        // Each mode gives the firmware selector the width of a control in its own layout.
        m_form.SetWidth(IDC_SELECT_FIRMWARE, m_form.GetWidth(IDC_GET_STATUS));
    } else {
        for (int nId : kAdvancedControls)
            m_form.Show(nId, false);
        m_form.Show(IDC_FLASH_ERASE, false);
        for (int nId : {IDC_SELECT_FIRMWARE, IDC_FILE_LABEL, IDC_FULL_UPGRADE, IDC_RECOMMENDED})
            m_form.Show(nId, true);
        m_form.Show(IDC_APPLICATION_ONLY, !bNonTavik);
        if (bNonTavik) {
            m_form.Show(IDC_FLASH_ERASE, false);
            m_form.Show(IDC_ERASE_USER_SETTINGS_BUTTON, false);
            m_form.Show(IDC_ERASE_USER_SETTINGS_CHECK, true);
            m_form.Show(IDC_DRAVO_CHECK, true);
        }
        const int nPosition = m_form.FindMenuItem(nOptions, kFlashChipMenu);
        if (nPosition >= 0)
            m_form.RemoveMenuItem(nOptions, nPosition);
        m_form.SetWidth(IDC_SELECT_FIRMWARE, m_form.GetWidth(IDC_APPLICATION_ONLY));
    }
    // Applied after either branch, so these stay hidden and this set stays enabled whichever mode
    // was chosen.
    for (int nId : kHiddenInEveryMode)
        m_form.Show(nId, false);
    for (int nId : kEnabledByModeSwitch)
        m_form.Enable(nId, true);
}

void CDfuUIWnd::OnAdvancedCommand()
{
    bool bNewFlag;
    // Leaving advanced mode needs no password. Entering it needs AskAdminPassword to succeed;
    // otherwise nothing changes, neither the layout, the flag nor the menu mark.
    if (m_form.IsMenuCommandChecked(ID_OPTIONS_ADVANCED)) {
        SetAdvancedMode(false);
        bNewFlag = false;
    } else {
        if (!m_services.AskAdminPassword())
            return;
        SetAdvancedMode(true);
        bNewFlag = true;
    }
    bAdvancedMode.store(bNewFlag);
    m_form.CheckMenuCommand(ID_OPTIONS_ADVANCED, bNewFlag);
}

void CDfuUIWnd::OnFlashChipCommand(int nCommand)
{
    // The two chips are exclusive. For example, with chip 0 checked, choosing chip 1 sets
    // bFlashChip1, and clearing bFlashChip0 unchecks chip 0's menu item. Choosing the checked chip
    // again clears it and leaves neither chip selected.
    const bool bChip0 = nCommand == ID_FLASH_CHIP_0;
    std::atomic<bool>& bOwn = bChip0 ? bFlashChip0 : bFlashChip1;
    std::atomic<bool>& bOther = bChip0 ? bFlashChip1 : bFlashChip0;
    const int nOther = bChip0 ? ID_FLASH_CHIP_1 : ID_FLASH_CHIP_0;
    if (m_form.IsMenuCommandChecked(nCommand)) {
        bOwn.store(false);
    } else {
        bOwn.store(true);
        if (bOther.exchange(false))
            m_form.CheckMenuCommand(nOther, false);
    }
    m_form.CheckMenuCommand(nCommand, bOwn.load());
}

void CDfuUIWnd::EnableRequestButtons()
{
    for (int nId : kRequestButtons)
        m_form.Enable(nId, true);
}

void CDfuUIWnd::EnableAllRequestButtons()
{
    for (int nId : kAllRequestButtons)
        m_form.Enable(nId, true);
}

void CDfuUIWnd::RestoreDownloadBspButton() { m_form.Enable(IDC_DOWNLOAD_BSP, true); }
void CDfuUIWnd::RestoreDownloadAppButton() { m_form.Enable(IDC_DOWNLOAD_APP, true); }
void CDfuUIWnd::RestoreDownloadBootButton() { m_form.Enable(IDC_DOWNLOAD_BOOT, true); }

void CDfuUIWnd::RestoreImageButtons()
{
    RestoreDownloadBspButton();
    RestoreDownloadAppButton();
    RestoreDownloadBootButton();
}

int CDfuUIWnd::RegisterDeviceEvents()
{
    // Returns 1 on success and 0 after telling the user that registration failed.
    EnableAllRequestButtons();
    if (!m_pDevices->RegisterForEvents()) {
        MessageBox("RegisterDeviceNotification failed: 0\n", "Error");
        return 0;
    }
    EnableAllRequestButtons();
    return 1;
}

void CDfuUIWnd::EndTransfer(device::DEVICEINFO& device, std::optional<std::uint32_t> dwResult)
{
    std::lock_guard lock(m_mtxWindow);
    // exchange lets only the first end of a transfer decrement its counter and release the image,
    // even if the transfer is ended twice.
    if (device.bDownloading.exchange(false)) {
        DecrementDownloads();
        device.ReleaseImage();
    }
    if (device.bUploading.exchange(false))
        DecrementUploads();
    // Without a result the previous dwResult stays; the thread is detached last, after the
    // counters agree.
    if (dwResult)
        device.dwResult.store(*dwResult);
    device.SetThread(nullptr);
}

// Logs the reason with the device's name and closes a valid handle. Only a download gets the extra
// error line. The transfer then ends with dwCode, and the request buttons are given back.
void CDfuUIWnd::ReportFailureCommon(device::DEVICEINFO& device, std::uint32_t dwCode, device::DFUHANDLE hDevice,
                                    std::string_view strReason, bool bUpload)
{
    AppendLog("Device " + device.strPdoName + ": " + std::string(strReason));
    if (hDevice != device::INVALID_DFU_HANDLE)
        m_pFerrolink->DFU_Close(hDevice);
    if (!bUpload)
        AppendLog("Error in Download!");
    EndTransfer(device, dwCode);
    EnableRequestButtons();
}

void CDfuUIWnd::ReportDeviceFailure(device::DEVICEINFO& device, std::uint32_t dwCode, device::DFUHANDLE hDevice,
                                    std::string_view strReason)
{
    ReportFailureCommon(device, dwCode, hDevice, strReason, false);
}

void CDfuUIWnd::ReportUploadFailure(device::DEVICEINFO& device, std::uint32_t dwCode, device::DFUHANDLE hDevice,
                                    std::string_view strReason)
{
    ReportFailureCommon(device, dwCode, hDevice, strReason, true);
}

void CDfuUIWnd::IncrementDownloads()
{
    std::lock_guard lock(m_mtxWindow);
    ++m_dwRunningDownloads;
}

void CDfuUIWnd::DecrementDownloads()
{
    std::lock_guard lock(m_mtxWindow);
    // Stops at zero, so an extra decrement cannot wrap the unsigned count; the upload counter does
    // the same.
    if (m_dwRunningDownloads > 0)
        --m_dwRunningDownloads;
}

bool CDfuUIWnd::IsDownloadRunning() const { return GetRunningDownloads() != 0; }

std::uint32_t CDfuUIWnd::GetRunningDownloads() const
{
    std::lock_guard lock(m_mtxWindow);
    return m_dwRunningDownloads;
}

void CDfuUIWnd::IncrementUploads()
{
    std::lock_guard lock(m_mtxWindow);
    ++m_dwRunningUploads;
}

void CDfuUIWnd::DecrementUploads()
{
    std::lock_guard lock(m_mtxWindow);
    if (m_dwRunningUploads > 0)
        --m_dwRunningUploads;
}

bool CDfuUIWnd::IsUploadRunning() const { return GetRunningUploads() != 0; }

std::uint32_t CDfuUIWnd::GetRunningUploads() const
{
    std::lock_guard lock(m_mtxWindow);
    return m_dwRunningUploads;
}

EMsgAnswer CDfuUIWnd::MessageBox(std::string_view strText, std::string_view strCaption, EMsgButtons eButtons,
                                 EMsgIcon eIcon)
{
    // A question's answer cannot wait for the lock's release: whoever asks
    // one must not hold the lock, or the window's thread, which needs it,
    // could not run the box.
    assert(eButtons == EMsgButtons::Ok || !m_mtxWindow.HeldByThisThread());
    // Under the lock, an Ok box is queued to show once the lock is released and returns Ok at
    // once; a question must be asked without the lock, as the assert demands.
    if (eButtons == EMsgButtons::Ok && m_mtxWindow.HeldByThisThread()) {
        m_mtxWindow.RunAfterRelease([this, strText = std::string(strText), strCaption = std::string(strCaption), eIcon] {
            m_services.MessageBox(strText, strCaption, EMsgButtons::Ok, eIcon);
        });
        return EMsgAnswer::Ok;
    }
    return m_services.MessageBox(strText, strCaption, eButtons, eIcon);
}

void CDfuUIWnd::SetTimer(int nId, std::uint32_t dwPeriodMs)
{
    const auto micro = m_clock.Scaled(dwPeriodMs).count();
    // Scaled period in whole milliseconds, at least 1. For example, 250 ms at scale 1000 is 250
    // µs, which truncates to 0 and so becomes 1 ms.
    const auto dwReal = static_cast<std::uint32_t>(micro / 1000);
    m_services.SetTimer(nId, dwReal == 0 ? 1 : dwReal);
}

void CDfuUIWnd::KillTimer(int nId) { m_services.KillTimer(nId); }

void CDfuUIWnd::BeginDeviceWait()
{
    constexpr std::uint32_t kWaitTickMs = 50;
    std::lock_guard lock(m_mtxWaitTimer);
    // Reference-counted: only the first waiter resets the tick counter and starts the 50 ms timer,
    // and EndDeviceWait stops it when the last one leaves. An unmatched End is ignored.
    if (m_nDeviceWaits++ == 0) {
        ResetTickCounter();
        SetTimer(TIMER_WAIT_TICK, kWaitTickMs);
    }
}

void CDfuUIWnd::EndDeviceWait()
{
    std::lock_guard lock(m_mtxWaitTimer);
    if (m_nDeviceWaits > 0 && --m_nDeviceWaits == 0)
        KillTimer(TIMER_WAIT_TICK);
}

bool CDfuUIWnd::Pause(std::uint32_t dwMs, const std::atomic<bool>* pbStop)
{
    // The countdown stays on the run status for exactly the pause; the result is Sleep's, false
    // when pbStop ended it early.
    const CCountdown countdown(m_runStatus, dwMs);
    return m_clock.Sleep(dwMs, pbStop);
}

bool CDfuUIWnd::BeginRun(std::string_view strPrinter, std::vector<RUNSTEP> vecSteps, bool bLoop)
{
    // A refused run locks nothing and returns false.
    if (!m_runStatus.BeginRun(strPrinter, std::move(vecSteps)))
        return false;
    std::vector<int> vecLocked(std::begin(kRunInputs), std::end(kRunInputs));
    // A loop run leaves its own button live so the loop can be stopped; Abort and Clear Window are
    // never locked.
    if (bLoop)
        std::erase(vecLocked, IDC_UPDATE_LOOP);
    m_form.LockInputs(vecLocked);
    return true;
}

void CDfuUIWnd::EndRun(std::string_view strOutcome)
{
    m_runStatus.EndRun(strOutcome);
    m_form.UnlockInputs();
}

bool CDfuUIWnd::QueryClose()
{
    // Once the user has agreed to close, no second question is asked: the close goes through only
    // after the run has ended.
    if (m_bCloseAfterRun.load())
        return !m_runStatus.IsRunning();
    if (!m_runStatus.IsRunning())
        return true;
    const std::string strPrinter = m_runStatus.GetPrinter();
    char szText[512];
    std::snprintf(szText, sizeof szText, kCloseQuestion, strPrinter.c_str());
    if (MessageBox(szText, "Warning", EMsgButtons::YesNoDefaultNo, EMsgIcon::Warning) != EMsgAnswer::Yes)
        return false;
    // The run may have ended while the question was open.
    if (!m_runStatus.IsRunning())
        return true;
    // Closing is refused for now while the run is asked to stop; a later QueryClose succeeds once
    // it has ended.
    m_bCloseAfterRun.store(true);
    m_runStatus.RequestStop();
    return false;
}

std::shared_ptr<CWorkerHandle> CDfuUIWnd::StartWorker(std::function<int(CWorkerHandle&)> fnWork)
{
    // After Shutdown no worker starts, and the caller gets null.
    if (m_bShutDown.load())
        return nullptr;
    return m_threads.Start(std::move(fnWork));
}

FIRMWARESELECTION CDfuUIWnd::GetSelection() const
{
    std::lock_guard lock(m_mtxSelection);
    return m_selection;
}

void CDfuUIWnd::SetSelection(const FIRMWARESELECTION& selection)
{
    std::lock_guard lock(m_mtxSelection);
    m_selection = selection;
}

} // namespace velmora::core
