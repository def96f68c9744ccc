#pragma once
// The 16-byte DFU suffix of DFU 1.1 at the end of a firmware file: its check
// before a download, its creation for files the system builds, and what the
// download starter does with the check's result.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "plugin/device/usb_descriptors.h"

namespace velmora::core { class CDfuUIWnd; }

namespace velmora::firmware {

inline constexpr std::size_t kSuffixLength = 16;

// Results of CheckDfuSuffix.
inline constexpr int SUFFIX_VALID = 0;
inline constexpr int SUFFIX_NONE = -1;
inline constexpr int SUFFIX_WRONG = -2;
inline constexpr int SUFFIX_NO_FILE = -3;

// What the check found, without the file and the log: the file's tail (its
// last min(16, length) bytes), and the image the CRC runs over.
struct SUFFIXEVALUATION {
    int nResult = SUFFIX_NONE;
    std::uint16_t idVendor = 0;
    std::uint16_t idProduct = 0;
    std::uint16_t bcdDevice = 0;
    // For SUFFIX_WRONG: the first differing suffix offset (6..15) and its bytes.
    int nOffset = 0;
    std::uint8_t byExpected = 0;
    std::uint8_t byGot = 0;
};

// A file or image shorter than a suffix carries none (SUFFIX_NONE): there is
// nothing at the positions the suffix would take.
SUFFIXEVALUATION EvaluateDfuSuffix(std::span<const std::uint8_t> fileTail, std::span<const std::uint8_t> image);

// Checks the suffix of the file at strPath against the image (the file's
// content, already in memory). Returns SUFFIX_VALID, SUFFIX_NONE, SUFFIX_WRONG
// or SUFFIX_NO_FILE and logs its findings. The ids are read from the file.
int CheckDfuSuffix(core::CDfuUIWnd& wnd, const std::string& strPath, std::span<const std::uint8_t> image,
                   std::uint16_t& idVendor, std::uint16_t& idProduct, std::uint16_t& bcdDevice);

// The 12 suffix bytes in front of the CRC, built from a device descriptor.
std::array<std::uint8_t, 12> MakeSuffixHead(const device::USB_DEVICE_DESCRIPTOR& descriptor);

// Appends a suffix built from the descriptor to the file at strPath.
bool AppendDfuSuffix(const device::USB_DEVICE_DESCRIPTOR& descriptor, const std::string& strPath);

// What the download starter sends after checking the suffix.
struct SUFFIXDECISION {
    bool bSend = false;           // false: the download is abandoned
    std::uint32_t dwImageLength = 0; // bytes of the image to send
};

// Runs CheckDfuSuffix on the image and acts on its result: a valid suffix is
// left out of the length; no suffix asks "No DFU Suffix Detected. Continue?"
// unless bPfiBlockAdded is set; a wrong or unreadable one shows "DFU Suffix
// check failed. See Debug box". Boxes are asked on the calling thread.
SUFFIXDECISION DecideSuffixForDownload(core::CDfuUIWnd& wnd, const std::string& strPath,
                                       std::span<const std::uint8_t> image);

} // namespace velmora::firmware
