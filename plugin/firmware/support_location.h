#pragma once
// Where a support file comes from. Two kinds never mix: the vendor's files
// come from the site folder, then from the program folder (a build-tree
// run, or a site that put them there); the synthetic set of the build comes
// from a folder of its own and only for a virtual printer, which takes it
// before anything else. A folder given on the command line for the
// "Support Files" images is the only one looked in for them.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::core { class CDfuUIWnd; }
namespace velmora::platform { class IPlatform; }

namespace velmora::firmware {

inline constexpr char kSupportSubfolder[] = "Support Files/";

struct SUPPORTLOOKUP {
    std::string strPath;                 // empty: in none of the folders
    std::string strLastTried;            // the path looked at last (the file's place when missing)
    std::vector<std::string> vecFolders; // the folders looked in, in order
};

// strRelative as laid out beside the program ("LoadBSP.dfu", "Support
// Files/R4Bsp_20170224.dfu"). fnIsVirtual is asked only when the synthetic
// folder holds the file, so a printer of the field is asked nothing for a
// file the site has and the build did not make.
SUPPORTLOOKUP LocateSupportFile(const platform::IPlatform& platform, std::string_view strRelative,
                                const std::function<bool()>& fnIsVirtual);

// The same for the printer the window works with: virtual when it carries
// the virtual printers' mark (device/virtual_mark.h).
SUPPORTLOOKUP LocateSupportFile(core::CDfuUIWnd& wnd, std::string_view strRelative);

// "NAME was looked for in: A, B" - the log line of a file in none of them.
std::string LookedForLine(std::string_view strRelative, const SUPPORTLOOKUP& lookup);

} // namespace velmora::firmware
