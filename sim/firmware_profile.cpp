/*
 * Turns one `key=value` item of a printer description into the firmware part of that description
 * (FIRMWAREPROFILE) and supplies the help text for these keys. ApplyFirmwareKey checks whether the
 * key is one of its own, checks the value and stores it in the matching optional field. A bad
 * value leaves a message in strError.
 */
#include "firmware_profile.h"

#include "image_marks.h"

namespace velmora::sim {

namespace {

// Builds the message "bad value for 'KEY': 'VALUE' (EXPECTED)" and returns false, so a caller can
// return its result directly as the applied-or-refused answer.
bool Bad(std::string_view strKey, std::string_view strValue, std::string_view strExpected, std::string& strError)
{
    strError = "bad value for '" + std::string(strKey) + "': '" + std::string(strValue) + "' (" +
               std::string(strExpected) + ")";
    return false;
}

// Text that a printer shows in a string descriptor or a mark: printable,
// no separator of the description, not empty.
bool IsFaceText(std::string_view strText)
{
    // The upper bound is kMaxMarkText, the same limit that applies to text inside an image mark.
    if (strText.empty() || strText.size() > kMaxMarkText)
        return false;
    // Any byte outside printable ASCII, such as a tab or any byte of a multi-byte UTF-8 character,
    // makes the text invalid.
    for (char c : strText)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            return false;
    return true;
}

} // namespace

// Unknown keys return null before the missing-value check, so a bare key such as `form` is still
// left to the caller.
std::optional<bool> ApplyFirmwareKey(std::string_view strKey, std::string_view strValue, bool bHasValue,
                                     FIRMWAREPROFILE& profile, std::string& strError)
{
    // nokey is the only flag, so it is checked first and may come without a value.
    if (strKey == "nokey") {
        // Only 1, yes or on are accepted with a value; `nokey=0` is an error, and no key clears
        // the flag once it is set.
        if (bHasValue && strValue != "1" && strValue != "yes" && strValue != "on")
            return Bad(strKey, strValue, "a flag: nokey alone", strError);
        profile.bNoUpgradeKey = true;
        return true;
    }
    if (strKey != "boot" && strKey != "bsp" && strKey != "bspdate" && strKey != "app" && strKey != "appform")
        return std::nullopt;
    if (!bHasValue) {
        strError = "missing value for '" + std::string(strKey) + "'";
        return false;
    }
    if (strKey == "boot") {
        if (!IsFaceText(strValue))
            return Bad(strKey, strValue, "1 to 64 printable characters", strError);
        profile.strBootVersion = std::string(strValue);
        return true;
    }
    if (strKey == "bsp") {
        // `bsp=none` clears only bHasBsp; an nBspVersion set earlier stays in place.
        if (strValue == "none") {
            profile.bHasBsp = false;
            return true;
        }
        if (strValue.size() != 2 || strValue[0] < '0' || strValue[0] > '9' || strValue[1] < '0' || strValue[1] > '9')
            return Bad(strKey, strValue, "two digits such as 09 or 11, or none", strError);
        profile.bHasBsp = true;
        // Two ASCII digits become a number: "09" gives 0*10+9 = 9, and "11" gives 11.
        profile.nBspVersion = (strValue[0] - '0') * 10 + (strValue[1] - '0');
        return true;
    }
    if (strKey == "bspdate") {
        // The date format is checked by IsMarkDate from image_marks.h, the same check that dates
        // inside image marks pass.
        if (!IsMarkDate(strValue))
            return Bad(strKey, strValue, "a date YYYY-MM-DD", strError);
        profile.strBspDate = std::string(strValue);
        return true;
    }
    if (strKey == "app") {
        // `app=none` clears only bHasApp and keeps any strAppName set earlier.
        if (strValue == "none") {
            profile.bHasApp = false;
            return true;
        }
        if (!IsFaceText(strValue))
            return Bad(strKey, strValue, "a name of 1 to 64 printable characters, or none", strError);
        profile.bHasApp = true;
        profile.strAppName = std::string(strValue);
        return true;
    }
    // appform
    if (strValue != "spc" && strValue != "dfu")
        return Bad(strKey, strValue, "spc or dfu", strError);
    // Only "spc" and "dfu" get this far, so "dfu" stores false.
    profile.bAppSpcForm = strValue == "spc";
    return true;
}

std::string FirmwareProfileHelp()
{
    // The defaults listed here repeat the constants in firmware_profile.h, so a change to one must
    // also be made in the other.
    return "Firmware layers (what the printer holds; the images it receives change them):\n"
           "  boot=TEXT      boot loader version, shown by the DFU boot loader as\n"
           "                 \"NORVANE DFU BOOT TEXT\" (default 20091218)\n"
           "  bsp=NN|none    BSP version, two digits, shown by the DFU loader as \"NORVANE DFU vNN\"\n"
           "                 (default 10; mode=boot and an SPC boot configuration mean none)\n"
           "  bspdate=DATE   BSP date YYYY-MM-DD, shown by the SPC loader as\n"
           "                 \"SPC BSP DATE\"; on or after 2010-04-27 is current\n"
           "                 (default 2010-06-01)\n"
           "  app=NAME|none  application, shown by name as the run-time interface string\n"
           "                 (default \"Norvane Printer v10\")\n"
           "  appform=F      form the application runs in: spc or dfu (default: that of form=)\n"
           "  nokey          no upgrade key: the boot-update trigger leaves the boot loader as it is\n"
           "  images act by the mark inside them: NVFLUSHBSP erases the BSP (DFU boot loader\n"
           "                 comes up), NVSDFU2DFU / NVDFU2SDFU move the BSP loader to the DFU / SPC\n"
           "                 form, \"NVBOOT VERSION\" runs as an SPC boot-upgrade application,\n"
           "                 \"NVBSP vNN DATE\" installs a BSP from the boot loader, \"NVAPP NAME\"\n"
           "                 installs an application; only the two erase command records erase\n"
           "                 the user settings or the serial flash (velmora-cli make-support-files\n"
           "                 writes such images)\n";
}

} // namespace velmora::sim
