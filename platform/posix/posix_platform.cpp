/*
 * Finds this machine's folders and keeps the profile in memory. The program folder is read once at
 * construction from /proc/self/exe and can be replaced with SetProgramFolder. The site, synthetic
 * and working folders are worked out on each call from that folder, from the set values or from
 * environment variables, so a change to the environment shows at the next call. Every folder text
 * ends in '/', by way of WithSeparator. Profile entries live in one map keyed "section/entry"
 * under a mutex; they last as long as the object and are not shared between processes.
 */
#include "posix_platform.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace velmora::platform {

namespace fs = std::filesystem;

std::string WithSeparator(std::string strFolder)
{
    // An empty text becomes "/", the filesystem root. "a/" stays as it is, and "a" becomes "a/".
    if (strFolder.empty() || strFolder.back() != '/')
        strFolder.push_back('/');
    return strFolder;
}

CPosixPlatform::CPosixPlatform()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // When the link cannot be read, the current folder "./" stands in. Otherwise "/usr/bin/tool"
    // gives "/usr/bin/".
    m_strProgramFolder = ec ? std::string("./") : WithSeparator(exe.parent_path().string());
}

std::string CPosixPlatform::GetProgramFolder() const { return m_strProgramFolder; }

void CPosixPlatform::SetProgramFolder(std::string strFolder) { m_strProgramFolder = WithSeparator(std::move(strFolder)); }

void CPosixPlatform::SetSupportFolder(std::string strFolder)
{
    // Empty stays empty, so GetGivenSupportFolder reports no folder instead of the root "/" that
    // WithSeparator would make of it.
    m_strSupportFolder = strFolder.empty() ? std::string() : WithSeparator(std::move(strFolder));
}

std::string CPosixPlatform::GetGivenSupportFolder() const { return m_strSupportFolder; }

void CPosixPlatform::SetSiteFolder(std::string strFolder)
{
    m_strSiteFolder = strFolder.empty() ? std::string() : WithSeparator(std::move(strFolder));
}

std::string CPosixPlatform::GetSiteFolder() const
{
    // The set folder comes first, then a non-empty NORVANE_SITE_FOLDER, then the built-in default.
    // An empty variable counts as unset.
    if (!m_strSiteFolder.empty())
        return m_strSiteFolder;
    if (const char* psz = std::getenv("NORVANE_SITE_FOLDER"); psz != nullptr && *psz != '\0')
        return WithSeparator(psz);
    return kDefaultSiteFolder;
}

std::string CPosixPlatform::GetSyntheticFolder() const
{
    return m_strProgramFolder + kSyntheticFolderName + "/";
}

std::string CPosixPlatform::GetCommonAppDataFolder() const
{
    // The machine-wide data folder of Windows has no writable twin here for an
    // ordinary user, so the per-user data folder stands in for it.
    if (const char* psz = std::getenv("NORVANE_COMMON_APPDATA"); psz != nullptr && *psz != '\0')
        return WithSeparator(psz);
    // The same order holds here: XDG_DATA_HOME, then HOME plus "/.local/share". For example,
    // HOME=/home/u gives "/home/u/.local/share/".
    if (const char* psz = std::getenv("XDG_DATA_HOME"); psz != nullptr && *psz != '\0')
        return WithSeparator(psz);
    if (const char* psz = std::getenv("HOME"); psz != nullptr && *psz != '\0')
        return WithSeparator(std::string(psz) + "/.local/share");
    return "/tmp/";
}

std::string CPosixPlatform::GetWorkingFolder() const
{
    return GetCommonAppDataFolder() + "Norvane/Norvane RUV Irezedorar/";
}

bool CPosixPlatform::CreateFolder(std::string_view strFolder) const
{
    std::error_code ec;
    fs::path path(strFolder);
    // A trailing separator leaves an empty file name, so "a/b/" turns into "a/b". That way the
    // last level is the one checked and created.
    if (path.has_filename() == false)
        path = path.parent_path();
    if (fs::is_directory(path, ec))
        return true;
    // create_directory is false when it created nothing. A missing parent sets ec, and the call
    // fails.
    return fs::create_directory(path, ec) && !ec;
}

std::string CPosixPlatform::GetProfileString(std::string_view strSection, std::string_view strEntry,
                                             std::string_view strDefault) const
{
    std::lock_guard lock(m_mtx);
    // Section and entry are joined with '/', so section "a/b" with entry "c" and section "a" with
    // entry "b/c" name the same entry.
    auto it = m_mapProfile.find(std::string(strSection) + "/" + std::string(strEntry));
    return it == m_mapProfile.end() ? std::string(strDefault) : it->second;
}

bool CPosixPlatform::WriteProfileString(std::string_view strSection, std::string_view strEntry,
                                        std::string_view strValue)
{
    std::lock_guard lock(m_mtx);
    m_mapProfile[std::string(strSection) + "/" + std::string(strEntry)] = std::string(strValue);
    // A write to the map always succeeds here.
    return true;
}

} // namespace velmora::platform
