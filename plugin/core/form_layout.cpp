// Layout and template texts of form 10053 and menu 10017. Positions are in
// dialog units; the view turns them into pixels.

#include "form_ids.h"
#include "form_model.h"

namespace velmora::core {

namespace {

// Fills one table row. bEnabled, bChecked, bReadOnly and bLocked keep their defaults: enabled,
// unchecked, writable, unlocked.
CONTROLSTATE Make(int nId, EControlKind eKind, int x, int y, int cx, int cy, std::string strText, bool bVisible)
{
    CONTROLSTATE c;
    c.nId = nId;
    c.eKind = eKind;
    c.x = x;
    c.y = y;
    c.cx = cx;
    c.cy = cy;
    c.strText = std::move(strText);
    c.bVisible = bVisible;
    return c;
}

} // namespace

// The template's control table. Controls of the advanced face and the option check boxes start
// hidden, so the table opens on the basic face. Rows of the advanced grid stand 18 units apart,
// from y 140 to 212. Each edit or static sits one to three units lower than the 14-unit buttons so
// that it lines up with them.
std::vector<CONTROLSTATE> BuildMainForm()
{
    using K = EControlKind;
    constexpr bool kShown = true;
    constexpr bool kHidden = false;
    // kWideW is the width of the basic face's buttons. Its labels run longer than those of the
    // 73-unit grid buttons.
    constexpr int kBtnW = 73, kBtnH = 14, kWideW = 95;
    // Advanced controls stand in a grid of seven 75-unit columns.
    auto col = [](int n) { return 7 + 75 * n; };

    // Order here is the order of Snapshot and of FindLocked's search, which returns the first
    // control with a given id.
    std::vector<CONTROLSTATE> v = {
        Make(IDC_GROUP_FRAME, K::GroupBox, 0, 0, 539, 10, "", kHidden),
        Make(IDC_DEVICE_LIST, K::ListView, 7, 24, 525, 88, "", kShown),
        Make(IDC_DEVICE_COMBO, K::Combo, 7, 0, 200, 12, "", kHidden),

        Make(IDC_SELECT_FIRMWARE, K::OwnerButton, 7, 118, kWideW, kBtnH, "Select FIRMWARE", kShown),
        Make(IDC_FILE_LABEL, K::Static, 108, 121, 424, 10, "No Firmware File Selected", kShown),
        Make(IDC_FULL_UPGRADE, K::OwnerButton, 7, 140, kWideW, kBtnH, "Full Upgrade", kShown),
        Make(IDC_RECOMMENDED, K::Static, 108, 143, 60, 10, "(Recommended)", kShown),
        Make(IDC_APPLICATION_ONLY, K::OwnerButton, 7, 160, kWideW, kBtnH, "Download Application Only", kShown),
        Make(IDC_ERASE_USER_SETTINGS_CHECK, K::CheckBox, 7, 180, 90, 10, "Erase User Settings", kHidden),
        Make(IDC_DRAVO_CHECK, K::CheckBox, 108, 180, 90, 10, "Download Dravo FW", kHidden),

        // Advanced face, row by row.
        Make(IDC_DETACH, K::OwnerButton, col(0), 140, kBtnW, kBtnH, "DETACH", kHidden),
        Make(IDC_DETACH_TIMEOUT, K::Edit, col(1), 141, 50, 12, "", kHidden),
        Make(IDC_GET_STATE, K::OwnerButton, col(2), 140, kBtnW, kBtnH, "Get State", kHidden),
        Make(IDC_STATE_RESULT, K::Edit, col(3), 141, 50, 12, "", kHidden),
        Make(IDC_GET_STATUS, K::OwnerButton, col(4), 140, kBtnW, kBtnH, "Get Status", kHidden),
        Make(IDC_STATUS_RESULT, K::Edit, col(5), 141, 50, 12, "", kHidden),
        Make(IDC_CLEAR_STATUS, K::OwnerButton, col(6), 140, kBtnW, kBtnH, "Clear Status", kHidden),

        Make(IDC_ABORT, K::OwnerButton, col(0), 158, kBtnW, kBtnH, "Abort", kHidden),
        Make(IDC_DOWNLOAD, K::OwnerButton, col(1), 158, kBtnW, kBtnH, "DOWNLOAD", kHidden),
        Make(IDC_UPLOAD, K::OwnerButton, col(2), 158, kBtnW, kBtnH, "Upload", kHidden),
        Make(IDC_DRIVER_VERSION, K::OwnerButton, col(3), 158, kBtnW, kBtnH, "Driver Version", kHidden),
        Make(IDC_DEVICE_DESCRIPTOR, K::OwnerButton, col(4), 158, kBtnW, kBtnH, "Device Descriptor", kHidden),
        Make(IDC_CONFIG_DESCRIPTOR, K::OwnerButton, col(5), 158, kBtnW, kBtnH, "Config Descriptor", kHidden),
        Make(IDC_INTERFACE_DESCRIPTOR, K::OwnerButton, col(6), 158, kBtnW, kBtnH, "Interface Descriptor", kHidden),

        Make(IDC_DFU_DESCRIPTOR, K::OwnerButton, col(0), 176, kBtnW, kBtnH, "DFU Descriptor", kHidden),
        Make(IDC_STRING_DESCRIPTOR, K::OwnerButton, col(1), 176, kBtnW, kBtnH, "String Descriptor", kHidden),
        Make(IDC_USB_RESET_PORT, K::OwnerButton, col(2), 176, kBtnW, kBtnH, "USB Reset Port", kHidden),
        Make(IDC_USB_CYCLE_PORT, K::OwnerButton, col(3), 176, kBtnW, kBtnH, "USB Cycle Port", kHidden),
        Make(IDC_SPC_DESCRIPTOR, K::OwnerButton, col(4), 176, kBtnW, kBtnH, "SPC Descriptor", kHidden),
        Make(IDC_DOWNLOAD_BOOT, K::OwnerButton, col(5), 176, kBtnW, kBtnH, "Download Boot", kHidden),
        Make(IDC_DOWNLOAD_BSP, K::OwnerButton, col(6), 176, kBtnW, kBtnH, "Download BSP", kHidden),

        Make(IDC_DOWNLOAD_APP, K::OwnerButton, col(0), 194, kBtnW, kBtnH, "Download App", kHidden),
        Make(IDC_LOAD_BSP_SHA, K::OwnerButton, col(1), 194, kBtnW, kBtnH, "Load BSP SHA", kHidden),
        Make(IDC_FLUSH_APPLICATION, K::OwnerButton, col(2), 194, kBtnW, kBtnH, "Flush Application", kHidden),
        Make(IDC_FLUSH_BSP, K::OwnerButton, col(3), 194, kBtnW, kBtnH, "Flush BSP", kHidden),
        Make(IDC_TRIGGER_BOOT_UPDATE, K::OwnerButton, col(4), 194, kBtnW, kBtnH, "Trigger Boot Update", kHidden),
        Make(IDC_FLASH_ERASE, K::OwnerButton, col(5), 194, kBtnW, kBtnH, "Flash Erase", kHidden),
        Make(IDC_ERASE_USER_SETTINGS_BUTTON, K::OwnerButton, col(6), 194, kBtnW, kBtnH, "Erase User Settings", kHidden),

        Make(IDC_UPDATE_LOOP, K::OwnerButton, col(0), 212, kBtnW, kBtnH, "Start Update loop", kHidden),
        Make(IDC_GOOD_BAD, K::Static, col(1), 215, kBtnW, 10, "Good: 0, Bad: 0", kHidden),
        Make(IDC_BOOT_INFO, K::Edit, col(2), 213, 148, 12, "", kHidden),
        Make(IDC_BSP_INFO, K::Edit, col(4), 213, 148, 12, "", kHidden),
        Make(IDC_CLEAR_WINDOW, K::OwnerButton, col(6), 212, kBtnW, kBtnH, "Clear Window", kHidden),

        // The TCL group lies at the form's bottom edge, under what the host cuts off.
        Make(IDC_TCL_FRAME, K::GreyFrame, 7, 323, 300, 40, "TCL over USB", kShown),
        Make(IDC_TCL_COMMAND, K::Edit, 12, 333, 120, 12, "", kHidden),
        Make(IDC_TCL_RESPONSE, K::Edit, 140, 333, 120, 12, "", kHidden),
        Make(IDC_SEND_TCL, K::CommandLink, 12, 325, 60, 20, "Send TCL", kShown),
        Make(IDC_RECEIVE_TCL, K::CommandLink, 80, 325, 60, 20, "Receive TCL", kShown),
        Make(IDC_BARCODE_OVERRIDE, K::CheckBox, 320, 325, 90, 10, "3:1 Barcode Override", kHidden),
        Make(IDC_SHORT_TICKET, K::CheckBox, 420, 325, 90, 10, "Short Ticket Support", kHidden),
    };
    // Make takes no read-only flag, so it is set here afterwards. The four result and info edits
    // only show what the logic writes. The detach timeout and the two TCL edits stay writable.
    for (auto& c : v) {
        if (c.nId == IDC_STATE_RESULT || c.nId == IDC_STATUS_RESULT || c.nId == IDC_BOOT_INFO ||
            c.nId == IDC_BSP_INFO)
            c.bReadOnly = true;
    }
    return v;
}

// Help comes first and Options second. These texts and positions are what FindTopMenu and
// FindMenuItem compare against.
std::vector<MENUITEM> BuildMainMenu()
{
    // The item text keeps its "&" mnemonic, so a lookup by full text must include it.
    MENUITEM help{"Help", 0, false, {MENUITEM{"&About DFU PLUG-IN", ID_HELP_ABOUT, false, {}}}};
    // A pop-up carries command 0. Only its two items are commands, and CheckMenuCommand finds them
    // inside this nested pop-up.
    MENUITEM flash{"Application Flash Chip", 0, false,
                   {MENUITEM{"Flash Chip 0", ID_FLASH_CHIP_0, false, {}},
                    MENUITEM{"Flash Chip 1", ID_FLASH_CHIP_1, false, {}}}};
    // Inside Options, the flash chip pop-up is at position 0 and Advanced is at position 1.
    MENUITEM options{"Options", 0, false, {flash, MENUITEM{"Advanced", ID_OPTIONS_ADVANCED, false, {}}}};
    return {help, options};
}

} // namespace velmora::core
