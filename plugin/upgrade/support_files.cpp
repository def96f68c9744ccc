#include "support_files.h"

#include <array>
#include <filesystem>
#include <string_view>

#include "platform/platform.h"
#include "../core/dfu_ui_wnd.h"
#include "../firmware/firmware_io.h"

namespace velmora::upgrade {

namespace {

enum class EFolder { Program, Support };

struct SUPPORTFILE {
    ESupportFile eFile;
    EFolder eFolder;
    std::string_view strName;
    std::string_view strMissing;
    bool bLogMissing; // the support folder's images are also named in the log
};

// The two Morrel and Tavik loader-switch images share one missing-file text:
// technicians know the image by the Tavik name.
constexpr std::array<SUPPORTFILE, 7> kSupportFiles{{
    {ESupportFile::LoadBspSha, EFolder::Program, "load_bsp.sha", "load_bsp.sha file does not exist - Abort", false},
    {ESupportFile::LoadBspDfu, EFolder::Program, "LoadBSP.dfu", "LoadBSP.dfu file does not exist - Abort", false},
    {ESupportFile::SdfuToDfuTavik, EFolder::Program, "SDFU2DFU.sha", "SDFU2DFU.sha file does not exist - Abort", false},
    {ESupportFile::SdfuToDfuOther, EFolder::Program, "SDFU2DFUMorrel.sha", "SDFU2DFU.sha file does not exist - Abort",
     false},
    {ESupportFile::DfuToSdfu, EFolder::Program, "DFU2SDFU.dfu", "DFU2SDFU.dfu file does not exist - Abort", false},
    {ESupportFile::BspDownload, EFolder::Support, "R4Bsp_20170224.dfu", "BSP Download file does not exist - Abort",
     true},
    {ESupportFile::BootDownload, EFolder::Support, "TVKDFUBootUpgrade_20100415.sha",
     "Boot Download file does not exist - Abort", true},
}};

} // namespace

std::optional<std::string> FindSupportFile(core::CDfuUIWnd& wnd, ESupportFile eFile)
{
    for (const SUPPORTFILE& file : kSupportFiles) {
        if (file.eFile != eFile)
            continue;
        const platform::IPlatform& platform = wnd.Platform();
        const std::string strPath =
            (file.eFolder == EFolder::Program ? platform.GetProgramFolder() : platform.GetSupportFolder()) +
            std::string(file.strName);
        if (firmware::IsRegularFile(strPath))
            return strPath;
        if (file.bLogMissing)
            wnd.AppendLog(file.strMissing);
        wnd.MessageBox(file.strMissing, "Error");
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace velmora::upgrade
