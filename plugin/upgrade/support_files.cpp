#include "support_files.h"

#include <array>
#include <string_view>

#include "../core/dfu_ui_wnd.h"
#include "../firmware/firmware_io.h"
#include "../firmware/support_location.h"

namespace velmora::upgrade {

namespace {

struct SUPPORTFILE {
    ESupportFile eFile;
    std::string_view strName; // as laid out beside the program
    std::string_view strMissing;
    bool bLogMissing; // the support folder's images are also named in the log
};

// The two Morrel and Tavik loader-switch images share one missing-file text:
// technicians know the image by the Tavik name.
constexpr std::array<SUPPORTFILE, 7> kSupportFiles{{
    {ESupportFile::LoadBspSha, "load_bsp.sha", "load_bsp.sha file does not exist - Abort", false},
    {ESupportFile::LoadBspDfu, "LoadBSP.dfu", "LoadBSP.dfu file does not exist - Abort", false},
    {ESupportFile::SdfuToDfuTavik, "SDFU2DFU.sha", "SDFU2DFU.sha file does not exist - Abort", false},
    {ESupportFile::SdfuToDfuOther, "SDFU2DFUMorrel.sha", "SDFU2DFU.sha file does not exist - Abort",
     false},
    {ESupportFile::DfuToSdfu, "DFU2SDFU.dfu", "DFU2SDFU.dfu file does not exist - Abort", false},
    {ESupportFile::BspDownload, "Support Files/R4Bsp_20170224.dfu", "BSP Download file does not exist - Abort",
     true},
    {ESupportFile::BootDownload, "Support Files/TVKDFUBootUpgrade_20100415.sha",
     "Boot Download file does not exist - Abort", true},
}};

} // namespace

std::optional<std::string> FindSupportFile(core::CDfuUIWnd& wnd, ESupportFile eFile)
{
    for (const SUPPORTFILE& file : kSupportFiles) {
        if (file.eFile != eFile)
            continue;
        const firmware::SUPPORTLOOKUP lookup = firmware::LocateSupportFile(wnd, file.strName);
        if (!lookup.strPath.empty())
            return lookup.strPath;
        wnd.AppendLog(firmware::LookedForLine(file.strName, lookup));
        if (file.bLogMissing)
            wnd.AppendLog(file.strMissing);
        wnd.MessageBox(file.strMissing, "Error");
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace velmora::upgrade
