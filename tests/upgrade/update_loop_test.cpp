// The update loop: button 10267's checks and caption rules, the passes and
// their counts in label 10257, the stop, the error ends and the temporary
// file; the printer's own counters say what reached it.

#include "update_loop_bench.h"

#include <algorithm>
#include <future>

#include "plugin/upgrade/download_starter.h"
#include "sim/support_files.h"
#include "support/wait_until.h"

namespace velmora::test {
namespace {

using upgrade::EStepOutcome;

constexpr char kStart[] = "Start Update loop";
constexpr char kStop[] = "Stop Update loop";
constexpr char kFinished[] = "Upgrade loop finished";

TEST(UpdateLoopButton, RefusesWithoutAFileAndWithTheFileGone)
{
    CLoopBench bench("pid=0x0204");
    EXPECT_EQ(bench.Press(), nullptr);
    const std::string strPath = bench.SelectImage();
    std::filesystem::remove(strPath);
    EXPECT_EQ(bench.Press(), nullptr);
    EXPECT_EQ(bench.Services().BoxTexts(),
              (std::vector<std::string>{"Please select a valid Firmware file before starting download.",
                                        "Upgrade file cannot be opened, please verify it exists and retry."}));
    EXPECT_EQ(bench.Caption(), kStart);
    EXPECT_FALSE(bench.Wnd().bLoopRunning.load());
    EXPECT_EQ(bench.DownloadsSeen(), 0);
}

TEST(UpdateLoopButton, IsRegisteredOnItsControl)
{
    CLoopBench bench("pid=0x0204");
    bench.SelectImage();
    bench.Wnd().OnCommand(core::IDC_UPDATE_LOOP);
    EXPECT_EQ(bench.Caption(), kStop);
    EXPECT_TRUE(bench.Wnd().Form().IsChecked(core::IDC_UPDATE_LOOP));
    ASSERT_TRUE(bench.WaitUntilCounted(1));
    bench.Wnd().OnCommand(core::IDC_UPDATE_LOOP);
    EXPECT_EQ(bench.Caption(), kStart);
    EXPECT_FALSE(bench.Wnd().Form().IsChecked(core::IDC_UPDATE_LOOP));
}

// Passes go on until the stop; each pass makes the temporary file afresh,
// and only the end through the stop deletes it.
TEST(UpdateLoop, RunsPassesUntilTheStopAndDeletesItsFileOnlyThen)
{
    CLoopBench bench("pid=0x0204");
    bench.SelectImage();
    const auto hLoop = bench.Press();
    ASSERT_TRUE(hLoop);
    EXPECT_TRUE(bench.Wnd().bLoopRunning.load());
    EXPECT_FALSE(bench.Wnd().bLoopStopRequested.load());

    ASSERT_TRUE(bench.WaitUntilCounted(1, hLoop));
    EXPECT_TRUE(std::filesystem::exists(bench.TempPath()));
    std::filesystem::remove(bench.TempPath());
    ASSERT_TRUE(bench.WaitUntilCounted(3, hLoop));
    EXPECT_TRUE(std::filesystem::exists(bench.TempPath())) << "the next pass did not make the file again";
    bench.Press();
    EXPECT_EQ(bench.Caption(), kStart);
    EXPECT_TRUE(bench.Wnd().bLoopStopRequested.load());
    EXPECT_EQ(bench.Finish(hLoop), EStepOutcome::Completed);

    EXPECT_FALSE(std::filesystem::exists(bench.TempPath()));
    EXPECT_FALSE(bench.Wnd().bLoopRunning.load());
    EXPECT_EQ(bench.Wnd().nGoodCount.load(), 3);
    EXPECT_EQ(bench.Wnd().nBadCount.load(), 0);
    EXPECT_EQ(bench.Label(), "Good: 3, Bad: 0");
    EXPECT_EQ(bench.DownloadsSeen(), 3);
    const auto vecLines = bench.Services().Lines();
    ASSERT_FALSE(vecLines.empty());
    EXPECT_EQ(vecLines.back(), kFinished);
    EXPECT_EQ(bench.CountLines("Starting download loop. repetition 3"), 1);
    EXPECT_EQ(bench.CountLines("Starting download loop. repetition 4"), 0);
    EXPECT_EQ(bench.CountLines("Downloading: " + bench.Wnd().GetSelection().strFirmwarePath), 3);
    // The printer went back to its loader each pass and runs the image now.
    EXPECT_EQ(bench.Printer().GetMode(), sim::EPrinterMode::App);
    EXPECT_TRUE(bench.Services().Boxes().empty());
}

// A printer that restarts at once may arrive before the download call has
// returned: that arrival is the one the next pass waits for.
TEST(UpdateLoop, FindsAPrinterThatIsBackBeforeTheDownloadReturns)
{
    CLoopBench bench("pid=0x0204,reenum=0");
    bench.SelectImage();
    const auto hLoop = bench.Press();
    ASSERT_TRUE(hLoop);
    ASSERT_TRUE(bench.WaitUntilCounted(3, hLoop));
    bench.Press();
    EXPECT_EQ(bench.Finish(hLoop), EStepOutcome::Completed);
    EXPECT_FALSE(bench.Services().HasLine("Device not found. stopping download loop."));
    EXPECT_EQ(bench.Wnd().nGoodCount.load(), 3);
}

// A Tavik printer runs its application in its SPC form: the loop takes it
// from there into the DFU loader each pass, and its return in the SPC form
// is the arrival the next pass waits for.
TEST(UpdateLoop, APrinterBackInItsSpcFormStartsTheNextPass)
{
    CLoopBench bench("form=spc,pid=0x0203");
    std::string strError;
    ASSERT_TRUE(sim::WriteSupportFiles(bench.ProgramFolder(), strError)) << strError; // the loader switch
    bench.SelectImage();
    const auto hLoop = bench.Press();
    ASSERT_TRUE(hLoop);
    ASSERT_TRUE(bench.WaitUntilCounted(2, hLoop)) << bench.Services().Lines().back();
    bench.Press();
    EXPECT_EQ(bench.Finish(hLoop), EStepOutcome::Completed);
    EXPECT_FALSE(bench.Services().HasLine("Device not found. stopping download loop."));
    EXPECT_EQ(bench.Wnd().nGoodCount.load(), 2);
    EXPECT_EQ(bench.Wnd().nBadCount.load(), 0);
    EXPECT_EQ(bench.DownloadsSeen(), 2);
    EXPECT_TRUE(bench.Printer().IsSpcForm());
    EXPECT_TRUE(bench.Services().Boxes().empty()) << testing::PrintToString(bench.Services().BoxTexts());
}

// The stop pressed while a download runs: the download ends after its
// current block, the pass finishes with its pause, and the loop ends. The
// cut download counts as bad: the image did not all go out.
TEST(UpdateLoop, StopDuringADownloadEndsThePassThenTheLoop)
{
    CLoopBench bench("pid=0x0204,transfer=64,latency=20");
    bench.SelectImage(64 * 400);
    const auto hLoop = bench.Press();
    ASSERT_TRUE(hLoop);
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (bench.Printer().Counters().vecBlocks.size() < 3 && std::chrono::steady_clock::now() < tEnd)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    ASSERT_TRUE(bench.Wnd().IsDownloadRunning());
    bench.Press();
    EXPECT_EQ(bench.Finish(hLoop), EStepOutcome::Completed);

    EXPECT_LT(bench.Printer().Counters().vecBlocks.size(), 400u);
    EXPECT_EQ(bench.Wnd().nGoodCount.load(), 0);
    EXPECT_EQ(bench.Wnd().nBadCount.load(), 1);
    EXPECT_EQ(bench.Label(), "Good: 0, Bad: 1");
    const auto vecLines = bench.Services().Lines();
    const auto itCut =
        std::find(vecLines.begin(), vecLines.end(), "Device " + bench.Bus().GetPdoName(0) + ": Upgrade loop stopped by user.");
    ASSERT_NE(itCut, vecLines.end());
    EXPECT_EQ(vecLines.back(), kFinished);
    EXPECT_EQ(bench.CountLines("Starting download loop. repetition 2"), 0);
    EXPECT_FALSE(std::filesystem::exists(bench.TempPath()));
    EXPECT_FALSE(bench.Wnd().bLoopRunning.load());
}

// Every third download fails; the loop goes on, and the label shows the
// counts as they come. The printer's technician power-cycles it after a
// failed download, as nothing else brings it back.
TEST(UpdateLoop, CountsEveryThirdFailedDownloadAndGoesOn)
{
    CLoopBench bench("pid=0x0204");
    bench.SelectImage();
    // The label keeps an earlier loop's counts until the first download is counted.
    bench.Wnd().Form().SetText(core::IDC_GOOD_BAD, "Good: 7, Bad: 2");
    bench.Wnd().nGoodCount.store(7);
    bench.Wnd().nBadCount.store(2);
    const auto hLoop = bench.Press();
    ASSERT_TRUE(hLoop);

    std::vector<std::string> vecLabels;
    for (int nDownload = 1; nDownload <= 6; ++nDownload) {
        ASSERT_TRUE(bench.WaitUntilCounted(nDownload - 1, hLoop));
        const bool bFail = nDownload % 3 == 0;
        bench.Printer().ChangeProfile([bFail](sim::PRINTERPROFILE& profile) {
            profile.bErrorStatus = bFail ? device::DFU_STATUS_errVERIFY : 0;
            profile.dwErrorBlock = 1;
        });
        ASSERT_TRUE(bench.WaitUntilCounted(nDownload, hLoop));
        vecLabels.push_back(bench.Label());
        if (bFail) {
            bench.Bus().Unplug(0);
            bench.Bus().Replug(0);
        }
    }
    bench.Press();
    EXPECT_EQ(bench.Finish(hLoop), EStepOutcome::Completed);
    EXPECT_EQ(vecLabels, (std::vector<std::string>{"Good: 1, Bad: 0", "Good: 2, Bad: 0", "Good: 2, Bad: 1",
                                                   "Good: 3, Bad: 1", "Good: 4, Bad: 1", "Good: 4, Bad: 2"}));
    EXPECT_EQ(bench.Label(), "Good: 4, Bad: 2");
    EXPECT_EQ(bench.CountLines("Error in Download!"), 2);
    EXPECT_EQ(bench.DownloadsSeen(), 6);
}

struct ERROREND {
    const char* pszName;
    const char* pszPrinter;
    bool bUnplugged;            // the printer is gone before the loop starts
    bool bFlashChip;            // the Options menu asks about flash chip 0 (answered No)
    int nGood;                  // downloads before the error
    const char* pszLine;        // the loop's last log line, or null
    const char* pszBox;         // the box that ended it, or null
    EStepOutcome eOutcome;
};

const ERROREND kErrorEnds[] = {
    {"NoPrinterArrives", "pid=0x0204", true, false, 0, "Device not found. stopping download loop.", nullptr,
     EStepOutcome::Failed},
    // It leaves after the download and would come back only after the wait.
    {"NoPrinterBackAfterTheDownload", "pid=0x0204,reenum=600000", false, false, 1,
     "Device not found. stopping download loop.", nullptr, EStepOutcome::Failed},
    {"BackInBootMode", "pid=0x0204,next=boot", false, false, 1, "Starting download loop. repetition 2",
     "Device in boot mode. Please update BSP first - Abort", EStepOutcome::Failed},
    {"StartsInBootMode", "pid=0x0204,mode=boot", false, false, 0, "Starting download loop. repetition 1",
     "Device in boot mode. Please update BSP first - Abort", EStepOutcome::Failed},
    {"OldDfuLoaderOutsideAdvancedMode", "pid=0x0204,iface=Norvane DFU v09", false, false, 0,
     "Starting download loop. repetition 1", "Running an old BSP image. Please first update the Boot then BSP - Abort",
     EStepOutcome::Failed},
    {"NoToTheFlashChip", "pid=0x0204", false, true, 0, "Starting download loop. repetition 1",
     "Flash Chip zero requested, continue?", EStepOutcome::Cancelled},
};

void PrintTo(const ERROREND& c, std::ostream* pOut) { *pOut << c.pszName; }

class UpdateLoopErrorEnd : public testing::TestWithParam<ERROREND> {};

// An error ends the loop with its own line or box and leaves the flags,
// the caption and the temporary file as they were; the next press only
// resets the button, the press after starts a new loop.
TEST_P(UpdateLoopErrorEnd, LeavesTheButtonForAResetPress)
{
    const ERROREND& c = GetParam();
    CLoopBench bench(c.pszPrinter);
    bench.SelectImage();
    if (c.bUnplugged) {
        bench.Bus().Unplug(0);
        bench.Settle();
    }
    bench.Wnd().bFlashChip0.store(c.bFlashChip);
    const auto hLoop = bench.Press();
    ASSERT_TRUE(hLoop);
    EXPECT_EQ(bench.Finish(hLoop), c.eOutcome);

    EXPECT_EQ(bench.Wnd().nGoodCount.load(), c.nGood);
    EXPECT_EQ(bench.Wnd().nBadCount.load(), 0);
    if (c.pszLine != nullptr) {
        EXPECT_EQ(bench.Services().Lines().back(), c.pszLine);
    }
    if (c.pszBox != nullptr) {
        EXPECT_EQ(bench.Services().BoxTexts(), std::vector<std::string>{c.pszBox});
    } else {
        EXPECT_TRUE(bench.Services().Boxes().empty());
    }
    EXPECT_FALSE(bench.Services().HasLine(kFinished));
    EXPECT_EQ(std::filesystem::exists(bench.TempPath()), c.nGood > 0) << "the file of the last pass stays";
    EXPECT_EQ(bench.Caption(), kStop);
    EXPECT_TRUE(bench.Wnd().bLoopRunning.load());

    // The reset press: no thread, the caption back to its start.
    EXPECT_EQ(bench.Press(), nullptr);
    EXPECT_EQ(bench.Caption(), kStart);
    EXPECT_TRUE(bench.Wnd().bLoopStopRequested.load());
    // With no loop left, the flag is cleared: else every later download
    // would stop after its first block as if the loop's stop were pressed.
    EXPECT_FALSE(bench.Wnd().bLoopRunning.load());

    // The press after starts a new loop, with its counts from 0.
    const auto hAgain = bench.Press();
    ASSERT_TRUE(hAgain);
    EXPECT_EQ(bench.Caption(), kStop);
    EXPECT_EQ(bench.Counted(), 0);
    EXPECT_FALSE(bench.Wnd().bLoopStopRequested.load());
    bench.Press();
    hAgain->WaitFor(std::chrono::seconds(60));
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateLoopErrorEnd, testing::ValuesIn(kErrorEnds),
                         [](const testing::TestParamInfo<ERROREND>& param) { return param.param.pszName; });

// After an error end and the reset press, another download is whole.
TEST(UpdateLoop, ADownloadAfterTheResetPressIsNotCut)
{
    CLoopBench bench("pid=0x0204,mode=boot");
    bench.SelectImage();
    const auto hLoop = bench.Press();
    ASSERT_TRUE(hLoop);
    EXPECT_EQ(bench.Finish(hLoop), EStepOutcome::Failed);
    bench.Press();
    // A printer in its boot loader takes a download as well as any.
    const std::string strPath = bench.Wnd().GetSelection().strFirmwarePath;
    EXPECT_TRUE(upgrade::DownloadToSelectedDevices(bench.Wnd(), strPath));
    EXPECT_FALSE(bench.Services().HasLine("Device " + bench.Bus().GetPdoName(0) + ": Upgrade loop stopped by user."));
}

// Start pressed again while the stopped loop still finishes its pass: the
// old loop gives way and the new one waits for it, so no two loops send to
// the printer at once.
TEST(UpdateLoop, ARestartWaitsForTheLoopStillFinishing)
{
    CLoopBench bench("pid=0x0204");
    bench.SelectImage();
    const auto hFirst = bench.Press();
    ASSERT_TRUE(hFirst);
    ASSERT_TRUE(bench.WaitUntilCounted(1, hFirst));
    bench.Press(); // stop: the first loop is in its pause
    const auto hSecond = bench.Press();
    ASSERT_TRUE(hSecond);
    EXPECT_TRUE(hFirst->WaitFor(std::chrono::seconds(30)));
    ASSERT_TRUE(bench.WaitUntilCounted(2, hSecond)) << testing::PrintToString(bench.Services().Lines());
    EXPECT_TRUE(bench.Wnd().bLoopRunning.load());
    bench.Press();
    EXPECT_EQ(bench.Finish(hSecond), EStepOutcome::Completed);
    EXPECT_FALSE(bench.Wnd().bLoopRunning.load());
    for (const std::string& strBox : bench.Services().BoxTexts())
        ADD_FAILURE() << strBox;
    EXPECT_EQ(bench.CountLines("Starting download loop. repetition 1"), 2);
    // Counted afresh by the second loop; the printer saw all three.
    EXPECT_EQ(bench.Counted(), 2);
    EXPECT_EQ(bench.DownloadsSeen(), 3);
}

// The restart cuts the old loop's pause, while the printer restarts with the
// image it just took. The window's thread is held, so the printer's old row
// is still listed when the new loop begins: it must wait for the printer's
// arrival, not take that row for a printer that is there.
TEST(UpdateLoop, ARestartInThePauseWaitsForThePrinterToComeBack)
{
    CLoopBench bench("pid=0x0204", 10.0);
    bench.SelectImage();
    const auto hFirst = bench.Press();
    ASSERT_TRUE(hFirst);
    ASSERT_TRUE(WaitUntil([&] { return bench.Wnd().IsDownloadRunning(); }));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bench.Services().PostToUiThread([released] { released.wait(); });
    ASSERT_TRUE(bench.WaitUntilCounted(1, hFirst));
    bench.Press();
    const auto hSecond = bench.Press();
    ASSERT_TRUE(hSecond);
    const bool bStarted = WaitUntil([&] { return bench.CountLines("Starting download loop. repetition 1") == 2; });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release.set_value();
    ASSERT_TRUE(bStarted);

    ASSERT_TRUE(bench.WaitUntilCounted(2, hSecond)) << testing::PrintToString(bench.Services().Lines());
    bench.Press();
    EXPECT_EQ(bench.Finish(hSecond), EStepOutcome::Completed);
    EXPECT_FALSE(bench.Services().HasLine("Device info not found. stopping download loop."));
    EXPECT_EQ(bench.Wnd().nGoodCount.load(), 2);
    EXPECT_EQ(bench.DownloadsSeen(), 3);
}

TEST(UpdateLoop, ClosingTheWindowEndsTheLoopAndItsFile)
{
    CLoopBench bench("pid=0x0204");
    bench.SelectImage();
    const auto hLoop = bench.Press();
    ASSERT_TRUE(hLoop);
    ASSERT_TRUE(bench.WaitUntilCounted(1, hLoop));
    bench.Wnd().Shutdown();
    EXPECT_TRUE(hLoop->IsDone());
    EXPECT_EQ(upgrade::OutcomeOf(*hLoop), EStepOutcome::Cancelled);
    EXPECT_FALSE(std::filesystem::exists(bench.TempPath()));
}

} // namespace
} // namespace velmora::test
