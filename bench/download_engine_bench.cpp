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
//   build/bin/bench_download_engine [--benchmark_min_time=...]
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

// No busy replies and no manifestation pause: every wait is the engine's own.
std::string Printer(int nTransfer)
{
    return "transfer=" + std::to_string(nTransfer) + ",busy=0,poll=0,manifest=0,attrs=0x0B,size=0x2000000";
}

double EngineSeconds(int nTransfer, const device::IMAGEBUFFER& pImage)
{
    CBenchBench bench({Printer(nTransfer)});
    const auto pRecord = bench.Records().at(0);
    const auto tStart = std::chrono::steady_clock::now();
    const auto hWorker = transfer::StartDownloadWorker(bench.Wnd(), pRecord, pImage, static_cast<std::uint32_t>(kImage));
    hWorker->Wait();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - tStart;
    if (pRecord->dwResult.load() != device::RESULT_OK || bench.Bus().Printer(0).Flash().size() != kImage)
        return -1.0;
    return elapsed.count();
}

// On a thread of its own, as the engine's worker runs.
double BareSeconds(int nTransfer, const std::vector<std::uint8_t>& vecImage, bool bClosingRequests)
{
    sim::CVirtualBus bus{sim::BUSOPTIONS{1.0, 0}};
    std::string strError;
    bus.AddPrinter(Printer(nTransfer), strError);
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
        for (std::size_t nOffset = 0; bOk && nOffset < kImage; nOffset += nPacket, ++nBlock) {
            const std::size_t n = std::min(nPacket, kImage - nOffset);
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
std::map<int, ROUNDS> g_mapRounds;

double Median(std::vector<double> vec)
{
    std::sort(vec.begin(), vec.end());
    return vec.empty() ? 0.0 : vec[vec.size() / 2];
}

void BM_EngineBesideBareLoop(benchmark::State& state)
{
    const int nTransfer = static_cast<int>(state.range(0));
    const auto vecImage = BenchImage(kImage);
    const auto pImage = std::make_shared<const std::vector<std::uint8_t>>(vecImage);
    // One round unmeasured, so every measured one finds warm memory.
    EngineSeconds(nTransfer, pImage);
    BareSeconds(nTransfer, vecImage, true);
    ROUNDS rounds;
    for (auto _ : state) {
        const double dEngine = EngineSeconds(nTransfer, pImage);
        const double dBare = BareSeconds(nTransfer, vecImage, false);
        const double dBareClosing = BareSeconds(nTransfer, vecImage, true);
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
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImage));
    std::lock_guard lock(g_mtx);
    g_mapRounds[nTransfer] = std::move(rounds);
}

BENCHMARK(BM_EngineBesideBareLoop)
    ->Arg(4096)
    ->Arg(1024)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kRounds);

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
    for (const auto& [nTransfer, rounds] : g_mapRounds) {
        std::vector<double> vecRatio, vecRatioClosing;
        for (std::size_t n = 0; n < rounds.vecEngine.size(); ++n) {
            vecRatio.push_back(rounds.vecEngine[n] / rounds.vecBare[n]);
            vecRatioClosing.push_back(rounds.vecEngine[n] / rounds.vecBareClosing[n]);
        }
        const double dRatio = Median(vecRatio);
        const double dRatioClosing = Median(vecRatioClosing);
        std::printf("transfer size %d: engine %.1f ms; bare DNLOAD+GETSTATUS loop %.1f ms, ratio %.3f (engine adds "
                    "%.1f%%); with the closing requests %.1f ms, ratio %.3f (adds %.1f%%)\n",
                    nTransfer, Median(rounds.vecEngine) * 1e3, Median(rounds.vecBare) * 1e3, dRatio,
                    (dRatio - 1) * 100, Median(rounds.vecBareClosing) * 1e3, dRatioClosing, (dRatioClosing - 1) * 100);
    }
    return 0;
}
