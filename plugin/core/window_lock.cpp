/*
 * A recursive mutex plus a depth count and an owner id. Functions deferred while the lock is held
 * are collected and run by the outermost unlock, after the mutex is released.
 */
#include "window_lock.h"

namespace velmora::core {

void CWindowLock::Entered()
{
    // Only the first entry records the owner; nested entries only deepen the count.
    if (m_nDepth++ == 0)
        m_idOwner.store(std::this_thread::get_id());
}

void CWindowLock::lock()
{
    m_mtx.lock();
    Entered();
}

bool CWindowLock::try_lock()
{
    if (!m_mtx.try_lock())
        return false;
    Entered();
    return true;
}

void CWindowLock::unlock()
{
    std::vector<std::function<void()>> vecAfter;
    // The list is taken and the owner cleared while the mutex is still held, so the deferred calls
    // run unlocked.
    if (--m_nDepth == 0) {
        vecAfter.swap(m_vecAfter);
        m_idOwner.store(std::thread::id{});
    }
    m_mtx.unlock();
    for (auto& fn : vecAfter)
        fn();
}

void CWindowLock::RunAfterRelease(std::function<void()> fn)
{
    // m_vecAfter is touched only by the owner, so appending needs no further lock.
    if (!HeldByThisThread()) {
        fn();
        return;
    }
    m_vecAfter.push_back(std::move(fn));
}

} // namespace velmora::core
