#pragma once
// The working folder of temporary and converted files.

#include <string>

namespace velmora::platform { class IPlatform; }

namespace velmora::firmware {

// Makes sure the working folder exists and returns its path (ending in a
// separator). Every missing level is created, not only the last one: on a
// fresh machine the maker's parent folder does not exist yet. A failure is
// not reported here; writing into the folder then fails and is reported.
std::string EnsureWorkingFolder(const platform::IPlatform& platform);

} // namespace velmora::firmware
