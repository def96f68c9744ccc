// The rules of the admin password, without the dialog.

#include <gtest/gtest.h>

#include "platform/posix/posix_platform.h"
#include "plugin/core/admin_password.h"

namespace velmora::test {
namespace {

using namespace core;

// A missing PasswordString entry in the Advanced section and an empty one both fall back to the
// built-in default, which is ten characters long.
TEST(AdminPassword, DefaultWhenEntryMissingOrEmpty)
{
    for (bool bWriteEmpty : {false, true}) {
        platform::CPosixPlatform platform;
        if (bWriteEmpty)
            platform.WriteProfileString("Advanced", "PasswordString", "");
        CAdminPassword password(platform);
        EXPECT_TRUE(password.Check("lantern?58").bAccepted);
        EXPECT_EQ(password.GetStoredPassword().size(), 10u);
    }
}

struct CHECKCASE {
    const char* pszEntered;
    bool bAccepted;
};

// Check accepts only an exact, case-sensitive match of the whole text; a prefix, an extra
// character, a leading blank and empty input all get the same message and caption.
TEST(AdminPassword, CheckComparesWholeTextWithCase)
{
    platform::CPosixPlatform platform;
    CAdminPassword password(platform);
    // Every refused case expects the same message and caption.
    const CHECKCASE cases[] = {{"lantern?58", true},  {"Lantern?58", false}, {"LANTERN?58", false},
                               {"lantern?5", false},  {"lantern?580", false}, {"", false},
                               {" lantern?58", false}};
    for (const auto& c : cases) {
        const auto verdict = password.Check(c.pszEntered);
        EXPECT_EQ(verdict.bAccepted, c.bAccepted) << c.pszEntered;
        if (!c.bAccepted) {
            EXPECT_EQ(verdict.strMessage, "The password you entered is incorrect.");
            EXPECT_EQ(verdict.strCaption, "Wrong Password!");
        }
    }
}

// A non-empty stored entry replaces the default entirely, so the default no longer opens the lock.
TEST(AdminPassword, StoredEntryIsUsed)
{
    platform::CPosixPlatform platform;
    platform.WriteProfileString("Advanced", "PasswordString", "secret1");
    CAdminPassword password(platform);
    EXPECT_TRUE(password.Check("secret1").bAccepted);
    EXPECT_FALSE(password.Check("lantern?58").bAccepted);
}

// One Change call: the three typed texts and the expected refusal, with pszName used as the test's
// name.
struct CHANGECASE {
    const char* pszName;
    const char* pszCurrent;
    const char* pszNew;
    const char* pszRepeat;
    const char* pszMessage; // null: accepted
    const char* pszCaption;
};

class AdminPasswordChange : public ::testing::TestWithParam<CHANGECASE> {};

TEST_P(AdminPasswordChange, ChecksInOrder)
{
    const CHANGECASE& c = GetParam();
    platform::CPosixPlatform platform;
    CAdminPassword password(platform);
    const auto verdict = password.Change(c.pszCurrent, c.pszNew, c.pszRepeat);
    if (c.pszMessage == nullptr) {
        EXPECT_TRUE(verdict.bAccepted);
        // Success writes the new text verbatim to the Advanced/PasswordString profile entry.
        EXPECT_EQ(platform.GetProfileString("Advanced", "PasswordString", ""), c.pszNew);
        // Only the new password opens the lock now, also for a fresh dialog.
        CAdminPassword reopened(platform);
        EXPECT_TRUE(reopened.Check(c.pszNew).bAccepted);
        EXPECT_FALSE(reopened.Check("lantern?58").bAccepted);
        // The object that made the change also accepts the new password, so Change updates its own
        // copy and not only the profile.
        EXPECT_TRUE(password.Check(c.pszNew).bAccepted);
    } else {
        EXPECT_FALSE(verdict.bAccepted);
        EXPECT_EQ(verdict.strMessage, c.pszMessage);
        EXPECT_EQ(verdict.strCaption, c.pszCaption);
        // A refusal writes nothing: the entry stays absent, so the fallback comes back, and the
        // default still opens the lock.
        EXPECT_EQ(platform.GetProfileString("Advanced", "PasswordString", "<none>"), "<none>");
        EXPECT_TRUE(password.Check("lantern?58").bAccepted);
    }
}

// The cases fix the order of checks: the current password first, then that both new texts match,
// then a minimum length of six characters; MismatchBeforeLength shows that a short, mismatched
// pair reports the mismatch, not the length.
INSTANTIATE_TEST_SUITE_P(
    Rules, AdminPasswordChange,
    ::testing::Values(
        CHANGECASE{"SixCharactersAccepted", "lantern?58", "abcdef", "abcdef", nullptr, nullptr},
        CHANGECASE{"FiveCharactersRefused", "lantern?58", "abcde", "abcde",
                   "The new password must be at least 6 characters long.", "Error!"},
        CHANGECASE{"EmptyRefused", "lantern?58", "", "", "The new password must be at least 6 characters long.",
                   "Error!"},
        CHANGECASE{"MismatchBeforeLength", "lantern?58", "abc", "abd", "Please type the same password twice.",
                   "Error!"},
        CHANGECASE{"MismatchWithRightCurrent", "lantern?58", "abcdefg", "abcdefh",
                   "Please type the same password twice.", "Error!"},
        CHANGECASE{"CurrentCheckedFirst", "wrong", "abc", "abd", "The current password you entered is incorrect.",
                   "Wrong Password!"},
        CHANGECASE{"CurrentCaseMatters", "LANTERN?58", "abcdefg", "abcdefg",
                   "The current password you entered is incorrect.", "Wrong Password!"}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.pszName); });

} // namespace
} // namespace velmora::test
