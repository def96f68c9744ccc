// Parallel printers: virtual printers that take 1 ms per request, as a
// full-speed bus roughly does; one printer against eight printers taking the
// same 1 MiB image at once through the download starter. The aggregate
// throughput with eight should be at least six times that of one: the
// workers must not serialise on the window lock, the log or the backend.
//
//   build/bin/bench_parallel_download
// The last line prints the aggregate throughputs and their ratio.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>

#include "plugin/firmware/dfu_suffix.h"
#include "plugin/upgrade/download_starter.h"
#include "transfer_bench_support.h"

namespace velmora::bench {
namespace {

constexpr std::size_t kImage = 1u << 20;
constexpr const char* kPrinter = "transfer=4096,latency=1,busy=0,poll=0,manifest=0,attrs=0x0B";

std::mutex g_mtxResults;
std::map<int, std::vector<double>> g_mapBytesPerSecond;

std::string ImageFile()
{
    static const std::string strPath = [] {
        const auto path = std::filesystem::temp_directory_path() / "velmora-bench-1mib.dfu";
        const auto vec = BenchImage(kImage);
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(vec.data()), static_cast<std::streamsize>(vec.size()));
        device::USB_DEVICE_DESCRIPTOR descriptor;
        descriptor.idVendor = 0x2F1D;
        descriptor.idProduct = 0x0204;
        firmware::AppendDfuSuffix(descriptor, path.string());
        return path.string();
    }();
    return strPath;
}

void BM_PrintersAtOnce(benchmark::State& state)
{
    const int nPrinters = static_cast<int>(state.range(0));
    const std::string strFile = ImageFile();
    for (auto _ : state) {
        CBenchBench bench(std::vector<std::string>(static_cast<std::size_t>(nPrinters), kPrinter));
        const auto vecRecords = bench.Records();
        const auto tStart = std::chrono::steady_clock::now();
        upgrade::DownloadToDevices(bench.Wnd(), strFile, vecRecords);
        // The starter waits for the last printer only; the throughput counts
        // until every one of them has the image.
        for (const auto& pRecord : vecRecords)
            if (const auto hWorker = pRecord->GetThread())
                hWorker->Wait();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - tStart;
        state.SetIterationTime(elapsed.count());
        for (const auto& pRecord : vecRecords)
            if (pRecord->dwResult.load() != device::RESULT_OK)
                state.SkipWithError("a download failed");
        std::lock_guard lock(g_mtxResults);
        g_mapBytesPerSecond[nPrinters].push_back(static_cast<double>(kImage) * nPrinters / elapsed.count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * nPrinters * static_cast<std::int64_t>(kImage));
}

BENCHMARK(BM_PrintersAtOnce)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

double Median(std::vector<double> vec)
{
    std::sort(vec.begin(), vec.end());
    return vec.empty() ? 0.0 : vec[vec.size() / 2];
}

} // namespace
} // namespace velmora::bench

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto& map = velmora::bench::g_mapBytesPerSecond;
    if (map.count(1) && map.count(8)) {
        const double dOne = velmora::bench::Median(map.at(1));
        const double dEight = velmora::bench::Median(map.at(8));
        std::printf("aggregate throughput: 1 printer %.1f KiB/s, 8 printers %.1f KiB/s, ratio %.2f (wanted >= 6)\n",
                    dOne / 1024, dEight / 1024, dEight / dOne);
    }
    return 0;
}
