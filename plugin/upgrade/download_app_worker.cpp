// Download App: an application image to a printer, from whatever mode it is
// in but boot mode - out of its application, into its DFU loader, then the
// image.

#include "../core/dfu_ui_wnd.h"
#include "app_loader_preparation.h"
#include "building_blocks.h"
#include "device_query.h"
#include "download_starter.h"
#include "image_steps.h"
#include "temp_dfu.h"

namespace velmora::upgrade {

EStepOutcome DownloadAppWorker(core::CDfuUIWnd& wnd, const std::atomic<bool>* pbStop)
{
    // 1. The printer, not in its boot loader.
    DEVICEQUERY query;
    if (!QueryDevice(wnd, query))
        return EStepOutcome::Failed;
    if (IsBootMode(query.eMode)) {
        wnd.MessageBox(kBootModeBox, "Error");
        return EStepOutcome::Failed;
    }
    // 2. The flash chip of the Options menu.
    if (!ConfirmFlashChip(wnd))
        return EStepOutcome::Cancelled;
    // 3. The image.
    FIRMWAREFILE file;
    if (!PromptFirmwareFile(wnd, file))
        return EStepOutcome::Failed;
    // 4, 5. The printer out of its application, into a DFU loader that may take it.
    if (const EStepOutcome eReady = PrepareLoaderForApplication(wnd, query, pbStop); eReady != EStepOutcome::Completed)
        return eReady;
    // 6. The image.
    CTempDfu temp;
    if (!temp.Prepare(wnd, file, query.pDevice.get()))
        return EStepOutcome::Failed;
    wnd.RestoreImageButtons();
    wnd.AppendLog("Downloading: " + file.strPath);
    const bool bSent = DownloadToSelectedDevices(wnd, temp.Path());
    temp.Delete();
    // A failed transfer has said so itself; it is no completed download.
    if (bSent) {
        wnd.AppendLog("Application Download Complete");
        wnd.AppendLog("Application Download Completed");
    }
    wnd.RestoreImageButtons();
    return bSent ? EStepOutcome::Completed : EStepOutcome::Failed;
}

} // namespace velmora::upgrade
