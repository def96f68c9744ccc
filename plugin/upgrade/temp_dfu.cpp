#include "temp_dfu.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "../firmware/firmware_convert.h"
#include "../firmware/firmware_io.h"

namespace velmora::upgrade {

bool CTempDfu::Prepare(core::CDfuUIWnd& wnd, const FIRMWAREFILE& file, const device::DEVICEINFO* pDevice)
{
    Delete();
    std::string strPath;
    if (!firmware::PrepareTempDfu(wnd, file.strPath, file.strName, file.strExt, file.strTitle, pDevice, strPath))
        return false;
    m_strPath = std::move(strPath);
    return true;
}

void CTempDfu::Delete()
{
    if (m_strPath.empty())
        return;
    std::error_code ec;
    std::filesystem::remove(m_strPath, ec);
    m_strPath.clear();
}

std::string LowerCase(std::string_view strText)
{
    std::string strLower(strText);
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
