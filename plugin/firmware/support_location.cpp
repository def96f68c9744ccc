#include "support_location.h"

#include <filesystem>
#include <system_error>

#include "platform/platform.h"
#include "firmware_io.h"
#include "plugin/core/dfu_ui_wnd.h"
#include "plugin/device/virtual_mark.h"

namespace velmora::firmware {

SUPPORTLOOKUP LocateSupportFile(const platform::IPlatform& platform, std::string_view strRelative,
                                const std::function<bool()>& fnIsVirtual)
{
    SUPPORTLOOKUP lookup;
    auto tryFolder = [&](const std::string& strFolder, std::string_view strName) {
        lookup.vecFolders.push_back(strFolder);
        const std::string strPath = strFolder + std::string(strName);
        lookup.strLastTried = strPath;
        if (!IsRegularFile(strPath))
            return false;
        lookup.strPath = strPath;
        return true;
    };

    const bool bInSubfolder = strRelative.starts_with(kSupportSubfolder);
    const std::string strGiven = platform.GetGivenSupportFolder();
    if (bInSubfolder && !strGiven.empty()) {
        tryFolder(strGiven, strRelative.substr(std::string_view(kSupportSubfolder).size()));
        return lookup;
    }

    // The synthetic folder is named in the lookup only for a printer that
    // may take it.
    const std::string strSynthetic = platform.GetSyntheticFolder() + std::string(strRelative);
    if (IsRegularFile(strSynthetic) && fnIsVirtual && fnIsVirtual()) {
        lookup.vecFolders.push_back(platform.GetSyntheticFolder());
        lookup.strPath = lookup.strLastTried = strSynthetic;
        return lookup;
    }
    if (!tryFolder(platform.GetSiteFolder(), strRelative))
        tryFolder(platform.GetProgramFolder(), strRelative);
    return lookup;
}

SUPPORTLOOKUP LocateSupportFile(core::CDfuUIWnd& wnd, std::string_view strRelative)
{
    return LocateSupportFile(wnd.Platform(), strRelative, [&wnd] { return device::CurrentPrinterIsMarked(wnd); });
}

std::string LookedForLine(std::string_view strRelative, const SUPPORTLOOKUP& lookup)
{
    std::string strLine = std::string(strRelative) + " was looked for in: ";
    for (std::size_t n = 0; n < lookup.vecFolders.size(); ++n)
        strLine += (n ? ", " : "") + lookup.vecFolders[n];
    return strLine;
}

} // namespace velmora::firmware
