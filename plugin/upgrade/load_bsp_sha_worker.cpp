// Load BSP SHA: a BSP image sent over SPC to a printer whose application and
// BSP were flushed, so that its SPC boot loader takes it.

#include "../core/dfu_ui_wnd.h"
#include "../spc/spc_device.h"
#include "../spc/spc_protocol.h"
#include "device_query.h"
#include "image_steps.h"
#include "temp_dfu.h"

namespace velmora::upgrade {

using namespace device;

namespace {

// The modes that cannot take a BSP over SPC, with their refusal.
const char* RefusalOf(EDeviceMode eMode)
{
    if (IsApplicationMode(eMode))
        return "Device in APP Mode - Abort";
    if (eMode == DEVICE_MODE_DFU)
        return "Device in DFU BSP Mode - Abort";
    if (eMode == DEVICE_MODE_DFU_BOOT)
        return "Device in DFU Boot Mode - Abort";
    return nullptr;
}

} // namespace

EStepOutcome LoadBspShaWorker(core::CDfuUIWnd& wnd, const std::atomic<bool>*)
{
    if (wnd.MessageBox("Please flush App and BSP before sending the BSP SHA image, continue?", "Error",
                       core::EMsgButtons::YesNo) != core::EMsgAnswer::Yes)
        return EStepOutcome::Cancelled;
    DEVICEQUERY query;
    FIRMWAREFILE file;
    if (!QueryDevice(wnd, query) || !PromptFirmwareFile(wnd, file))
        return EStepOutcome::Failed;
    if (LowerCase(file.strExt) != "sha") {
        wnd.MessageBox("File extension is not Sha - Abort", "Error");
        return EStepOutcome::Failed;
    }
    if (const char* pszRefusal = RefusalOf(query.eMode)) {
        wnd.MessageBox(pszRefusal, "Error");
        return EStepOutcome::Failed;
    }
    wnd.AppendLog("Sending BSP image...Please Wait...");
    const bool bSent = wnd.Spc().SpcDownloadFile(file.strPath);
    if (!wnd.Spc().SpcWaitForState(spc::SPC_STATE_UPGRADE_IDLE))
        return EStepOutcome::Failed;
    // A failed transfer has said so itself; it completed nothing.
    if (!bSent)
        return EStepOutcome::Failed;
    wnd.AppendLog("BSP SHA update is complete");
    return EStepOutcome::Completed;
}

} // namespace velmora::upgrade
