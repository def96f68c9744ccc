#pragma once
// The firmware a virtual printer is described with: its boot loader version,
// its BSP, its application and where each runs, and whether its upgrade key
// is in place. Part of a printer's description (PRINTERPROFILE::firmware),
// written with the keys below. What is not given follows from the rest of
// the description (see InitialLayers in printer_layers.h).

#include <optional>
#include <string>
#include <string_view>

namespace velmora::sim {

inline constexpr char kDefaultBootVersion[] = "20091218";
inline constexpr int kDefaultBspVersion = 10;
inline constexpr char kDefaultBspDate[] = "2010-06-01";

struct FIRMWAREPROFILE {
    std::optional<std::string> strBootVersion; // boot=TEXT
    std::optional<bool> bHasBsp;               // bsp=NN (true) or bsp=none (false)
    std::optional<int> nBspVersion;            // bsp=NN
    std::optional<std::string> strBspDate;     // bspdate=YYYY-MM-DD
    std::optional<bool> bHasApp;               // app=NAME (true) or app=none (false)
    std::optional<std::string> strAppName;     // app=NAME
    std::optional<bool> bAppSpcForm;           // appform=spc|dfu
    bool bNoUpgradeKey = false;                // nokey: the boot-update trigger does nothing
};

// Applies one key of a printer description when it is a firmware key: true
// when applied, false with strError on a bad value; null when the key is
// not one of them (the caller goes on with its own keys).
std::optional<bool> ApplyFirmwareKey(std::string_view strKey, std::string_view strValue, bool bHasValue,
                                     FIRMWAREPROFILE& profile, std::string& strError);

// The firmware keys for --help, one key a line.
std::string FirmwareProfileHelp();

} // namespace velmora::sim
