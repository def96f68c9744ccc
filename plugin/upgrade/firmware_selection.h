#pragma once
// Choosing the firmware file: the "Select FIRMWARE" button, which classifies
// the file by its extension and its content and shows it in the file label,
// and the file choice of the advanced image buttons.

#include <string>
#include <string_view>

namespace velmora::core { class CDfuUIWnd; }

namespace velmora::upgrade {

// The refusal of a file whose content is neither Tavik nor Morrel.
inline constexpr std::string_view kInvalidFormatBox = "Invalid file format (not Tavik or Morrel).";

// The parts of a path: full path, file name, extension without the dot and
// file name without the extension.
struct FIRMWAREFILE {
    std::string strPath;
    std::string strName;
    std::string strExt;
    std::string strTitle;
};
FIRMWAREFILE SplitFirmwarePath(std::string_view strPath);

// "Select FIRMWARE" (control 10246).
void SelectFirmwareFile(core::CDfuUIWnd& wnd);
// The same after the file dialog, for a chosen path (velmora-cli, tests).
void SelectFirmwarePath(core::CDfuUIWnd& wnd, const std::string& strPath);

// In advanced mode asks for a file, else takes the stored selection; checks
// that the file exists. False (after a box) when there is none to use.
bool PromptFirmwareFile(core::CDfuUIWnd& wnd, FIRMWAREFILE& file);

void RegisterSelectFirmwareCommand(core::CDfuUIWnd& wnd);

} // namespace velmora::upgrade
