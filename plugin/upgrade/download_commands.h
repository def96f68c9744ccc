#pragma once
// The buttons of the plain download path: "Select FIRMWARE" and "DOWNLOAD".

namespace velmora::core { class CDfuUIWnd; }

namespace velmora::upgrade {

void RegisterDownloadCommands(core::CDfuUIWnd& wnd);

} // namespace velmora::upgrade
