#pragma once
// A stand-in for the window's thread where there is no window (velmora-cli,
// tests): one thread that runs posted tasks and timer ticks in order, so
// arrival, removal and timers are serialised as in the window.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace velmora::core {

class CUiThreadLoop {
public:
    CUiThreadLoop();
    ~CUiThreadLoop(); // drops what is still queued; joins the thread
    CUiThreadLoop(const CUiThreadLoop&) = delete;
    CUiThreadLoop& operator=(const CUiThreadLoop&) = delete;

    void Post(std::function<void()> fn);
    void SetTimer(int nId, std::uint32_t dwPeriodMs);
    void KillTimer(int nId);
    void SetTimerSink(std::function<void(int)> fnOnTimer);

    // Blocks until everything posted before the call has run.
    void Flush();
    bool IsLoopThread() const { return std::this_thread::get_id() == m_thread.get_id(); }
    void Stop();

private:
    void Run();

    using CLOCK = std::chrono::steady_clock;
    struct TIMER {
        std::chrono::microseconds period;
        CLOCK::time_point tNext;
    };
    std::mutex m_mtx;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_queTasks;
    std::map<int, TIMER> m_mapTimers;
    std::function<void(int)> m_fnOnTimer;
    bool m_bStop = false;
    std::thread m_thread;
};

} // namespace velmora::core
