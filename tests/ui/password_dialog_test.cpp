// The admin password dialog: both faces, its four messages, and the
// password in the host's profile.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>

#include "platform/qt/qt_platform.h"
#include "plugin/ui/password_dialog.h"

namespace velmora::test {
namespace {

// Opens the same settings store the dialog reads, so a test can seed or inspect
// "Advanced/PasswordString" directly.
QSettings Profile() { return QSettings("Local AppWizard-Generated Applications", "Tessaly"); }

class PasswordDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings settings("Local AppWizard-Generated Applications", "Tessaly");
        // QSettings keeps values on disk between runs, so without this removal a password saved by
        // the change test would carry into later cases and runs instead of each case starting from
        // the default.
        settings.remove("Advanced/PasswordString");
    }
    // qobject_cast yields null for a control that is no QLineEdit, so a wrong id makes the test
    // fail loudly rather than quietly pass.
    static QLineEdit* Edit(ui::CDfuUIPasswordDlg& dlg, int nId) { return qobject_cast<QLineEdit*>(dlg.Control(nId)); }
    // isVisibleTo(&dlg) asks whether the control would show with the dialog, so the face can be
    // checked while the dialog itself is never shown.
    static bool Shown(ui::CDfuUIPasswordDlg& dlg, int nId) { return dlg.Control(nId)->isVisibleTo(&dlg); }

    // Runs fn and returns what it wrote to standard error (the boxes).
    static std::string Boxes(const std::function<void()>& fn)
    {
        testing::internal::CaptureStderr();
        fn();
        return testing::internal::GetCapturedStderr();
    }

    platform::CQtPlatform m_platform;
};

TEST_F(PasswordDialogTest, CheckFace)
{
    ui::CDfuUIPasswordDlg dlg(m_platform, nullptr);
    EXPECT_EQ(dlg.windowTitle(), "Enter admin password...");
    // The default face shows these four controls and hides the five change-only ones below.
    for (int nId : {10264, 10257, 1, 10258})
        EXPECT_TRUE(Shown(dlg, nId)) << nId;
    for (int nId : {10262, 10261, 10263, 10260, 10259})
        EXPECT_FALSE(Shown(dlg, nId)) << nId;
    EXPECT_EQ(Edit(dlg, 10257)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(qobject_cast<QLabel*>(dlg.Control(10264))->text(), "Password");
}

TEST_F(PasswordDialogTest, DefaultOpensAndWrongCaseIsRefused)
{
    ui::CDfuUIPasswordDlg dlg(m_platform, nullptr);
    Edit(dlg, 10257)->setText("LANTERN?58");
    // The upper-case form of the accepted password is refused, so the comparison is
    // case-sensitive.
    EXPECT_EQ(Boxes([&] { dlg.OnOk(); }), "[Wrong Password!] The password you entered is incorrect.\n");
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_TRUE(Edit(dlg, 10257)->text().isEmpty()); // a wrong password is not left in the field
    Edit(dlg, 10257)->setText("lantern?58");
    // No box at all on success.
    EXPECT_EQ(Boxes([&] { dlg.OnOk(); }), "");
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST_F(PasswordDialogTest, EmptyProfileEntryMeansDefault)
{
    // A key that exists but holds an empty string is still treated as "no password set", so the
    // default opens the dialog.
    Profile().setValue("Advanced/PasswordString", "");
    ui::CDfuUIPasswordDlg dlg(m_platform, nullptr);
    Edit(dlg, 10257)->setText("lantern?58");
    dlg.OnOk();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST_F(PasswordDialogTest, ChangeFaceAndItsMessagesInOrder)
{
    ui::CDfuUIPasswordDlg dlg(m_platform, nullptr);
    // Clicking 10258 switches to the change face, which hides that button and 1 and shows the
    // extra fields.
    qobject_cast<QPushButton*>(dlg.Control(10258))->click();
    EXPECT_TRUE(dlg.IsChangeMode());
    for (int nId : {10264, 10257, 10262, 10261, 10263, 10260, 10259})
        EXPECT_TRUE(Shown(dlg, nId)) << nId;
    for (int nId : {1, 10258})
        EXPECT_FALSE(Shown(dlg, nId)) << nId;
    EXPECT_EQ(qobject_cast<QLabel*>(dlg.Control(10264))->text(), "Current Password");

    struct STEP {
        const char *pszCurrent, *pszNew, *pszRepeat, *pszBox;
    };
    const STEP steps[] = {
        {"wrong", "abc", "abd", "[Wrong Password!] The current password you entered is incorrect.\n"},
        {"lantern?58", "abc", "abd", "[Error!] Please type the same password twice.\n"},
        {"lantern?58", "abcde", "abcde", "[Error!] The new password must be at least 6 characters long.\n"},
    };
    // Each step passes the checks before it and fails exactly one. Step one also has mismatched
    // new passwords, yet only the current-password message appears, so the current password is
    // checked first, then the repeat, then the length ("abcde" is 5 characters, under the 6
    // required).
    for (const auto& step : steps) {
        Edit(dlg, 10257)->setText(step.pszCurrent);
        Edit(dlg, 10261)->setText(step.pszNew);
        Edit(dlg, 10260)->setText(step.pszRepeat);
        EXPECT_EQ(Boxes([&] { dlg.OnChangeOk(); }), step.pszBox);
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
        EXPECT_TRUE(dlg.IsChangeMode());
        // A refused change leaves the typed new password in place.
        EXPECT_EQ(Edit(dlg, 10261)->text(), step.pszNew);
    }
    // No failed attempt writes to the profile.
    EXPECT_FALSE(Profile().contains("Advanced/PasswordString"));

    Edit(dlg, 10257)->setText("lantern?58");
    // Six characters is the shortest length the change accepts.
    Edit(dlg, 10261)->setText("abcdef");
    Edit(dlg, 10260)->setText("abcdef");
    EXPECT_EQ(Boxes([&] { dlg.OnChangeOk(); }), "");
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // The profile holds the new password exactly as typed.
    EXPECT_EQ(Profile().value("Advanced/PasswordString").toString(), "abcdef");

    // A new dialog reads the profile: only the new password opens it now.
    ui::CDfuUIPasswordDlg next(m_platform, nullptr);
    // Once replaced, the default password is refused and shows a box.
    Edit(next, 10257)->setText("lantern?58");
    EXPECT_NE(Boxes([&] { next.OnOk(); }), "");
    Edit(next, 10257)->setText("abcdef");
    next.OnOk();
    EXPECT_EQ(next.result(), QDialog::Accepted);
}

} // namespace
} // namespace velmora::test
