/*
 * Makes a step's temporary DFU file from the chosen image, and provides the case-blind and
 * regular-file checks the sending steps use. Prepare reserves a file of its own in the working
 * folder and converts into it. If the conversion fails, Prepare deletes the file again.
 */
#include "temp_dfu.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "../core/dfu_ui_wnd.h"
#include "../firmware/firmware_convert.h"
#include "../firmware/firmware_io.h"
#include "../firmware/working_folder.h"

namespace velmora::upgrade {

bool CTempDfu::Prepare(core::CDfuUIWnd& wnd, const FIRMWAREFILE& file, const device::DEVICEINFO* pDevice)
{
    const std::string& strPath = m_file.Take(firmware::EnsureWorkingFolder(wnd.Platform()), file.strTitle);
    // An empty path means no file could be reserved.
    if (strPath.empty()) {
        wnd.AppendLog("Failed to create file: " + firmware::EnsureWorkingFolder(wnd.Platform()) + file.strTitle +
                      "-tmp.dfu");
        return false;
    }
    if (firmware::ConvertToTempDfu(wnd, file.strPath, file.strExt, file.strTitle, pDevice, strPath))
        return true;
    m_file.Delete();
    return false;
}

std::string LowerCase(std::string_view strText)
{
    std::string strLower(strText);
    // Each char goes through unsigned char because std::tolower is undefined for negative values
    // other than EOF.
    std::transform(strLower.begin(), strLower.end(), strLower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return strLower;
}

bool FileExistsForDownload(const std::string& strPath)
{
    // A folder exists too, but is no firmware to send.
    return firmware::IsRegularFile(strPath);
}

} // namespace velmora::upgrade
