#include "boot_upgrade.h"

#include "../core/dfu_ui_wnd.h"
#include "../device/device_text.h"
#include "../spc/spc_device.h"
#include "../spc/spc_protocol.h"
#include "download_starter.h"
#include "temp_dfu.h"

namespace velmora::upgrade {

using namespace device;

namespace {

constexpr std::uint32_t kPauseAfterDfuBootImageMs = 15000;
constexpr std::uint32_t kPauseAfterTriggerMs = 9000;
constexpr char kRetryWithSha[] = "Please retry with sha file version - Abort";

// Ends the upgrade: the Download Boot button's own run gives the image
// buttons back, the full upgrade keeps them as they are.
bool End(core::CDfuUIWnd& wnd, const BOOTUPGRADE& upgrade)
{
    if (!upgrade.bFromSupportFiles)
        wnd.RestoreImageButtons();
    return false;
}

bool Refuse(core::CDfuUIWnd& wnd, const BOOTUPGRADE& upgrade, const char* pszText)
{
    wnd.MessageBox(pszText, "Error");
    return End(wnd, upgrade);
}

// The image into the BSP loader, in the loader's form.
bool SendBootImage(core::CDfuUIWnd& wnd, const DEVICEQUERY& query, const BOOTUPGRADE& upgrade, STOPFLAG pbStop)
{
    const std::string strExt = LowerCase(upgrade.file.strExt);
    if (query.eMode == DEVICE_MODE_SPC_LOADER) {
        if (strExt == "dfu")
            return Refuse(wnd, upgrade, kRetryWithSha);
        wnd.Spc().SpcDownloadFile(upgrade.file.strPath);
        return true;
    }
    if (query.eMode != DEVICE_MODE_DFU)
        return Refuse(wnd, upgrade, "Not in BSP mode - Abort");
    if (strExt != "sha")
        return Refuse(wnd, upgrade, kRetryWithSha);
    CTempDfu temp;
    if (!temp.Prepare(wnd, upgrade.file, query.pDevice.get()))
        return End(wnd, upgrade);
    DownloadToSelectedDevices(wnd, temp.Path());
    wnd.Pause(kPauseAfterDfuBootImageMs, pbStop);
    return true;
}

} // namespace

bool RunBootUpgrade(core::CDfuUIWnd& wnd, DEVICEQUERY& query, const BOOTUPGRADE& upgrade, STOPFLAG pbStop)
{
    // 1. The version boxes wait for the new versions.
    for (int nBox : {core::IDC_BOOT_INFO, core::IDC_BSP_INFO}) {
        wnd.Form().SetText(nBox, "");
        wnd.Form().Enable(nBox, true);
    }
    // 2. Out of the application, into the BSP loader.
    if (!FlushApplication(wnd, query.eMode, pbStop) || !QueryDevice(wnd, query))
        return false;
    // 3. A current BSP means the boot code is current too.
    const IMAGEVERSION version = CheckImageVersion(wnd, query.eMode, query.pDevice.get());
    if (version.bCurrent && !wnd.bAdvancedMode.load()) {
        const std::string strText = FormatText("Boot image is current [%s] - Abort", version.strText.c_str());
        if (upgrade.bFromSupportFiles)
            wnd.AppendLog(strText);
        wnd.MessageBox(strText, "Warning");
        return false;
    }
    // 4. The boot-upgrade image.
    if (!upgrade.bFromSupportFiles)
        wnd.RestoreImageButtons();
    wnd.AppendLog("Boot update is in progress...Please Wait...");
    if (!SendBootImage(wnd, query, upgrade, pbStop))
        return false;
    // 5. It runs as an SPC application; the trigger makes it install the
    // new boot loader.
    if (!wnd.Spc().SpcWaitForState(spc::SPC_STATE_RUNTIME))
        return End(wnd, upgrade);
    wnd.AppendLog("Triggering boot update...Please Wait...");
    const std::uint32_t dwDepartures = wnd.Spc().GetSpcDepartures();
    wnd.Spc().SpcTriggerBootUpdate();
    wnd.Pause(kPauseAfterTriggerMs, pbStop);
    // A printer that took the trigger restarts into its new boot loader and
    // leaves the SPC form: that is the trigger's answer (the boot version
    // read next tells whether it worked). One that stayed (no upgrade key)
    // still answers as the application.
    if (wnd.Spc().GetSpcDepartures() != dwDepartures)
        return true;
    if (!wnd.Spc().SpcWaitForStateShort(spc::SPC_STATE_RUNTIME))
        return End(wnd, upgrade);
    return true;
}

} // namespace velmora::upgrade
