#pragma once
// The host's single-instance guard "OstradaMutex": a lock file in the user's
// runtime folder that the kernel releases when its process ends, however it
// ends (QLockFile records the owner's process id and takes over a lock whose
// owner is gone).

#include <memory>

class QLockFile;

namespace velmora::platform {

enum class EInstanceResult {
    Acquired,
    AlreadyRunning, // another live process holds the lock
    Failed,         // the lock could not be created at all
};

class CSingleInstance {
public:
    explicit CSingleInstance(const char* pszName);
    ~CSingleInstance(); // releases the lock when it was acquired
    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;

    EInstanceResult Acquire();

    // Where the lock lives: $XDG_RUNTIME_DIR (else the temporary folder,
    // with the user id in the name so that users do not block each other).
    static std::string LockPath(const char* pszName);

private:
    std::unique_ptr<QLockFile> m_pLock;
};

} // namespace velmora::platform
