// Where the time of the long procedures goes, at real speed against a
// printer of 1 ms a request: the procedures' fixed pauses, their waits for
// the printer (its restarts, re-enumerations and state changes), the
// transfers, and the rest - the program's own time between them, which
// should be a small part of the whole.
//
// Usage: bench_upgrade_split [steps|morrel|tavik|tavik-beside][:KEYS]...   (default: the first three)
//   :KEYS   printer keys added to the run's printer, e.g. morrel:reenum=1000
// After the split, each wait for the printer is listed on its own, to set
// against the printer's own re-enumeration time (reenum=, 300 ms unless given).
//   steps   Download Boot, then Download BSP, then Download App (advanced mode)
//   morrel  Full Upgrade of a Morrel printer in its SPC form, V1 image, user settings erased
//   tavik   Full Upgrade of a Tavik printer in its BSP loader whose BSP is old: boot and BSP first
//   tavik-beside   the same with two idle printers beside it (one in its
//                  application, one in its DFU loader), its row selected

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

#include "plugin/core/form_ids.h"
#include "plugin/core/time_probe.h"
#include "plugin/device/device_list_model.h"
#include "plugin/spc/spc_device.h"
#include "plugin/upgrade/firmware_selection.h"
#include "plugin/upgrade/image_steps.h"
#include "plugin/upgrade/upgrade_workers.h"
#include "plugin/core/worker.h"
#include "sim/support_files.h"
#include "transfer_bench_support.h"

namespace velmora::bench {
namespace {

using CLOCK = std::chrono::steady_clock;

// 1 ms a request, no busy replies: the printer's own time is its latency.
constexpr char kPrinterPace[] = ",latency=1,busy=0";

// A window over one printer, its SPC form served too, with the synthetic
// support files beside "the program".
class CUpgradeRig {
public:
    // vecIdle: printers beside the one the run is for (the first on the bus).
    CUpgradeRig(const std::filesystem::path& folder, const std::string& strPrinter,
                const std::vector<std::string>& vecIdle = {})
        : m_folder(folder), m_bench(WithPace(strPrinter, vecIdle), true, PrepareFolder(folder))
    {
        WaitForSpcDetection();
        if (!vecIdle.empty()) {
            // The technician's click on the first printer's row.
            std::lock_guard lock(Wnd().WindowLock());
            for (int nRow = 0; nRow < Wnd().DeviceListModel().GetRowCount(); ++nRow)
                Wnd().DeviceListModel().SetSelected(nRow, nRow == 0);
        }
    }
    core::CDfuUIWnd& Wnd() { return m_bench.Wnd(); }
    CQuietServices& Services() { return m_bench.Services(); }
    sim::CDfuPrinter& Printer() { return m_bench.Bus().Printer(0); }
    std::string Support(const char* pszName) const { return (m_folder / "Support Files" / pszName).string(); }
    std::string Sample(const char* pszName) const { return (m_folder / sim::kSamplesFolderName / pszName).string(); }

    void SetAdvancedMode()
    {
        Wnd().SetAdvancedMode(true);
        Wnd().bAdvancedMode.store(true);
        Wnd().Form().CheckMenuCommand(core::ID_OPTIONS_ADVANCED, true);
    }
    // Arrivals and removals run to their end.
    void Settle()
    {
        for (int i = 0; i < 3; ++i) {
            m_bench.Bus().WaitUntilIdle();
            m_bench.Services().Flush();
        }
    }

private:
    static std::vector<std::string> WithPace(const std::string& strPrinter, const std::vector<std::string>& vecIdle)
    {
        std::vector<std::string> vec{strPrinter + kPrinterPace};
        for (const std::string& strIdle : vecIdle)
            vec.push_back(strIdle + kPrinterPace);
        return vec;
    }
    static std::string PrepareFolder(const std::filesystem::path& folder)
    {
        std::string strError;
        if (!sim::WriteSupportFiles(folder, strError)) {
            std::fprintf(stderr, "support files: %s\n", strError.c_str());
            std::exit(1);
        }
        return folder.string();
    }
    void WaitForSpcDetection()
    {
        spc::CSpcDevice& spc = Wnd().Spc();
        const auto tEnd = CLOCK::now() + std::chrono::seconds(30);
        while (CLOCK::now() < tEnd) {
            if (spc.IsSpcSettled())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::filesystem::path m_folder;
    CBenchBench m_bench;
};

struct RUNRESULT {
    bool bDone = false;
    std::string strWhat;
    CLOCK::time_point tBegin;
    CLOCK::time_point tEnd;
};

bool WaitWorker(const std::shared_ptr<core::CWorkerHandle>& hWorker)
{
    return hWorker && hWorker->WaitFor(std::chrono::minutes(15));
}

RUNRESULT RunSteps(const std::filesystem::path& folder, const std::string& strKeys)
{
    CUpgradeRig rig(folder, "pid=0x0204,bsp=09,app=Old App" + strKeys);
    rig.SetAdvancedMode();
    RUNRESULT result{false, "Download Boot + Download BSP + Download App", CLOCK::now(), {}};
    rig.Services().QueueFileDialog(rig.Support("TVKDFUBootUpgrade_20100415.sha"));
    rig.Services().QueueFileDialog(rig.Support("R4Bsp_20170224.dfu"));
    rig.Services().QueueFileDialog(rig.Sample(sim::kSampleTavikSha));
    bool bAll = true;
    for (const int nButton : {core::IDC_DOWNLOAD_BOOT, core::IDC_DOWNLOAD_BSP, core::IDC_DOWNLOAD_APP}) {
        const auto hWorker = upgrade::PressImageButton(rig.Wnd(), nButton);
        bAll = bAll && WaitWorker(hWorker) && upgrade::OutcomeOf(*hWorker) == upgrade::EStepOutcome::Completed;
        rig.Settle();
    }
    result.tEnd = CLOCK::now();
    const sim::PRINTERLAYERS layers = rig.Printer().Layers();
    result.bDone = bAll && layers.eMode == sim::EPrinterMode::App && layers.strAppName == sim::kSampleTavikShaName;
    return result;
}

RUNRESULT RunFullUpgrade(const std::filesystem::path& folder, const std::string& strPrinter, const char* pszSample,
                         bool bErase, const char* pszWhat, const char* pszAppName,
                         const std::vector<std::string>& vecIdle = {})
{
    CUpgradeRig rig(folder, strPrinter, vecIdle);
    upgrade::SelectFirmwarePath(rig.Wnd(), rig.Sample(pszSample));
    rig.Wnd().Form().SetCheck(core::IDC_ERASE_USER_SETTINGS_CHECK, bErase);
    RUNRESULT result{false, pszWhat, CLOCK::now(), {}};
    const upgrade::UPGRADERUN run = upgrade::StartAutomaticUpgrade(rig.Wnd(), false);
    const bool bEnded = WaitWorker(run.hWorker);
    result.tEnd = CLOCK::now();
    rig.Settle();
    const sim::PRINTERLAYERS layers = rig.Printer().Layers();
    result.bDone = bEnded && run.pOutcome->Get() == upgrade::EStepOutcome::Completed &&
                   layers.eMode == sim::EPrinterMode::App && layers.strAppName == pszAppName &&
                   layers.bUserSettings == !bErase;
    return result;
}

void Report(const RUNRESULT& run, const std::vector<core::TIMESPAN>& vecSpans)
{
    const core::TIMESPLIT split = core::SplitTime(vecSpans, run.tBegin, run.tEnd);
    const double dTotal = std::chrono::duration<double, std::milli>(run.tEnd - run.tBegin).count();
    auto line = [&](const char* pszKind, double dMs) {
        std::printf("  %-22s %10.0f ms  %6.2f %%\n", pszKind, dMs, dTotal > 0 ? 100.0 * dMs / dTotal : 0.0);
    };
    std::printf("%s%s\n", run.strWhat.c_str(), run.bDone ? "" : "  (DID NOT COMPLETE)");
    line("total", dTotal);
    line("fixed pauses", split.pause.count());
    line("waits for the printer", split.printerWait.count());
    line("transfer", split.transfer.count());
    line("rest", split.rest.count());
    // Each wait for a restart or a state, in the order they began; a wait
    // inside another is listed too, indented.
    std::vector<core::TIMESPAN> vecWaits;
    for (const core::TIMESPAN& span : vecSpans)
        if (span.eSpent == core::ETimeSpent::PrinterWait)
            vecWaits.push_back(span);
    std::sort(vecWaits.begin(), vecWaits.end(),
              [](const core::TIMESPAN& a, const core::TIMESPAN& b) { return a.tBegin < b.tBegin; });
    CLOCK::time_point tOuterEnd{};
    for (const core::TIMESPAN& span : vecWaits) {
        const double dAt = std::chrono::duration<double>(span.tBegin - run.tBegin).count();
        const double dMs = std::chrono::duration<double, std::milli>(span.tEnd - span.tBegin).count();
        const bool bInner = span.tBegin < tOuterEnd;
        std::printf("    %swait at %7.2f s: %8.0f ms\n", bInner ? "  " : "", dAt, dMs);
        if (!bInner)
            tOuterEnd = span.tEnd;
    }
}

} // namespace
} // namespace velmora::bench

int main(int argc, char** argv)
{
    using namespace velmora::bench;
    std::vector<std::string> vecRuns(argv + 1, argv + argc);
    if (vecRuns.empty())
        vecRuns = {"steps", "morrel", "tavik"};

    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("velmora-split-bench-" + std::to_string(::getpid()));
    ::setenv("NORVANE_COMMON_APPDATA", (root / "appdata").string().c_str(), 1);
    ::setenv("NORVANE_TIME_SCALE", "1", 1);

    int nExit = 0;
    for (const std::string& strArg : vecRuns) {
        const std::size_t nColon = strArg.find(':');
        const std::string strRun = strArg.substr(0, nColon);
        const std::string strKeys = nColon == std::string::npos ? std::string() : "," + strArg.substr(nColon + 1);
        const std::filesystem::path folder = root / (strRun + std::to_string(&strArg - vecRuns.data()));
        std::filesystem::create_directories(folder);
        CSpanLog spans;
        velmora::core::SetTimeSink(&spans);
        RUNRESULT run;
        if (strRun == "steps") {
            run = RunSteps(folder, strKeys);
        } else if (strRun == "morrel") {
            run = RunFullUpgrade(folder, "form=spc,pid=0x0303,bcd=3" + strKeys, velmora::sim::kSampleMorrelV1, true,
                                 "Full Upgrade, Morrel in its SPC form, V1 image, user settings erased",
                                 velmora::sim::kSampleMorrelV1Name);
        } else if (strRun == "tavik") {
            run = RunFullUpgrade(folder, "pid=0x0204,bsp=09" + strKeys, velmora::sim::kSampleTavikDfu, false,
                                 "Full Upgrade, Tavik in its BSP loader with an old BSP: boot and BSP first",
                                 velmora::sim::kSampleTavikDfuName);
        } else if (strRun == "tavik-beside") {
            run = RunFullUpgrade(folder, "pid=0x0204,bsp=09" + strKeys, velmora::sim::kSampleTavikDfu, false,
                                 "Full Upgrade, Tavik with an old BSP, two idle printers beside it",
                                 velmora::sim::kSampleTavikDfuName, {"pid=0x0203", "pid=0x0204"});
        } else {
            std::fprintf(stderr, "usage: bench_upgrade_split [steps|morrel|tavik|tavik-beside][:KEYS]...\n");
            velmora::core::SetTimeSink(nullptr);
            return 2;
        }
        velmora::core::SetTimeSink(nullptr);
        Report(run, spans.Take());
        if (!run.bDone)
            nExit = 1;
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return nExit;
}
