/*
 * Turns a chosen path into the window's stored firmware selection: the extension gives the file
 * type and a content inspection gives the format. SelectFirmwareFile gets a path from the file
 * dialog and hands it to SelectFirmwarePath, which writes the selection in two rounds and then
 * updates the file label and the log. PromptFirmwareFile serves other callers: in advanced mode it
 * asks for any file, otherwise it reuses the stored selection, and either way it checks that a
 * regular file exists. SplitFirmwarePath, used by both, cuts a path into its name, extension and
 * title.
 */
#include "firmware_selection.h"

#include <filesystem>

#include "../core/dfu_ui_wnd.h"
#include "../device/device_text.h"
#include "../firmware/firmware_inspect.h"
#include "../firmware/firmware_io.h"

namespace velmora::upgrade {

namespace {

// Title of both file dialogs.
constexpr std::string_view kSelectTitle = "Firmware Upgrade";

// The type of an extension, case-sensitive: only all-lower or all-upper
// spellings count; FILE_TYPE_INVALID otherwise.
int FileTypeOfExtension(std::string_view strExt, const char*& pszTypeText)
{
    if (strExt == "dfu" || strExt == "DFU") {
        pszTypeText = "DFU";
        return core::FILE_TYPE_DFU;
    }
    if (strExt == "sha" || strExt == "SHA") {
        pszTypeText = "SHA";
        return core::FILE_TYPE_SHA;
    }
    if (strExt == "bin" || strExt == "BIN") {
        pszTypeText = "BIN";
        return core::FILE_TYPE_BIN;
    }
    // pszTypeText is always set, so a caller may print it even for an invalid type.
    pszTypeText = "";
    return core::FILE_TYPE_INVALID;
}

// A folder exists too, but is no firmware file.
bool FileExists(const std::string& strPath) { return firmware::IsRegularFile(strPath); }

} // namespace

// The path is split at its last slash or backslash, then the name at its last dot.
// "C:\fw\app.v2.dfu" gives name "app.v2.dfu", ext "dfu" and title "app.v2". "fw/.dfu" gives ext
// "dfu" and an empty title. A name with no dot keeps an empty extension.
FIRMWAREFILE SplitFirmwarePath(std::string_view strPath)
{
    FIRMWAREFILE file;
    file.strPath = std::string(strPath);
    const std::size_t nSlash = strPath.find_last_of("/\\");
    file.strName = std::string(nSlash == std::string_view::npos ? strPath : strPath.substr(nSlash + 1));
    const std::size_t nDot = file.strName.rfind('.');
    if (nDot == std::string::npos) {
        file.strTitle = file.strName;
    } else {
        file.strExt = file.strName.substr(nDot + 1);
        file.strTitle = file.strName.substr(0, nDot);
    }
    return file;
}

void SelectFirmwareFile(core::CDfuUIWnd& wnd)
{
    core::FILEDIALOG dialog;
    dialog.strTitle = std::string(kSelectTitle);
    dialog.strFilter = "Firmware Files(*.dfu;*.sha)|*.dfu;*.sha|Bin files (*.bin)|*.bin||";
    dialog.bMustExist = true;
    // With no path returned nothing changes, including the current selection.
    const auto strPath = wnd.Services().FileDialog(dialog);
    if (!strPath)
        return;
    SelectFirmwarePath(wnd, *strPath);
}

void SelectFirmwarePath(core::CDfuUIWnd& wnd, const std::string& strPath)
{
    const FIRMWAREFILE file = SplitFirmwarePath(strPath);
    const char* pszTypeText = "";
    const int nFileType = FileTypeOfExtension(file.strExt, pszTypeText);
    if (nFileType == core::FILE_TYPE_INVALID) {
        // The earlier selection stays whole, its type included: a later
        // upgrade must not send the earlier file as another type.
        wnd.MessageBox("Invalid file selected.", "Error!", core::EMsgButtons::Ok, core::EMsgIcon::Error);
        return;
    }
    // Copy, change, write back: fields not set here, such as the format, keep their old values
    // until the inspection below.
    core::FIRMWARESELECTION selection = wnd.GetSelection();
    selection.nFileType = nFileType;
    selection.strFirmwarePath = file.strPath;
    selection.strFirmwareName = file.strName;
    selection.strFirmwareExt = file.strExt;
    selection.strFirmwareTitle = file.strTitle;
    wnd.SetSelection(selection);

    // The selection is read anew instead of reusing the copy above. The format is stored even when
    // it is invalid, so the new file stays selected with FILE_FORMAT_INVALID, while the label and
    // the log change only for a valid format.
    const int nFormat = firmware::InspectFirmwareFile(wnd, file.strPath);
    selection = wnd.GetSelection();
    selection.nFileFormat = nFormat;
    wnd.SetSelection(selection);
    if (nFormat == core::FILE_FORMAT_INVALID) {
        wnd.MessageBox(std::string(kInvalidFormatBox), "Error!", core::EMsgButtons::Ok, core::EMsgIcon::Error);
        return;
    }
    // Any valid format other than Tavik is shown as Morrel.
    const char* pszFormatText = nFormat == core::FILE_FORMAT_TAVIK ? "Tavik" : "Morrel";
    wnd.Form().SetText(core::IDC_FILE_LABEL, file.strPath);
    wnd.AppendLog(device::FormatText("Selected file: %s, from type %s and %s format.", file.strName.c_str(),
                                       pszTypeText, pszFormatText));
}

bool PromptFirmwareFile(core::CDfuUIWnd& wnd, FIRMWAREFILE& file)
{
    // When the advanced menu command is checked, any file (*.*) may be picked. Otherwise the four
    // path fields are copied from the stored selection, without its type or format.
    if (wnd.Form().IsMenuCommandChecked(core::ID_OPTIONS_ADVANCED)) {
        core::FILEDIALOG dialog;
        dialog.strTitle = std::string(kSelectTitle);
        dialog.strFilter = "DFU/SHA/VFX Files (*.*)|*.*||";
        dialog.bMustExist = true;
        const auto strPath = wnd.Services().FileDialog(dialog);
        if (!strPath)
            return false;
        file = SplitFirmwarePath(*strPath);
    } else {
        const core::FIRMWARESELECTION selection = wnd.GetSelection();
        file.strPath = selection.strFirmwarePath;
        file.strName = selection.strFirmwareName;
        file.strExt = selection.strFirmwareExt;
        file.strTitle = selection.strFirmwareTitle;
    }
    // Both sources reach this check; an empty stored path is refused here with a box.
    if (file.strPath.empty()) {
        wnd.MessageBox("Empty selected file - Abort", "Error");
        return false;
    }
    // A folder at the path is refused as well, since FileExists tests for a regular file.
    if (!FileExists(file.strPath)) {
        wnd.MessageBox("File cannot be opened, please verify it exists and retry.", "Error");
        return false;
    }
    return true;
}

void RegisterSelectFirmwareCommand(core::CDfuUIWnd& wnd)
{
    // The lambda keeps a reference to wnd, so the window must outlive the registered command.
    wnd.RegisterCommand(core::IDC_SELECT_FIRMWARE, [&wnd] { SelectFirmwareFile(wnd); });
}

} // namespace velmora::upgrade
