/*
 * Keeps two boolean options as key=value lines in ConfigSave.txt in the working folder, mirrored
 * into two check boxes of the form and the window's two atomic flags. LoadSavedOptions turns both
 * off, then applies each known key it finds. SaveSavedOptions writes both current flags.
 */
#include "saved_options.h"

#include <fstream>
#include <string>

#include "../../platform/platform.h"
#include "../core/dfu_ui_wnd.h"

namespace velmora::commands {

namespace {

constexpr const char* kFileName = "ConfigSave.txt";
constexpr std::string_view kBarcodeKey = "BarcodeOverride";
constexpr std::string_view kShortTicketKey = "ShortTicketSupport";

void ApplyOption(core::CDfuUIWnd& wnd, int nId, std::atomic<bool>& bFlag, std::string_view strValue)
{
    // Anything other than exactly "0" turns the option on: "1", "yes" and "00" all do.
    const bool bOn = strValue != "0";
    wnd.Form().SetCheck(nId, bOn);
    bFlag.store(bOn);
}

} // namespace

void LoadSavedOptions(core::CDfuUIWnd& wnd)
{
    // Both start off, so a missing file, a missing key or a line that does not parse leaves the
    // option off.
    wnd.Form().SetCheck(core::IDC_BARCODE_OVERRIDE, false);
    wnd.Form().SetCheck(core::IDC_SHORT_TICKET, false);
    wnd.bBarcodeOverride.store(false);
    wnd.bShortTicketSupport.store(false);

    std::ifstream file(wnd.Platform().GetWorkingFolder() + kFileName);
    if (!file)
        return;
    std::string strLine;
    while (std::getline(file, strLine)) {
        // The file is written in text mode on the platform that made it: a
        // CR before the line end belongs to the line end, not to the value.
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        const auto nEquals = strLine.find('=');
        // Keys compare exactly, so spaces around '=' make a line unknown. An empty value is
        // skipped, and a later line for the same key overrides an earlier one.
        if (nEquals == std::string::npos || nEquals + 1 == strLine.size())
            continue;
        const std::string_view strKey(strLine.data(), nEquals);
        const std::string_view strValue(strLine.data() + nEquals + 1, strLine.size() - nEquals - 1);
        if (strKey == kBarcodeKey)
            ApplyOption(wnd, core::IDC_BARCODE_OVERRIDE, wnd.bBarcodeOverride, strValue);
        else if (strKey == kShortTicketKey)
            ApplyOption(wnd, core::IDC_SHORT_TICKET, wnd.bShortTicketSupport, strValue);
    }
}

void SaveSavedOptions(core::CDfuUIWnd& wnd)
{
    const std::string strFolder = wnd.Platform().GetWorkingFolder();
    // A folder that cannot be created ends the save without writing anything.
    if (!wnd.Platform().CreateFolder(strFolder))
        return;
    // Binary mode with an explicit CR LF gives the same line ends on every platform, and the
    // loader drops the CR again. trunc replaces the old content.
    std::ofstream file(strFolder + kFileName, std::ios::binary | std::ios::trunc);
    if (!file)
        return;
    file << kBarcodeKey << '=' << (wnd.bBarcodeOverride.load() ? '1' : '0') << "\r\n";
    file << kShortTicketKey << '=' << (wnd.bShortTicketSupport.load() ? '1' : '0') << "\r\n";
}

} // namespace velmora::commands
