// The update loop at real speed: passes per minute against one virtual
// printer that takes 1 ms for every request, next to the bound the loop's
// own pause after each download and the transfer itself set (a pass can
// be no shorter than the 10 s pause plus the time the download ran). The
// rest of a pass is the printer's restarts (its re-enumerations), the
// flush's waits and the arrival polls.
//
// Usage: bench_update_loop [passes]   (default 4: about 45 s)

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "plugin/core/form_ids.h"
#include "plugin/firmware/dfu_suffix.h"
#include "plugin/upgrade/update_loop.h"
#include "transfer_bench_support.h"

namespace velmora::bench {
namespace {

using CLOCK = std::chrono::steady_clock;

constexpr std::size_t kImageSize = 128 * 1024;
constexpr double kPauseMs = 10000.0;
// 1 ms a request, no busy replies: the printer's own time is its latency.
constexpr char kPrinter[] = "latency=1,busy=0,transfer=1024";

struct PASSCLOCK {
    std::vector<CLOCK::time_point> vecCounted; // when each download was counted
    std::vector<double> vecTransferMs;         // how long each download ran
};

// Watches the loop from outside: when a download runs and when it is counted.
PASSCLOCK WatchPasses(core::CDfuUIWnd& wnd, int nPasses)
{
    PASSCLOCK clock;
    bool bRunning = false;
    CLOCK::time_point tStart;
    const auto tGiveUp = CLOCK::now() + std::chrono::minutes(10);
    while (static_cast<int>(clock.vecCounted.size()) < nPasses && CLOCK::now() < tGiveUp) {
        const bool bNow = wnd.IsDownloadRunning();
        if (bNow && !bRunning)
            tStart = CLOCK::now();
        if (!bNow && bRunning)
            clock.vecTransferMs.push_back(std::chrono::duration<double, std::milli>(CLOCK::now() - tStart).count());
        bRunning = bNow;
        const int nCounted = wnd.nGoodCount.load() + wnd.nBadCount.load();
        while (static_cast<int>(clock.vecCounted.size()) < nCounted)
            clock.vecCounted.push_back(CLOCK::now());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return clock;
}

std::string WriteImage(const std::filesystem::path& folder)
{
    const std::vector<std::uint8_t> vecImage = BenchImage(kImageSize);
    const std::string strPath = (folder / "loopbench.dfu").string();
    std::ofstream(strPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(vecImage.data()), static_cast<std::streamsize>(vecImage.size()));
    device::USB_DEVICE_DESCRIPTOR descriptor;
    descriptor.idVendor = 0x2F1D;
    descriptor.idProduct = 0x0204;
    firmware::AppendDfuSuffix(descriptor, strPath);
    return strPath;
}

int Run(int nPasses)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("velmora-loop-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    ::setenv("NORVANE_COMMON_APPDATA", folder.string().c_str(), 1);
    const std::string strImage = WriteImage(folder);

    int nExit = 1;
    {
        CBenchBench bench({kPrinter});
        core::CDfuUIWnd& wnd = bench.Wnd();
        core::FIRMWARESELECTION selection = wnd.GetSelection();
        selection.strFirmwarePath = strImage;
        selection.strFirmwareName = "loopbench.dfu";
        selection.strFirmwareExt = "dfu";
        selection.strFirmwareTitle = "loopbench";
        wnd.SetSelection(selection);
        wnd.Form().SetText(core::IDC_FILE_LABEL, strImage);
        wnd.Form().SetText(core::IDC_DETACH_TIMEOUT, "5000");

        CSpanLog spans;
        core::SetTimeSink(&spans);
        const auto hLoop = upgrade::PressUpdateLoopButton(wnd);
        if (!hLoop) {
            core::SetTimeSink(nullptr);
            std::fprintf(stderr, "the loop did not start\n");
            return 1;
        }
        // The first pass starts from a printer already in its loader; the
        // others are the steady state the rate is taken from.
        const PASSCLOCK clock = WatchPasses(wnd, nPasses + 1);
        upgrade::PressUpdateLoopButton(wnd);
        hLoop->Wait();
        core::SetTimeSink(nullptr);

        const int nBad = wnd.nBadCount.load();
        if (static_cast<int>(clock.vecCounted.size()) < nPasses + 1 || nBad != 0 ||
            upgrade::OutcomeOf(*hLoop) != upgrade::EStepOutcome::Completed) {
            std::fprintf(stderr, "the loop did not run its passes (%zu counted, %d bad)\n", clock.vecCounted.size(),
                         nBad);
        } else {
            const double dPassMs =
                std::chrono::duration<double, std::milli>(clock.vecCounted.back() - clock.vecCounted.front()).count() /
                nPasses;
            // The steady passes' transfers, not the first one's.
            const std::vector<double> vecSteady(clock.vecTransferMs.begin() + 1, clock.vecTransferMs.end());
            const double dTransferMs =
                vecSteady.empty() ? 0.0
                                  : std::accumulate(vecSteady.begin(), vecSteady.end(), 0.0) /
                                        static_cast<double>(vecSteady.size());
            const double dBoundMs = kPauseMs + dTransferMs;
            const auto counters = bench.Bus().Printer(0).Counters();
            const unsigned nRequests = std::accumulate(counters.arrDfuRequests.begin(), counters.arrDfuRequests.end(), 0u) +
                                       counters.dwDescriptorRequests;
            std::printf("image %zu bytes, printer \"%s\", %d steady passes\n", kImageSize, kPrinter, nPasses);
            std::printf("requests answered: %u in %d passes (%.0f a pass)\n", nRequests, nPasses + 1,
                        static_cast<double>(nRequests) / (nPasses + 1));
            std::printf("pass: %.0f ms (transfer %.0f ms, pause %.0f ms, the rest %.0f ms)\n", dPassMs, dTransferMs,
                        kPauseMs, dPassMs - dBoundMs);
            std::printf("passes per minute: %.3f measured, %.3f bound (pause + transfer)\n", 60000.0 / dPassMs,
                        60000.0 / dBoundMs);
            std::printf("ratio measured / bound: %.3f\n", dBoundMs / dPassMs);
            // The steady passes' time by what it was spent on.
            const core::TIMESPLIT split =
                core::SplitTime(spans.Take(), clock.vecCounted.front(), clock.vecCounted.back());
            std::printf("a steady pass spent: pauses %.0f ms, printer waits %.0f ms, transfer %.0f ms, rest %.0f ms\n",
                        split.pause.count() / nPasses, split.printerWait.count() / nPasses,
                        split.transfer.count() / nPasses, split.rest.count() / nPasses);
            nExit = 0;
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return nExit;
}

} // namespace
} // namespace velmora::bench

int main(int argc, char** argv)
{
    const int nPasses = argc > 1 ? std::atoi(argv[1]) : 4;
    if (nPasses < 1) {
        std::fprintf(stderr, "usage: bench_update_loop [passes >= 1]\n");
        return 2;
    }
    return velmora::bench::Run(nPasses);
}
