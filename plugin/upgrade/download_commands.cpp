#include "download_commands.h"

#include "firmware_selection.h"
#include "plain_download.h"

namespace velmora::upgrade {

void RegisterDownloadCommands(core::CDfuUIWnd& wnd)
{
    RegisterSelectFirmwareCommand(wnd);
    RegisterPlainDownloadCommand(wnd);
}

} // namespace velmora::upgrade
