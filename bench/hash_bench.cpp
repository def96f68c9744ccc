// 16 MiB through DfuCrc32, Adler32 and Sha1, each beside a direct call of
// the library it is built on (zlib's crc32 and adler32, OpenSSL's EVP SHA-1),
// then each as a ratio of the direct call's time (1.0 = as fast, 2.0 = takes
// twice as long): what our layer over the library costs.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <random>
#include <vector>

#include "plugin/firmware/adler32.h"
#include "plugin/firmware/dfu_crc32.h"
#include "plugin/firmware/sha1.h"

namespace {

using namespace velmora::firmware;

// Built on the first call and kept for the life of the process: 16 MiB from a fixed-seed
// generator, so every run hashes the same bytes and no benchmark pays for filling the buffer
// inside its timed loop.
const std::vector<std::uint8_t>& Buffer()
{
    static const std::vector<std::uint8_t> vec = [] {
        std::vector<std::uint8_t> v(16u * 1024 * 1024);
        std::mt19937 rng(42);
        for (auto& by : v)
            by = static_cast<std::uint8_t>(rng());
        return v;
    }();
    return vec;
}

template <typename FN>
void Run(benchmark::State& state, FN fn)
{
    const auto& buffer = Buffer();
    // Each iteration hashes the whole buffer. DoNotOptimize keeps the result alive, so the
    // compiler cannot drop the call as unused.
    for (auto _ : state)
        benchmark::DoNotOptimize(fn(buffer));
    // Bytes per run are iterations times 16 MiB, so the report shows throughput next to the time.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(buffer.size()));
}

void OursCrc(benchmark::State& s) { Run(s, [](const auto& b) { return DfuCrc32(0, b); }); }
void ZlibCrc(benchmark::State& s) { Run(s, [](const auto& b) { return crc32_z(0, b.data(), b.size()); }); }
void OursAdler(benchmark::State& s) { Run(s, [](const auto& b) { return Adler32(b); }); }
// zlib's Adler-32 starts from 1, where the CRC above starts from 0.
void ZlibAdler(benchmark::State& s) { Run(s, [](const auto& b) { return adler32_z(1, b.data(), b.size()); }); }
void OursSha1(benchmark::State& s) { Run(s, [](const auto& b) { return Sha1(b); }); }
void OpensslSha1(benchmark::State& s)
{
    Run(s, [](const auto& b) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int nLength = 0;
        EVP_Digest(b.data(), b.size(), digest, &nLength, EVP_sha1(), nullptr);
        // Only the first digest byte is returned, to give DoNotOptimize a value; the whole SHA-1
        // is still computed.
        return digest[0];
    });
}

BENCHMARK(OursCrc)->Unit(benchmark::kMillisecond);
BENCHMARK(ZlibCrc)->Unit(benchmark::kMillisecond);
BENCHMARK(OursAdler)->Unit(benchmark::kMillisecond);
BENCHMARK(ZlibAdler)->Unit(benchmark::kMillisecond);
BENCHMARK(OursSha1)->Unit(benchmark::kMillisecond);
BENCHMARK(OpensslSha1)->Unit(benchmark::kMillisecond);

// Keeps each run's time for the ratios printed at the end.
class CRatioReporter : public benchmark::ConsoleReporter {
public:
    // Forwards to the console first, so the normal table is unchanged. Only RT_Iteration runs are
    // kept, not aggregates such as mean or median; a later run under the same name overwrites an
    // earlier one.
    void ReportRuns(const std::vector<Run>& vecRuns) override
    {
        ConsoleReporter::ReportRuns(vecRuns);
        for (const Run& run : vecRuns)
            if (run.run_type == Run::RT_Iteration)
                m_mapTime[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }
    void PrintRatios() const
    {
        std::printf("\nours / peer (CPU time ratio, lower is faster):\n");
        for (const auto& [pszOurs, pszPeer] : {std::pair{"OursCrc", "ZlibCrc"}, std::pair{"OursAdler", "ZlibAdler"},
                                               std::pair{"OursSha1", "OpensslSha1"}}) {
            const auto itOurs = m_mapTime.find(pszOurs);
            const auto itPeer = m_mapTime.find(pszPeer);
            // A pair is skipped when either side was filtered out by --benchmark_filter, or the
            // peer's time is zero. For example, 12 ms against 8 ms prints 1.50.
            if (itOurs != m_mapTime.end() && itPeer != m_mapTime.end() && itPeer->second > 0)
                std::printf("  %-10s / %-12s %6.2f\n", pszOurs, pszPeer, itOurs->second / itPeer->second);
        }
    }

private:
    std::map<std::string, double> m_mapTime;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Called after every benchmark has run, so both halves of each pair are already in the map.
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
