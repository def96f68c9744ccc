// The update loop as an endurance run of its own: hundreds of passes at a
// high time scale against one virtual printer, with a fault now and then (a
// stalled block, an error status, the printer pulled mid-download). At the
// end every pass is counted once, and the process holds no more file
// descriptors, threads or heap than after the first pass, with the one
// printer listed once.
//
// The same test runs longer under the ctest label "soak" (not run by CI).

#include "update_loop_bench.h"

#include <malloc.h>

#include <cstddef>

#include <atomic>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORA_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELMORA_SANITIZED_HEAP 1
#endif
#endif
#ifdef VELMORA_SANITIZED_HEAP
// From the sanitizers' allocator interface (not every compiler ships its header).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// The suite's run, or the long one (a test name of its own, so that ctest
// tells the two apart).
#ifdef VELMORA_LONG_SOAK
#define VELMORA_SOAK_PASSES 3000
#define VELMORA_SOAK_TEST ThousandsOfPassesWithFaultsLeaveNothingBehind
#else
#define VELMORA_SOAK_PASSES 300
#define VELMORA_SOAK_TEST HundredsOfPassesWithFaultsLeaveNothingBehind
#endif

namespace velmora::test {
namespace {

using upgrade::EStepOutcome;

// Fast, yet the 60 s wait for the printer stays 240 ms: time enough for the
// technician below to power a failed printer up again on a busy machine.
constexpr double kSoakScale = 250.0;
constexpr int kPasses = VELMORA_SOAK_PASSES;
constexpr int kFaultEvery = 9;
// The heap may settle a little differently (allocator caches, vectors
// that keep their capacity); a leak of a record, an image or a log line a
// pass is far above this over the long run. The virtual printer's own
// records (every block it took, its last firmware layers) grow by design
// and are allowed for apart.
constexpr std::size_t kHeapSlack = 64 * 1024;

struct RESOURCES {
    int nFds = 0;
    int nThreads = 0;
    std::size_t nHeap = 0;
};

int CountEntries(const char* pszFolder)
{
    int nCount = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(pszFolder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        ++nCount;
    return nCount;
}

std::size_t HeapInUse()
{
#ifdef VELMORA_SANITIZED_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

RESOURCES Measure() { return RESOURCES{CountEntries("/proc/self/fd"), CountEntries("/proc/self/task"), HeapInUse()}; }

enum class EFault { StallBlock, ErrorStatus, Unplug };

// The technician at the bench: after each counted download, power-cycles a
// printer whose download failed (nothing else brings it back), plans a fault
// for every kFaultEvery-th download, and clears the message log so that the
// log's own growth is not taken for a leak.
class CTechnician {
public:
    explicit CTechnician(CLoopBench& bench) : m_bench(bench), m_thread([this] { Run(); }) {}
    ~CTechnician() { Stop(); }

    // Stops watching after a last look, so a failed last download is seen to.
    void Stop()
    {
        if (!m_thread.joinable())
            return;
        m_bStop.store(true);
        m_thread.join();
        React();
    }
    int Faults() const { return m_nFaults; }
    std::vector<std::string> Boxes() const
    {
        std::lock_guard lock(m_mtx);
        return m_vecBoxes;
    }

private:
    void Run()
    {
        while (!m_bStop.load()) {
            React();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

    void React()
    {
        const int nCounted = m_bench.Counted();
        if (nCounted == m_nSeen)
            return;
        m_nSeen = nCounted;
        const int nBad = m_bench.Wnd().nBadCount.load();
        if (nBad != m_nBadSeen) {
            m_nBadSeen = nBad;
            m_bench.Printer().ChangeProfile([](sim::PRINTERPROFILE& profile) {
                profile.dwStallBlock.reset();
                profile.bErrorStatus = 0;
                profile.dwUnplugAfter.reset();
            });
            if (m_bench.Bus().IsAttached(0))
                m_bench.Bus().Unplug(0);
            m_bench.Bus().Replug(0);
        }
        {
            std::lock_guard lock(m_mtx);
            for (std::string& strBox : m_bench.Services().BoxTexts())
                m_vecBoxes.push_back(std::move(strBox));
        }
        m_bench.Wnd().ClearLog();
        m_bench.Services().Reset();
        if ((nCounted + 1) % kFaultEvery == 0)
            Inject(static_cast<EFault>(m_nFaults++ % 3));
    }

    void Inject(EFault eFault)
    {
        // The printer's data blocks so far, as its unplug fault counts them:
        // the block it left at is recorded but not counted.
        int nDataBlocks = -m_nUnplugs;
        for (const sim::DNLOADBLOCK& block : m_bench.Printer().Counters().vecBlocks)
            nDataBlocks += block.wLength > 0 ? 1 : 0;
        if (eFault == EFault::Unplug)
            ++m_nUnplugs;
        m_bench.Printer().ChangeProfile([eFault, nDataBlocks](sim::PRINTERPROFILE& profile) {
            switch (eFault) {
            case EFault::StallBlock: profile.dwStallBlock = 1; break;
            case EFault::ErrorStatus:
                profile.bErrorStatus = device::DFU_STATUS_errPROG;
                profile.dwErrorBlock = 1;
                break;
            case EFault::Unplug: profile.dwUnplugAfter = static_cast<std::uint32_t>(nDataBlocks + 1); break;
            }
        });
    }

    CLoopBench& m_bench;
    std::atomic<bool> m_bStop{false};
    int m_nSeen = 0;
    int m_nBadSeen = 0;
    int m_nFaults = 0;
    int m_nUnplugs = 0;
    mutable std::mutex m_mtx;
    std::vector<std::string> m_vecBoxes;
    std::thread m_thread; // last: starts when the rest exists
};

// One loop of nPasses counted downloads, stopped through its button.
std::shared_ptr<core::CWorkerHandle> RunLoop(CLoopBench& bench, int nPasses)
{
    auto hLoop = bench.Press();
    EXPECT_TRUE(hLoop);
    if (!hLoop)
        return nullptr;
    EXPECT_TRUE(bench.WaitUntilCounted(nPasses, hLoop, std::chrono::seconds(600)));
    bench.Press();
    if (bench.Finish(hLoop) != EStepOutcome::Completed) {
        ADD_FAILURE() << "the loop ended on its own after " << bench.Counted() << " downloads";
        for (const std::string& strLine : bench.Services().Lines())
            std::printf("soak: last lines: %s\n", strLine.c_str());
        for (const std::string& strBox : bench.Services().BoxTexts())
            std::printf("soak: last box: %s\n", strBox.c_str());
    }
    return hLoop;
}

// Measures once the bench is at rest: threads that have just ended may
// take a moment to leave, so it waits until two looks agree.
RESOURCES MeasureAtRest(CLoopBench& bench)
{
    bench.Settle();
    bench.Wnd().ClearLog();
    bench.Services().Reset();
    RESOURCES last = Measure();
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < tEnd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        bench.Settle();
        const RESOURCES now = Measure();
        const bool bSteady = now.nThreads == last.nThreads && now.nFds == last.nFds;
        last = now;
        if (bSteady)
            break;
    }
    return last;
}

TEST(UpdateLoopSoak, VELMORA_SOAK_TEST)
{
    CLoopBench bench("pid=0x0204", kSoakScale);
    bench.SelectImage(3000);

    // The first pass, on a loop of its own: what the process holds after it
    // is the mark the long run must come back to.
    ASSERT_TRUE(RunLoop(bench, 1));
    const RESOURCES first = MeasureAtRest(bench);

    const int nSeenBefore = bench.DownloadsSeen();
    std::vector<std::string> vecBoxes;
    int nFaults = 0;
    {
        CTechnician technician(bench);
        ASSERT_TRUE(RunLoop(bench, kPasses));
        technician.Stop();
        vecBoxes = technician.Boxes();
        nFaults = technician.Faults();
    }
    const RESOURCES last = MeasureAtRest(bench);

    // Every pass counted once, good or bad; each fault made a bad one.
    const int nPassesRun = bench.DownloadsSeen() - nSeenBefore;
    const int nGood = bench.Wnd().nGoodCount.load();
    const int nBad = bench.Wnd().nBadCount.load();
    EXPECT_GE(nPassesRun, kPasses);
    EXPECT_EQ(nGood + nBad, nPassesRun);
    EXPECT_GT(nFaults, 0);
    EXPECT_GT(nBad, 0);
    EXPECT_LE(nBad, nFaults);
    EXPECT_EQ(bench.Label(), "Good: " + std::to_string(nGood) + ", Bad: " + std::to_string(nBad));
    // Boxes do not end the loop; at this time scale the device list's own
    // handling of a printer that re-enumerates within a fraction of a
    // millisecond may show one now and then, so they are shown, not judged.
    for (const std::string& strBox : vecBoxes)
        std::printf("soak: box during the run: %s\n", strBox.c_str());

    // Nothing piled up.
    EXPECT_LE(last.nFds, first.nFds);
    EXPECT_LE(last.nThreads, first.nThreads);
    // The printer's records: every block it took (at twice its size for the
    // vector's growth) and its last firmware layers (with their texts).
    const std::size_t nPrinterRecord =
        2 * bench.Printer().Counters().vecBlocks.size() * sizeof(sim::DNLOADBLOCK) +
        bench.Printer().LayersHistory().size() * (sizeof(sim::PRINTERLAYERS) + 128);
    EXPECT_LE(last.nHeap, first.nHeap + nPrinterRecord + kHeapSlack)
        << "heap after the first pass " << first.nHeap << ", at the end " << last.nHeap << ", the printer's records "
        << nPrinterRecord;
    std::printf("soak: %d passes (%d good, %d bad, %d faults, %zu boxes); fds %d -> %d, threads %d -> %d, heap %zu -> "
                "%zu\n",
                nPassesRun, nGood, nBad, nFaults, vecBoxes.size(), first.nFds, last.nFds, first.nThreads, last.nThreads,
                first.nHeap, last.nHeap);

    // The one printer, listed once, and no handle left open on it.
    EXPECT_EQ(bench.Wnd().Devices().MapSnapshot().size(), 1u);
    EXPECT_EQ(bench.Wnd().DeviceListModel().GetRowCount(), 1);
    EXPECT_EQ(bench.Wnd().DeviceListModel().GetComboCount(), 1);
    EXPECT_EQ(bench.Bus().GetOpenConnections(), 0);
    EXPECT_EQ(bench.Wnd().GetRunningDownloads(), 0u);
}

} // namespace
} // namespace velmora::test
