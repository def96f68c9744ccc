// The Morrel family's full upgrade (Morrel, Brisa, Quenta, Pelu, QUENTA):
// the suffix checked, the partition map put in front of an old image, the
// user settings erased through a temporary firmware where asked, then the
// image.

#include <vector>

#include "platform/platform.h"
#include "../core/dfu_ui_wnd.h"
#include "../upgrade/upgrade_run.h"
#include "../device/device_list.h"
#include "../firmware/dfu_suffix.h"
#include "../firmware/firmware_io.h"
#include "../firmware/pfi_block.h"
#include "../firmware/run_temp_file.h"
#include "../firmware/support_location.h"
#include "download_starter.h"
#include "run_steps.h"
#include "temp_dfu.h"
#include "upgrade_preparation.h"
#include "upgrade_workers.h"

namespace velmora::upgrade {

using namespace device;

namespace {

constexpr char kEraseFirmware[] = "ERASEUSERSET.dfu";
constexpr char kAborting[] = "Aborting Download!";
constexpr char kBanner[] = "\r\n***Printer Successfully Updated.***\r\n";
constexpr char kEraseFailedLine[] =
    "User settings not erased: the printer holds the temporary erase firmware (ERASEUSERSET.dfu) in place of its "
    "application; the selected firmware was not sent.";
constexpr char kEraseFailedBox[] =
    "Sorry, this Firmware download cannot be completed.\r\n\r\nCause:\r\n"
    "    Error erasing the user settings.\r\n\r\n"
    "    The printer now holds the temporary erase firmware\r\n"
    "    (ERASEUSERSET.dfu) in place of its application; the selected\r\n"
    "    firmware was not sent.\r\n\r\nSolution:\r\n"
    "    Run the Full Upgrade again with the same file: it erases the\r\n"
    "    user settings and sends the firmware. If it fails again, please\r\n"
    "    contact your local Norvane Global Representatives and they will\r\n"
    "    be happy to assist.";
constexpr std::uint32_t kPauseAfterEraseFirmwareMs = 20000;
constexpr std::uint32_t kPauseAfterEraseMs = 16000;
constexpr std::uint32_t kPauseAfterTransferMs = 10000;

// The copy with the partition map goes with the run, however it ends: a
// failed run must not leave a second image of the firmware behind. Its flag
// goes too: left set, every later download of a file without a suffix
// would be sent without the question the suffix check asks.
class CPfiCopy {
public:
    explicit CPfiCopy(core::CDfuUIWnd& wnd) : m_wnd(wnd) {}
    ~CPfiCopy() { PfiBlockAddedFlag(m_wnd).store(false); }
    CPfiCopy(const CPfiCopy&) = delete;
    CPfiCopy& operator=(const CPfiCopy&) = delete;
    firmware::CRunTempFile* File() { return &m_file; }

private:
    core::CDfuUIWnd& m_wnd;
    firmware::CRunTempFile m_file; // deleted before the flag is cleared
};

// Step 2: the suffix, asked about before anything else happens.
bool ValidateSuffix(core::CDfuUIWnd& wnd, const std::string& strPath, CUpgradeOutcome& outcome)
{
    std::vector<std::uint8_t> vecFile;
    const bool bRead = firmware::ReadWholeFile(strPath, vecFile);
    wnd.AppendLog("Validating DFU file...");
    std::uint16_t idVendor = 0, idProduct = 0, bcdDevice = 0;
    // The check says why a file cannot be opened; a file it can open but
    // the reader refused (over its size cap) is no image to send, whatever
    // its last bytes say.
    int nResult = firmware::CheckDfuSuffix(wnd, strPath, vecFile, idVendor, idProduct, bcdDevice);
    if (!bRead && nResult != firmware::SUFFIX_NO_FILE)
        nResult = firmware::SUFFIX_WRONG;
    if (nResult == firmware::SUFFIX_VALID)
        return true;
    if (nResult == firmware::SUFFIX_NONE) {
        if (wnd.MessageBox("No DFU Suffix Detected. Continue?", "Error", core::EMsgButtons::YesNo) ==
            core::EMsgAnswer::Yes)
            return true;
        wnd.AppendLog(kAborting);
        outcome.Cancel("suffix check");
        return false;
    }
    wnd.MessageBox("DFU Suffix check failed. See Debug box", "Error");
    wnd.AppendLog(kAborting);
    outcome.Fail("suffix check");
    return false;
}

// Step 4: the temporary firmware that erases the user settings.
bool EraseUserSettings(core::CDfuUIWnd& wnd, CUpgradeOutcome& outcome, const std::atomic<bool>* pbStop)
{
    const std::string strRelative = std::string(firmware::kSupportSubfolder) + kEraseFirmware;
    const firmware::SUPPORTLOOKUP lookup = firmware::LocateSupportFile(wnd, strRelative);
    const std::string strEraseFirmware = lookup.strLastTried;
    wnd.AppendLog("Erase User Settings is checked...");
    wnd.AppendLog("downloading a temporary Firmware (" + strEraseFirmware + ") to perform the erase...");
    if (!FileExistsForDownload(strEraseFirmware)) {
        if (lookup.strPath.empty())
            wnd.AppendLog(firmware::LookedForLine(strRelative, lookup));
        wnd.AppendLog("Temporary Firmware file does not exist - Abort");
        outcome.Fail("temporary firmware");
        return false;
    }
    if (!PrepareForDownload(wnd, EPrepWording::Printer, pbStop)) {
        outcome.Fail("preparation");
        return false;
    }
    if (!wnd.RunStatus().EnterStep(kStepEraseSettings.pszName)) {
        outcome.Cancel("user settings erase");
        return false;
    }
    wnd.AppendLog("Starting download: " + strEraseFirmware);
    if (!DownloadToSelectedDevices(wnd, strEraseFirmware)) {
        wnd.AppendLog(std::string("Error downloading ") + kEraseFirmware + "! Upgrade cannot continue...");
        outcome.Fail("temporary firmware download");
        return false;
    }
    wnd.AppendLog("File sent to printer...");
    wnd.Pause(kPauseAfterEraseFirmwareMs, pbStop);
    UserSettingsEraseFlag(wnd).store(true);
    if (!EraseSerialFlash(wnd, pbStop)) {
        // The erase firmware has replaced the application by now. The chosen
        // image is not sent over settings that were to be erased first: the
        // erase is asked for because the image's settings layout differs.
        // The next Full Upgrade starts from the erase firmware as from any
        // application, erases and sends the image.
        wnd.AppendLog(kEraseFailedLine);
        if (!EraseFromButtonFlag(wnd).load())
            wnd.MessageBox(kEraseFailedBox, "Error", core::EMsgButtons::Ok, core::EMsgIcon::Error);
        outcome.Fail("user settings erase");
        return false;
    }
    wnd.Pause(kPauseAfterEraseMs, pbStop);
    return true;
}

} // namespace

void MorrelUpgradeWorker(core::CDfuUIWnd& wnd, CUpgradeOutcome& outcome, const std::atomic<bool>* pbStop)
{
    // 1. The file and the printer.
    const std::string strSelected = wnd.GetSelection().strFirmwarePath;
    std::string strWorking = strSelected;
    PDEVICEINFO pDevice;
    wnd.Devices().GetSingleSelectedDevice(pDevice);
    const CBusyLamp lamp(wnd);
    // 2, 3. The file: its suffix, and the partition map an old image lacks.
    wnd.RunStatus().EnterStep(kStepCheckFile.pszName);
    if (!ValidateSuffix(wnd, strWorking, outcome))
        return;
    wnd.AppendLog("Checking firmware file version...");
    CPfiCopy pfiCopy(wnd);
    if (!firmware::AddPfiBlock(wnd, strWorking, pfiCopy.File())) {
        wnd.AppendLog(kAborting);
        outcome.Fail("partition map");
        return;
    }
    // 4. The user settings, where asked and the image is an old one.
    if (wnd.Form().IsChecked(core::IDC_ERASE_USER_SETTINGS_CHECK) && !PfiBlockAddedFlag(wnd).load())
        wnd.AppendLog(kKeepSettingsNote);
    if (wnd.Form().IsChecked(core::IDC_ERASE_USER_SETTINGS_CHECK) && PfiBlockAddedFlag(wnd).load() &&
        !EraseUserSettings(wnd, outcome, pbStop))
        return;
    // 5, 6. The printer into its DFU loader, then the image.
    if (!PrepareForDownload(wnd, EPrepWording::Printer, pbStop)) {
        outcome.Fail("preparation");
        return;
    }
    if (!wnd.RunStatus().EnterStep(kStepImage.pszName)) {
        outcome.Cancel("download");
        return;
    }
    wnd.AppendLog("Starting download: " + strSelected);
    if (!DownloadToSelectedDevices(wnd, strWorking)) {
        outcome.Fail("download");
        return;
    }
    wnd.AppendLog("File sent to printer...");
    wnd.RunStatus().EnterStep(kStepRestart.pszName);
    wnd.Pause(kPauseAfterTransferMs, pbStop);
    wnd.AppendLog(kBanner);
    outcome.Complete();
}

} // namespace velmora::upgrade
