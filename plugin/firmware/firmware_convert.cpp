/*
 * Builds the temporary DFU file that a download sends, from a SHA or DFU input. ConvertToTempDfu
 * picks the path by extension and sets the window's created-record flag. OptionRecords reads that
 * flag, so it must be stored before EncapsulateSha or ResuffixDfu runs. Both of those write the
 * option records and the image in one WriteWholeFile call, then AddSuffixForDevice appends a
 * suffix taken from the SPC interface or the device record. PrepareTempDfu picks the output path
 * in the working folder and removes the file when any step fails.
 */
#include "firmware_convert.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "dfu_suffix.h"
#include "firmware_io.h"
#include "image_record.h"
#include "option_values.h"
#include "plugin/core/dfu_ui_wnd.h"
#include "plugin/device/device_modes.h"
#include "plugin/spc/spc_device.h"
#include "working_folder.h"

namespace velmora::firmware {

namespace {

// The option records the window's flags ask for, in their order: the flash
// chip (chip 0 before chip 1), then the created marker, with the values the
// site gives over the build's. Records that carry a development build's
// placeholder are said so each time they are written (and no printer of
// the field takes an image holding them).
std::vector<std::uint8_t> OptionRecords(core::CDfuUIWnd& wnd)
{
    const bool bChip0 = wnd.bFlashChip0.load();
    // Chip 1 is only considered when chip 0 is not asked for, so at most one chip record is
    // written.
    const bool bChip1 = !bChip0 && wnd.bFlashChip1.load();
    const bool bCreated = wnd.bAddCreatedRecord.load();
    if (!bChip0 && !bChip1 && !bCreated)
        return {};
    const OPTIONVALUES values = SiteOptionValues(wnd.Platform());
    // Problems with the site's values are logged but do not stop the conversion.
    for (const std::string& strProblem : values.vecProblems)
        wnd.AppendLog(std::string(kOptionValuesFileName) + " of the site folder, " + strProblem);
    std::vector<std::uint8_t> vec;
    bool bPlaceholder = false;
    // Appends each record's bytes in call order, so chip 0 plus the created marker gives the chip
    // record first, then the marker.
    auto add = [&](const OPTIONVALUE& value) {
        const RECORDBYTES record = MakeOptionRecord(value);
        vec.insert(vec.end(), record.begin(), record.end());
        bPlaceholder = bPlaceholder || IsPlaceholderOption(value);
    };
    if (bChip0)
        add(values.chip0);
    else if (bChip1)
        add(values.chip1);
    if (bCreated)
        add(values.created);
    // Logged once per conversion, however many records hold placeholders.
    if (bPlaceholder)
        wnd.AppendLog(kPlaceholderOptionsLine);
    return vec;
}

// ReadInput and WriteOutput wrap the file helpers only to log the path on failure.
bool ReadInput(core::CDfuUIWnd& wnd, const std::string& strPath, std::vector<std::uint8_t>& vecData)
{
    if (ReadWholeFile(strPath, vecData))
        return true;
    wnd.AppendLog("Failed to open file: " + strPath + " to convert.");
    return false;
}

bool WriteOutput(core::CDfuUIWnd& wnd, const std::string& strPath,
                 std::initializer_list<std::span<const std::uint8_t>> parts)
{
    if (WriteWholeFile(strPath, parts))
        return true;
    wnd.AppendLog("Failed to create file: " + strPath);
    return false;
}

// The suffix of a converted file: from the SPC device when the SPC interface
// holds one, else from the device record, which must be in DFU mode.
bool AddSuffixForDevice(core::CDfuUIWnd& wnd, const std::string& strPath, const device::DEVICEINFO* pDevice)
{
    device::USB_DEVICE_DESCRIPTOR descriptor;
    // The SPC descriptor is used even when a device record is passed.
    if (wnd.Spc().IsSpcPresent()) {
        descriptor = wnd.Spc().SpcGetDeviceDescriptor();
    } else if (pDevice == nullptr) {
        wnd.AppendLog("Failed to add DFU suffix, no device is connected.");
        return false;
    } else if (!device::IsDfuMode(*pDevice)) {
        char szPid[32];
        std::snprintf(szPid, sizeof szPid, "%#x", static_cast<unsigned>(pDevice->DeviceDescriptor.idProduct));
        wnd.AppendLog("Device " + pDevice->strPdoName + " with PID " + szPid + " is not in DFU mode - Ignored!");
        return false;
    } else {
        descriptor = pDevice->DeviceDescriptor;
    }
    // A failure here leaves the converted file without its suffix, and PrepareTempDfu then deletes
    // it.
    if (!AppendDfuSuffix(descriptor, strPath)) {
        wnd.MessageBox("Failed to add the DFU Suffix", "Error");
        return false;
    }
    return true;
}

} // namespace

bool EncapsulateSha(core::CDfuUIWnd& wnd, const std::string& strInPath, const std::string& strOutPath,
                    const std::string& /*strTitle*/, const device::DEVICEINFO* pDevice)
{
    EnsureWorkingFolder(wnd.Platform());
    std::vector<std::uint8_t> vecInput;
    if (!ReadInput(wnd, strInPath, vecInput))
        return false;
    const std::vector<std::uint8_t> vecOptions = OptionRecords(wnd);
    // The header is built from the whole SHA file and sits between the option records and that
    // file.
    const RECORDBYTES header = MakePayloadHeader(vecInput);
    if (!WriteOutput(wnd, strOutPath, {vecOptions, header, vecInput}))
        return false;
    return AddSuffixForDevice(wnd, strOutPath, pDevice);
}

bool ResuffixDfu(core::CDfuUIWnd& wnd, const std::string& strInPath, const std::string& strOutPath,
                 const device::DEVICEINFO* pDevice)
{
    std::vector<std::uint8_t> vecInput;
    if (!ReadInput(wnd, strInPath, vecInput))
        return false;
    // Dropping the old suffix needs one to drop; a shorter file holds no image.
    if (vecInput.size() < kSuffixLength) {
        wnd.AppendLog("DFU file too short to carry a suffix: " + strInPath);
        return false;
    }
    const std::vector<std::uint8_t> vecOptions = OptionRecords(wnd);
    // The last 16 bytes are dropped as the old suffix without being checked; a 16-byte file leaves
    // an empty image.
    const auto image = std::span<const std::uint8_t>(vecInput).first(vecInput.size() - kSuffixLength);
    if (!WriteOutput(wnd, strOutPath, {vecOptions, image}))
        return false;
    return AddSuffixForDevice(wnd, strOutPath, pDevice);
}

bool PrepareTempDfu(core::CDfuUIWnd& wnd, const std::string& strPath, const std::string& strName,
                    const std::string& strExt, const std::string& strTitle, const device::DEVICEINFO* pDevice,
                    std::string& strOutPath)
{
    // Forwards with bForceCreated false, so for DFU input only the title decides the created
    // record.
    return PrepareTempDfu(wnd, strPath, strName, strExt, strTitle, pDevice, strOutPath, false);
}

bool PrepareTempDfu(core::CDfuUIWnd& wnd, const std::string& strPath, const std::string& /*strName*/,
                    const std::string& strExt, const std::string& strTitle, const device::DEVICEINFO* pDevice,
                    std::string& strOutPath, bool bForceCreated)
{
    // A title "fw" gives "fw-tmp.dfu" inside the folder that EnsureWorkingFolder returns.
    strOutPath = EnsureWorkingFolder(wnd.Platform()) + strTitle + "-tmp.dfu";
    if (ConvertToTempDfu(wnd, strPath, strExt, strTitle, pDevice, strOutPath, bForceCreated))
        return true;
    // A conversion that wrote its image but not the suffix leaves a file no
    // printer should get.
    std::error_code ec;
    // With the error_code form, a file that was never created is not an error.
    std::filesystem::remove(strOutPath, ec);
    return false;
}

bool ConvertToTempDfu(core::CDfuUIWnd& wnd, const std::string& strPath, const std::string& strExt,
                      const std::string& strTitle, const device::DEVICEINFO* pDevice, const std::string& strOutPath,
                      bool bForceCreated)
{
    std::string strLowerExt = strExt;
    std::transform(strLowerExt.begin(), strLowerExt.end(), strLowerExt.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    // Reset first, so a flag left by an earlier conversion never adds a created record here.
    wnd.bAddCreatedRecord.store(false);

    // The match is on the lowered extension, so "SHA" and "Sha" both land here.
    if (strLowerExt == "sha") {
        wnd.bAddCreatedRecord.store(true);
        return EncapsulateSha(wnd, strPath, strOutPath, strTitle, pDevice);
    }
    if (strLowerExt == "dfu") {
        // A title such as "fw-created" adds the created record even without bForceCreated.
        wnd.bAddCreatedRecord.store(bForceCreated || strTitle.find("-created") != std::string::npos);
        return ResuffixDfu(wnd, strPath, strOutPath, pDevice);
    }
    wnd.MessageBox("Unknown file type - Abort", "Error");
    return false;
}

} // namespace velmora::firmware
