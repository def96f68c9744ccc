#include "download_commands.h"

#include "firmware_selection.h"
#include "image_steps.h"
#include "upgrade_workers.h"
#include "plain_download.h"

namespace velmora::upgrade {

void RegisterDownloadCommands(core::CDfuUIWnd& wnd)
{
    RegisterSelectFirmwareCommand(wnd);
    RegisterPlainDownloadCommand(wnd);
    RegisterImageButtons(wnd);
    RegisterUpgradeButtons(wnd);
}

} // namespace velmora::upgrade
