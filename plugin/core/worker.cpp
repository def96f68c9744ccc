/*
 * CWorkerHandle keeps a done flag under a mutex and condition variable for waiters, beside atomics
 * for the stop request, the end claim and the exit code. CThreadRegistry starts each worker on a
 * std::thread that stores the exit code, then marks the handle done. Each Start joins and removes
 * entries already done. StopAll only sets the stop flags. JoinAll closes the registry to new
 * starts and joins outside the lock.
 */
#include "worker.h"

#include <system_error>

namespace velmora::core {

void CWorkerHandle::MarkDone()
{
    {
        std::lock_guard lock(m_mtx);
        m_bDone = true;
    }
    m_cv.notify_all();
}

bool CWorkerHandle::IsDone() const
{
    std::lock_guard lock(m_mtx);
    return m_bDone;
}

void CWorkerHandle::Wait() const
{
    std::unique_lock lock(m_mtx);
    m_cv.wait(lock, [this] { return m_bDone; });
}

bool CWorkerHandle::WaitFor(std::chrono::milliseconds limit) const
{
    std::unique_lock lock(m_mtx);
    return m_cv.wait_for(lock, limit, [this] { return m_bDone; });
}

// Workers are asked to stop before the join; otherwise JoinAll would wait for workers that never
// check their flag.
CThreadRegistry::~CThreadRegistry()
{
    StopAll();
    JoinAll();
}

void CThreadRegistry::ReapFinishedLocked()
{
    for (auto it = m_vecEntries.begin(); it != m_vecEntries.end();) {
        // Only threads whose function has returned are joined here, so the join under the lock
        // does not wait on running work.
        if (it->pHandle->IsDone()) {
            if (it->thread.joinable())
                it->thread.join();
            it = m_vecEntries.erase(it);
        } else {
            ++it;
        }
    }
}

std::shared_ptr<CWorkerHandle> CThreadRegistry::Start(std::function<int(CWorkerHandle&)> fnWork)
{
    std::lock_guard lock(m_mtx);
    // After JoinAll, Start returns null and creates no more threads.
    if (m_bClosed)
        return nullptr;
    ReapFinishedLocked();
    auto pHandle = std::make_shared<CWorkerHandle>(m_dwNextId.fetch_add(1));
    try {
        std::thread thread([pHandle, fn = std::move(fnWork)]() mutable {
            // The exit code is stored before MarkDone, so a waiter that sees the worker done reads
            // its final code.
            pHandle->SetExitCode(fn(*pHandle));
            pHandle->MarkDone();
        });
        m_vecEntries.push_back(ENTRY{pHandle, std::move(thread)});
    } catch (const std::system_error&) {
        return nullptr;
    }
    return pHandle;
}

void CThreadRegistry::StopAll()
{
    std::lock_guard lock(m_mtx);
    for (auto& entry : m_vecEntries)
        entry.pHandle->RequestStop();
}

void CThreadRegistry::JoinAll()
{
    std::vector<ENTRY> vecEntries;
    {
        std::lock_guard lock(m_mtx);
        m_bClosed = true;
        // The entries are joined after the lock is released, so a worker that calls Start or
        // StopAll on its way out does not block on m_mtx.
        vecEntries.swap(m_vecEntries);
    }
    for (auto& entry : vecEntries)
        if (entry.thread.joinable())
            entry.thread.join();
}

} // namespace velmora::core
