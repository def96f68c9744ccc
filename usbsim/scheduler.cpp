/*
 * Runs functions at their due times on one thread of its own: At files each one in m_mapDue under
 * the mutex and wakes the thread, and Run sleeps until the earliest entry is due, then calls it
 * with the lock released. Once the destructor sets m_bStop, At drops new work.
 */
#include "scheduler.h"

namespace velmora::usbsim {

CScheduler::CScheduler() : m_thread([this] { Run(); }) {}

CScheduler::~CScheduler()
{
    {
        std::lock_guard lock(m_mtx);
        m_bStop = true;
        m_mapDue.clear();
    }
    m_cv.notify_all();
    m_thread.join();
}

void CScheduler::At(Clock::time_point tpWhen, std::function<void()> fn)
{
    {
        std::lock_guard lock(m_mtx);
        if (m_bStop)
            return;
        // m_qwNext breaks ties, so two functions due at the same instant both stay in the map and
        // run in scheduling order.
        m_mapDue.emplace(std::make_pair(tpWhen, m_qwNext++), std::move(fn));
    }
    m_cv.notify_all();
}

void CScheduler::Run()
{
    std::unique_lock lock(m_mtx);
    while (!m_bStop) {
        if (m_mapDue.empty()) {
            m_cv.wait(lock);
            continue;
        }
        const auto it = m_mapDue.begin();
        if (Clock::now() < it->first.first) {
            m_cv.wait_until(lock, it->first.first);
            continue;
        }
        std::function<void()> fn = std::move(it->second);
        m_mapDue.erase(it);
        lock.unlock();
        fn();
        lock.lock();
    }
}

} // namespace velmora::usbsim
