#include "working_folder.h"

#include <filesystem>

#include "platform/platform.h"

namespace velmora::firmware {

std::string EnsureWorkingFolder(const platform::IPlatform& platform)
{
    const std::string strFolder = platform.GetWorkingFolder();
    // Level by level through the platform, which creates one level per call.
    std::filesystem::path levels;
    for (const auto& part : std::filesystem::path(strFolder)) {
        levels /= part;
        if (part.empty() || levels == levels.root_path())
            continue;
        platform.CreateFolder(levels.string());
    }
    return strFolder;
}

} // namespace velmora::firmware
