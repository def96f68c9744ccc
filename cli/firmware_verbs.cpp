// Verbs of the firmware files: the suffix CRC, the DFU suffix, inspection and
// conversion. Each runs the system's own operation and prints its log lines
// and boxes; the verb adds one result line.

#include <cstdio>
#include <filesystem>
#include <vector>

#include "console_services.h"
#include "platform/posix/posix_platform.h"
#include "plugin/core/dfu_ui_wnd.h"
#include "plugin/device/device_info.h"
#include "plugin/firmware/dfu_crc32.h"
#include "plugin/firmware/dfu_suffix.h"
#include "plugin/firmware/firmware_convert.h"
#include "plugin/firmware/firmware_inspect.h"
#include "plugin/firmware/firmware_io.h"
#include "plugin/firmware/pfi_block.h"
#include "verbs.h"

namespace velmora::cli {

namespace {

// The parts of a path as the selection keeps them.
core::FIRMWARESELECTION SelectionOf(const std::string& strPath)
{
    // The filesystem path splits the name three ways: for "fw/App.Sha" the name is "App.Sha", the
    // title is "App" and the kept extension is "Sha". FileTypeOf then rejects that extension,
    // because it matches only all-lower or all-upper case.
    const std::filesystem::path path(strPath);
    core::FIRMWARESELECTION selection;
    selection.strFirmwarePath = strPath;
    selection.strFirmwareName = path.filename().string();
    selection.strFirmwareTitle = path.stem().string();
    const std::string strExt = path.extension().string();
    // extension() keeps the leading dot, which substr(1) drops; the empty check matters because
    // substr(1) on an empty string would throw std::out_of_range.
    selection.strFirmwareExt = strExt.empty() ? std::string() : strExt.substr(1);
    return selection;
}

// The extension rule of "Select FIRMWARE": exact lower or upper case only.
int FileTypeOf(const std::string& strExt)
{
    if (strExt == "dfu" || strExt == "DFU")
        return core::FILE_TYPE_DFU;
    if (strExt == "sha" || strExt == "SHA")
        return core::FILE_TYPE_SHA;
    if (strExt == "bin" || strExt == "BIN")
        return core::FILE_TYPE_BIN;
    return core::FILE_TYPE_INVALID;
}

// --vid, --pid and --bcd, all three or (when bOptional) none.
bool TakeDeviceIds(CVerbArgs& args, bool bOptional, device::USB_DEVICE_DESCRIPTOR& descriptor, bool& bGiven)
{
    // All three TakeNumber calls run before any check, so HasError below sees a bad value in any
    // of them; an absent option leaves its value at 0.
    std::uint64_t qwVid = 0, qwPid = 0, qwBcd = 0;
    const bool bVid = args.TakeNumber("--vid", qwVid, 0xFFFF);
    const bool bPid = args.TakeNumber("--pid", qwPid, 0xFFFF);
    const bool bBcd = args.TakeNumber("--bcd", qwBcd, 0xFFFF);
    if (args.HasError())
        return false;
    // With none given, bOptional true passes with zero ids and bGiven false; with bOptional false,
    // none given fails, and so does only --vid given in either mode.
    bGiven = bVid || bPid || bBcd;
    if ((bGiven || !bOptional) && !(bVid && bPid && bBcd)) {
        args.SetError("--vid, --pid and --bcd are needed together");
        return false;
    }
    descriptor.idVendor = static_cast<std::uint16_t>(qwVid);
    descriptor.idProduct = static_cast<std::uint16_t>(qwPid);
    descriptor.bcdDevice = static_cast<std::uint16_t>(qwBcd);
    return true;
}

// The whole file is read and its CRC printed with a starting value of 0; an unreadable file is
// reported on stderr by this verb, not by a box.
int RunCrc(CLICONTEXT& ctx)
{
    std::string strFile;
    if (!ctx.args.TakePositional(strFile, "FILE") || !ctx.args.Finish())
        return ctx.UsageError();
    std::vector<std::uint8_t> vecData;
    if (!firmware::ReadWholeFile(strFile, vecData)) {
        std::fprintf(stderr, "velmora-cli: cannot read %s\n", strFile.c_str());
        return kExitFailure;
    }
    // "0x", eight hex digits and the terminator need 11 bytes, which fits in 16.
    char szLine[16];
    std::snprintf(szLine, sizeof szLine, "0x%08X", firmware::DfuCrc32(0, vecData));
    ctx.Print(szLine);
    return kExitOk;
}

int RunSuffixCheck(CLICONTEXT& ctx)
{
    std::string strFile;
    if (!ctx.args.TakePositional(strFile, "FILE") || !ctx.args.Finish())
        return ctx.UsageError();
    // As the download starter does: the whole file in memory, then the check
    // (which opens the file itself and reports when it cannot).
    std::vector<std::uint8_t> vecImage;
    firmware::ReadWholeFile(strFile, vecImage);
    // The check fills in the ids it reads, but they are not printed; only the numeric result
    // appears, and anything but SUFFIX_VALID exits with failure.
    std::uint16_t idVendor = 0, idProduct = 0, bcdDevice = 0;
    const int nResult = firmware::CheckDfuSuffix(ctx.wnd, strFile, vecImage, idVendor, idProduct, bcdDevice);
    ctx.Print("result: " + std::to_string(nResult));
    return nResult == firmware::SUFFIX_VALID ? kExitOk : kExitFailure;
}

int RunSuffixAdd(CLICONTEXT& ctx)
{
    std::string strFile;
    device::USB_DEVICE_DESCRIPTOR descriptor;
    bool bGiven = false;
    // The ids are mandatory here (bOptional false); the || chain stops at the first failure, so a
    // bad id set is reported before the file argument is looked at.
    if (!TakeDeviceIds(ctx.args, false, descriptor, bGiven) || !ctx.args.TakePositional(strFile, "FILE") ||
        !ctx.args.Finish())
        return ctx.UsageError();
    if (!firmware::AppendDfuSuffix(descriptor, strFile)) {
        ctx.wnd.MessageBox("Failed to add the DFU Suffix", "Error");
        return kExitFailure;
    }
    return kExitOk;
}

int RunInspect(CLICONTEXT& ctx)
{
    std::string strFile;
    if (!ctx.args.TakePositional(strFile, "FILE") || !ctx.args.Finish())
        return ctx.UsageError();
    core::FIRMWARESELECTION selection = SelectionOf(strFile);
    // The extension is judged before any content is read; an invalid one gives the error box and
    // failure without calling the inspector.
    selection.nFileType = FileTypeOf(selection.strFirmwareExt);
    if (selection.nFileType == core::FILE_TYPE_INVALID) {
        ctx.wnd.MessageBox("Invalid file selected.", "Error!", core::EMsgButtons::Ok, core::EMsgIcon::Error);
        return kExitFailure;
    }
    ctx.wnd.SetSelection(selection);
    const int nFormat = firmware::InspectFirmwareFile(ctx.wnd, strFile);
    ctx.Print("format: " + std::to_string(nFormat));
    // Every format other than FILE_FORMAT_INVALID counts as success; an invalid one still prints
    // its format line before the failure exit.
    return nFormat == core::FILE_FORMAT_INVALID ? kExitFailure : kExitOk;
}

int RunConvert(CLICONTEXT& ctx)
{
    std::string strFile;
    device::USB_DEVICE_DESCRIPTOR descriptor;
    bool bDevice = false;
    std::uint64_t qwChip = 0;
    const bool bChip = ctx.args.TakeNumber("--flash-chip", qwChip, 1);
    const bool bCreated = ctx.args.TakeFlag("--created");
    // The ids are optional here; bDevice tells whether they were given, and it alone decides below
    // whether the device record is passed.
    if (!TakeDeviceIds(ctx.args, true, descriptor, bDevice) || !ctx.args.TakePositional(strFile, "FILE") ||
        !ctx.args.Finish())
        return ctx.UsageError();

    // The record of a printer that waits in DFU mode with these ids.
    device::DEVICEINFO device;
    device.strPdoName = "(command line)";
    device.DeviceDescriptor = descriptor;
    device.DfuDescriptors.bInterfaceProtocol = 2;

    // When a chip is given exactly one flag is true, e.g. --flash-chip 1 stores false then true;
    // without the option both stay false.
    ctx.wnd.bFlashChip0.store(bChip && qwChip == 0);
    ctx.wnd.bFlashChip1.store(bChip && qwChip == 1);
    const core::FIRMWARESELECTION selection = SelectionOf(strFile);
    std::string strOutPath;
    // With no ids the conversion gets nullptr instead of the record; strOutPath receives the path
    // printed on success, and a failure prints no output line.
    if (!firmware::PrepareTempDfu(ctx.wnd, strFile, selection.strFirmwareName, selection.strFirmwareExt,
                                  selection.strFirmwareTitle, bDevice ? &device : nullptr, strOutPath, bCreated))
        return kExitFailure;
    ctx.Print("output: " + strOutPath);
    return kExitOk;
}

int RunAddPfi(CLICONTEXT& ctx)
{
    std::string strFile;
    std::string strSupport;
    const bool bSupport = ctx.args.TakeOption("--support-dir", strSupport);
    if (!ctx.args.TakePositional(strFile, "FILE") || !ctx.args.Finish())
        return ctx.UsageError();
    // The support folder is changed only after the arguments parsed cleanly, so a usage error
    // leaves it as it was.
    if (bSupport)
        ctx.platform.SetSupportFolder(strSupport);
    core::FIRMWARESELECTION selection = SelectionOf(strFile);
    // Unlike inspect, an invalid file type is not rejected here; the selection is stored as it is.
    selection.nFileType = FileTypeOf(selection.strFirmwareExt);
    ctx.wnd.SetSelection(selection);
    // A copy is passed by reference, and whatever path it holds after AddPfiBlock returns is
    // printed as the output.
    std::string strPath = strFile;
    if (!firmware::AddPfiBlock(ctx.wnd, strPath))
        return kExitFailure;
    ctx.Print("output: " + strPath);
    return kExitOk;
}

} // namespace

// PrintHelp writes each entry's words and argument text on one line, with the help string below
// them.
std::vector<VERB> FirmwareVerbs()
{
    return {
        VERB{"crc", "FILE", "print the DFU suffix CRC (CRC-32/JAMCRC) of the whole file as 0x%08X", false, RunCrc},
        VERB{"suffix check", "FILE",
             "check the file's DFU suffix and print \"result: N\" (0 valid, -1 none, -2 wrong, -3 cannot open); "
             "exit 0 only for 0",
             false, RunSuffixCheck},
        VERB{"suffix add", "FILE --vid V --pid P --bcd B", "append a DFU suffix with these ids to the file", false,
             RunSuffixAdd},
        VERB{"inspect", "FILE",
             "classify the file by its extension (dfu/DFU, sha/SHA, bin/BIN) and content; print \"format: N\" "
             "(0 Tavik, 1 Morrel, 2 invalid, 3 Morrel image named .sha)",
             false, RunInspect},
        VERB{"convert", "FILE [--vid V --pid P --bcd B] [--flash-chip 0|1] [--created]",
             "make the temporary DFU file of a .sha or .dfu file for a printer in DFU mode with these ids (none "
             "given: no printer) and print \"output: PATH\"; --created adds the created-marker record",
             false, RunConvert},
        VERB{"add-pfi", "FILE [--support-dir DIR]",
             "put the partition-map block (DIR/PartitionMapMorrelDef.pfi, by default looked for as the steps "
             "look for support files) in front of a V1 Morrel image; print \"output: PATH\"",
             false, RunAddPfi},
    };
}

} // namespace velmora::cli
