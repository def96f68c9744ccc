/*
 * A loop thread, started by the constructor, runs Run. Posted tasks run first, in order. When the
 * queue is empty, the loop fires one due timer through the sink and waits on the condition
 * variable until the next timer is due or it is notified. Every mutating call changes state under
 * m_mtx and then notifies. Stop sets the flag; Run then leaves its loop and drops the queued
 * tasks.
 */
#include "ui_thread_loop.h"

#include <future>

namespace velmora::core {

// m_thread is declared last, so the mutex, queue and flag already exist when Run starts.
CUiThreadLoop::CUiThreadLoop() : m_thread([this] { Run(); }) {}

CUiThreadLoop::~CUiThreadLoop() { Stop(); }

void CUiThreadLoop::Stop()
{
    {
        std::lock_guard lock(m_mtx);
        // The flag is set under the lock, so Run cannot check it and then sleep without ever
        // seeing it.
        m_bStop = true;
    }
    m_cv.notify_all();
    // When called from a task on the loop thread, Stop only sets the flag; the loop ends once that
    // task returns.
    if (m_thread.joinable() && !IsLoopThread())
        m_thread.join();
}

void CUiThreadLoop::Post(std::function<void()> fn)
{
    {
        std::lock_guard lock(m_mtx);
        // A task posted after Stop is dropped without notice.
        if (m_bStop)
            return;
        m_queTasks.push_back(std::move(fn));
    }
    m_cv.notify_all();
}

void CUiThreadLoop::SetTimer(int nId, std::uint32_t dwPeriodMs)
{
    {
        std::lock_guard lock(m_mtx);
        // Widened to 64 bits, so dwPeriodMs times 1000 cannot wrap for any 32-bit period. The
        // first tick comes one period after this call, and an id already set is replaced and
        // restarts.
        const auto period = std::chrono::microseconds(std::int64_t{dwPeriodMs} * 1000);
        m_mapTimers[nId] = TIMER{period, CLOCK::now() + period};
    }
    m_cv.notify_all();
}

void CUiThreadLoop::KillTimer(int nId)
{
    std::lock_guard lock(m_mtx);
    m_mapTimers.erase(nId);
}

void CUiThreadLoop::SetTimerSink(std::function<void(int)> fnOnTimer)
{
    std::lock_guard lock(m_mtx);
    m_fnOnTimer = std::move(fnOnTimer);
}

void CUiThreadLoop::Flush()
{
    // Waiting here on the loop thread would block the very thread that must run the marker, so
    // Flush returns at once.
    if (IsLoopThread())
        return;
    auto pDone = std::make_shared<std::promise<void>>();
    auto future = pDone->get_future();
    {
        std::lock_guard lock(m_mtx);
        if (m_bStop)
            return;
        m_queTasks.push_back([pDone] { pDone->set_value(); });
    }
    m_cv.notify_all();
    future.wait(); // a dropped task leaves a broken promise, which ends the wait too
}

void CUiThreadLoop::Run()
{
    std::unique_lock lock(m_mtx);
    while (!m_bStop) {
        if (!m_queTasks.empty()) {
            auto fn = std::move(m_queTasks.front());
            m_queTasks.pop_front();
            // The task runs unlocked, so it may Post, SetTimer or Flush without deadlocking on
            // m_mtx.
            lock.unlock();
            fn();
            lock.lock();
            continue;
        }
        // The earliest due timer, if any.
        auto tWake = CLOCK::time_point::max();
        int nDue = 0;
        bool bDue = false;
        const auto tNow = CLOCK::now();
        // The map is in id order, so when several timers are due the lowest id fires first.
        for (auto& [nId, timer] : m_mapTimers) {
            if (timer.tNext <= tNow) {
                nDue = nId;
                bDue = true;
                break;
            }
            tWake = std::min(tWake, timer.tNext);
        }
        if (bDue) {
            TIMER& timer = m_mapTimers[nDue];
            // The next tick is counted from now, not from the missed due time, so a late loop
            // fires once rather than in a burst.
            timer.tNext = tNow + timer.period;
            // Copied under the lock, so a SetTimerSink during the call does not destroy the
            // function while it runs.
            auto fn = m_fnOnTimer;
            lock.unlock();
            if (fn)
                fn(nDue);
            lock.lock();
            continue;
        }
        // Wakes that are spurious or early only lead back to the top, where the tasks and timers
        // are checked again.
        if (tWake == CLOCK::time_point::max())
            m_cv.wait(lock);
        else
            m_cv.wait_until(lock, tWake);
    }
    // Tasks still queued are dropped: what they refer to may be gone. A
    // Flush waiting among them is released by its broken promise.
    std::deque<std::function<void()>> queDropped;
    // Swapped out under the lock; the dropped tasks are destroyed after the unlock, when
    // queDropped leaves scope.
    queDropped.swap(m_queTasks);
    lock.unlock();
}

} // namespace velmora::core
