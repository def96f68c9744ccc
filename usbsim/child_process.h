#pragma once
// Starting the command velmora-usbsim runs, with the umockdev preload library
// in front of whatever LD_PRELOAD already holds, and waiting for its end.

#include <sys/types.h>

#include <string>
#include <vector>

namespace velmora::usbsim {

// The preload library that puts a process into the test bed's world.
inline constexpr const char* kPreloadLibrary = "libumockdev-preload.so.0";

// True when LD_PRELOAD names the preload library.
bool IsPreloadRequested();
// True when the preload library is loaded into this process.
bool IsPreloadLoaded();

// LD_PRELOAD with the preload library in front (once) of what it holds now.
std::string PreloadValue();

// Starts this program again with the preload library; returns only when
// that fails (nErrno says why).
void ReexecPreloaded(char** argv, int& nErrno);

// Exit statuses of velmora-usbsim itself, as env(1) and timeout(1) use them.
inline constexpr int kExitSetupFailed = 125;
inline constexpr int kExitCannotRun = 126;
inline constexpr int kExitNotFound = 127;

// Starts vecCommand (searched in PATH) with this process's environment plus
// vecExtraEnv ("NAME=VALUE", replacing a variable of the same name) and the
// preload. Returns the process id, or -1 with the errno of the failure in
// nErrno.
pid_t SpawnPreloaded(const std::vector<std::string>& vecCommand, const std::vector<std::string>& vecExtraEnv,
                     int& nErrno);

// The exit status to hand on for a waitpid status: the command's own, or
// 128 + the signal that ended it.
int ExitStatusOf(int nWaitStatus);

} // namespace velmora::usbsim
