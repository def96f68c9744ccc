// Engine overhead: 16 MiB through DownloadWorker against a virtual printer
// with no latency, next to a bare loop of the same backend requests - one
// DFU_DNLOAD and one DFU_GETSTATUS per block through the same driver library
// and bus, nothing else - in the same run. The engine's extra work (the
// record, progress, stop checks, the wrappers, the idle and manifestation
// steps, its thread) is the difference.
//
// Each round runs the two side by side on fresh printers, so both see the
// same machine; the memory the printers fill is kept by the allocator
// between rounds, so page faults of fresh memory do not drown the requests.
// A third loop adds to the bare one the requests that end a transfer (the
// zero-length block, GETSTATE, GETSTATUS): the printer's own work at the end
// of a download then weighs on both sides alike.
//
// The same pair runs again on printers that take 1 ms a request, the pace
// of a real full-speed bus (one control transfer a frame): there the
// engine's fixed cost is set against what a printer would notice.
//
//   build/bin/bench_download_engine [--benchmark_filter=...]
// The last lines print the median over the rounds of engine / bare loop.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "plugin/device/ferrolink.h"
#include "plugin/transfer/download_worker.h"
#include "transfer_bench_support.h"

namespace velmora::bench {
namespace {

constexpr std::size_t kImage = 16u << 20;
constexpr int kRounds = 41;
// At the bus's pace: 128 blocks of 4096 bytes, about a quarter second.
constexpr std::size_t kPacedImage = 512u << 10;
constexpr int kPacedRounds = 15;
constexpr std::uint32_t kBusPaceMs = 1;

// The image and the printer's pace of one benchmark.
struct PACE {
    std::size_t nImage = kImage;
    std::uint32_t dwLatencyMs = 0;
};

// No busy replies and no manifestation pause: every wait is the engine's own.
std::string Printer(int nTransfer, const PACE& pace)
{
    return "transfer=" + std::to_string(nTransfer) + ",busy=0,poll=0,manifest=0,attrs=0x0B,size=0x2000000" +
           (pace.dwLatencyMs > 0 ? ",latency=" + std::to_string(pace.dwLatencyMs) : "");
}

double EngineSeconds(int nTransfer, const device::IMAGEBUFFER& pImage, const PACE& pace)
{
    const std::size_t nImage = pace.nImage;
    CBenchBench bench({Printer(nTransfer, pace)});
    const auto pRecord = bench.Records().at(0);
    const auto tStart = std::chrono::steady_clock::now();
    const auto hWorker = transfer::StartDownloadWorker(bench.Wnd(), pRecord, pImage, static_cast<std::uint32_t>(nImage));
    hWorker->Wait();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - tStart;
    if (pRecord->dwResult.load() != device::RESULT_OK || bench.Bus().Printer(0).Flash().size() != nImage)
        return -1.0;
    return elapsed.count();
}

// On a thread of its own, as the engine's worker runs.
double BareSeconds(int nTransfer, const std::vector<std::uint8_t>& vecImage, bool bClosingRequests, const PACE& pace)
{
    const std::size_t nImage = pace.nImage;
    sim::CVirtualBus bus{sim::BUSOPTIONS{1.0, 0}};
    std::string strError;
    bus.AddPrinter(Printer(nTransfer, pace), strError);
    device::CFerrolink ferrolink(bus);
    const std::size_t nPacket = static_cast<std::size_t>(nTransfer);
    bool bOk = false;
    const auto tStart = std::chrono::steady_clock::now();
    std::thread loop([&] {
        device::DFUHANDLE hDevice = device::INVALID_DFU_HANDLE;
        ferrolink.DFU_Open(bus.GetPath(0), hDevice);
        std::vector<std::uint8_t> vecBlock(nPacket + 5, 0);
        bOk = hDevice != device::INVALID_DFU_HANDLE;
        std::size_t nBlock = 0;
        for (std::size_t nOffset = 0; bOk && nOffset < nImage; nOffset += nPacket, ++nBlock) {
            const std::size_t n = std::min(nPacket, nImage - nOffset);
            vecBlock[0] = static_cast<std::uint8_t>(nBlock % 0xFFFF);
            vecBlock[1] = static_cast<std::uint8_t>((nBlock % 0xFFFF) >> 8);
            vecBlock[2] = static_cast<std::uint8_t>(n);
            vecBlock[3] = static_cast<std::uint8_t>(n >> 8);
            std::memcpy(vecBlock.data() + 4, vecImage.data() + nOffset, n);
            device::DFUSTATUS status;
            bOk = ferrolink.DFU_Dnload(hDevice, vecBlock) && ferrolink.DFU_Getstatus(hDevice, status) &&
                  status.bState == device::DFU_STATE_dfuDNLOAD_IDLE;
        }
        if (bOk && bClosingRequests) {
            vecBlock[0] = static_cast<std::uint8_t>(nBlock % 0xFFFF);
            vecBlock[1] = static_cast<std::uint8_t>((nBlock % 0xFFFF) >> 8);
            vecBlock[2] = vecBlock[3] = 0;
            std::uint8_t bState = 0;
            device::DFUSTATUS status;
            bOk = ferrolink.DFU_Dnload(hDevice, vecBlock) && ferrolink.DFU_Getstate(hDevice, bState) &&
                  ferrolink.DFU_Getstatus(hDevice, status) && status.bState == device::DFU_STATE_dfuMANIFEST;
        }
        ferrolink.DFU_Close(hDevice);
    });
    loop.join();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - tStart;
    return bOk ? elapsed.count() : -1.0;
}

struct ROUNDS {
    std::vector<double> vecEngine, vecBare, vecBareClosing;
};
std::mutex g_mtx;
std::map<std::pair<std::uint32_t, int>, ROUNDS> g_mapRounds; // by latency and transfer size

double Median(std::vector<double> vec)
{
    std::sort(vec.begin(), vec.end());
    return vec.empty() ? 0.0 : vec[vec.size() / 2];
}

void RunPair(benchmark::State& state, const PACE& pace)
{
    const int nTransfer = static_cast<int>(state.range(0));
    const auto vecImage = BenchImage(pace.nImage);
    const auto pImage = std::make_shared<const std::vector<std::uint8_t>>(vecImage);
    // One round unmeasured, so every measured one finds warm memory.
    EngineSeconds(nTransfer, pImage, pace);
    BareSeconds(nTransfer, vecImage, true, pace);
    ROUNDS rounds;
    for (auto _ : state) {
        const double dEngine = EngineSeconds(nTransfer, pImage, pace);
        const double dBare = BareSeconds(nTransfer, vecImage, false, pace);
        const double dBareClosing = BareSeconds(nTransfer, vecImage, true, pace);
        if (dEngine < 0 || dBare < 0 || dBareClosing < 0) {
            state.SkipWithError("a transfer failed");
            break;
        }
        state.SetIterationTime(dEngine);
        rounds.vecEngine.push_back(dEngine);
        rounds.vecBare.push_back(dBare);
        rounds.vecBareClosing.push_back(dBareClosing);
    }
    state.counters["bare_ms"] = Median(rounds.vecBare) * 1e3;
    state.counters["bare_closing_ms"] = Median(rounds.vecBareClosing) * 1e3;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pace.nImage));
    std::lock_guard lock(g_mtx);
    g_mapRounds[{pace.dwLatencyMs, nTransfer}] = std::move(rounds);
}

void BM_EngineBesideBareLoop(benchmark::State& state) { RunPair(state, PACE{}); }
void BM_EngineBesideBareLoopAtBusPace(benchmark::State& state) { RunPair(state, PACE{kPacedImage, kBusPaceMs}); }

BENCHMARK(BM_EngineBesideBareLoop)
    ->Arg(4096)
    ->Arg(1024)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kRounds);

BENCHMARK(BM_EngineBesideBareLoopAtBusPace)
    ->Arg(4096)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kPacedRounds);

} // namespace
} // namespace velmora::bench

int main(int argc, char** argv)
{
    // Freed memory stays with the process: the printers' 16 MiB are taken
    // again without page faults, round after round.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    using namespace velmora::bench;
    for (const auto& [key, rounds] : g_mapRounds) {
        const auto& [dwLatencyMs, nTransfer] = key;
        std::vector<double> vecRatio, vecRatioClosing;
        for (std::size_t n = 0; n < rounds.vecEngine.size(); ++n) {
            vecRatio.push_back(rounds.vecEngine[n] / rounds.vecBare[n]);
            vecRatioClosing.push_back(rounds.vecEngine[n] / rounds.vecBareClosing[n]);
        }
        const double dRatio = Median(vecRatio);
        const double dRatioClosing = Median(vecRatioClosing);
        std::printf("transfer size %d, %u ms a request: engine %.1f ms; bare DNLOAD+GETSTATUS loop %.1f ms, ratio %.3f "
                    "(engine adds %.1f%%); with the closing requests %.1f ms, ratio %.3f (adds %.1f%%)\n",
                    nTransfer, static_cast<unsigned>(dwLatencyMs), Median(rounds.vecEngine) * 1e3, Median(rounds.vecBare) * 1e3, dRatio,
                    (dRatio - 1) * 100, Median(rounds.vecBareClosing) * 1e3, dRatioClosing, (dRatioClosing - 1) * 100);
    }
    return 0;
}
