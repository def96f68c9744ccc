#pragma once
// Folders of this machine, and a profile store kept in memory (the CLI and
// the tests; the plug-in uses the Qt profile instead).

#include <map>
#include <mutex>
#include <string>

#include "../platform.h"

namespace velmora::platform {

class CPosixPlatform : public IPlatform {
public:
    CPosixPlatform();

    std::string GetProgramFolder() const override;
    std::string GetSiteFolder() const override;
    std::string GetSyntheticFolder() const override;
    std::string GetGivenSupportFolder() const override;
    std::string GetCommonAppDataFolder() const override;
    std::string GetWorkingFolder() const override;
    bool CreateFolder(std::string_view strFolder) const override;
    std::string GetProfileString(std::string_view strSection, std::string_view strEntry,
                                 std::string_view strDefault) const override;
    bool WriteProfileString(std::string_view strSection, std::string_view strEntry,
                            std::string_view strValue) override;

    // Overrides the program folder (tests).
    void SetProgramFolder(std::string strFolder);
    // The "Support Files" folder given on the command line; empty: none.
    void SetSupportFolder(std::string strFolder);
    // Overrides the site folder (tests); empty gives back the default.
    void SetSiteFolder(std::string strFolder);

private:
    std::string m_strProgramFolder;
    std::string m_strSupportFolder;
    std::string m_strSiteFolder;
    mutable std::mutex m_mtx;
    std::map<std::string, std::string> m_mapProfile;
};

inline constexpr char kDefaultSiteFolder[] = "/var/lib/norvane-downloader/";
inline constexpr char kSyntheticFolderName[] = "synthetic";

// Appends a separator unless the text already ends in one.
std::string WithSeparator(std::string strFolder);

} // namespace velmora::platform
