#pragma once
// CUpgradeBench with the synthetic support files beside the program, so the
// steps and full upgrades run end to end.

#include <atomic>

#include "plugin/upgrade/upgrade_workers.h"
#include "sim/support_files.h"
#include "upgrade_bench.h"

namespace velmora::test {

// A bench with the synthetic support files beside the program.
class CSupportBench : public CUpgradeBench {
public:
    // A slower clock than the other benches: the SPC form re-enumerates
    // through threads of its own, whose real delays must stay well inside
    // the shortest waits (11 s of SpcWaitForStateShort).
    explicit CSupportBench(const std::string& strPrinter, double dScale = 100.0) : CUpgradeBench(strPrinter, dScale)
    {
        std::string strError;
        EXPECT_TRUE(sim::WriteSupportFiles(ProgramFolder(), strError)) << strError;
    }
    std::string Sample(const char* pszName) const
    {
        return (ProgramFolder() / sim::kSamplesFolderName / pszName).string();
    }
    std::string Support(const char* pszName) const { return (SupportFolder() / pszName).string(); }
    sim::PRINTERLAYERS Layers() { return Printer().Layers(); }

    // Runs a building block on a worker of the window, as the steps do.
    template <typename F>
    bool OnWorker(F fnBlock)
    {
        std::atomic<bool> bResult{false};
        const auto hWorker = Wnd().StartWorker([&](core::CWorkerHandle&) {
            bResult = fnBlock();
            return 0;
        });
        EXPECT_TRUE(hWorker && hWorker->WaitFor(std::chrono::seconds(90)));
        Settle();
        return bResult.load();
    }

    // Full Upgrade (or Download Application Only) pressed with the selected
    // file, and the bus settled after the run. The run's outcome is there
    // only when it started and ended (a failure of the test otherwise).
    upgrade::UPGRADERUN RunUpgrade(bool bApplicationOnly = false)
    {
        upgrade::UPGRADERUN run = upgrade::StartAutomaticUpgrade(Wnd(), bApplicationOnly);
        const bool bEnded = run.hWorker && run.hWorker->WaitFor(std::chrono::seconds(120));
        EXPECT_TRUE(bEnded) << "the run did not start or did not end";
        Settle();
        if (!bEnded)
            run.pOutcome.reset();
        return run;
    }
};

} // namespace velmora::test
