// The Tavik family's upgrade: the printer brought to its DFU BSP loader from
// whatever form and mode it runs, the boot code and BSP brought up to date
// first when the BSP is old (not for an application-only run), then the
// image - a SHA image wrapped as DFU on the way.


#include "../core/dfu_ui_wnd.h"
#include "../upgrade/upgrade_run.h"
#include "../device/device_list.h"
#include "../firmware/firmware_convert.h"
#include "../firmware/run_temp_file.h"
#include "../firmware/working_folder.h"
#include "building_blocks.h"
#include "device_query.h"
#include "download_starter.h"
#include "run_steps.h"
#include "upgrade_preparation.h"
#include "upgrade_workers.h"

namespace velmora::upgrade {

using namespace device;

namespace {

constexpr std::uint32_t kPauseAfterBootUpdateMs = 10000;
constexpr std::uint32_t kPauseAfterTransferMs = 1000;
constexpr char kBanner[] = "\r\n***Printer Successfully Updated.***\r\n";
constexpr char kFlushFailed[] = "Failed to flush the application, cannot continue with upgrade";
constexpr char kBspFailed[] = "Failed to upgrade BSP, cannot continue with upgrade";
constexpr char kNoPrinterAfterSwitch[] = "Unable to find a printer after switching from SPC to DFU interface...";
constexpr char kBspIncompatible[] =
    "Sorry, this Firmware download cannot be completed.\r\n\r\nCause:\r\n"
    "    The version of BSP in this printer is not compatible with this\r\n"
    "    version of firmware you are trying to download.\r\n\r\nSolution:\r\n"
    "    Please run the Full Upgrade to bring the Printer up to\r\n"
    "    the latest version of BSP so this firmware can be\r\n"
    "    downloaded.\r\n\r\nIf you need any help please contact your local Norvane Global\r\n"
    "Representatives and they will be happy to assist.";

class CTavikRun {
public:
    CTavikRun(core::CDfuUIWnd& wnd, CUpgradeOutcome& outcome, const std::atomic<bool>* pbStop)
        : m_wnd(wnd), m_outcome(outcome), m_pbStop(pbStop)
    {
    }

    void Run();

private:
    bool Fail(const char* pszStep)
    {
        m_outcome.Fail(pszStep);
        return false;
    }
    bool RefuseBootPrinter();
    // bAnnounce: the switch after the boot and BSP catch-up goes unannounced.
    bool SwitchAndWait(EDeviceMode eMode, bool bAnnounce = true);
    bool LeaveSpcForm(DEVICEQUERY& query);
    bool UpdateBootAndBsp();
    bool BringSpcPrinterToDfu();
    bool CheckBspBeforeDownload(const DEVICEQUERY& query);
    bool SendImage(const DEVICEQUERY& query);

    core::CDfuUIWnd& m_wnd;
    CUpgradeOutcome& m_outcome;
    const std::atomic<bool>* m_pbStop;
    bool m_bApplicationOnly = false;
};

bool CTavikRun::RefuseBootPrinter()
{
    m_wnd.AppendLog("Printer running BOOT code, please update BSP first...");
    m_wnd.AppendLog("Cannot continue with download.");
    return Fail("boot printer");
}

bool CTavikRun::SwitchAndWait(EDeviceMode eMode, bool bAnnounce)
{
    if (bAnnounce)
        m_wnd.AppendLog("Sending Switch mode command...");
    SwitchLoader(m_wnd, eMode, m_pbStop);
    m_wnd.Devices().ClearDeviceRows();
    if (WaitForPrinter(m_wnd, m_pbStop))
        return true;
    m_wnd.AppendLog(kNoPrinterAfterSwitch);
    return Fail("loader switch");
}

// Step 2: a printer in its SPC form, out of its application and, with a BSP
// that can do it, into the DFU form of its loader.
bool CTavikRun::LeaveSpcForm(DEVICEQUERY& query)
{
    m_wnd.AppendLog("Printer in SPC mode...");
    if (query.eMode == DEVICE_MODE_SPC_BOOT)
        return RefuseBootPrinter();
    if (query.eMode == DEVICE_MODE_SPC_RUN) {
        m_wnd.AppendLog("Transitioning printer to SDFU mode...");
        m_wnd.Devices().ClearDeviceRows();
        FlushApplication(m_wnd, query.eMode, m_pbStop);
    }
    if (!WaitForPrinter(m_wnd, m_pbStop)) {
        m_wnd.AppendLog("Unable to find a printer after detaching on the SPC interface...");
        return Fail("application flush");
    }
    query = CurrentDevice(m_wnd);
    if (CheckImageVersion(m_wnd, query.eMode, query.pDevice.get()).bCurrent)
        return SwitchAndWait(query.eMode);
    m_wnd.AppendLog("BSP does not support switching to DFU mode...");
    if (m_bApplicationOnly) {
        m_wnd.MessageBox(kBspIncompatible, "Error", core::EMsgButtons::Ok, core::EMsgIcon::Error);
        return Fail("old BSP");
    }
    m_wnd.AppendLog("Sending boot upgrade using the SPC interface...");
    return true;
}

// Step 4: the boot code and the BSP from the support files, when the BSP is old.
bool CTavikRun::UpdateBootAndBsp()
{
    m_wnd.AppendLog("Checking printer version of BOOT/BSP images...");
    DEVICEQUERY query = CurrentDevice(m_wnd);
    if (CheckImageVersion(m_wnd, query.eMode, query.pDevice.get()).bCurrent) {
        m_wnd.AppendLog("Printer BSP version is up to date...");
        return true;
    }
    if (!UpgradeBootFromSupportFiles(m_wnd, m_pbStop)) {
        if (BootUpdateCancelledFlag(m_wnd).load()) {
            m_wnd.AppendLog("Boot/BSP update cancelled. Your printer was not updated.");
            m_outcome.Cancel("boot update");
            return false;
        }
        // The boot update begins with its own flush: a printer that never
        // left its application did not fail the boot update.
        if (IsApplicationMode(CurrentDevice(m_wnd).eMode)) {
            m_wnd.AppendLog(kFlushFailed);
            return Fail("application flush");
        }
        m_wnd.AppendLog("Boot update failed.");
        m_wnd.AppendLog("Reason: DFU Driver is not installed or the key is faulty");
        m_wnd.AppendLog("Failed to upgrade BOOT version, cannot continue with upgrade");
        return Fail("boot update");
    }
    m_wnd.Pause(kPauseAfterBootUpdateMs, m_pbStop);
    m_wnd.AppendLog("Downloading BSP...");
    // The printer restarts into its new boot loader, and after the BSP into
    // its BSP loader, in its own time: the pauses alone are no promise that
    // it is listed again.
    if (!WaitForPrinter(m_wnd, m_pbStop)) {
        m_wnd.AppendLog("Unable to find a printer after the boot update...");
        return Fail("BSP update");
    }
    // A BSP that did not take is caught by the version test before the
    // image; a BSP step that failed outright ends the run here.
    if (!DownloadBspFromSupportFiles(m_wnd, m_pbStop)) {
        m_wnd.AppendLog(kBspFailed);
        return Fail("BSP update");
    }
    if (!WaitForPrinter(m_wnd, m_pbStop)) {
        m_wnd.AppendLog("Unable to find a printer after the BSP update...");
        return Fail("BSP update");
    }
    query = CurrentDevice(m_wnd);
    if (IsSpcMode(query.eMode))
        return SwitchAndWait(query.eMode, false);
    return true;
}

// Step 5: a printer still (or again) in its SPC form goes to its DFU loader.
bool CTavikRun::BringSpcPrinterToDfu()
{
    DEVICEQUERY query = CurrentDevice(m_wnd);
    if (!IsSpcMode(query.eMode))
        return true;
    m_wnd.AppendLog("Printer in SPC mode...");
    if (query.eMode == DEVICE_MODE_SPC_BOOT)
        return RefuseBootPrinter();
    if (query.eMode == DEVICE_MODE_SPC_RUN) {
        m_wnd.AppendLog("Transitioning printer to SDFU mode...");
        m_wnd.Devices().ClearDeviceRows();
        FlushApplication(m_wnd, query.eMode, m_pbStop);
    }
    return SwitchAndWait(CurrentDevice(m_wnd).eMode);
}

// Step 7: an old BSP may still take a DFU application, never a SHA one.
bool CTavikRun::CheckBspBeforeDownload(const DEVICEQUERY& query)
{
    if (CheckImageVersion(m_wnd, query.eMode, query.pDevice.get()).bCurrent)
        return true;
    if (!m_bApplicationOnly) {
        m_wnd.AppendLog(kBspFailed);
        return Fail("BSP update");
    }
    if (m_wnd.GetSelection().nFileType == core::FILE_TYPE_SHA) {
        m_wnd.MessageBox(kBspIncompatible, "Error", core::EMsgButtons::Ok, core::EMsgIcon::Error);
        return Fail("old BSP");
    }
    return true;
}

// Steps 8 to 10: the image, a SHA image wrapped as DFU for the printer.
bool CTavikRun::SendImage(const DEVICEQUERY& query)
{
    const core::FIRMWARESELECTION selection = m_wnd.GetSelection();
    std::string strSend = selection.strFirmwarePath;
    firmware::CRunTempFile temp; // the run's own wrapped image, gone with the step
    if (selection.nFileType == core::FILE_TYPE_SHA) {
        const std::string& strTemp =
            temp.Take(firmware::EnsureWorkingFolder(m_wnd.Platform()), selection.strFirmwareTitle);
        m_wnd.bAddCreatedRecord.store(true);
        if (strTemp.empty() || !firmware::EncapsulateSha(m_wnd, selection.strFirmwarePath, strTemp,
                                                         selection.strFirmwareTitle, query.pDevice.get())) {
            m_wnd.AppendLog("Error encapsulating SHA file in DFU format. Aborting download.");
            return Fail("SHA encapsulation");
        }
        strSend = strTemp;
    }
    // A run told to stop sends no image.
    bool bSent = false;
    if (m_wnd.RunStatus().EnterStep(kStepImage.pszName)) {
        m_wnd.AppendLog("Starting download...");
        bSent = DownloadToSelectedDevices(m_wnd, strSend);
    }
    if (bSent) {
        m_wnd.RunStatus().EnterStep(kStepRestart.pszName);
        m_wnd.Pause(kPauseAfterTransferMs, m_pbStop);
        m_wnd.AppendLog(kBanner);
    }
    return bSent || Fail("download");
}

void CTavikRun::Run()
{
    // 1. The printer, the lamp, the working folder.
    PDEVICEINFO pDevice;
    m_wnd.Devices().GetSingleSelectedDevice(pDevice);
    const CBusyLamp lamp(m_wnd);
    m_bApplicationOnly = ApplicationOnlyFlag(m_wnd).load();
    firmware::EnsureWorkingFolder(m_wnd.Platform());
    DEVICEQUERY query = CurrentDevice(m_wnd);
    // 2, 3. Out of the application, towards the DFU BSP loader.
    if (IsSpcMode(query.eMode)) {
        if (!LeaveSpcForm(query))
            return;
    } else if (query.pDevice && IsRunMode(*query.pDevice)) {
        // A printer still in its application would make every later step
        // fail for another reason: the boot update's would send a technician
        // after the driver or the upgrade key.
        if (!FlushApplication(m_wnd, query.eMode, m_pbStop)) {
            m_wnd.AppendLog(kFlushFailed);
            Fail("application flush");
            return;
        }
    } else {
        m_wnd.AppendLog("printer already in DFU BSP mode...");
    }
    // 4. Boot code and BSP, unless only the application is wanted.
    if (!m_bApplicationOnly && !UpdateBootAndBsp())
        return;
    // 5, 6. The DFU BSP loader it must be in now.
    if (!BringSpcPrinterToDfu())
        return;
    query = CurrentDevice(m_wnd);
    if (query.eMode != DEVICE_MODE_DFU) {
        m_wnd.AppendLog("Printer not in DFU BSP mode, aborting download...");
        Fail("DFU BSP mode");
        return;
    }
    // 7 to 10. The image.
    if (CheckBspBeforeDownload(query) && SendImage(query))
        m_outcome.Complete();
}

} // namespace

void TavikUpgradeWorker(core::CDfuUIWnd& wnd, CUpgradeOutcome& outcome, const std::atomic<bool>* pbStop)
{
    CTavikRun(wnd, outcome, pbStop).Run();
}

} // namespace velmora::upgrade
