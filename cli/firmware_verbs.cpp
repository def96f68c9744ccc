// Verbs of the firmware files: checksums, the DFU suffix, inspection and
// conversion.

#include <fstream>
#include <iterator>
#include <vector>

#include "console_services.h"
#include "plugin/firmware/dfu_crc32.h"
#include "verbs.h"

namespace velmora::cli {

namespace {

int RunCrc(CLICONTEXT& ctx)
{
    std::string strFile;
    if (!ctx.args.TakePositional(strFile, "FILE") || !ctx.args.Finish())
        return ctx.UsageError();
    std::ifstream file(strFile, std::ios::binary);
    if (!file) {
        ctx.Print("cannot open " + strFile);
        return kExitFailure;
    }
    const std::vector<std::uint8_t> vecData((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    char szLine[16];
    std::snprintf(szLine, sizeof szLine, "0x%08X", firmware::DfuCrc32(0, vecData));
    ctx.Print(szLine);
    return kExitOk;
}

} // namespace

std::vector<VERB> FirmwareVerbs()
{
    return {
        VERB{"crc", "FILE", "print the DFU suffix CRC (JAMCRC, seed 0) of the whole file", false, RunCrc},
    };
}

} // namespace velmora::cli
