// The steps and the full upgrades end to end on virtual printers whose
// firmware layers really change: each case is judged by what the printer
// holds and runs afterwards, and by the few lines a technician relies on.

#include "support_bench.h"

#include "plugin/upgrade/building_blocks.h"
#include "plugin/upgrade/download_starter.h"
#include "plugin/upgrade/firmware_selection.h"
#include "plugin/upgrade/upgrade_workers.h"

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

    const upgrade::UPGRADERUN run = upgrade::StartAutomaticUpgrade(bench.Wnd(), c.bAppOnly);
    ASSERT_TRUE(run.hWorker);
    ASSERT_TRUE(run.hWorker->WaitFor(std::chrono::seconds(120)));
    bench.Settle();
    const sim::PRINTERLAYERS after = bench.Layers();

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
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FullUpgrade, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<SCENARIO>& info) { return std::string(info.param.pszName); });

// The partition map's flag lets a V1 image go without the suffix question
// in its own run only: a later file without a suffix is asked about again.
TEST(FullUpgrade, AMorrelV1RunLeavesTheSuffixQuestionToTheNextDownload)
{
    CSupportBench bench("pid=0x0303,bcd=3");
    upgrade::SelectFirmwarePath(bench.Wnd(), bench.Sample(sim::kSampleMorrelV1));
    const upgrade::UPGRADERUN run = upgrade::StartAutomaticUpgrade(bench.Wnd(), false);
    ASSERT_TRUE(run.hWorker);
    ASSERT_TRUE(run.hWorker->WaitFor(std::chrono::seconds(120)));
    ASSERT_EQ(run.pOutcome->Get(), EStepOutcome::Completed) << run.pOutcome->GetStep();
    bench.Settle();
    EXPECT_FALSE(bench.Wnd().bPfiBlockAdded.load());

    bench.Services().QueueAnswer(core::EMsgAnswer::No);
    EXPECT_FALSE(upgrade::DownloadToSelectedDevices(bench.Wnd(), bench.File("nosuffix.bin", std::string(4096, 'x'))));
    EXPECT_TRUE(bench.Services().HasBox("No DFU Suffix Detected. Continue?"));
}

TEST(FullUpgradeFaults, APrinterThatNeverComesBackEndsTheRunWithoutAHang)
{
    CSupportBench bench("pid=0x0303,bcd=3,noreturn");
    upgrade::SelectFirmwarePath(bench.Wnd(), bench.Sample(sim::kSampleMorrel));
    const upgrade::UPGRADERUN run = upgrade::StartAutomaticUpgrade(bench.Wnd(), false);
    ASSERT_TRUE(run.hWorker);
    ASSERT_TRUE(run.hWorker->WaitFor(std::chrono::seconds(120)));
    EXPECT_EQ(run.pOutcome->Get(), EStepOutcome::Failed);
    EXPECT_TRUE(bench.Services().HasLine("Error detaching printer, download cannot continue..."));
    EXPECT_EQ(bench.Wnd().GetLampColour(), core::kLampIdle);
}

TEST(FullUpgradeFaults, AStallOrARemovalInTheTransferFailsTheRun)
{
    for (const char* pszFault : {"stallblock=2", "unplug=2"}) {
        CSupportBench bench(std::string("pid=0x0204,") + pszFault);
        upgrade::SelectFirmwarePath(bench.Wnd(), bench.Sample(sim::kSampleTavikDfu));
        const upgrade::UPGRADERUN run = upgrade::StartAutomaticUpgrade(bench.Wnd(), false);
        ASSERT_TRUE(run.hWorker);
        ASSERT_TRUE(run.hWorker->WaitFor(std::chrono::seconds(120)));
        EXPECT_EQ(run.pOutcome->Get(), EStepOutcome::Failed) << pszFault;
        EXPECT_EQ(run.pOutcome->GetStep(), "download") << pszFault;
        EXPECT_FALSE(bench.Services().HasLine("\r\n***Printer Successfully Updated.***\r\n")) << pszFault;
        EXPECT_EQ(bench.Wnd().GetLampColour(), core::kLampIdle);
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

} // namespace
} // namespace velmora::test
