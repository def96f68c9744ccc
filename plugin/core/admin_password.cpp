/*
 * Keeps the admin password in memory, read once from the profile, and turns each press of the
 * password dialog into a PASSWORDVERDICT. Check only compares. Change validates its three inputs
 * and, on success, updates both the member and the profile entry, so later checks and later
 * instances see the new password.
 */
#include "admin_password.h"

#include <cstdio>

#include "../../platform/platform.h"

namespace velmora::core {

namespace {

constexpr std::string_view kWrongPasswordCaption = "Wrong Password!";

PASSWORDVERDICT Refused(std::string strMessage, std::string_view strCaption)
{
    // bWrongPassword is derived from the caption, so only the refusals captioned as a wrong
    // password ask the dialog to empty its field; Error! refusals leave it.
    return PASSWORDVERDICT{false, std::move(strMessage), std::string(strCaption), strCaption == kWrongPasswordCaption};
}

constexpr std::string_view kErrorCaption = "Error!";

} // namespace

CAdminPassword::CAdminPassword(platform::IPlatform& platform)
    : m_platform(platform), m_strStored(platform.GetProfileString(kPasswordSection, kPasswordEntry, ""))
{
    if (m_strStored.empty())
        m_strStored = std::string(kDefaultPassword);
}

PASSWORDVERDICT CAdminPassword::Check(std::string_view strEntered) const
{
    if (strEntered != m_strStored)
        return Refused("The password you entered is incorrect.", kWrongPasswordCaption);
    return PASSWORDVERDICT{true, {}, {}};
}

PASSWORDVERDICT CAdminPassword::Change(std::string_view strCurrent, std::string_view strNew,
                                       std::string_view strRepeat)
{
    if (strCurrent != m_strStored)
        return Refused("The current password you entered is incorrect.", kWrongPasswordCaption);
    if (strNew != strRepeat)
        return Refused("Please type the same password twice.", kErrorCaption);
    // With a minimum of 6, a five-character password is refused and a six-character one accepted.
    // Every refusal returns before the stored password is touched.
    if (strNew.size() < static_cast<size_t>(kMinPasswordLength)) {
        char szMessage[80];
        std::snprintf(szMessage, sizeof szMessage, "The new password must be at least %d characters long.",
                      kMinPasswordLength);
        return Refused(szMessage, kErrorCaption);
    }
    m_strStored = std::string(strNew);
    m_platform.WriteProfileString(kPasswordSection, kPasswordEntry, m_strStored);
    return PASSWORDVERDICT{true, {}, {}};
}

} // namespace velmora::core
