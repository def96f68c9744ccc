#pragma once
// CWindowLock: the window lock. Recursive, as the procedures nest, and it
// knows whether the calling thread holds it: a message box asked while it
// is held waits until the thread's outermost release, so no worker ever
// waits for a person because another thread holds the lock, and no box's
// event loop runs arrivals and removals in the middle of a locked update.

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::core {

class CWindowLock {
public:
    CWindowLock() = default;
    CWindowLock(const CWindowLock&) = delete;
    CWindowLock& operator=(const CWindowLock&) = delete;

    void lock();
    bool try_lock();
    void unlock(); // the outermost release runs what was deferred, unlocked

    bool HeldByThisThread() const { return m_idOwner.load() == std::this_thread::get_id(); }
    // Runs fn after this thread's outermost release; at once when it does
    // not hold the lock.
    void RunAfterRelease(std::function<void()> fn);

private:
    void Entered();

    std::recursive_mutex m_mtx;
    std::atomic<std::thread::id> m_idOwner{};
    int m_nDepth = 0;                           // the owner's only
    std::vector<std::function<void()>> m_vecAfter; // the owner's only
};

} // namespace velmora::core
