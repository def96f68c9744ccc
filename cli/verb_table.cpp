// The verb sources of velmora-cli, one line per subsystem. Each function
// lives in its subsystem's own cli/<subsystem>_verbs.cpp.

#include "verbs.h"

namespace velmora::cli {

namespace {

using VERBSOURCE = std::vector<VERB> (*)();

std::vector<VERBSOURCE>& Sources()
{
    static std::vector<VERBSOURCE> vecSources;
    return vecSources;
}

struct CVerbSource {
    explicit CVerbSource(VERBSOURCE fn) { Sources().push_back(fn); }
};

} // namespace

#define VELMORA_VERB_SOURCE(fn) \
    std::vector<VERB> fn();     \
    namespace { const CVerbSource s_##fn(&fn); }

VELMORA_VERB_SOURCE(DeviceVerbs)
VELMORA_VERB_SOURCE(FirmwareVerbs)
VELMORA_VERB_SOURCE(SpcVerbs)
VELMORA_VERB_SOURCE(SupportVerbs)
VELMORA_VERB_SOURCE(TransferVerbs)
VELMORA_VERB_SOURCE(TclVerbs)
VELMORA_VERB_SOURCE(ImageStepVerbs)
VELMORA_VERB_SOURCE(UpdateLoopVerbs)
VELMORA_VERB_SOURCE(UpgradeVerbs)

std::vector<VERB> CollectVerbs()
{
    std::vector<VERB> vecAll;
    for (VERBSOURCE fn : Sources())
        for (VERB& verb : fn())
            vecAll.push_back(std::move(verb));
    return vecAll;
}

} // namespace velmora::cli
