#include "single_instance.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

#include <string>
#include <unistd.h>

namespace velmora::platform {

CSingleInstance::CSingleInstance(const char* pszName)
    : m_pLock(std::make_unique<QLockFile>(QString::fromStdString(LockPath(pszName))))
{
    // Only a dead owner makes the lock stale, never its age: a program that
    // runs for days keeps its claim.
    m_pLock->setStaleLockTime(0);
}

CSingleInstance::~CSingleInstance() = default; // QLockFile unlocks when destroyed

std::string CSingleInstance::LockPath(const char* pszName)
{
    QString strFolder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString strFile = QString::fromLatin1(pszName) + ".lock";
    if (strFolder.isEmpty() || !QDir(strFolder).exists()) {
        strFolder = QDir::tempPath();
        strFile = QString::fromLatin1(pszName) + '-' + QString::number(::getuid()) + ".lock";
    }
    return QDir(strFolder).filePath(strFile).toStdString();
}

EInstanceResult CSingleInstance::Acquire()
{
    if (m_pLock->tryLock(0))
        return EInstanceResult::Acquired;
    return m_pLock->error() == QLockFile::LockFailedError ? EInstanceResult::AlreadyRunning : EInstanceResult::Failed;
}

} // namespace velmora::platform
