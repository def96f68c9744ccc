// The two faces of the main window and its menu, read from the form model.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/test_window.h"

namespace velmora::test {
namespace {

using namespace core;

// Controls that only the advanced face shows (Flash Erase and the erase
// button depend on the listed family and are checked on their own).
const std::vector<int> kAdvancedOnly = {
    IDC_DETACH,            IDC_DETACH_TIMEOUT,      IDC_GET_STATE,         IDC_STATE_RESULT,
    IDC_GET_STATUS,        IDC_STATUS_RESULT,       IDC_CLEAR_STATUS,      IDC_DRIVER_VERSION,
    IDC_DEVICE_DESCRIPTOR, IDC_DFU_DESCRIPTOR,      IDC_CONFIG_DESCRIPTOR, IDC_INTERFACE_DESCRIPTOR,
    IDC_STRING_DESCRIPTOR, IDC_DOWNLOAD,            IDC_UPLOAD,            IDC_ABORT,
    IDC_USB_RESET_PORT,    IDC_USB_CYCLE_PORT,      IDC_SPC_DESCRIPTOR,    IDC_FLUSH_APPLICATION,
    IDC_FLUSH_BSP,         IDC_TRIGGER_BOOT_UPDATE, IDC_LOAD_BSP_SHA,      IDC_DOWNLOAD_BOOT,
    IDC_DOWNLOAD_BSP,      IDC_DOWNLOAD_APP,        IDC_CLEAR_WINDOW,      IDC_UPDATE_LOOP,
    IDC_GOOD_BAD,          IDC_BOOT_INFO,           IDC_BSP_INFO};
// Controls that only the basic face shows.
const std::vector<int> kBasicOnly = {IDC_FULL_UPGRADE, IDC_RECOMMENDED, IDC_APPLICATION_ONLY};
// Controls that every mode switch hides, whichever way it goes, including some that the starting
// face shows.
const std::vector<int> kNeverShownAfterSwitch = {IDC_TCL_FRAME,    IDC_SEND_TCL,         IDC_RECEIVE_TCL,
                                                 IDC_TCL_COMMAND,  IDC_TCL_RESPONSE,     IDC_BARCODE_OVERRIDE,
                                                 IDC_SHORT_TICKET, IDC_DEVICE_COMBO,     IDC_GROUP_FRAME};

// Texts of the Options menu's items in order, or an empty list when FindTopMenu returns a negative
// index because no such menu exists.
std::vector<std::string> OptionsItems(const CFormModel& form)
{
    const auto menu = form.GetMenu();
    const int nOptions = form.FindTopMenu("Options");
    std::vector<std::string> vec;
    if (nOptions >= 0)
        for (const auto& item : menu[static_cast<size_t>(nOptions)].vecItems)
            vec.push_back(item.strText);
    return vec;
}

// Checks each id separately so that a failure names the control.
void ExpectVisible(const CFormModel& form, const std::vector<int>& vecIds, bool bVisible)
{
    for (int nId : vecIds)
        EXPECT_EQ(form.IsVisible(nId), bVisible) << "control " << nId;
}

// The freshly initialised window shows the basic face: advanced controls, family-dependent erase
// controls, the device combo and the option boxes are all hidden, the default texts are set and
// the lamp shows RGB(64, 64, 64).
TEST(WindowFaces, StartShowsBasicFaceAndOptionsHoldsOnlyAdvanced)
{
    CTestWindow window;
    auto& form = window.Wnd().Form();
    ExpectVisible(form, {IDC_SELECT_FIRMWARE, IDC_FILE_LABEL, IDC_FULL_UPGRADE, IDC_RECOMMENDED,
                         IDC_APPLICATION_ONLY, IDC_DEVICE_LIST},
                  true);
    ExpectVisible(form, kAdvancedOnly, false);
    ExpectVisible(form, {IDC_FLASH_ERASE, IDC_ERASE_USER_SETTINGS_BUTTON, IDC_ERASE_USER_SETTINGS_CHECK,
                         IDC_DRAVO_CHECK, IDC_DEVICE_COMBO, IDC_BARCODE_OVERRIDE, IDC_SHORT_TICKET},
                  false);
    // The TCL controls are in the template's face until the first switch.
    ExpectVisible(form, {IDC_TCL_FRAME, IDC_SEND_TCL, IDC_RECEIVE_TCL}, true);
    for (int nId : {IDC_TCL_FRAME, IDC_SEND_TCL, IDC_RECEIVE_TCL})
        EXPECT_GE(form.Get(nId)->y, 323) << nId;
    EXPECT_EQ(form.GetText(IDC_FILE_LABEL), "No Firmware File Selected");
    EXPECT_EQ(form.GetText(IDC_DETACH_TIMEOUT), "65535");
    // The erase-user-settings box starts checked, and its flag agrees.
    EXPECT_TRUE(form.IsChecked(IDC_ERASE_USER_SETTINGS_CHECK));
    EXPECT_TRUE(window.Wnd().bEraseUserSettings.load());
    // The update loop box is a manual check box, so clicking it does not flip its mark; only code
    // sets it.
    EXPECT_EQ(form.Get(IDC_UPDATE_LOOP)->eKind, EControlKind::ManualCheckBox);
    // Before any switch, Options holds only the Advanced item, unchecked.
    EXPECT_EQ(OptionsItems(form), std::vector<std::string>{"Advanced"});
    EXPECT_FALSE(form.IsMenuCommandChecked(ID_OPTIONS_ADVANCED));
    EXPECT_EQ(window.Wnd().GetLampColour(), RGB(64, 64, 64));
}

// The menu bar has exactly two top menus, Help first; its single About item sends ID_HELP_ABOUT,
// which opens one About box through the services object.
TEST(WindowFaces, MenuHoldsHelpWithAboutAndOptions)
{
    CTestWindow window;
    const auto menu = window.Wnd().Form().GetMenu();
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(menu[0].strText, "Help");
    ASSERT_EQ(menu[0].vecItems.size(), 1u);
    EXPECT_EQ(menu[0].vecItems[0].strText, "&About DFU PLUG-IN");
    EXPECT_EQ(menu[0].vecItems[0].nCommand, ID_HELP_ABOUT);
    EXPECT_EQ(menu[1].strText, "Options");
    window.Wnd().OnCommand(ID_HELP_ABOUT);
    EXPECT_EQ(window.Services().AboutBoxCount(), 1);
}

TEST(WindowFaces, AdvancedWithAcceptedPasswordThenBack)
{
    CTestWindow window;
    auto& wnd = window.Wnd();
    auto& form = wnd.Form();
    // The services object answers the password prompt, so entering advanced mode here succeeds.
    window.Services().SetPasswordAccepted(true);
    wnd.OnCommand(ID_OPTIONS_ADVANCED);

    // Entering sets bAdvancedMode and checks the Advanced menu item.
    EXPECT_TRUE(wnd.bAdvancedMode.load());
    EXPECT_TRUE(form.IsMenuCommandChecked(ID_OPTIONS_ADVANCED));
    ExpectVisible(form, kAdvancedOnly, true);
    ExpectVisible(form, {IDC_SELECT_FIRMWARE, IDC_FILE_LABEL}, true);
    ExpectVisible(form, kBasicOnly, false);
    // The switch also hides the TCL controls, device combo, group frame and option boxes that the
    // starting layout held.
    ExpectVisible(form, kNeverShownAfterSwitch, false);
    ExpectVisible(form, {IDC_FLASH_ERASE, IDC_ERASE_USER_SETTINGS_BUTTON, IDC_DRAVO_CHECK}, false);
    // Entering advanced mode appends the Application Flash Chip item to Options.
    EXPECT_EQ(OptionsItems(form), (std::vector<std::string>{"Advanced", "Application Flash Chip"}));
    // In each face Select Firmware takes the width of that face's buttons: Get Status in advanced
    // mode, Application Only in basic mode.
    EXPECT_EQ(form.GetWidth(IDC_SELECT_FIRMWARE), form.GetWidth(IDC_GET_STATUS));

    // Leaving asks for no password.
    window.Services().SetPasswordAccepted(false);
    // Refusing the prompt has no effect here, since switching back to basic never asks for a
    // password.
    wnd.OnCommand(ID_OPTIONS_ADVANCED);
    EXPECT_FALSE(wnd.bAdvancedMode.load());
    EXPECT_FALSE(form.IsMenuCommandChecked(ID_OPTIONS_ADVANCED));
    ExpectVisible(form, kAdvancedOnly, false);
    ExpectVisible(form, {IDC_FLASH_ERASE}, false);
    ExpectVisible(form, kBasicOnly, true);
    ExpectVisible(form, kNeverShownAfterSwitch, false);
    // Leaving removes the flash chip item again.
    EXPECT_EQ(OptionsItems(form), std::vector<std::string>{"Advanced"});
    EXPECT_EQ(form.GetWidth(IDC_SELECT_FIRMWARE), form.GetWidth(IDC_APPLICATION_ONLY));
}

// A refused password leaves the visibility, enabled state and width of every control, the Options
// menu and the flag exactly as they were.
TEST(WindowFaces, RefusedPasswordChangesNothing)
{
    CTestWindow window;
    auto& form = window.Wnd().Form();
    // Snapshot lists controls in the same order on each call, so the two lists are compared index
    // by index.
    const auto before = form.Snapshot();
    const auto menuBefore = OptionsItems(form);
    window.Services().SetPasswordAccepted(false);
    window.Wnd().OnCommand(ID_OPTIONS_ADVANCED);
    EXPECT_FALSE(window.Wnd().bAdvancedMode.load());
    EXPECT_FALSE(form.IsMenuCommandChecked(ID_OPTIONS_ADVANCED));
    EXPECT_EQ(OptionsItems(form), menuBefore);
    const auto after = form.Snapshot();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].bVisible, before[i].bVisible) << after[i].nId;
        EXPECT_EQ(after[i].bEnabled, before[i].bEnabled) << after[i].nId;
        EXPECT_EQ(after[i].cx, before[i].cx) << after[i].nId;
    }
}

// SetAdvancedMode can be repeated: three calls still leave a single Application Flash Chip item,
// and two calls back to basic leave just Advanced.
TEST(WindowFaces, ReapplyingAdvancedKeepsOneFlashChipMenu)
{
    CTestWindow window;
    auto& wnd = window.Wnd();
    for (int i = 0; i < 3; ++i)
        wnd.SetAdvancedMode(true);
    EXPECT_EQ(OptionsItems(wnd.Form()), (std::vector<std::string>{"Advanced", "Application Flash Chip"}));
    wnd.SetAdvancedMode(false);
    wnd.SetAdvancedMode(false);
    EXPECT_EQ(OptionsItems(wnd.Form()), std::vector<std::string>{"Advanced"});
    // SetAdvancedMode alone never touches the flag.
    EXPECT_FALSE(wnd.bAdvancedMode.load());
}

// One combination of face and bNonTavikListed flag, with the family-dependent controls that must
// be shown and hidden.
struct FAMILYFACE {
    bool bAdvanced;
    bool bNonTavik;
    std::vector<int> vecShown;
    std::vector<int> vecHidden;
};

class FamilyFaces : public ::testing::TestWithParam<FAMILYFACE> {};

TEST_P(FamilyFaces, FamilyDependentControls)
{
    const FAMILYFACE& face = GetParam();
    CTestWindow window;
    auto& wnd = window.Wnd();
    // The flag is stored before the switch, which then picks the family-dependent controls from
    // it.
    wnd.bNonTavikListed.store(face.bNonTavik);
    wnd.SetAdvancedMode(face.bAdvanced);
    ExpectVisible(wnd.Form(), face.vecShown, true);
    ExpectVisible(wnd.Form(), face.vecHidden, false);
}

// In basic mode the flag swaps Application Only for the erase-user-settings and IDC_DRAVO_CHECK
// boxes; in advanced mode it adds Flash Erase and the erase button; without the flag, advanced
// mode shows none of these.
INSTANTIATE_TEST_SUITE_P(
    Faces, FamilyFaces,
    ::testing::Values(
        FAMILYFACE{false, false, {IDC_APPLICATION_ONLY},
                   {IDC_ERASE_USER_SETTINGS_CHECK, IDC_DRAVO_CHECK, IDC_FLASH_ERASE, IDC_ERASE_USER_SETTINGS_BUTTON}},
        FAMILYFACE{false, true, {IDC_ERASE_USER_SETTINGS_CHECK, IDC_DRAVO_CHECK},
                   {IDC_APPLICATION_ONLY, IDC_FLASH_ERASE, IDC_ERASE_USER_SETTINGS_BUTTON}},
        FAMILYFACE{true, false, {}, {IDC_FLASH_ERASE, IDC_ERASE_USER_SETTINGS_BUTTON, IDC_DRAVO_CHECK}},
        FAMILYFACE{true, true, {IDC_FLASH_ERASE, IDC_ERASE_USER_SETTINGS_BUTTON},
                   {IDC_ERASE_USER_SETTINGS_CHECK, IDC_DRAVO_CHECK, IDC_APPLICATION_ONLY}}));

// Returning to basic after advanced brings the check boxes back and hides the advanced erase
// controls, so each switch replaces the whole family-dependent set.
TEST(WindowFaces, NonTavikBasicAfterAdvancedSwapsBackToCheckBoxes)
{
    CTestWindow window;
    auto& wnd = window.Wnd();
    wnd.bNonTavikListed.store(true);
    wnd.SetAdvancedMode(true);
    wnd.SetAdvancedMode(false);
    ExpectVisible(wnd.Form(), {IDC_ERASE_USER_SETTINGS_CHECK, IDC_DRAVO_CHECK}, true);
    ExpectVisible(wnd.Form(), {IDC_FLASH_ERASE, IDC_ERASE_USER_SETTINGS_BUTTON, IDC_APPLICATION_ONLY}, false);
}

// Either switch re-enables every request control that was disabled but leaves the three image
// download steps off; RestoreDownloadBootButton then enables the boot step alone, and
// RestoreImageButtons enables all three.
TEST(WindowFaces, ModeSwitchEnablesRequestControlsButNotTheImageSteps)
{
    CTestWindow window;
    auto& wnd = window.Wnd();
    auto& form = wnd.Form();
    const std::vector<int> vecEnabled = {
        IDC_DETACH,            IDC_DETACH_TIMEOUT,    IDC_GET_STATE,         IDC_STATE_RESULT,
        IDC_GET_STATUS,        IDC_STATUS_RESULT,     IDC_CLEAR_STATUS,      IDC_DRIVER_VERSION,
        IDC_DEVICE_DESCRIPTOR, IDC_DFU_DESCRIPTOR,    IDC_CONFIG_DESCRIPTOR, IDC_INTERFACE_DESCRIPTOR,
        IDC_STRING_DESCRIPTOR, IDC_SELECT_FIRMWARE,   IDC_FILE_LABEL,        IDC_DOWNLOAD,
        IDC_UPLOAD,            IDC_ABORT,             IDC_USB_RESET_PORT,    IDC_USB_CYCLE_PORT,
        IDC_SPC_DESCRIPTOR,    IDC_FLUSH_APPLICATION, IDC_FLUSH_BSP,         IDC_TRIGGER_BOOT_UPDATE,
        IDC_LOAD_BSP_SHA,      IDC_UPDATE_LOOP};
    const std::vector<int> vecImageSteps = {IDC_DOWNLOAD_BOOT, IDC_DOWNLOAD_BSP, IDC_DOWNLOAD_APP};
    // Each pass disables everything first, so only the switch can have re-enabled a control.
    for (bool bAdvanced : {true, false}) {
        for (int nId : vecEnabled)
            form.Enable(nId, false);
        for (int nId : vecImageSteps)
            form.Enable(nId, false);
        wnd.SetAdvancedMode(bAdvanced);
        for (int nId : vecEnabled)
            EXPECT_TRUE(form.IsEnabled(nId)) << nId;
        for (int nId : vecImageSteps)
            EXPECT_FALSE(form.IsEnabled(nId)) << nId;
    }
    wnd.RestoreDownloadBootButton();
    EXPECT_TRUE(form.IsEnabled(IDC_DOWNLOAD_BOOT));
    EXPECT_FALSE(form.IsEnabled(IDC_DOWNLOAD_BSP));
    wnd.RestoreImageButtons();
    for (int nId : vecImageSteps)
        EXPECT_TRUE(form.IsEnabled(nId)) << nId;
}

// EnableRequestButtons enables a basic set of six buttons, while EnableAllRequestButtons also
// enables Abort, the driver version and descriptor buttons and USB Reset Port.
TEST(WindowFaces, RequestButtonGroups)
{
    CTestWindow window;
    auto& wnd = window.Wnd();
    auto& form = wnd.Form();
    const std::vector<int> vecSome = {IDC_DETACH, IDC_GET_STATE, IDC_GET_STATUS, IDC_CLEAR_STATUS, IDC_DOWNLOAD,
                                      IDC_UPLOAD};
    const std::vector<int> vecMore = {IDC_ABORT,          IDC_DRIVER_VERSION,       IDC_DEVICE_DESCRIPTOR,
                                      IDC_DFU_DESCRIPTOR, IDC_CONFIG_DESCRIPTOR,    IDC_INTERFACE_DESCRIPTOR,
                                      IDC_USB_RESET_PORT};
    // Resets both groups so that each call is judged from the same all-disabled start.
    auto disableAll = [&] {
        for (int nId : vecSome)
            form.Enable(nId, false);
        for (int nId : vecMore)
            form.Enable(nId, false);
    };
    disableAll();
    wnd.EnableRequestButtons();
    for (int nId : vecSome)
        EXPECT_TRUE(form.IsEnabled(nId)) << nId;
    for (int nId : vecMore)
        EXPECT_FALSE(form.IsEnabled(nId)) << nId;
    disableAll();
    wnd.EnableAllRequestButtons();
    for (int nId : vecSome)
        EXPECT_TRUE(form.IsEnabled(nId)) << nId;
    for (int nId : vecMore)
        EXPECT_TRUE(form.IsEnabled(nId)) << nId;
}

// One menu command and the expected state of both chip flags and both menu marks after it.
struct FLASHSTEP {
    int nCommand;
    bool bChip0;
    bool bChip1;
};

// The two Flash Chip items act as exclusive toggles: choosing one sets it and clears the other,
// and choosing a checked one clears it, leaving both off.
TEST(FlashChips, ExclusiveToggles)
{
    CTestWindow window;
    auto& wnd = window.Wnd();
    wnd.SetAdvancedMode(true);
    // Each step: the command chosen and both flags and marks afterwards.
    const FLASHSTEP steps[] = {
        {ID_FLASH_CHIP_0, true, false},  // choose 0
        {ID_FLASH_CHIP_1, false, true},  // 1 takes over from 0
        {ID_FLASH_CHIP_1, false, false}, // choosing a checked item again unchecks it
        {ID_FLASH_CHIP_1, false, true},
        {ID_FLASH_CHIP_0, true, false},
        {ID_FLASH_CHIP_0, false, false},
    };
    for (const auto& step : steps) {
        wnd.OnCommand(step.nCommand);
        EXPECT_EQ(wnd.bFlashChip0.load(), step.bChip0) << step.nCommand;
        EXPECT_EQ(wnd.bFlashChip1.load(), step.bChip1) << step.nCommand;
        EXPECT_EQ(wnd.Form().IsMenuCommandChecked(ID_FLASH_CHIP_0), step.bChip0);
        EXPECT_EQ(wnd.Form().IsMenuCommandChecked(ID_FLASH_CHIP_1), step.bChip1);
    }
}

// Leaving advanced mode keeps the chip flags, but the item rebuilt on re-entry starts unchecked,
// so flag and mark disagree until the item is chosen again.
TEST(FlashChips, FlagsOutliveAdvancedModeButTheRebuiltMenuIsUnchecked)
{
    CTestWindow window;
    auto& wnd = window.Wnd();
    wnd.SetAdvancedMode(true);
    wnd.OnCommand(ID_FLASH_CHIP_1);
    wnd.SetAdvancedMode(false);
    EXPECT_TRUE(wnd.bFlashChip1.load());
    wnd.SetAdvancedMode(true);
    EXPECT_TRUE(wnd.bFlashChip1.load());
    EXPECT_FALSE(wnd.Form().IsMenuCommandChecked(ID_FLASH_CHIP_1));
    // The toggle reads the mark: choosing it again sets the flag (it was
    // already set) and checks the item.
    wnd.OnCommand(ID_FLASH_CHIP_1);
    EXPECT_TRUE(wnd.bFlashChip1.load());
    EXPECT_TRUE(wnd.Form().IsMenuCommandChecked(ID_FLASH_CHIP_1));
}

} // namespace
} // namespace velmora::test
