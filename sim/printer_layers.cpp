/*
 * Derives a virtual printer's starting firmware layers from its profile, and turns layers back
 * into the text faces the host sees. InitialLayers prefers the explicit firmware keys, then what
 * the profile's faces show (read by VersionInFace, VersionInBootFace and DateInConfiguration),
 * then the defaults. ApplyFirmwareFaces works the other way, writing faces built from firmware
 * keys into the profile wherever no face key was given. DescribeLayers renders a set of layers as
 * one log line.
 */
#include "printer_layers.h"

#include <cstdio>
#include <ostream>

#include "plugin/spc/spc_descriptors.h"

namespace velmora::sim {

namespace {

constexpr char kLoaderFacePrefix[] = "NORVANE DFU v";
constexpr char kBootFacePrefix[] = "NORVANE DFU BOOT ";
constexpr char kSpcBspPrefix[] = "SPC BSP ";

// The two digits after the first "v", as the loader's face shows them.
std::optional<int> VersionInFace(const std::string& strFace)
{
    // The first lowercase 'v' anywhere counts, with two characters needed after it. "NORVANE DFU
    // v11" gives 11, but "Norvane Printer v10" stops at the 'v' of "Norvane", sees letters after
    // it and gives nothing.
    const std::size_t nV = strFace.find('v');
    if (nV == std::string::npos || nV + 2 >= strFace.size())
        return std::nullopt;
    const char c1 = strFace[nV + 1];
    const char c2 = strFace[nV + 2];
    if (c1 < '0' || c1 > '9' || c2 < '0' || c2 > '9')
        return std::nullopt;
    return (c1 - '0') * 10 + (c2 - '0');
}

std::optional<std::string> DateInConfiguration(const std::string& strConfiguration)
{
    // A configuration string that marks the SPC boot loader carries no BSP date.
    if (spc::SpcMarksBootLoader(strConfiguration))
        return std::nullopt;
    const auto date = spc::ParseSpcLoaderDate(strConfiguration);
    if (!date)
        return std::nullopt;
    char sz[16];
    // Taking the year modulo 10000 keeps it to four digits in the "YYYY-MM-DD" text.
    std::snprintf(sz, sizeof sz, "%04d-%02d-%02d", date->nYear % 10000, date->nMonth, date->nDay);
    return std::string(sz);
}

std::optional<std::string> VersionInBootFace(const std::string& strFace)
{
    // Everything after the first "BOOT " is the version, e.g. "NORVANE DFU BOOT 20100415" gives
    // "20100415"; a face ending right after "BOOT " gives nothing.
    const std::size_t nBoot = strFace.find("BOOT ");
    if (nBoot == std::string::npos || nBoot + 5 >= strFace.size())
        return std::nullopt;
    return strFace.substr(nBoot + 5);
}

} // namespace

PRINTERLAYERS InitialLayers(const PRINTERPROFILE& profile, EPrinterMode eMode, bool bSpcForm)
{
    const FIRMWAREPROFILE& firmware = profile.firmware;
    PRINTERLAYERS layers;
    layers.eMode = eMode;
    layers.bSpcForm = bSpcForm;

    // Each field resolves in the same order: the firmware key, then what the profile's face shows,
    // then the default.
    layers.strBootVersion =
        firmware.strBootVersion.value_or(VersionInBootFace(profile.boot.strInterface).value_or(kDefaultBootVersion));
    // Only a printer that starts in its boot loader in the SPC form gets an SPC boot loader; in
    // every other case the boot loader is in the DFU form.
    layers.bBootSpcForm = bSpcForm && eMode == EPrinterMode::Boot;

    layers.bHasBsp = firmware.bHasBsp.value_or(eMode != EPrinterMode::Boot);
    // A face without "v" and two digits reads as an old BSP to the program.
    layers.nBspVersion = firmware.nBspVersion.value_or(VersionInFace(profile.loader.strInterface).value_or(0));
    layers.strBspDate =
        firmware.strBspDate.value_or(DateInConfiguration(profile.spc.strConfiguration).value_or(kDefaultBspDate));
    // The BSP loader's form always follows the SPC profile; no firmware key overrides it.
    layers.bBspSpcForm = profile.spc.bSpcForm;

    // Starting in the application forces bHasApp regardless of the firmware key.
    layers.bHasApp = eMode == EPrinterMode::App || firmware.bHasApp.value_or(true);
    layers.strAppName = firmware.strAppName.value_or(profile.app.strInterface);
    layers.bAppSpcForm = firmware.bAppSpcForm.value_or(profile.spc.bSpcForm);
    return layers;
}

std::string DescribeLayers(const PRINTERLAYERS& layers)
{
    auto form = [](bool bSpc) { return bSpc ? std::string("spc") : std::string("dfu"); };
    std::string str = "mode=" + std::string(ModeName(layers.eMode)) + " form=" + form(layers.bSpcForm) +
                      " boot=" + layers.strBootVersion + " (" + form(layers.bBootSpcForm) + ") bsp=";
    if (layers.bHasBsp) {
        char sz[8];
        // Shown modulo 100 with two digits, the same way LoaderFace shows it.
        std::snprintf(sz, sizeof sz, "v%02d ", layers.nBspVersion % 100);
        str += sz + layers.strBspDate + " (" + form(layers.bBspSpcForm) + ")";
    } else {
        str += "none";
    }
    str += " app=" + (layers.bHasApp ? "\"" + layers.strAppName + "\"" : std::string("none")) + " (" +
           form(layers.bAppSpcForm) + ")";
    if (!layers.strBootUpgrade.empty())
        str += " boot-upgrade=" + layers.strBootUpgrade;
    str += std::string(" settings=") + (layers.bUserSettings ? "kept" : "erased") +
           " flash=" + (layers.bSerialFlashErased ? "erased" : "kept");
    return str;
}

std::ostream& operator<<(std::ostream& os, const PRINTERLAYERS& layers) { return os << DescribeLayers(layers); }

// Keeps only the last two digits, so 7 gives "NORVANE DFU v07" and 111 gives "NORVANE DFU v11".
std::string LoaderFace(int nBspVersion)
{
    char sz[8];
    std::snprintf(sz, sizeof sz, "%02d", nBspVersion % 100);
    return kLoaderFacePrefix + std::string(sz);
}

std::string BootFace(const std::string& strBootVersion) { return kBootFacePrefix + strBootVersion; }

std::string SpcConfigurationFace(const PRINTERLAYERS& layers)
{
    // Without a BSP the SPC face is the boot loader's fixed string, whatever date the layers still
    // hold.
    return layers.bHasBsp ? kSpcBspPrefix + layers.strBspDate : std::string(kSpcBootLoaderConfiguration);
}

void ApplyFirmwareFaces(PRINTERPROFILE& profile, const FACEKEYS& given)
{
    const FIRMWAREPROFILE& firmware = profile.firmware;
    // A face given as text is kept; otherwise each firmware key that is set replaces its face,
    // e.g. a BSP version of 11 yields "NORVANE DFU v11".
    if (!given.bLoader && firmware.nBspVersion)
        profile.loader.strInterface = LoaderFace(*firmware.nBspVersion);
    if (!given.bBoot && firmware.strBootVersion)
        profile.boot.strInterface = BootFace(*firmware.strBootVersion);
    if (!given.bApp && firmware.strAppName)
        profile.app.strInterface = *firmware.strAppName;
    if (!given.bConfiguration) {
        // An SPC printer without a BSP shows its boot loader.
        if (firmware.bHasBsp == false)
            profile.spc.strConfiguration = kSpcBootLoaderConfiguration;
        else if (firmware.strBspDate)
            profile.spc.strConfiguration = kSpcBspPrefix + *firmware.strBspDate;
    }
}

} // namespace velmora::sim
