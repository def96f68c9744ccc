// What the technician sees of a run: the status names each step of the
// plan as the run reaches it and keeps the outcome until the next run; the
// run's inputs are fixed while it goes; closing during a run asks first and
// a Yes stops the run at its next safe point, the printer proving it.

#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "plugin/core/form_ids.h"
#include "plugin/upgrade/firmware_selection.h"
#include "plugin/upgrade/upgrade_plan.h"
#include "plugin/upgrade/upgrade_workers.h"
#include "support/wait_until.h"
#include "support_bench.h"

namespace velmora::test {
namespace {

using upgrade::EStepOutcome;

// Every text the status showed, in order, each once.
class CStatusRecorder {
public:
    explicit CStatusRecorder(core::CRunStatus& status) : m_status(status)
    {
        m_status.SetChangeSink([this] {
            const std::string strText = m_status.StatusText();
            std::lock_guard lock(m_mtx);
            if (m_vecTexts.empty() || m_vecTexts.back() != strText)
                m_vecTexts.push_back(strText);
        });
    }
    ~CStatusRecorder() { m_status.SetChangeSink(nullptr); }
    CStatusRecorder(const CStatusRecorder&) = delete;
    CStatusRecorder& operator=(const CStatusRecorder&) = delete;

    // "Step k of N: name" of each text, without what follows the name, each once.
    std::vector<std::string> Steps() const
    {
        static const std::regex kStep(R"(^(Step \d+ of \d+: [A-Za-z ]+?)( - .*)?$)");
        std::vector<std::string> vecSteps;
        std::lock_guard lock(m_mtx);
        for (const std::string& str : m_vecTexts) {
            std::smatch match;
            if (std::regex_match(str, match, kStep) && (vecSteps.empty() || vecSteps.back() != match[1].str()))
                vecSteps.push_back(match[1].str());
        }
        return vecSteps;
    }

private:
    core::CRunStatus& m_status;
    mutable std::mutex m_mtx;
    std::vector<std::string> m_vecTexts;
};

// The steps the plan names, numbered as the status numbers them.
std::vector<std::string> PlannedSteps(const upgrade::UPGRADEPLAN& plan)
{
    std::vector<std::string> vecSteps;
    const auto vecRun = upgrade::RunStepsOf(plan);
    for (size_t i = 0; i < vecRun.size(); ++i)
        vecSteps.push_back("Step " + std::to_string(i + 1) + " of " + std::to_string(vecRun.size()) + ": " +
                           vecRun[i].strName);
    return vecSteps;
}

bool IsSubsequence(const std::vector<std::string>& vecPart, const std::vector<std::string>& vecWhole)
{
    size_t n = 0;
    for (const std::string& str : vecWhole)
        if (n < vecPart.size() && vecPart[n] == str)
            ++n;
    return n == vecPart.size();
}

TEST(RunStatus, CountsAPauseDownAndATransferByItsShare)
{
    core::CRunStatus status(core::CClock(1.0));
    EXPECT_EQ(status.StatusText(), "Ready");
    ASSERT_TRUE(status.BeginRun("\\Device\\USBPDO-0-1", {{"leaving the application", 0}, {"downloading the BSP", 0}}));
    EXPECT_FALSE(status.BeginRun("another", {})) << "one run at a time";
    ASSERT_TRUE(status.EnterStep("downloading the BSP"));
    const auto t0 = std::chrono::steady_clock::now();
    status.BeginCountdown(100000);
    EXPECT_EQ(status.StatusText(t0), "Step 2 of 2: downloading the BSP - 1:40 left");
    EXPECT_EQ(status.StatusText(t0 + std::chrono::seconds(30)), "Step 2 of 2: downloading the BSP - 1:10 left");
    EXPECT_EQ(status.ConsoleLine(t0 + std::chrono::seconds(30)), "[2/2] downloading the BSP ... 1:10 left");
    status.EndCountdown();
    status.SetTransfer(1, 4);
    const std::string strTransfer = status.StatusText(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    EXPECT_TRUE(strTransfer.starts_with("Step 2 of 2: downloading the BSP - 25%, ")) << strTransfer;
    status.RequestStop();
    EXPECT_FALSE(status.EnterStep("leaving the application")) << "no new step after a stop";
    status.EndRun("Failed at downloading the BSP");
    EXPECT_EQ(status.StatusText(), "Failed at downloading the BSP");
    EXPECT_EQ(status.ConsoleLine(std::chrono::steady_clock::now()), "");
}

struct STATUSCASE {
    const char* pszPrinter;
    const char* pszSample;
    int nYes; // the boot update's question
};

// A Tavik printer with an old BSP (boot and BSP catch-up first) and a Morrel
// printer in its SPC application with a V1 image and the settings erased:
// each planned step shows, in the plan's order, and the outcome stays once
// the printer, back in its application, has been listed again.
TEST(RunStatus, EachPlannedStepShowsAndTheOutcomeStays)
{
    const STATUSCASE kCases[] = {
        {"pid=0x0204,bsp=09", sim::kSampleTavikDfu, 1},
        {"form=spc,pid=0x0303,bcd=3", sim::kSampleMorrelV1, 0},
    };
    for (const STATUSCASE& c : kCases) {
        CSupportBench bench(c.pszPrinter);
        upgrade::SelectFirmwarePath(bench.Wnd(), bench.Sample(c.pszSample));
        bench.Wnd().Form().SetCheck(core::IDC_ERASE_USER_SETTINGS_CHECK, true);
        for (int n = 0; n < c.nYes; ++n)
            bench.Services().QueueAnswer(core::EMsgAnswer::Yes);
        const std::vector<std::string> vecPlanned = PlannedSteps(upgrade::PlanUpgrade(bench.Wnd(), false));
        CStatusRecorder recorder(bench.Wnd().RunStatus());

        const upgrade::UPGRADERUN run = upgrade::StartAutomaticUpgrade(bench.Wnd(), false);
        ASSERT_TRUE(run.hWorker) << c.pszPrinter;
        ASSERT_TRUE(run.hWorker->WaitFor(std::chrono::seconds(120)));
        ASSERT_EQ(run.pOutcome->Get(), EStepOutcome::Completed) << c.pszPrinter << ": " << run.pOutcome->GetStep();
        const std::string strOutcome = bench.Wnd().RunStatus().StatusText();
        const size_t nLinesAtEnd = bench.Services().AllLines().size();
        bench.Settle();

        const std::vector<std::string> vecShown = recorder.Steps();
        EXPECT_GE(vecPlanned.size(), 2u) << c.pszPrinter;
        EXPECT_EQ(vecShown, vecPlanned) << c.pszPrinter;
        EXPECT_TRUE(strOutcome.starts_with("Updated: ")) << strOutcome;
        // The printer is listed again after the run (its descriptor lines
        // follow the banner): the result stays in the status all the same.
        EXPECT_EQ(bench.Wnd().RunStatus().StatusText(), strOutcome)
            << (bench.Services().AllLines().size() - nLinesAtEnd) << " lines after the end";
    }
}

// The settings erase is checked, but a non-V1 image keeps them: said so.
TEST(RunStatus, AnOptionNotAppliedIsSaidInTheLog)
{
    CSupportBench bench("form=spc,pid=0x0303,bcd=3");
    upgrade::SelectFirmwarePath(bench.Wnd(), bench.Sample(sim::kSampleMorrel));
    bench.Wnd().Form().SetCheck(core::IDC_ERASE_USER_SETTINGS_CHECK, true);
    const upgrade::UPGRADERUN run = upgrade::StartAutomaticUpgrade(bench.Wnd(), false);
    ASSERT_TRUE(run.hWorker && run.hWorker->WaitFor(std::chrono::seconds(120)));
    EXPECT_TRUE(bench.Services().HasLine(upgrade::kKeepSettingsNote));
    EXPECT_TRUE(bench.Printer().Layers().bUserSettings);
}

// A slow printer: every request takes a while, so a test can act during
// the transfer.
constexpr char kSlowTavik[] = "pid=0x0204,transfer=64,latency=300";

bool InTransfer(CSupportBench& bench)
{
    return bench.Wnd().RunStatus().GetStepName() == upgrade::kStepImage.pszName &&
           bench.Printer().Counters().vecBlocks.size() >= 2;
}

// The run's inputs are fixed from its start to its end; Abort stays live;
// afterwards the face is the one the mode asks for.
TEST(RunStatus, InputsAreFixedWhileTheRunGoes)
{
    CSupportBench bench(kSlowTavik);
    bench.SetAdvancedMode();
    upgrade::SelectFirmwarePath(bench.Wnd(), bench.Sample(sim::kSampleTavikDfu));
    core::CFormModel& form = bench.Wnd().Form();
    const int kFixed[] = {core::IDC_SELECT_FIRMWARE, core::IDC_DOWNLOAD, core::IDC_DOWNLOAD_APP,
                          core::IDC_FLUSH_BSP,       core::IDC_UPDATE_LOOP, core::IDC_GET_STATUS};
    const upgrade::UPGRADERUN run = upgrade::StartAutomaticUpgrade(bench.Wnd(), false);
    ASSERT_TRUE(run.hWorker);
    for (int nId : kFixed)
        EXPECT_FALSE(form.IsEnabled(nId)) << nId;
    EXPECT_TRUE(form.IsEnabled(core::IDC_ABORT));
    const std::string strSelected = bench.Wnd().GetSelection().strFirmwarePath;
    bench.Services().QueueFileDialog(bench.Sample(sim::kSampleTavikSha));
    bench.Wnd().OnCommand(core::IDC_SELECT_FIRMWARE);
    EXPECT_EQ(bench.Wnd().GetSelection().strFirmwarePath, strSelected) << "a fixed input takes no press";
    ASSERT_TRUE(run.hWorker->WaitFor(std::chrono::seconds(120)));
    for (int nId : kFixed)
        EXPECT_TRUE(form.IsEnabled(nId)) << nId;
    EXPECT_EQ(bench.Wnd().GetSelection().strFirmwarePath, strSelected);
}

// Closing during a transfer asks; No keeps the run going to its end, Yes
// aborts the transfer cleanly and begins no new step: the printer is back
// in dfuIDLE with its application as before, and the log says where it was left.
TEST(RunStatus, ClosingDuringATransferAsksAndYesStopsSafely)
{
    for (const bool bYes : {false, true}) {
        CSupportBench bench(kSlowTavik);
        upgrade::SelectFirmwarePath(bench.Wnd(), bench.Sample(sim::kSampleTavikDfu));
        const sim::PRINTERLAYERS before = bench.Printer().Layers();
        EXPECT_TRUE(bench.Wnd().QueryClose()) << "no run: it closes at once";
        const upgrade::UPGRADERUN run = upgrade::StartAutomaticUpgrade(bench.Wnd(), false);
        ASSERT_TRUE(run.hWorker);
        ASSERT_TRUE(WaitUntil([&] { return InTransfer(bench); }));
        bench.Services().QueueAnswer(bYes ? core::EMsgAnswer::Yes : core::EMsgAnswer::No);
        EXPECT_FALSE(bench.Wnd().QueryClose());
        EXPECT_TRUE(bench.Services().HasBox("An upgrade is running on " + bench.Wnd().RunStatus().GetPrinter() +
                                            ". Closing now may leave the printer unusable. Close anyway?"));
        EXPECT_EQ(bench.Wnd().IsRunClosing(), bYes);
        ASSERT_TRUE(run.hWorker->WaitFor(std::chrono::seconds(120)));
        bench.Settle();
        const bool bBanner = bench.Services().HasLine("\r\n***Printer Successfully Updated.***\r\n");
        if (!bYes) {
            EXPECT_EQ(run.pOutcome->Get(), EStepOutcome::Completed);
            EXPECT_TRUE(bBanner);
            continue;
        }
        EXPECT_NE(run.pOutcome->Get(), EStepOutcome::Completed);
        EXPECT_FALSE(bBanner);
        EXPECT_EQ(bench.Printer().GetState(), device::DFU_STATE_dfuIDLE) << "the transfer was aborted";
        EXPECT_EQ(bench.Printer().Layers().strAppName, before.strAppName);
        bool bLeftLine = false;
        for (const std::string& str : bench.Services().AllLines())
            bLeftLine = bLeftLine || str.starts_with("Stopped at downloading the firmware: ");
        EXPECT_TRUE(bLeftLine);
        EXPECT_TRUE(bench.Wnd().QueryClose()) << "the run has stopped: now it closes";
    }
}

} // namespace
} // namespace velmora::test
