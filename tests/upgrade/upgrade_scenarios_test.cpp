// The steps and the full upgrades end to end on virtual printers whose
// firmware layers really change: each case is judged by what the printer
// holds and runs afterwards, and by the few lines a technician relies on.

#include "support_bench.h"

#include <algorithm>
#include <mutex>

#include "plugin/core/time_probe.h"

#include "plugin/firmware/dfu_suffix.h"
#include "plugin/firmware/firmware_io.h"
#include "plugin/firmware/pfi_block.h"
#include "plugin/upgrade/building_blocks.h"
#include "plugin/upgrade/download_starter.h"
#include "plugin/upgrade/firmware_selection.h"
#include "plugin/upgrade/upgrade_plan.h"
#include "plugin/upgrade/upgrade_workers.h"
#include "sim/image_marks.h"
#include "sim/support_files.h"

namespace velmora::test {
namespace {

using sim::EPrinterMode;
using upgrade::EStepOutcome;

// ---- the building blocks --------------------------------------------------------

TEST(UpgradeBlocks, FlushApplicationBringsEitherFormToItsBspLoader)
{
    for (const char* pszPrinter : {"form=spc", "pid=0x0203"}) {
        CSupportBench bench(pszPrinter);
        const bool bSpc = bench.Layers().bSpcForm;
        const auto eMode = bSpc ? device::DEVICE_MODE_SPC_RUN : device::DEVICE_MODE_RUN;
        EXPECT_TRUE(bench.OnWorker([&] { return upgrade::FlushApplication(bench.Wnd(), eMode); })) << pszPrinter;
        EXPECT_EQ(bench.Layers().eMode, EPrinterMode::Loader) << pszPrinter;
        EXPECT_EQ(bench.Layers().bSpcForm, bSpc) << pszPrinter;
        EXPECT_TRUE(bench.Layers().bHasApp) << "leaving an application keeps it";
    }
}

// An application in the DFU form over a loader that comes back in the SPC
// form: the flush ends in that loader, which has no DFU state to reset.
TEST(UpgradeBlocks, FlushApplicationFromADfuApplicationToAnSpcLoader)
{
    CSupportBench bench("form=spc,appform=dfu");
    // The first upgrade leaves the new application running in the DFU form.
    upgrade::SelectFirmwarePath(bench.Wnd(), bench.Sample(sim::kSampleTavikDfu));
    const upgrade::UPGRADERUN run = bench.RunUpgrade();
    ASSERT_TRUE(run.pOutcome);
    ASSERT_EQ(run.pOutcome->Get(), EStepOutcome::Completed) << run.pOutcome->GetStep();
    ASSERT_EQ(bench.Layers().eMode, EPrinterMode::App);
    ASSERT_FALSE(bench.Layers().bSpcForm);

    EXPECT_TRUE(bench.OnWorker([&] { return upgrade::FlushApplication(bench.Wnd(), device::DEVICE_MODE_RUN); }));
    EXPECT_EQ(bench.Layers().eMode, EPrinterMode::Loader);
    EXPECT_TRUE(bench.Layers().bSpcForm);
    EXPECT_FALSE(bench.Services().HasBox("Cannot get printer back to dfuIDLE!"));
}

TEST(UpgradeBlocks, SwitchLoaderMovesTheLoaderEitherWay)
{
    {
        CSupportBench bench("form=spc,spcstate=idle");
        ASSERT_TRUE(bench.Layers().bSpcForm);
        EXPECT_TRUE(
            bench.OnWorker([&] { return upgrade::SwitchLoader(bench.Wnd(), device::DEVICE_MODE_SPC_LOADER); }));
        EXPECT_EQ(bench.Layers().eMode, EPrinterMode::Loader);
        EXPECT_FALSE(bench.Layers().bSpcForm);
    }
    {
        // The SPC detection of the arriving loader takes most of the 11 s the
        // switch waits for it: a clock that leaves real threads room.
        CSupportBench bench("pid=0x0204", 20.0);
        ASSERT_FALSE(bench.Layers().bSpcForm);
        EXPECT_TRUE(bench.OnWorker([&] { return upgrade::SwitchLoader(bench.Wnd(), device::DEVICE_MODE_DFU); }));
        EXPECT_EQ(bench.Layers().eMode, EPrinterMode::Loader);
        EXPECT_TRUE(bench.Layers().bSpcForm);
    }
}

TEST(UpgradeBlocks, SwitchLoaderThereAndBackInOneRun)
{
    // The SPC detection must find the loader again after it has been away
    // in its DFU form: the second switch needs the SPC loader listed.
    CSupportBench bench("form=spc,spcstate=idle", 20.0);
    EXPECT_TRUE(bench.OnWorker([&] { return upgrade::SwitchLoader(bench.Wnd(), device::DEVICE_MODE_SPC_LOADER); }));
    EXPECT_FALSE(bench.Layers().bSpcForm);
    // Its SPC row went when it arrived as a DFU printer.
    EXPECT_EQ(bench.Wnd().DeviceListModel().GetRowCount(), 1);
    // The SPC re-detection starts 10 s after the reset that sent the loader
    // away; a switch back before that would outrun its 11 s wait.
    const auto tArmed = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!bench.Wnd().Spc().bSpcRedetect.load() && std::chrono::steady_clock::now() < tArmed)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(bench.OnWorker([&] { return upgrade::SwitchLoader(bench.Wnd(), device::DEVICE_MODE_DFU); }));
    EXPECT_EQ(bench.Layers().eMode, EPrinterMode::Loader);
    EXPECT_TRUE(bench.Layers().bSpcForm);
    bench.WaitForSpcPrinter();
    EXPECT_TRUE(bench.Wnd().Spc().IsSpcPresent());
    EXPECT_TRUE(bench.OnWorker([&] { return upgrade::SwitchLoader(bench.Wnd(), device::DEVICE_MODE_SPC_LOADER); }));
    EXPECT_FALSE(bench.Layers().bSpcForm);
}

TEST(UpgradeBlocks, FlushBspDropsEitherLoaderToTheDfuBootLoader)
{
    const std::pair<const char*, device::EDeviceMode> kCases[] = {
        {"pid=0x0204", device::DEVICE_MODE_DFU},
        {"form=spc,spcstate=idle", device::DEVICE_MODE_SPC_LOADER},
    };
    for (const auto& [pszPrinter, eLoaderMode] : kCases) {
        CSupportBench bench(pszPrinter);
        const device::EDeviceMode eMode = eLoaderMode; // a lambda may not capture a structured binding
        EXPECT_TRUE(bench.OnWorker([&] { return upgrade::FlushBsp(bench.Wnd(), eMode); })) << pszPrinter;
        EXPECT_EQ(bench.Layers().eMode, EPrinterMode::Boot) << pszPrinter;
        EXPECT_FALSE(bench.Layers().bHasBsp) << pszPrinter;
        EXPECT_FALSE(bench.Layers().bSpcForm) << pszPrinter;
    }
}

TEST(UpgradeSteps, DownloadBootThenBspThenAppTakeAPrinterThroughEveryLayer)
{
    CSupportBench bench("pid=0x0204,bsp=09,app=Old App");
    bench.SetAdvancedMode();

    // The boot upgrade: the new boot loader runs, with no BSP.
    bench.Services().QueueFileDialog(bench.Support("TVKDFUBootUpgrade_20100415.sha"));
    bench.Services().QueueAnswer(core::EMsgAnswer::Yes); // the key is installed
    EXPECT_EQ(bench.Press(core::IDC_DOWNLOAD_BOOT), EStepOutcome::Completed);
    bench.Settle();
    EXPECT_EQ(bench.Layers().strBootVersion, sim::kSupportBootVersion);
    EXPECT_EQ(bench.Layers().eMode, EPrinterMode::Boot);
    EXPECT_FALSE(bench.Layers().bHasBsp);
    EXPECT_TRUE(bench.Services().HasLine("Click Download BSP"));
    EXPECT_NE(bench.Wnd().Form().GetText(core::IDC_BOOT_INFO).find(sim::kSupportBootVersion), std::string::npos);

    // The BSP into the boot loader.
    bench.Services().QueueFileDialog(bench.Support("R4Bsp_20170224.dfu"));
    EXPECT_EQ(bench.Press(core::IDC_DOWNLOAD_BSP), EStepOutcome::Completed);
    bench.Settle();
    EXPECT_EQ(bench.Layers().eMode, EPrinterMode::Loader);
    EXPECT_EQ(bench.Layers().nBspVersion, sim::kSupportBspVersion);
    EXPECT_TRUE(bench.Services().HasLine("BSP update is complete"));
    EXPECT_NE(bench.Wnd().Form().GetText(core::IDC_BSP_INFO).find("v11"), std::string::npos);

    // The application.
    bench.Services().QueueFileDialog(bench.Sample(sim::kSampleTavikSha));
    EXPECT_EQ(bench.Press(core::IDC_DOWNLOAD_APP), EStepOutcome::Completed);
    bench.Settle();
    EXPECT_EQ(bench.Layers().eMode, EPrinterMode::App);
    EXPECT_EQ(bench.Layers().strAppName, sim::kSampleTavikShaName);
    EXPECT_TRUE(bench.Services().HasLine("Application Download Complete"));
    EXPECT_EQ(bench.Layers().strBootVersion, sim::kSupportBootVersion);
}

// Trigger Boot Update runs on a thread of its own, with its texts in their
// order: the window's thread only starts it.
TEST(UpgradeSteps, TriggerBootUpdateRunsOffTheWindowThread)
{
    struct CASE {
        const char* pszPrinter;
        EStepOutcome eOutcome;
        std::vector<std::string> vecBoxes;
    };
    const CASE kCases[] = {
        {"form=spc", EStepOutcome::Completed, {}},
        {"pid=0x0204", EStepOutcome::Failed, {"Device in BSP mode"}},
    };
    for (const CASE& c : kCases) {
        CSupportBench bench(c.pszPrinter);
        bench.SetAdvancedMode();
        bench.Services().Reset();
        const auto hWorker = upgrade::PressImageButton(bench.Wnd(), core::IDC_TRIGGER_BOOT_UPDATE);
        ASSERT_TRUE(hWorker) << c.pszPrinter;
        ASSERT_TRUE(hWorker->WaitFor(std::chrono::seconds(60))) << c.pszPrinter;
        EXPECT_EQ(upgrade::OutcomeOf(*hWorker), c.eOutcome) << c.pszPrinter;
        EXPECT_EQ(bench.Services().BoxTexts(), c.vecBoxes) << c.pszPrinter;
        EXPECT_EQ(bench.Services().HasLine("Triggering boot update...Please Wait..."),
                  c.eOutcome == EStepOutcome::Completed)
            << c.pszPrinter;
    }
}

TEST(UpgradeSteps, DownloadBspOutsideAdvancedModeRefusesALoaderCurrentOrOld)
{
    const std::pair<const char*, const char*> kCases[] = {
        {"pid=0x0204,bsp=12", "BSP image is current [12] - Abort"},
        {"pid=0x0204,bsp=09", "Running an old BSP image. Please first update the Boot then BSP - Abort"},
    };
    for (const auto& [pszPrinter, pszBox] : kCases) {
        CSupportBench bench(pszPrinter);
        bench.Select(bench.Support("R4Bsp_20170224.dfu"));
        EXPECT_EQ(bench.Press(core::IDC_DOWNLOAD_BSP), EStepOutcome::Failed);
        EXPECT_TRUE(bench.Services().HasBox(pszBox)) << pszBox;
        EXPECT_TRUE(bench.Layers().bHasBsp);
        EXPECT_EQ(bench.Printer().Counters().vecBlocks.size(), 0u);
    }
    // In advanced mode a current BSP is flushed and replaced.
    CSupportBench bench("pid=0x0204,bsp=12");
    bench.SetAdvancedMode();
    bench.Services().QueueFileDialog(bench.Support("R4Bsp_20170224.dfu"));
    EXPECT_EQ(bench.Press(core::IDC_DOWNLOAD_BSP), EStepOutcome::Completed);
    bench.Settle();
    EXPECT_EQ(bench.Layers().nBspVersion, sim::kSupportBspVersion);
    EXPECT_EQ(bench.Layers().eMode, EPrinterMode::Loader);
}

// An SPC boot loader that comes back as itself did not take a BSP, whatever
// it was sent (here the boot-upgrade image).
TEST(UpgradeSteps, ABootLoaderThatStaysOneHasNoNewBsp)
{
    CSupportBench bench("form=spc,spcstate=idle,config=Norvane SPC BOOT 2009-12-18");
    bench.SetAdvancedMode();
    bench.Services().QueueFileDialog(bench.Support("TVKDFUBootUpgrade_20100415.sha"));
    bench.Services().QueueAnswer(core::EMsgAnswer::Yes); // not a DFU file: go on
    EXPECT_EQ(bench.Press(core::IDC_DOWNLOAD_BSP), EStepOutcome::Failed);
    bench.Settle();
    EXPECT_FALSE(bench.Services().HasLine("BSP update is complete"));
    EXPECT_TRUE(bench.Services().HasLine("The printer still runs its boot loader: the BSP was not installed"));
    EXPECT_FALSE(bench.Layers().bHasBsp);
    EXPECT_EQ(bench.Layers().eMode, EPrinterMode::Boot);

    // A BSP image over SPC: the boot loader installs it and the BSP loader answers.
    CSupportBench good("form=spc,spcstate=idle,config=Norvane SPC BOOT 2009-12-18");
    good.SetAdvancedMode();
    const auto vecBsp = sim::BuildSupportFile(
        sim::SUPPORTFILE{"bsp.sha", sim::ESupportFormat::Sha, sim::BspMark(12, "2018-01-05"), ""});
    const std::string strBsp = good.File("bsp.sha", std::string(vecBsp.begin(), vecBsp.end()));
    good.Services().QueueFileDialog(strBsp);
    good.Services().QueueAnswer(core::EMsgAnswer::Yes);
    EXPECT_EQ(good.Press(core::IDC_DOWNLOAD_BSP), EStepOutcome::Completed);
    good.Settle();
    EXPECT_TRUE(good.Services().HasLine("BSP update is complete"));
    EXPECT_TRUE(good.Layers().bHasBsp);
    EXPECT_EQ(good.Layers().eMode, EPrinterMode::Loader);
}

TEST(UpgradeSteps, FailedBspDownloadIsNotReportedComplete)
{
    CSupportBench bench("pid=0x0204,mode=boot,stallblock=1");
    bench.Select(bench.Support("R4Bsp_20170224.dfu"));
    EXPECT_EQ(bench.Press(core::IDC_DOWNLOAD_BSP), EStepOutcome::Failed);
    EXPECT_FALSE(bench.Services().HasLine("BSP update is complete"));
    EXPECT_FALSE(bench.Layers().bHasBsp);
}

TEST(UpgradeSteps, TheTriggerWithoutAnUpgradeKeyLeavesTheBootLoaderAsItWas)
{
    CSupportBench bench("pid=0x0204,bsp=09,nokey");
    bench.SetAdvancedMode();
    const std::string strBoot = bench.Layers().strBootVersion;
    bench.Services().QueueFileDialog(bench.Support("TVKDFUBootUpgrade_20100415.sha"));
    bench.Services().QueueAnswer(core::EMsgAnswer::Yes);
    EXPECT_EQ(bench.Press(core::IDC_DOWNLOAD_BOOT), EStepOutcome::Failed);
    EXPECT_EQ(bench.Layers().strBootVersion, strBoot);
    EXPECT_TRUE(bench.Services().HasLine("Boot update failed"));
}

// ---- the SPC waits ------------------------------------------------------------------

// An SPC step whose wait for the printer's state ran out has not done what
// it says: the boot-upgrade image sent where a BSP belongs runs as an
// application and never comes back to upgrade idle.
TEST(SpcWaits, AStepWhoseStateNeverCameIsAFailure)
{
    CSupportBench bench("form=spc,spcstate=idle");
    bench.SetAdvancedMode();
    bench.Services().QueueAnswer(core::EMsgAnswer::Yes);
    bench.Services().QueueFileDialog(bench.Support("TVKDFUBootUpgrade_20100415.sha"));
    EXPECT_EQ(bench.Press(core::IDC_LOAD_BSP_SHA), EStepOutcome::Failed);
    bench.Settle();
    EXPECT_TRUE(bench.Services().HasBox("Please unplug and replug USB cable, then click OK"));
    EXPECT_FALSE(bench.Services().HasLine("BSP SHA update is complete"));
    // The printer runs the boot upgrade as its application: no BSP reached it.
    EXPECT_FALSE(bench.Layers().strBootUpgrade.empty());
    EXPECT_EQ(bench.Layers().eMode, EPrinterMode::App);
}

// The state word keeps what the printer said before it left; a wait must
// not pass on it once the printer has gone.
TEST(SpcWaits, AStateFromBeforeARemovalDoesNotCount)
{
    CSupportBench bench("form=spc");
    ASSERT_TRUE(bench.Wnd().Spc().HasSpcState());
    ASSERT_EQ(bench.Wnd().Spc().GetSpcState(), spc::SPC_STATE_RUNTIME);
    bench.Bus().Unplug(0);
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (bench.Wnd().Spc().IsSpcPresent() && std::chrono::steady_clock::now() < tEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_FALSE(bench.Wnd().Spc().IsSpcPresent());
    EXPECT_FALSE(bench.OnWorker([&] { return bench.Wnd().Spc().SpcWaitForStateShort(spc::SPC_STATE_RUNTIME); }));
    EXPECT_FALSE(bench.OnWorker([&] { return bench.Wnd().Spc().SpcWaitForState(spc::SPC_STATE_RUNTIME); }));
    EXPECT_EQ(bench.Services().BoxTexts().size(), 2u);
}

// ---- the full upgrades -------------------------------------------------------------

struct SCENARIO {
    const char* pszName;
    const char* pszPrinter;
    const char* pszSample;      // under Samples/
    bool bAppOnly;
    bool bEraseChecked;
    int nYes;                   // questions answered Yes, in order
    EStepOutcome eOutcome;
    const char* pszAppAfter;    // the application it runs afterwards (null: as before)
    bool bUserSettingsAfter;
    const char* pszKeyLine;     // a line or box of the run
};

const SCENARIO kScenarios[] = {
    {"TavikFromSpcRun", "form=spc,pid=0x0203", sim::kSampleTavikDfu, false, false, 0, EStepOutcome::Completed,
     sim::kSampleTavikDfuName, true, "Transitioning printer to SDFU mode..."},
    {"TavikSpcLoaderCurrent", "form=spc,spcstate=idle", sim::kSampleTavikDfu, false, false, 0,
     EStepOutcome::Completed, sim::kSampleTavikDfuName, true, "Sending Switch mode command..."},
    {"TavikSpcLoaderOld", "form=spc,spcstate=idle,bspdate=2009-05-01", sim::kSampleTavikDfu, false, false, 2,
     EStepOutcome::Completed, sim::kSampleTavikDfuName, true, "BSP does not support switching to DFU mode..."},
    {"TavikSpcBoot", "form=spc,spcstate=idle,config=Norvane SPC BOOT 2009-12-18", sim::kSampleTavikDfu, false, false,
     0, EStepOutcome::Failed, nullptr, true, "Printer running BOOT code, please update BSP first..."},
    {"TavikDfuRun", "pid=0x0203", sim::kSampleTavikSha, false, false, 0, EStepOutcome::Completed,
     sim::kSampleTavikShaName, true, "Printer BSP version is up to date..."},
    {"TavikDfuBsp", "pid=0x0204", sim::kSampleTavikDfu, false, false, 0, EStepOutcome::Completed,
     sim::kSampleTavikDfuName, true, "printer already in DFU BSP mode..."},
    {"TavikOldBspBootAndBspFirst", "pid=0x0204,bsp=09", sim::kSampleTavikDfu, false, false, 1,
     EStepOutcome::Completed, sim::kSampleTavikDfuName, true, "Downloading BSP..."},
    {"TavikBootUpdateDeclined", "pid=0x0204,bsp=09", sim::kSampleTavikDfu, false, false, 0, EStepOutcome::Cancelled,
     nullptr, true, "Boot/BSP update cancelled. Your printer was not updated."},
    {"TavikAppOnlyOldBspSha", "pid=0x0204,bsp=09", sim::kSampleTavikSha, true, false, 0, EStepOutcome::Failed, nullptr,
     true, "Sorry, this Firmware download cannot be completed."},
    {"TavikAppOnlyOldBspDfu", "pid=0x0204,bsp=09", sim::kSampleTavikDfu, true, false, 0, EStepOutcome::Completed,
     sim::kSampleTavikDfuName, true, "Starting download..."},
    {"MorrelFromSpcRunV1Erase", "form=spc,pid=0x0303,bcd=3", sim::kSampleMorrelV1, false, true, 0,
     EStepOutcome::Completed, sim::kSampleMorrelV1Name, false, "Erase User Settings is checked..."},
    {"MorrelNonV1KeepsSettings", "form=spc,pid=0x0303,bcd=3", sim::kSampleMorrel, false, true, 0,
     EStepOutcome::Completed, sim::kSampleMorrelName, true, "Validating DFU file..."},
    {"MorrelFromDfuRun", "pid=0x0303,bcd=3", sim::kSampleMorrel, false, false, 0, EStepOutcome::Completed,
     sim::kSampleMorrelName, true, "Starting download: "},
    {"BrisaMorrelSha", "pid=0x0503", sim::kSampleMorrelSha, false, false, 0, EStepOutcome::Completed,
     sim::kSampleMorrelShaName, true, "Brisa printer detected..."},
    {"Dravo", "pid=0x0703", sim::kSampleDravo, false, false, 0, EStepOutcome::Completed, sim::kSampleDravoName, true,
     "\r\n*** Device Successfully updated.***\r\n"},
    // The other Morrel families, each from its application.
    {"QuentaFromDfuRun", "pid=0x0403", sim::kSampleMorrel, false, false, 0, EStepOutcome::Completed,
     sim::kSampleMorrelName, true, "Quenta printer detected..."},
    {"PeluFromDfuRun", "pid=0x0603", sim::kSampleMorrel, false, false, 0, EStepOutcome::Completed,
     sim::kSampleMorrelName, true, "Pelu printer detected..."},
    {"QuentaUpperMorrelSha", "pid=0x0803", sim::kSampleMorrelSha, false, false, 0, EStepOutcome::Completed,
     sim::kSampleMorrelShaName, true, "QUENTA printer detected..."},
    // Morrel and Dravo from their SPC loader, and from their SPC boot loader,
    // which has no loader form to switch.
    {"MorrelSpcLoader", "form=spc,spcstate=idle,pid=0x0304", sim::kSampleMorrel, false, false, 0,
     EStepOutcome::Completed, sim::kSampleMorrelName, true, "Sending Switch mode command..."},
    {"DravoSpcLoader", "form=spc,spcstate=idle,pid=0x0704", sim::kSampleDravo, false, false, 0,
     EStepOutcome::Completed, sim::kSampleDravoName, true, "Sending Switch mode command..."},
    {"MorrelSpcBoot", "form=spc,spcstate=idle,config=Norvane SPC BOOT 2009-12-18,bcd=3", sim::kSampleMorrel, false,
     false, 0, EStepOutcome::Failed, nullptr, true, "Printer running BOOT code, please update BSP first..."},
    {"DravoSpcBoot", "form=spc,spcstate=idle,config=Norvane SPC BOOT 2009-12-18,pid=0x0704", sim::kSampleDravo, false,
     false, 0, EStepOutcome::Failed, nullptr, true, "Device running BOOT code, please update BSP first..."},
    // A DFU boot loader refuses the application at its end.
    {"MorrelDfuBoot", "pid=0x0304,mode=boot", sim::kSampleMorrel, false, false, 0, EStepOutcome::Failed, nullptr,
     true, "Error in Download!"},
    {"DravoDfuBoot", "pid=0x0704,mode=boot", sim::kSampleDravo, false, false, 0, EStepOutcome::Failed, nullptr, true,
     "Error in Download!"},
};

class FullUpgrade : public testing::TestWithParam<SCENARIO> {};

TEST_P(FullUpgrade, EndsWithThePrinterWhereTheRunLeftIt)
{
    const SCENARIO& c = GetParam();
    CSupportBench bench(c.pszPrinter);
    const sim::PRINTERLAYERS before = bench.Layers();
    upgrade::SelectFirmwarePath(bench.Wnd(), bench.Sample(c.pszSample));
    bench.Wnd().Form().SetCheck(core::IDC_ERASE_USER_SETTINGS_CHECK, c.bEraseChecked);
    for (int n = 0; n < c.nYes; ++n)
        bench.Services().QueueAnswer(core::EMsgAnswer::Yes);

    // The plan first: it leaves no trace, and a refusal it names is where
    // the run ends.
    bench.Wnd().nFamily.store(-1);
    const std::size_t nLinesBefore = bench.Services().AllLines().size();
    const upgrade::UPGRADEPLAN plan = upgrade::PlanUpgrade(bench.Wnd(), c.bAppOnly);
    EXPECT_EQ(bench.Wnd().nFamily.load(), -1);
    EXPECT_EQ(bench.Services().AllLines().size(), nLinesBefore);
    EXPECT_TRUE(bench.Services().BoxTexts().empty());

    const upgrade::UPGRADERUN run = bench.RunUpgrade(c.bAppOnly);
    ASSERT_TRUE(run.pOutcome);
    const sim::PRINTERLAYERS after = bench.Layers();
    if (plan.bRefused) {
        ASSERT_TRUE(plan.vecSteps.back().strText.starts_with("ends: "));
        const std::string strEnd = plan.vecSteps.back().strText.substr(6);
        bool bEnded = bench.Services().HasLine(strEnd);
        for (const auto& strBox : bench.Services().BoxTexts())
            bEnded = bEnded || strBox.starts_with(strEnd);
        EXPECT_TRUE(bEnded) << strEnd;
        EXPECT_NE(c.eOutcome, EStepOutcome::Completed);
    }
    if (c.pszAppAfter == nullptr)
        EXPECT_EQ(after, before) << "a run that ended sent the printer nothing it kept";

    EXPECT_EQ(run.pOutcome->Get(), c.eOutcome) << run.pOutcome->GetStep();
    const bool bBanner = bench.Services().HasLine("\r\n***Printer Successfully Updated.***\r\n") ||
                         bench.Services().HasLine("\r\n*** Device Successfully updated.***\r\n");
    EXPECT_EQ(bBanner, c.eOutcome == EStepOutcome::Completed);
    if (c.pszAppAfter != nullptr) {
        EXPECT_EQ(after.strAppName, c.pszAppAfter);
        EXPECT_EQ(after.eMode, EPrinterMode::App);
    } else {
        EXPECT_EQ(after.strAppName, before.strAppName);
    }
    EXPECT_EQ(after.bUserSettings, c.bUserSettingsAfter);
    EXPECT_FALSE(after.bSerialFlashErased);
    const std::string strKey = c.pszKeyLine;
    bool bSeen = bench.Services().HasLine(strKey);
    for (const auto& str : bench.Services().AllLines())
        bSeen = bSeen || (strKey.ends_with(": ") && str.starts_with(strKey));
    for (const auto& box : bench.Services().BoxTexts())
        bSeen = bSeen || box.starts_with(strKey);
    EXPECT_TRUE(bSeen) << strKey;
    EXPECT_EQ(bench.Wnd().GetLampColour(), core::kLampIdle);
    // Whatever the end, no temporary file of the run stays behind.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(bench.Wnd().Platform().GetWorkingFolder(), ec))
        EXPECT_EQ(entry.path().filename().string().find("-tmp"), std::string::npos) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FullUpgrade, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<SCENARIO>& info) { return std::string(info.param.pszName); });

// The partition map's flag lets a V1 image go without the suffix question
// in its own run only: a later file without a suffix is asked about again.
TEST(FullUpgrade, AMorrelV1RunLeavesTheSuffixQuestionToTheNextDownload)
{
    CSupportBench bench("pid=0x0303,bcd=3");
    upgrade::SelectFirmwarePath(bench.Wnd(), bench.Sample(sim::kSampleMorrelV1));
    const upgrade::UPGRADERUN run = bench.RunUpgrade();
    ASSERT_TRUE(run.pOutcome);
    ASSERT_EQ(run.pOutcome->Get(), EStepOutcome::Completed) << run.pOutcome->GetStep();
    EXPECT_FALSE(bench.Wnd().bPfiBlockAdded.load());

    bench.Services().QueueAnswer(core::EMsgAnswer::No);
    EXPECT_FALSE(upgrade::DownloadToSelectedDevices(bench.Wnd(), bench.File("nosuffix.bin", std::string(4096, 'x'))));
    EXPECT_TRUE(bench.Services().HasBox("No DFU Suffix Detected. Continue?"));
}

// A V1 image without a suffix gets the partition map in front and goes whole:
// no byte of it is taken for a CRC.
TEST(FullUpgrade, AMorrelV1ImageWithoutSuffixReachesThePrinterWhole)
{
    CSupportBench bench("pid=0x0303,bcd=3");
    std::vector<std::uint8_t> vecSample, vecPfi;
    ASSERT_TRUE(firmware::ReadWholeFile(bench.Sample(sim::kSampleMorrelV1), vecSample));
    ASSERT_TRUE(firmware::ReadWholeFile(bench.Support(firmware::kPfiFileName), vecPfi));
    ASSERT_GT(vecSample.size(), firmware::kSuffixLength);
    vecSample.resize(vecSample.size() - firmware::kSuffixLength);
    const std::string strImage = bench.File("MorrelV1NoSuffix.dfu", std::string(vecSample.begin(), vecSample.end()));
    upgrade::SelectFirmwarePath(bench.Wnd(), strImage);
    bench.Wnd().Form().SetCheck(core::IDC_ERASE_USER_SETTINGS_CHECK, false);
    bench.Services().QueueAnswer(core::EMsgAnswer::Yes); // "No DFU Suffix Detected. Continue?"
    const upgrade::UPGRADERUN run = bench.RunUpgrade();
    ASSERT_TRUE(run.pOutcome);
    EXPECT_EQ(run.pOutcome->Get(), EStepOutcome::Completed) << run.pOutcome->GetStep();
    std::vector<std::uint8_t> vecExpected = vecPfi;
    vecExpected.insert(vecExpected.end(), vecSample.begin(), vecSample.end());
    EXPECT_EQ(bench.Printer().Flash(), vecExpected);
    EXPECT_EQ(bench.Layers().strAppName, sim::kSampleMorrelV1Name);
    EXPECT_EQ(bench.Layers().eMode, EPrinterMode::App);
}

TEST(FullUpgradeFaults, APrinterThatNeverComesBackEndsTheRunWithoutAHang)
{
    CSupportBench bench("pid=0x0303,bcd=3,noreturn");
    upgrade::SelectFirmwarePath(bench.Wnd(), bench.Sample(sim::kSampleMorrel));
    const upgrade::UPGRADERUN run = bench.RunUpgrade();
    ASSERT_TRUE(run.pOutcome);
    EXPECT_EQ(run.pOutcome->Get(), EStepOutcome::Failed);
    EXPECT_TRUE(bench.Services().HasLine("Error detaching printer, download cannot continue..."));
    EXPECT_EQ(bench.Wnd().GetLampColour(), core::kLampIdle);
}

// A Tavik printer that never leaves its application: the run says the flush
// failed, not the boot update (no technician sent after the upgrade key).
TEST(FullUpgradeFaults, AFailedTavikFlushIsNotABootUpdateFailure)
{
    CSupportBench bench("pid=0x0203,noreturn");
    upgrade::SelectFirmwarePath(bench.Wnd(), bench.Sample(sim::kSampleTavikDfu));
    const upgrade::UPGRADERUN run = bench.RunUpgrade();
    ASSERT_TRUE(run.pOutcome);
    EXPECT_EQ(run.pOutcome->Get(), EStepOutcome::Failed);
    EXPECT_EQ(run.pOutcome->GetStep(), "application flush");
    EXPECT_TRUE(bench.Services().HasLine("Failed to flush the application, cannot continue with upgrade"));
    EXPECT_FALSE(bench.Services().HasLine("Reason: DFU Driver is not installed or the key is faulty"));
    EXPECT_FALSE(bench.Services().HasLine("Boot update failed."));
    EXPECT_TRUE(bench.Printer().Counters().vecBlocks.empty());
    EXPECT_EQ(bench.Wnd().GetLampColour(), core::kLampIdle);
}

// The erase firmware is in when the erase fails: the run says so, sends
// nothing more, and the next run brings the printer to the chosen image.
TEST(FullUpgradeFaults, AFailedUserSettingsEraseNamesWhatThePrinterHoldsAndTheNextRunMendsIt)
{
    // The erase firmware's five blocks and its closing block, then the erase command stalls.
    CSupportBench bench("pid=0x0303,bcd=3,stall=dnload:7");
    upgrade::SelectFirmwarePath(bench.Wnd(), bench.Sample(sim::kSampleMorrelV1));
    bench.Wnd().Form().SetCheck(core::IDC_ERASE_USER_SETTINGS_CHECK, true);
    auto fnRun = [&] {
        const upgrade::UPGRADERUN run = bench.RunUpgrade();
        return run.pOutcome ? run.pOutcome->Get() : EStepOutcome::Failed;
    };
    EXPECT_EQ(fnRun(), EStepOutcome::Failed);
    EXPECT_TRUE(bench.Services().HasLine("Error sending command!"));
    const auto boxes = bench.Services().BoxTexts();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("Error erasing the user settings."), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find("ERASEUSERSET.dfu"), std::string::npos) << boxes[0];
    EXPECT_EQ(boxes[0].find("serial flash"), std::string::npos) << boxes[0];
    EXPECT_EQ(bench.Layers().strAppName, sim::kEraseUserSetAppName);
    EXPECT_TRUE(bench.Layers().bUserSettings);
    EXPECT_FALSE(bench.Services().HasLine("\r\n***Printer Successfully Updated.***\r\n"));

    EXPECT_EQ(fnRun(), EStepOutcome::Completed);
    EXPECT_EQ(bench.Layers().strAppName, sim::kSampleMorrelV1Name);
    EXPECT_EQ(bench.Layers().eMode, EPrinterMode::App);
    EXPECT_FALSE(bench.Layers().bUserSettings);
}

// The Tavik run's own failure lines, each where its step fails, with the
// printer keeping its application.
TEST(FullUpgradeFaults, TavikStepsThatFailSayWhere)
{
    // The SHA image cannot be wrapped: the working folder's place is taken
    // by a file, so no temporary file can be made.
    {
        CSupportBench bench("pid=0x0204");
        const std::filesystem::path working(bench.Wnd().Platform().GetWorkingFolder());
        const std::filesystem::path folder = working.has_filename() ? working : working.parent_path();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder.parent_path());
        std::ofstream(folder) << "not a folder";
        const sim::PRINTERLAYERS before = bench.Layers();
        upgrade::SelectFirmwarePath(bench.Wnd(), bench.Sample(sim::kSampleTavikSha));
        const upgrade::UPGRADERUN run = bench.RunUpgrade();
        ASSERT_TRUE(run.pOutcome);
        EXPECT_EQ(run.pOutcome->GetStep(), "SHA encapsulation");
        EXPECT_TRUE(bench.Services().HasLine("Error encapsulating SHA file in DFU format. Aborting download."));
        EXPECT_EQ(bench.Layers(), before);
        EXPECT_TRUE(bench.Printer().Counters().vecBlocks.empty());
    }
    // The BSP of the support files is itself old: after the boot update the
    // loader still runs an old BSP, and the run stops before the image.
    {
        CSupportBench bench("pid=0x0204,bsp=09");
        sim::SUPPORTFILE oldBsp{"Support Files/R4Bsp_20170224.dfu", sim::ESupportFormat::Dfu,
                                sim::BspMark(9, "2009-05-01"), ""};
        const auto vecOld = sim::BuildSupportFile(oldBsp);
        std::ofstream(bench.Support("R4Bsp_20170224.dfu"), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(vecOld.data()), static_cast<std::streamsize>(vecOld.size()));
        upgrade::SelectFirmwarePath(bench.Wnd(), bench.Sample(sim::kSampleTavikDfu));
        bench.Services().QueueAnswer(core::EMsgAnswer::Yes); // the upgrade key
        const upgrade::UPGRADERUN run = bench.RunUpgrade();
        ASSERT_TRUE(run.pOutcome);
        EXPECT_EQ(run.pOutcome->GetStep(), "BSP update");
        EXPECT_TRUE(bench.Services().HasLine("Failed to upgrade BSP, cannot continue with upgrade"));
        EXPECT_EQ(bench.Layers().nBspVersion, 9);
        EXPECT_EQ(bench.Layers().strBootVersion, sim::kSupportBootVersion);
        EXPECT_NE(bench.Layers().strAppName, sim::kSampleTavikDfuName);
    }
    // The printer leaves the bus in the loader switch: no printer to go on with.
    {
        CSupportBench bench("form=spc,spcstate=idle,spcunplug=1");
        const sim::PRINTERLAYERS before = bench.Layers();
        upgrade::SelectFirmwarePath(bench.Wnd(), bench.Sample(sim::kSampleTavikDfu));
        const upgrade::UPGRADERUN run = bench.RunUpgrade();
        ASSERT_TRUE(run.pOutcome);
        EXPECT_EQ(run.pOutcome->GetStep(), "loader switch");
        EXPECT_TRUE(bench.Services().HasLine("Unable to find a printer after switching from SPC to DFU interface..."));
        EXPECT_EQ(bench.Layers(), before);
    }
}

// The catch-up's BSP step waits for the printer to be back from its boot
// update rather than trusting the fixed pauses (reenum=25000: back 28 s after
// the trigger, past the 24 s of pauses); a printer that stays the boot
// upgrade application (no upgrade key) fails the BSP step, and the run with it.
TEST(FullUpgradeFaults, TheBspStepAfterTheBootUpdate)
{
    struct CASE {
        const char* pszPrinter;
        EStepOutcome eOutcome;
        const char* pszStep;
        const char* pszLine;
    };
    const CASE kCases[] = {
        {"pid=0x0204,bsp=09,reenum=25000", EStepOutcome::Completed, "", "BSP update is complete"},
        {"pid=0x0204,bsp=09,nokey", EStepOutcome::Failed, "BSP update",
         "Failed to upgrade BSP, cannot continue with upgrade"},
    };
    for (const CASE& c : kCases) {
        CSupportBench bench(c.pszPrinter, 25.0); // wide margins around the printer's return
        upgrade::SelectFirmwarePath(bench.Wnd(), bench.Sample(sim::kSampleTavikDfu));
        bench.Services().QueueAnswer(core::EMsgAnswer::Yes); // the upgrade key
        const upgrade::UPGRADERUN run = bench.RunUpgrade();
        ASSERT_TRUE(run.pOutcome);
        EXPECT_EQ(run.pOutcome->Get(), c.eOutcome) << c.pszPrinter << " " << run.pOutcome->GetStep();
        EXPECT_EQ(run.pOutcome->GetStep(), c.pszStep) << c.pszPrinter;
        EXPECT_TRUE(bench.Services().HasLine(c.pszLine)) << c.pszPrinter;
        const bool bDone = c.eOutcome == EStepOutcome::Completed;
        EXPECT_EQ(bench.Services().HasLine("\r\n***Printer Successfully Updated.***\r\n"), bDone) << c.pszPrinter;
        EXPECT_EQ(bench.Layers().strAppName == sim::kSampleTavikDfuName, bDone) << c.pszPrinter;
        EXPECT_EQ(bench.Layers().nBspVersion != 9, bDone) << c.pszPrinter;
    }
}

TEST(FullUpgradeFaults, AStallOrARemovalInTheTransferFailsTheRun)
{
    // A printer busy for ever fails the transfer as a stall does: the run ends.
    for (const char* pszFault : {"stallblock=2", "unplug=2", "busyforever,poll=1000"}) {
        CSupportBench bench(std::string("pid=0x0204,") + pszFault);
        upgrade::SelectFirmwarePath(bench.Wnd(), bench.Sample(sim::kSampleTavikDfu));
        const upgrade::UPGRADERUN run = bench.RunUpgrade();
        ASSERT_TRUE(run.pOutcome);
        EXPECT_EQ(run.pOutcome->Get(), EStepOutcome::Failed) << pszFault;
        EXPECT_EQ(run.pOutcome->GetStep(), "download") << pszFault;
        EXPECT_FALSE(bench.Services().HasLine("\r\n***Printer Successfully Updated.***\r\n")) << pszFault;
        EXPECT_EQ(bench.Wnd().GetLampColour(), core::kLampIdle);
    }
}

// ---- the fixed pauses ------------------------------------------------------------------

// The pauses a run asks the clock for, in their order (unscaled).
class CPauseRecorder : public core::ITimeSink {
public:
    CPauseRecorder() { core::SetTimeSink(this); }
    ~CPauseRecorder() override { core::SetTimeSink(nullptr); }
    CPauseRecorder(const CPauseRecorder&) = delete;
    CPauseRecorder& operator=(const CPauseRecorder&) = delete;
    void OnTimeSpan(const core::TIMESPAN& span) override
    {
        if (span.eSpent != core::ETimeSpent::Pause || span.dwAskedMs == 0)
            return;
        std::lock_guard lock(m_mtx);
        m_vecPauses.push_back(span.dwAskedMs);
    }
    // The pauses hold vecWanted in this order (others may come between).
    bool HoldInOrder(const std::vector<std::uint32_t>& vecWanted) const
    {
        std::lock_guard lock(m_mtx);
        auto it = m_vecPauses.begin();
        for (const std::uint32_t dwWanted : vecWanted) {
            it = std::find(it, m_vecPauses.end(), dwWanted);
            if (it == m_vecPauses.end())
                return false;
            ++it;
        }
        return true;
    }

private:
    mutable std::mutex m_mtx;
    std::vector<std::uint32_t> m_vecPauses;
};

// Nobody shortens the sequences' fixed pauses by accident: the erase's 20 s
// after its firmware and 16 s after the erase, the 10 s after a Morrel image;
// the boot update's 15 s, 9 s and 5 s, the 10 s after it and after the BSP,
// and the 1 s after a Tavik image.
TEST(FixedPauses, TheSequencesAskTheClockForTheirPauses)
{
    struct CASE {
        const char* pszPrinter;
        const char* pszSample;
        bool bErase;
        int nYes;
        std::vector<std::uint32_t> vecPauses;
    };
    const CASE kCases[] = {
        {"form=spc,pid=0x0303,bcd=3", sim::kSampleMorrelV1, true, 0, {20000, 16000, 10000}},
        {"pid=0x0204,bsp=09", sim::kSampleTavikDfu, false, 1, {15000, 9000, 5000, 10000, 10000, 1000}},
    };
    for (const CASE& c : kCases) {
        const CPauseRecorder recorder; // outlives the bench and every thread of it
        CSupportBench bench(c.pszPrinter);
        upgrade::SelectFirmwarePath(bench.Wnd(), bench.Sample(c.pszSample));
        bench.Wnd().Form().SetCheck(core::IDC_ERASE_USER_SETTINGS_CHECK, c.bErase);
        for (int n = 0; n < c.nYes; ++n)
            bench.Services().QueueAnswer(core::EMsgAnswer::Yes);
        const upgrade::UPGRADERUN run = bench.RunUpgrade();
        ASSERT_TRUE(run.pOutcome);
        EXPECT_EQ(run.pOutcome->Get(), EStepOutcome::Completed) << c.pszPrinter << " " << run.pOutcome->GetStep();
        EXPECT_TRUE(recorder.HoldInOrder(c.vecPauses)) << c.pszPrinter;
    }
}

// ---- the erase buttons ---------------------------------------------------------------

struct ERASE {
    const char* pszPrinter;
    bool bUserSettings;
    bool bErased;       // the printer lost what the button erases
    const char* pszLine;
};

TEST(EraseButtons, EraseWhatTheyNameAndNothingElse)
{
    const ERASE kCases[] = {
        {"pid=0x0304", false, true, "Successfully erased serial flash..."},
        {"pid=0x0304", true, true, "Successfully erased User Settings..."},
        {"form=spc,pid=0x0303,bcd=3", true, true, "Successfully erased User Settings..."},
        {"form=spc,pid=0x0303,bcd=3", false, true, "Successfully erased serial flash..."},
        {"pid=0x0304,mode=boot", true, false, "Printer running BOOT code, skipping flash erase..."},
        {"pid=0x0304,attrs=0x0b", true, true, "Successfully erased User Settings..."},
    };
    for (const ERASE& c : kCases) {
        CSupportBench bench(c.pszPrinter);
        const auto dwResetsBefore = bench.Printer().Counters().dwResets;
        const upgrade::UPGRADERUN run = upgrade::StartFlashErase(bench.Wnd(), c.bUserSettings);
        ASSERT_TRUE(run.hWorker);
        ASSERT_TRUE(run.hWorker->WaitFor(std::chrono::seconds(120)));
        bench.Settle();
        EXPECT_EQ(run.pOutcome->Get(), EStepOutcome::Completed) << c.pszPrinter << " " << run.pOutcome->GetStep();
        EXPECT_TRUE(bench.Services().HasLine(c.pszLine)) << c.pszPrinter;
        const auto layers = bench.Layers();
        if (c.bUserSettings) {
            EXPECT_EQ(layers.bUserSettings, !c.bErased) << c.pszPrinter;
            EXPECT_FALSE(layers.bSerialFlashErased) << c.pszPrinter;
        } else {
            EXPECT_EQ(layers.bSerialFlashErased, c.bErased) << c.pszPrinter;
        }
        if (std::string(c.pszPrinter).find("attrs=0x0b") != std::string::npos)
            EXPECT_EQ(bench.Printer().Counters().dwResets, dwResetsBefore) << "a will-detach printer is not cycled";
    }
}

// Each way the erase itself can fail ends the button's run with its own line,
// and the printer keeps what the erase would have taken.
TEST(EraseButtons, EachFailureOfTheEraseHasItsLine)
{
    const std::pair<const char*, const char*> kCases[] = {
        {"pid=0x0304,stuck", "Cannot get dfuIDLE state from printer, aborting operation..."},
        {"pid=0x0304,stall=dnload:1", "Error sending command!"},
        {"pid=0x0304,busy=0,stall=getstatus:1", "Error polling printer for status"},
        {"pid=0x0304,stall=dnload:2", "Error sending 0-lenght packet!"},
        {"pid=0x0304,stall=getstate:2", "Failed to get state"},
        {"pid=0x0304,manifeststate=2",
         "Expected state (dfuMANIFEST_SYNC) but got state (Device is operating in the DFU mode and is waiting for "
         "request.)."},
        {"pid=0x0304,manifeststatus=3", "Invalid Status (Device is unable to write memory.)"},
    };
    for (const auto& [pszPrinter, pszLine] : kCases) {
        CSupportBench bench(pszPrinter);
        const upgrade::UPGRADERUN run = upgrade::StartFlashErase(bench.Wnd(), false);
        ASSERT_TRUE(run.hWorker);
        ASSERT_TRUE(run.hWorker->WaitFor(std::chrono::seconds(120)));
        bench.Settle();
        EXPECT_EQ(run.pOutcome->Get(), EStepOutcome::Failed) << pszPrinter;
        EXPECT_TRUE(bench.Services().HasLine(pszLine)) << pszPrinter << ": " << pszLine;
        EXPECT_FALSE(bench.Services().HasLine("Successfully erased serial flash...")) << pszPrinter;
        EXPECT_FALSE(bench.Layers().bSerialFlashErased) << pszPrinter;
    }
}

} // namespace
} // namespace velmora::test
