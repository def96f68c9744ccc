#pragma once
// The firmware images the steps take from the support folders: looked up by
// fixed names, tested only for existence before they are used.

#include <optional>
#include <string>

namespace velmora::core { class CDfuUIWnd; }

namespace velmora::upgrade {

enum class ESupportFile {
    LoadBspSha,      // flushes the BSP of an SPC loader
    LoadBspDfu,      // flushes the BSP of a DFU loader
    SdfuToDfuTavik,  // switches a Tavik SPC loader to its DFU form
    SdfuToDfuOther,  // the same for every other family
    DfuToSdfu,       // switches a DFU loader to its SPC form
    BspDownload,     // the BSP the Tavik full upgrade installs
    BootDownload,    // the boot upgrade the Tavik full upgrade runs
};

// The file's path when it exists; otherwise its box (and, where the file is
// one of the support folder's, the same line in the log) and nothing.
std::optional<std::string> FindSupportFile(core::CDfuUIWnd& wnd, ESupportFile eFile);

} // namespace velmora::upgrade
