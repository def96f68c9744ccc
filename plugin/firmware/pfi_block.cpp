#include "pfi_block.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <vector>

#include "dfu_crc32.h"
#include "dfu_suffix.h"
#include "firmware_io.h"
#include "image_record.h"
#include "platform/platform.h"
#include "plugin/core/dfu_ui_wnd.h"
#include "plugin/upgrade/upgrade_run.h"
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

bool AddPfiBlock(core::CDfuUIWnd& wnd, std::string& strPath, CRunTempFile* pCopy)
{
    // Cleared before anything can fail, so a flag left from an earlier image
    // never stands for this one.
    upgrade::PfiBlockAddedFlag(wnd).store(false);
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
    if (!ReadWholeFile(strPath, vecImage) || vecImage.empty()) {
        wnd.AppendLog("Failed to open Morrel DFU file: " + strPath + " to check Format.");
        return false;
    }
    const std::string strStem = TempTitle(wnd, strPath) + "TempPFI";
    const std::string strOutPath = pCopy != nullptr ? pCopy->Take(strFolder, strStem) : strFolder + strStem + "-tmp.dfu";
    // Nothing half written stays behind: the run's own copy goes with the
    // run, the named one here.
    auto fnDiscard = [&] {
        if (pCopy != nullptr) {
            pCopy->Delete();
        } else {
            std::error_code ec;
            std::filesystem::remove(strOutPath, ec);
        }
    };
    std::ofstream out;
    if (!strOutPath.empty())
        out.open(strOutPath, std::ios::binary | std::ios::trunc);
    if (!out) {
        wnd.AppendLog(strPfiPath);
        wnd.AppendLog("Error creating file with added PFI block!");
        if (!strOutPath.empty())
            fnDiscard();
        return false;
    }
    // A suffix stays as it was but for its CRC, which now covers the block.
    // An image without one (the technician agreed to send it so) has no CRC
    // to renew: its last bytes are image, and it goes whole behind the block.
    const std::span<const std::uint8_t> whole(vecImage);
    const auto tail = whole.last(std::min(kSuffixLength, whole.size()));
    const bool bSuffixed = EvaluateDfuSuffix(tail, whole).nResult != SUFFIX_NONE;
    const auto body = bSuffixed ? whole.first(whole.size() - 4) : whole;
    out.write(reinterpret_cast<const char*>(vecPfi.data()), static_cast<std::streamsize>(vecPfi.size()));
    out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
    if (bSuffixed) {
        std::array<std::uint8_t, 4> crc{};
        PutLe32(crc, 0, DfuCrc32(~DfuCrc32(0, vecPfi), body));
        out.write(reinterpret_cast<const char*>(crc.data()), crc.size());
    }
    out.close();
    if (out.fail()) {
        wnd.AppendLog(strPfiPath);
        wnd.AppendLog("Error creating file with added PFI block!");
        fnDiscard();
        return false;
    }
    upgrade::PfiBlockAddedFlag(wnd).store(true);
    strPath = strOutPath;
    return true;
}

} // namespace velmora::firmware
