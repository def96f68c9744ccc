// Verbs of the synthetic support files: the set of firmware images that lets
// the boot, BSP and application steps run against virtual printers where the
// vendor's images are not at hand. The build runs it into the synthetic
// folder beside the program, which only virtual printers take from.

#include <cstdio>

#include "sim/support_files.h"
#include "verbs.h"

namespace velmora::cli {

namespace {

int RunMakeSupportFiles(CLICONTEXT& ctx)
{
    std::string strFolder;
    if (!ctx.args.TakePositional(strFolder, "DIR") || !ctx.args.Finish())
        return ctx.UsageError();
    std::string strError;
    if (!sim::WriteSupportFiles(strFolder, strError)) {
        std::fprintf(stderr, "velmora-cli: %s\n", strError.c_str());
        return kExitFailure;
    }
    for (const sim::SUPPORTFILE& file : sim::SupportFileSet())
        ctx.Print("written: " + file.strPath + " - " + file.strWhat);
    return kExitOk;
}

} // namespace

std::vector<VERB> SupportVerbs()
{
    return {
        VERB{"make-support-files", "DIR",
             "write the synthetic support files (the BSP flush, loader-switch, BSP, boot-upgrade and erase images, "
             "the partition-map block, and sample applications of each family in Samples/) into DIR and DIR/"
             "\"Support Files\"; the program takes them from its synthetic folder for virtual printers only",
             false, RunMakeSupportFiles},
    };
}

} // namespace velmora::cli
