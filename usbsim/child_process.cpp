/*
 * Puts this program, and the command it runs, under the umockdev preload library, and turns a wait
 * status into an exit status. IsPreloadRequested only reads the text of LD_PRELOAD, while
 * IsPreloadLoaded asks the dynamic loader. PreloadValue builds the LD_PRELOAD value that both
 * ReexecPreloaded and SpawnPreloaded pass on, so the library is never put in front twice.
 */
#include "child_process.h"

#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace velmora::usbsim {

namespace {

// The name is everything before the first '='. An entry without '=' counts whole as its own name,
// because substr with npos takes the rest.
std::string NameOf(const std::string& strAssignment) { return strAssignment.substr(0, strAssignment.find('=')); }

} // namespace

bool IsPreloadRequested()
{
    const char* pszPreload = std::getenv("LD_PRELOAD");
    // This is a substring test, so any path or suffix counts, e.g.
    // "/usr/lib/libumockdev-preload.so.0".
    return pszPreload != nullptr && std::strstr(pszPreload, "libumockdev-preload") != nullptr;
}

bool IsPreloadLoaded()
{
    // RTLD_NOLOAD only looks up a library that is already in the process and loads nothing. The
    // handle it returns still holds a reference, hence the dlclose.
    void* pHandle = ::dlopen(kPreloadLibrary, RTLD_LAZY | RTLD_NOLOAD);
    if (pHandle == nullptr)
        return false;
    ::dlclose(pHandle);
    return true;
}

std::string PreloadValue()
{
    const char* pszPreload = std::getenv("LD_PRELOAD");
    // Left as it is when it already names the library, so a re-exec does not add the library a
    // second time.
    if (IsPreloadRequested())
        return pszPreload;
    std::string strPreload = kPreloadLibrary;
    if (pszPreload != nullptr && *pszPreload != '\0')
        strPreload += std::string(":") + pszPreload;
    return strPreload;
}

void ReexecPreloaded(char** argv, int& nErrno)
{
    const std::string strPreload = PreloadValue();
    ::setenv("LD_PRELOAD", strPreload.c_str(), 1);
    ::execv("/proc/self/exe", argv);
    // execv returns only on failure, so reaching this line means the re-exec failed.
    nErrno = errno;
}

pid_t SpawnPreloaded(const std::vector<std::string>& vecCommand, const std::vector<std::string>& vecExtraEnv,
                     int& nErrno)
{
    std::vector<std::string> vecEnv;
    std::vector<std::string> vecOverride = vecExtraEnv;
    vecOverride.push_back("LD_PRELOAD=" + PreloadValue());
    // A variable is dropped when an override has the same name, so the child sees one value per
    // name. With LD_PRELOAD=x in environ, only the override pushed just above survives, and all
    // overrides are appended last.
    for (char** pp = environ; *pp != nullptr; ++pp) {
        const std::string strVar = *pp;
        bool bReplaced = false;
        for (const std::string& strOverride : vecOverride)
            bReplaced = bReplaced || NameOf(strOverride) == NameOf(strVar);
        if (!bReplaced)
            vecEnv.push_back(strVar);
    }
    vecEnv.insert(vecEnv.end(), vecOverride.begin(), vecOverride.end());

    std::vector<char*> vecArgv;
    for (const std::string& str : vecCommand)
        vecArgv.push_back(const_cast<char*>(str.c_str()));
    vecArgv.push_back(nullptr);
    std::vector<char*> vecEnvp;
    for (const std::string& str : vecEnv)
        vecEnvp.push_back(const_cast<char*>(str.c_str()));
    vecEnvp.push_back(nullptr);

    // The command starts with default signal handling, whatever this process
    // does with the signals it forwards.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t setDefault;
    sigemptyset(&setDefault);
    for (const int nSignal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        sigaddset(&setDefault, nSignal);
    sigset_t setNone;
    sigemptyset(&setNone);
    posix_spawnattr_setsigdefault(&attr, &setDefault);
    posix_spawnattr_setsigmask(&attr, &setNone);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    // posix_spawnp returns its error code rather than setting errno. vecArgv and vecEnvp point
    // into vecCommand and vecEnv, which stay alive across the call.
    nErrno = posix_spawnp(&pid, vecArgv[0], nullptr, &attr, vecArgv.data(), vecEnvp.data());
    posix_spawnattr_destroy(&attr);
    return nErrno == 0 ? pid : -1;
}

int ExitStatusOf(int nWaitStatus)
{
    if (WIFEXITED(nWaitStatus))
        return WEXITSTATUS(nWaitStatus);
    if (WIFSIGNALED(nWaitStatus))
        return 128 + WTERMSIG(nWaitStatus);
    // A status that is neither an exit nor a signal death falls back to the setup-failure status.
    return kExitSetupFailed;
}

} // namespace velmora::usbsim
