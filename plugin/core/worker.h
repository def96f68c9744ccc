#pragma once
// Worker threads of the procedures. A worker is never killed: it is asked to
// stop (RequestStop) and ends at its next request with its handle closed.
// CThreadRegistry owns the std::threads so that a worker may drop its own
// handle from a device record on its way out, and joins them all at shutdown.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::core {

class CWorkerHandle {
public:
    explicit CWorkerHandle(std::uint32_t dwThreadId) : m_dwThreadId(dwThreadId) {}

    std::uint32_t GetThreadId() const { return m_dwThreadId; }

    void RequestStop() { m_bStop.store(true); }
    bool StopRequested() const { return m_bStop.load(); }
    const std::atomic<bool>& StopFlag() const { return m_bStop; }

    // The end of a transfer (counters, flags, hThread) is accounted exactly
    // once: by the worker as it ends, or by whoever stops it (Abort, the
    // upload dialog's Close). The first caller gets true and does it; the
    // other leaves the record alone.
    bool ClaimEnd() { return !m_bEndClaimed.exchange(true); }

    // Set by the registry when the thread function has returned.
    void MarkDone();
    bool IsDone() const;
    void Wait() const;
    // False when the worker still ran after the real-time limit.
    bool WaitFor(std::chrono::milliseconds limit) const;

    int GetExitCode() const { return m_nExitCode.load(); }
    void SetExitCode(int nCode) { m_nExitCode.store(nCode); }

private:
    const std::uint32_t m_dwThreadId;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bEndClaimed{false};
    std::atomic<int> m_nExitCode{0};
    mutable std::mutex m_mtx;
    mutable std::condition_variable m_cv;
    bool m_bDone = false;
};

class CThreadRegistry {
public:
    CThreadRegistry() = default;
    CThreadRegistry(const CThreadRegistry&) = delete;
    CThreadRegistry& operator=(const CThreadRegistry&) = delete;
    ~CThreadRegistry(); // StopAll + JoinAll

    // Starts fnWork on a new thread; its return value becomes the exit code.
    // Returns null when the thread cannot be created (the caller reports it).
    std::shared_ptr<CWorkerHandle> Start(std::function<int(CWorkerHandle&)> fnWork);

    // Ask every running worker to stop, then wait for all of them.
    void StopAll();
    void JoinAll();

private:
    void ReapFinishedLocked();

    struct ENTRY {
        std::shared_ptr<CWorkerHandle> pHandle;
        std::thread thread;
    };
    std::mutex m_mtx;
    std::vector<ENTRY> m_vecEntries;
    std::atomic<std::uint32_t> m_dwNextId{1};
    bool m_bClosed = false;
};

} // namespace velmora::core
