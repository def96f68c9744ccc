#pragma once
// The firmware layers of a virtual printer - boot loader, BSP, application -
// with the form each runs in, what of its serial flash was erased, and the
// firmware it runs now; and the faces that show them to the host: the DFU
// loader's interface string ("NORVANE DFU v11"), the DFU boot loader's
// ("NORVANE DFU BOOT 20100415"), the SPC configuration string ("Norvane SPC
// BSP 2017-02-24") and the application's run-time interface string (its name).

#include <iosfwd>
#include <string>

#include "printer_profile.h"

namespace velmora::sim {

struct PRINTERLAYERS {
    // The boot loader.
    std::string strBootVersion = kDefaultBootVersion;
    bool bBootSpcForm = false;      // it comes up in the SPC form (an old SPC boot loader)
    // The BSP, which is also the loader of applications.
    bool bHasBsp = true;
    int nBspVersion = kDefaultBspVersion; // 0..99
    std::string strBspDate = kDefaultBspDate;
    bool bBspSpcForm = false;       // its loader comes up in the SPC form
    // The application.
    bool bHasApp = true;
    std::string strAppName;
    bool bAppSpcForm = false;       // it runs in the SPC form
    std::string strBootUpgrade;     // the application is a boot upgrade installing this version
    // The serial flash.
    bool bUserSettings = true;      // false once the user settings were erased
    bool bSerialFlashErased = false;
    // What runs now, in which form.
    EPrinterMode eMode = EPrinterMode::Loader;
    bool bSpcForm = false;

    bool operator==(const PRINTERLAYERS&) const = default;
};

// The layers a printer starts with: the firmware keys where given, else what
// the rest of its description shows (the BSP version after the first "v"
// of the loader's interface string - 0 when there are no two digits, which
// the program reads as an old BSP -, the date in the SPC configuration string, the
// application's interface string as its name), else the defaults. A printer
// that starts in its boot loader has no BSP unless bsp= says otherwise; one
// that starts in its application has both.
PRINTERLAYERS InitialLayers(const PRINTERPROFILE& profile, EPrinterMode eMode, bool bSpcForm);

// One line naming every field, for logs and test failures, e.g.
// "mode=loader form=dfu boot=20091218 bsp=v10 2010-06-01 (dfu) app=... (dfu) settings=kept flash=kept".
std::string DescribeLayers(const PRINTERLAYERS& layers);
std::ostream& operator<<(std::ostream& os, const PRINTERLAYERS& layers);

// The faces of the layers.
std::string LoaderFace(int nBspVersion);                 // "NORVANE DFU v11"
std::string BootFace(const std::string& strBootVersion); // "NORVANE DFU BOOT 20100415"
std::string SpcConfigurationFace(const PRINTERLAYERS& layers); // BSP date, or the SPC boot loader's string

// Writes the faces a description's firmware keys ask for into its identity,
// where no face key (iface=, loaderiface=, bootiface=, appiface=, config=)
// set that face; the caller tells which were set.
struct FACEKEYS {
    bool bApp = false, bLoader = false, bBoot = false, bConfiguration = false;
};
void ApplyFirmwareFaces(PRINTERPROFILE& profile, const FACEKEYS& given);

} // namespace velmora::sim
