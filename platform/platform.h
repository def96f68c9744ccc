#pragma once
// What the logic asks of the machine it runs on: its folders and the
// profile store. Standard library only; implementations live beside it
// (posix/ for the folders, qt/ for the profile and the single instance).

#include <string>
#include <string_view>

namespace velmora::platform {

class IPlatform {
public:
    virtual ~IPlatform() = default;

    // Folder of the running program, ending in a separator.
    virtual std::string GetProgramFolder() const = 0;
    // The site's folder: the vendor's support files (laid out as beside the
    // program) and the option values. No package owns it, so an upgrade or
    // a purge of the program leaves it as the site made it.
    // NORVANE_SITE_FOLDER overrides /var/lib/norvane-downloader/.
    virtual std::string GetSiteFolder() const = 0;
    // The synthetic support set the build writes for the virtual printers
    // (program folder + "synthetic/"); never looked at for any other printer.
    virtual std::string GetSyntheticFolder() const = 0;
    // The folder of the "Support Files" images given on the command line
    // (velmora-cli --support-dir); empty when none was given.
    virtual std::string GetGivenSupportFolder() const = 0;
    // The machine-wide application data folder (NORVANE_COMMON_APPDATA
    // overrides it), ending in a separator.
    virtual std::string GetCommonAppDataFolder() const = 0;
    // Common application data + "Norvane/Norvane RUV Irezedorar/".
    virtual std::string GetWorkingFolder() const = 0;

    // Creates the last level of strFolder; true when it exists afterwards.
    // A missing parent is a failure, as with the platform's own call.
    virtual bool CreateFolder(std::string_view strFolder) const = 0;

    // Profile store: section/entry strings of the host application.
    virtual std::string GetProfileString(std::string_view strSection, std::string_view strEntry,
                                         std::string_view strDefault) const = 0;
    virtual bool WriteProfileString(std::string_view strSection, std::string_view strEntry,
                                    std::string_view strValue) = 0;
};

} // namespace velmora::platform
