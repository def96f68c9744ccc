#include "pfi_block.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <vector>

#include "dfu_crc32.h"
#include "firmware_io.h"
#include "image_record.h"
#include "platform/platform.h"
#include "plugin/core/dfu_ui_wnd.h"
#include "support_location.h"
#include "working_folder.h"

namespace velmora::firmware {

namespace {

// The temporary file is named after the selected file; a path given without
// a selection names it instead.
std::string TempTitle(const core::CDfuUIWnd& wnd, const std::string& strPath)
{
    std::string strTitle = wnd.GetSelection().strFirmwareTitle;
    if (strTitle.empty())
        strTitle = std::filesystem::path(strPath).stem().string();
    return strTitle;
}

} // namespace

bool AddPfiBlock(core::CDfuUIWnd& wnd, std::string& strPath)
{
    // Cleared before anything can fail, so a flag left from an earlier image
    // never stands for this one.
    wnd.bPfiBlockAdded.store(false);
    CFileSource image(strPath);
    if (!image.IsOpen()) {
        wnd.AppendLog("Failed to open Morrel DFU file: " + strPath + " to check Format.");
        return false;
    }
    const std::string strFolder = EnsureWorkingFolder(wnd.Platform());

    const RECORDSCAN scan = ScanRecords(image);
    if (!scan.bV1)
        return true;

    wnd.AppendLog("V1 Firmware found. appending extra PFI block...");
    const std::string strRelative = std::string(kSupportSubfolder) + kPfiFileName;
    const SUPPORTLOOKUP lookup = LocateSupportFile(wnd, strRelative);
    const std::string strPfiPath = lookup.strLastTried;
    std::vector<std::uint8_t> vecPfi;
    if (!ReadWholeFile(strPfiPath, vecPfi)) {
        if (lookup.strPath.empty())
            wnd.AppendLog(LookedForLine(strRelative, lookup));
        wnd.AppendLog(strPfiPath);
        wnd.AppendLog("Error opening file for extra PFI block!");
        return false;
    }
    // The image is read before its output exists: an image that cannot be
    // read whole (one beyond any firmware's size) is reported as such and
    // leaves no empty file behind.
    std::vector<std::uint8_t> vecImage;
    if (!ReadWholeFile(strPath, vecImage) || vecImage.size() < 4) {
        wnd.AppendLog("Failed to open Morrel DFU file: " + strPath + " to check Format.");
        return false;
    }
    const std::string strOutPath = strFolder + TempTitle(wnd, strPath) + "TempPFI-tmp.dfu";
    std::ofstream out(strOutPath, std::ios::binary | std::ios::trunc);
    if (!out) {
        wnd.AppendLog(strPfiPath);
        wnd.AppendLog("Error creating file with added PFI block!");
        return false;
    }
    // The suffix stays as it was but for its CRC, which now covers the block.
    const auto body = std::span<const std::uint8_t>(vecImage).first(vecImage.size() - 4);
    const std::uint32_t dwCrc = DfuCrc32(~DfuCrc32(0, vecPfi), body);
    std::array<std::uint8_t, 4> crc{};
    PutLe32(crc, 0, dwCrc);
    out.write(reinterpret_cast<const char*>(vecPfi.data()), static_cast<std::streamsize>(vecPfi.size()));
    out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
    out.write(reinterpret_cast<const char*>(crc.data()), crc.size());
    out.close();
    if (out.fail()) {
        wnd.AppendLog(strPfiPath);
        wnd.AppendLog("Error creating file with added PFI block!");
        return false;
    }
    wnd.bPfiBlockAdded.store(true);
    strPath = strOutPath;
    return true;
}

} // namespace velmora::firmware
