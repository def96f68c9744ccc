#pragma once
// What a firmware image is, as a virtual printer tells it: a printer acts on
// the content of what it receives, the way the real images act. Images made
// for the virtual printers (the support-file generator writes them) carry a
// mark, a short text inside their bytes:
//
//   "NVBSP v11 2017-02-24"   a BSP: its two-digit version and its date
//   "NVBOOT 20100415"        a boot-upgrade application and the boot loader
//                            version it installs when the update is triggered
//   "NVAPP Tavik Sample 3.02" an application and its name
//   "NVFLUSHBSP"             erases the BSP: the boot loader comes up
//   "NVSDFU2DFU"             moves the BSP loader from the SPC to the DFU form
//   "NVDFU2SDFU"             moves the BSP loader from the DFU to the SPC form
//
// The text of a mark ends at a NUL, CR or LF byte, or after kMaxMarkText
// characters. An image without a mark is a plain image (an application whose
// name the printer does not know). Besides images, a printer takes the two
// 32-byte erase command records of the serial flash and the user settings.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmora::sim {

inline constexpr char kMarkBsp[] = "NVBSP ";
inline constexpr char kMarkBoot[] = "NVBOOT ";
inline constexpr char kMarkApp[] = "NVAPP ";
inline constexpr char kMarkFlushBsp[] = "NVFLUSHBSP";
inline constexpr char kMarkLoaderToDfu[] = "NVSDFU2DFU";
inline constexpr char kMarkLoaderToSpc[] = "NVDFU2SDFU";
inline constexpr std::size_t kMaxMarkText = 64;

enum class EImageKind {
    Plain,             // no mark
    FlushBsp,
    LoaderToDfu,
    LoaderToSpc,
    BootUpgrade,
    Bsp,
    Application,
    EraseSerialFlash,  // the serial-flash erase record
    EraseUserSettings, // the user-settings erase record
};

struct IMAGEMARK {
    EImageKind eKind = EImageKind::Plain;
    std::string strBootVersion; // BootUpgrade
    int nBspVersion = 0;        // Bsp, 0..99
    std::string strBspDate;     // Bsp, YYYY-MM-DD
    std::string strAppName;     // Application
};

// What the image is. A malformed mark ("NVBSP" without a version and a
// date) counts as no mark. When an image holds several marks the first kind
// in the order of EImageKind wins, so a loader-switch or flush image that
// also names itself stays what it does.
IMAGEMARK ReadImageMark(std::span<const std::uint8_t> image);

// The texts the generator writes (without the terminating NUL).
std::string BspMark(int nVersion, std::string_view strDate);
std::string BootMark(std::string_view strVersion);
std::string AppMark(std::string_view strName);

// "YYYY-MM-DD" with a month 01..12 and a day 01..31.
bool IsMarkDate(std::string_view strDate);

} // namespace velmora::sim
