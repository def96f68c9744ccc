#pragma once
// The plug-in's platform: the folders of this machine (as the POSIX stand-in
// finds them) and the host's profile in QSettings, organisation "Local
// AppWizard-Generated Applications", application "Tessaly" - on Windows the
// registry key Software\Local AppWizard-Generated Applications\Tessaly.

#include "../posix/posix_platform.h"

namespace velmora::platform {

inline constexpr const char* kProfileOrganisation = "Local AppWizard-Generated Applications";
inline constexpr const char* kProfileApplication = "Tessaly";

class CQtPlatform : public CPosixPlatform {
public:
    std::string GetProfileString(std::string_view strSection, std::string_view strEntry,
                                 std::string_view strDefault) const override;
    bool WriteProfileString(std::string_view strSection, std::string_view strEntry,
                            std::string_view strValue) override;
};

} // namespace velmora::platform
