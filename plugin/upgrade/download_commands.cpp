/*
 * Registers the window commands of the firmware selection, plain download, image, upgrade and
 * update loop buttons, in that order.
 */
#include "download_commands.h"

#include "firmware_selection.h"
#include "image_steps.h"
#include "upgrade_workers.h"
#include "plain_download.h"
#include "update_loop.h"

namespace velmora::upgrade {

void RegisterDownloadCommands(core::CDfuUIWnd& wnd)
{
    RegisterSelectFirmwareCommand(wnd);
    RegisterPlainDownloadCommand(wnd);
    RegisterImageButtons(wnd);
    RegisterUpgradeButtons(wnd);
    RegisterUpdateLoopButton(wnd);
}

} // namespace velmora::upgrade
