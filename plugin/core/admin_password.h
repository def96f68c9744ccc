#pragma once
// The lock in front of advanced mode: the stored admin password and the
// checks of the password dialog, without the dialog. The Qt dialog asks this
// object and shows the box it names; tests call it directly.

#include <string>
#include <string_view>

namespace velmora::platform { class IPlatform; }

namespace velmora::core {

// Profile place and built-in default of the password.
inline constexpr std::string_view kPasswordSection = "Advanced";
inline constexpr std::string_view kPasswordEntry = "PasswordString";
inline constexpr std::string_view kDefaultPassword = "lantern?58";
inline constexpr int kMinPasswordLength = 6;

// What a check decided: accepted, or the one box to show (stop icon) while
// the dialog stays open.
struct PASSWORDVERDICT {
    bool bAccepted = false;
    std::string strMessage;
    std::string strCaption;
    // The password typed was wrong: the dialog empties its field for the
    // next try rather than leave it there to be taken again.
    bool bWrongPassword = false;
};

class CAdminPassword {
public:
    // Reads the stored password; a missing or empty entry gives the default.
    explicit CAdminPassword(platform::IPlatform& platform);

    // "OK" of the check face: the whole text, case-sensitive.
    PASSWORDVERDICT Check(std::string_view strEntered) const;

    // Second "OK" of the change face. Checks, in this order: the current
    // password, the repetition, the length; then stores the new password in
    // memory and in the profile.
    PASSWORDVERDICT Change(std::string_view strCurrent, std::string_view strNew, std::string_view strRepeat);

    const std::string& GetStoredPassword() const { return m_strStored; }

private:
    platform::IPlatform& m_platform;
    std::string m_strStored;
};

} // namespace velmora::core
