#pragma once
// CScheduler: one thread that runs functions at given times. The printers'
// timers (detach time-outs, re-enumeration) and the late answers to parked
// URB reaps go through it. A function runs without any lock of the
// scheduler held, so it may schedule further work.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace velmora::usbsim {

class CScheduler {
public:
    using Clock = std::chrono::steady_clock;

    CScheduler();
    ~CScheduler(); // drops what has not run yet and joins the thread
    CScheduler(const CScheduler&) = delete;
    CScheduler& operator=(const CScheduler&) = delete;

    void At(Clock::time_point tpWhen, std::function<void()> fn);
    void After(std::chrono::microseconds usDelay, std::function<void()> fn) { At(Clock::now() + usDelay, std::move(fn)); }

private:
    void Run();

    std::mutex m_mtx;
    std::condition_variable m_cv;
    // Ordered by time, then by the order of scheduling.
    std::map<std::pair<Clock::time_point, std::uint64_t>, std::function<void()>> m_mapDue;
    std::uint64_t m_qwNext = 0;
    bool m_bStop = false;
    std::thread m_thread;
};

} // namespace velmora::usbsim
