// Several printers on one bus, one run: every press binds to the printer it
// was made for and leaves the printers beside it as they were. The oracle
// for the chosen printer is the same press on a bus where it is alone; the
// others must end byte-identical and never be opened after their
// enumeration.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "plugin/core/dfu_ui_wnd.h"
#include "plugin/device/device_list.h"
#include "plugin/spc/spc_device.h"
#include "plugin/upgrade/firmware_selection.h"
#include "plugin/upgrade/image_steps.h"
#include "plugin/upgrade/update_loop.h"
#include "plugin/upgrade/upgrade_run.h"
#include "plugin/upgrade/upgrade_workers.h"
#include "sim/support_files.h"
#include "sim/virtual_bus.h"
#include "support/settle.h"
#include "support/test_window.h"
#include "support/wait_until.h"

namespace velmora::test {
namespace {

using upgrade::EStepOutcome;

constexpr auto kRunLimit = std::chrono::seconds(120);

// A window over a bus with the given printers, the synthetic support files
// beside the program. The SPC form re-enumerates through real threads, so
// the clock runs no faster than the SPC scenarios need.
class CFleetBench {
public:
    explicit CFleetBench(const std::vector<std::string>& vecPrinters, double dScale = 100.0)
        : m_bus(sim::BUSOPTIONS{dScale, 0})
    {
        std::string strError;
        for (const std::string& strPrinter : vecPrinters)
            EXPECT_GE(m_bus.AddPrinter(strPrinter, strError), 0) << strPrinter << ": " << strError;
        m_bus.WaitUntilIdle();
        TESTWINDOWOPTIONS options;
        options.dTimeScale = dScale;
        options.pTransport = &m_bus;
        options.pSpcDriver = &m_bus.SpcPort();
        m_pWindow = std::make_unique<CTestWindow>(options);
        m_pWindow->Platform().SetProgramFolder(m_program.Path().string());
        EXPECT_TRUE(sim::WriteSupportFiles(m_program.Path(), strError)) << strError;
        Wnd().OnShowWindow();
        WaitForSpcPrinter();
        Settle();
    }
    ~CFleetBench() { m_pWindow.reset(); }

    core::CDfuUIWnd& Wnd() { return m_pWindow->Wnd(); }
    CRecordingServices& Services() { return m_pWindow->Services(); }
    sim::CVirtualBus& Bus() { return m_bus; }
    std::string Sample(const char* pszName) const
    {
        return (m_program.Path() / sim::kSamplesFolderName / pszName).string();
    }
    std::string Support(const char* pszName) const
    {
        return (m_program.Path() / sim::kSupportFolderName / pszName).string();
    }
    void Settle() { SettleBusAndUi(m_bus, Services()); }

    void WaitForSpcPrinter()
    {
        const spc::CSpcDevice& spc = Wnd().Spc();
        if (!WaitUntil([&spc] { return spc.IsSpcSettled(); }))
            ADD_FAILURE() << "the SPC detection did not settle";
    }

    // The technician's click on the row of the printer at strPlace.
    void SelectRow(const std::string& strPlace)
    {
        device::CDeviceListModel& model = Wnd().DeviceListModel();
        std::lock_guard lock(Wnd().WindowLock());
        bool bFound = false;
        for (int nRow = 0; nRow < model.GetRowCount(); ++nRow) {
            const auto row = model.GetRow(nRow);
            const bool bThis = row && row->pRecord && row->pRecord->Identity.strPlace == strPlace;
            model.SetSelected(nRow, bThis);
            bFound = bFound || bThis;
        }
        EXPECT_TRUE(bFound) << "no row at " << strPlace;
    }

private:
    sim::CVirtualBus m_bus;
    CTempFolder m_program;
    std::unique_ptr<CTestWindow> m_pWindow;
};

// What a printer beside the run must keep: everything.
struct PRINTERSTATE {
    sim::PRINTERLAYERS layers;
    std::vector<std::uint8_t> vecFlash;
    sim::PRINTERCOUNTERS counters;
    std::uint32_t dwOpens = 0;
    std::uint32_t dwPortResets = 0;
    std::uint32_t dwPortCycles = 0;
};

PRINTERSTATE StateOf(sim::CVirtualBus& bus, int nIndex)
{
    sim::CDfuPrinter& printer = bus.Printer(nIndex);
    return PRINTERSTATE{printer.Layers(),         printer.Flash(),           printer.Counters(),
                        bus.GetOpens(nIndex),     bus.GetPortResets(nIndex), bus.GetPortCycles(nIndex)};
}

void ExpectUntouched(const PRINTERSTATE& before, const PRINTERSTATE& after, const std::string& strWhich)
{
    EXPECT_EQ(after.layers, before.layers) << strWhich;
    EXPECT_EQ(after.vecFlash, before.vecFlash) << strWhich;
    EXPECT_EQ(after.counters.arrDfuRequests, before.counters.arrDfuRequests) << strWhich;
    EXPECT_EQ(after.counters.dwDescriptorRequests, before.counters.dwDescriptorRequests) << strWhich;
    EXPECT_EQ(after.counters.dwTclSends, before.counters.dwTclSends) << strWhich;
    EXPECT_EQ(after.counters.dwResets, before.counters.dwResets) << strWhich;
    EXPECT_EQ(after.counters.vecBlocks.size(), before.counters.vecBlocks.size()) << strWhich;
    EXPECT_EQ(after.dwOpens, before.dwOpens) << strWhich << ": opened after its enumeration";
    EXPECT_EQ(after.dwPortResets, before.dwPortResets) << strWhich;
    EXPECT_EQ(after.dwPortCycles, before.dwPortCycles) << strWhich;
}

enum class EPress { FullUpgrade, AppOnly, FlashErase, EraseUserSettings, Step, TriggerBootUpdate, Loop };

struct FLEETCASE {
    const char* pszName;
    std::vector<std::string> vecPrinters; // the first is the run's printer
    bool bClickRow;                      // its row selected; else no row (the SPC printer's rule)
    EPress ePress;
    int nStep = 0;                       // the image button of EPress::Step
    const char* pszFile = nullptr;       // a sample, or a support file with bSupportFile
    bool bSupportFile = false;
    int nYes = 0;                        // questions answered Yes
};

struct RESULT {
    EStepOutcome eOutcome = EStepOutcome::Failed;
    sim::PRINTERLAYERS layers;
    bool bBanner = false;
};

bool SuccessBanner(const CRecordingServices& services)
{
    return services.HasLine("\r\n***Printer Successfully Updated.***\r\n") ||
           services.HasLine("\r\n*** Device Successfully updated.***\r\n");
}

EStepOutcome WaitOutcome(const upgrade::UPGRADERUN& run)
{
    if (!run.hWorker)
        return EStepOutcome::Failed;
    EXPECT_TRUE(run.hWorker->WaitFor(kRunLimit));
    return run.pOutcome->Get();
}

EStepOutcome WaitStep(const std::shared_ptr<core::CWorkerHandle>& hWorker)
{
    if (!hWorker)
        return EStepOutcome::Failed;
    EXPECT_TRUE(hWorker->WaitFor(kRunLimit));
    return upgrade::OutcomeOf(*hWorker);
}

// Two passes of the loop, then its stop.
EStepOutcome RunLoop(CFleetBench& bench)
{
    const auto hLoop = upgrade::PressUpdateLoopButton(bench.Wnd());
    if (!hLoop)
        return EStepOutcome::Failed;
    WaitUntil([&] { return bench.Wnd().nGoodCount.load() + bench.Wnd().nBadCount.load() >= 2 || hLoop->IsDone(); },
              kRunLimit);
    upgrade::PressUpdateLoopButton(bench.Wnd());
    EXPECT_TRUE(hLoop->WaitFor(kRunLimit));
    return bench.Wnd().nBadCount.load() == 0 ? upgrade::OutcomeOf(*hLoop) : EStepOutcome::Failed;
}

RESULT Press(CFleetBench& bench, const FLEETCASE& c)
{
    if (c.bClickRow)
        bench.SelectRow(bench.Bus().GetPlace(0));
    for (int n = 0; n < c.nYes; ++n)
        bench.Services().QueueAnswer(core::EMsgAnswer::Yes);
    const std::string strFile =
        c.pszFile == nullptr ? std::string() : (c.bSupportFile ? bench.Support(c.pszFile) : bench.Sample(c.pszFile));
    if (!strFile.empty())
        upgrade::SelectFirmwarePath(bench.Wnd(), strFile);
    bench.Wnd().Form().SetCheck(core::IDC_ERASE_USER_SETTINGS_CHECK, false);
    RESULT result;
    switch (c.ePress) {
    case EPress::FullUpgrade: result.eOutcome = WaitOutcome(upgrade::StartAutomaticUpgrade(bench.Wnd(), false)); break;
    case EPress::AppOnly: result.eOutcome = WaitOutcome(upgrade::StartAutomaticUpgrade(bench.Wnd(), true)); break;
    case EPress::FlashErase: result.eOutcome = WaitOutcome(upgrade::StartFlashErase(bench.Wnd(), false)); break;
    case EPress::EraseUserSettings: result.eOutcome = WaitOutcome(upgrade::StartFlashErase(bench.Wnd(), true)); break;
    case EPress::Step:
        bench.Wnd().SetAdvancedMode(true);
        bench.Wnd().bAdvancedMode.store(true);
        if (!strFile.empty())
            bench.Services().QueueFileDialog(strFile);
        result.eOutcome = WaitStep(upgrade::PressImageButton(bench.Wnd(), c.nStep));
        break;
    case EPress::TriggerBootUpdate:
        result.eOutcome =
            upgrade::TriggerBootUpdate(bench.Wnd()) ? EStepOutcome::Completed : EStepOutcome::Failed;
        break;
    case EPress::Loop: result.eOutcome = RunLoop(bench); break;
    }
    bench.Settle();
    result.layers = bench.Bus().Printer(0).Layers();
    result.bBanner = SuccessBanner(bench.Services());
    return result;
}

const std::string kMorrelSpcIdle = "form=spc,spcstate=idle,pid=0x0303,bcd=3";
const std::string kMorrelSpcRun = "form=spc,pid=0x0303,bcd=3";
const std::string kMorrelRun = "pid=0x0303,bcd=3";
const std::string kTavikRun = "pid=0x0203";
const std::string kTavikLoader = "pid=0x0204";
const std::string kTavikSpcIdle = "form=spc,spcstate=idle";

const FLEETCASE kCases[] = {
    // The Morrel printer in its SPC loader beside a Tavik printer in its
    // application and one in its loader, the mode the run waits for.
    {"MorrelSpcLoader", {kMorrelSpcIdle, kTavikRun, kTavikLoader}, false, EPress::FullUpgrade, 0,
     sim::kSampleMorrel},
    {"MorrelSpcApplication", {kMorrelSpcRun, kTavikLoader}, false, EPress::FullUpgrade, 0, sim::kSampleMorrel},
    {"MorrelDfuApplication", {kMorrelRun, kTavikLoader, kTavikSpcIdle}, true, EPress::FullUpgrade, 0,
     sim::kSampleMorrel},
    {"TavikDfuLoader", {kTavikLoader, kMorrelRun, kTavikLoader}, true, EPress::FullUpgrade, 0, sim::kSampleTavikDfu},
    {"TavikDfuApplication", {kTavikRun, kTavikLoader}, true, EPress::FullUpgrade, 0, sim::kSampleTavikDfu},
    {"TavikSpcApplication", {"form=spc,pid=0x0203", kTavikLoader, kMorrelRun}, false, EPress::FullUpgrade, 0,
     sim::kSampleTavikDfu},
    {"TavikOldBspCatchUp", {"pid=0x0204,bsp=09", kTavikLoader}, true, EPress::FullUpgrade, 0, sim::kSampleTavikDfu,
     false, 1},
    {"TavikApplicationOnly", {kTavikRun, kTavikLoader, kMorrelSpcRun}, true, EPress::AppOnly, 0,
     sim::kSampleTavikDfu},
    {"Dravo", {"pid=0x0703", kTavikLoader}, true, EPress::FullUpgrade, 0, sim::kSampleDravo},
    {"FlashEraseSpc", {kMorrelSpcRun, "pid=0x0304"}, false, EPress::FlashErase},
    {"EraseUserSettingsDfu", {"pid=0x0304", "pid=0x0304", kMorrelSpcIdle}, true, EPress::EraseUserSettings},
    {"StepDownloadApp", {kTavikRun, kTavikLoader}, true, EPress::Step, core::IDC_DOWNLOAD_APP,
     sim::kSampleTavikSha},
    {"StepDownloadBsp", {"pid=0x0204,mode=boot", "pid=0x0204,mode=boot"}, true, EPress::Step,
     core::IDC_DOWNLOAD_BSP, "R4Bsp_20170224.dfu", true},
    {"StepDownloadBoot", {"pid=0x0204,bsp=09", "pid=0x0204,bsp=09"}, true, EPress::Step, core::IDC_DOWNLOAD_BOOT,
     "TVKDFUBootUpgrade_20100415.sha", true, 1},
    {"StepFlushApplication", {kTavikRun, kTavikRun}, true, EPress::Step, core::IDC_FLUSH_APPLICATION},
    {"StepFlushBsp", {kTavikLoader, kTavikLoader, kMorrelSpcIdle}, true, EPress::Step, core::IDC_FLUSH_BSP},
    {"StepTriggerBootUpdate", {"form=spc,pid=0x0203", kTavikRun}, false, EPress::TriggerBootUpdate},
    {"UpdateLoop", {kTavikLoader, kTavikLoader, kTavikRun}, true, EPress::Loop, 0, sim::kSampleTavikDfu},
};

class OnePrinterPerRun : public testing::TestWithParam<FLEETCASE> {};

TEST_P(OnePrinterPerRun, TheChosenPrinterEndsAsAloneAndTheOthersAreUntouched)
{
    const FLEETCASE& c = GetParam();
    RESULT alone;
    {
        CFleetBench bench({c.vecPrinters.front()});
        alone = Press(bench, c);
    }
    // Every case is one that succeeds for a printer alone.
    EXPECT_EQ(alone.eOutcome, EStepOutcome::Completed);
    CFleetBench bench(c.vecPrinters);
    std::vector<PRINTERSTATE> vecBefore;
    for (int n = 1; n < bench.Bus().GetPrinterCount(); ++n)
        vecBefore.push_back(StateOf(bench.Bus(), n));

    const RESULT beside = Press(bench, c);

    EXPECT_EQ(beside.eOutcome, alone.eOutcome);
    EXPECT_EQ(beside.layers, alone.layers);
    EXPECT_EQ(beside.bBanner, alone.bBanner);
    for (int n = 1; n < bench.Bus().GetPrinterCount(); ++n)
        ExpectUntouched(vecBefore[static_cast<size_t>(n - 1)], StateOf(bench.Bus(), n), c.vecPrinters[static_cast<size_t>(n)]);
    // No run is left holding its printer.
    EXPECT_FALSE(bench.Wnd().Runs().IsBusy(device::PRINTERIDENTITY{bench.Bus().GetPlace(0), {}}));
}

INSTANTIATE_TEST_SUITE_P(Fleet, OnePrinterPerRun, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FLEETCASE>& info) { return std::string(info.param.pszName); });

// The reproduction: never the Tavik printer, never a false success.
TEST(OnePrinterPerRunFaults, AMorrelImageForTheSpcPrinterNeverReachesTheTavikPrinter)
{
    CFleetBench bench({kMorrelSpcIdle, "pid=0x0204,app=TavikApp"});
    const PRINTERSTATE tavikBefore = StateOf(bench.Bus(), 1);
    upgrade::SelectFirmwarePath(bench.Wnd(), bench.Sample(sim::kSampleMorrel));
    bench.Wnd().Form().SetCheck(core::IDC_ERASE_USER_SETTINGS_CHECK, false);
    const auto eOutcome = WaitOutcome(upgrade::StartAutomaticUpgrade(bench.Wnd(), false));
    bench.Settle();
    ExpectUntouched(tavikBefore, StateOf(bench.Bus(), 1), "the Tavik printer");
    EXPECT_EQ(SuccessBanner(bench.Services()), eOutcome == EStepOutcome::Completed);
    if (eOutcome == EStepOutcome::Completed)
        EXPECT_EQ(bench.Bus().Printer(0).Layers().strAppName, sim::kSampleMorrelName);
}

// A printer that comes back on another port is not taken for the one the
// run waits for: the run fails with the line that names it, and nothing
// reaches the printer beside it.
TEST(OnePrinterPerRunFaults, APrinterBackOnAnotherPortEndsTheRunWithItsLine)
{
    CFleetBench bench({"pid=0x0303,bcd=3,moveto=0-7", kTavikLoader});
    const PRINTERSTATE besideBefore = StateOf(bench.Bus(), 1);
    bench.SelectRow(bench.Bus().GetPlace(0));
    upgrade::SelectFirmwarePath(bench.Wnd(), bench.Sample(sim::kSampleMorrel));
    const auto eOutcome = WaitOutcome(upgrade::StartAutomaticUpgrade(bench.Wnd(), false));
    bench.Settle();
    EXPECT_EQ(eOutcome, EStepOutcome::Failed);
    EXPECT_FALSE(SuccessBanner(bench.Services()));
    EXPECT_TRUE(bench.Services().HasLine(
        "The printer \\Device\\USBPDO-0-1 at 0-1, serial VP000001 is not back at its place (a printer of its "
        "serial number is at 0-7): the run has failed, and no other printer was sent anything."));
    EXPECT_EQ(bench.Bus().GetPlace(0), "0-7");
    EXPECT_NE(bench.Bus().Printer(0).Layers().strAppName, sim::kSampleMorrelName);
    ExpectUntouched(besideBefore, StateOf(bench.Bus(), 1), "the printer beside it");
}

// One that never comes back while another printer arrives in the mode the
// run waits for: the newcomer is listed, never opened beyond its
// enumeration, and sent nothing.
TEST(OnePrinterPerRunFaults, AnotherPrinterArrivingDuringTheWaitIsNotTaken)
{
    CFleetBench bench({"pid=0x0203,noreturn"});
    upgrade::SelectFirmwarePath(bench.Wnd(), bench.Sample(sim::kSampleTavikDfu));
    const upgrade::UPGRADERUN run = upgrade::StartAutomaticUpgrade(bench.Wnd(), false);
    ASSERT_TRUE(run.hWorker);
    // Once the printer has left, another is plugged in, in its DFU loader.
    WaitUntil([&] { return !bench.Bus().IsAttached(0); }, std::chrono::seconds(30));
    std::string strError;
    const int nNewcomer = bench.Bus().AddPrinter(kTavikLoader, strError);
    ASSERT_GE(nNewcomer, 0) << strError;
    bench.Settle();
    const PRINTERSTATE newcomerListed = StateOf(bench.Bus(), nNewcomer);
    EXPECT_EQ(WaitOutcome(run), EStepOutcome::Failed);
    bench.Settle();
    EXPECT_FALSE(SuccessBanner(bench.Services()));
    ExpectUntouched(newcomerListed, StateOf(bench.Bus(), nNewcomer), "the printer that arrived");
    EXPECT_TRUE(bench.Services().HasLine("The printer \\Device\\USBPDO-0-1 at 0-1, serial VP000001 is not back at "
                                         "its place: the run has failed, and no other printer was sent anything."));
}

// A second press for a printer that has a run is refused before anything
// is sent; a press for the printer beside it is not.
TEST(OnePrinterPerRunFaults, ASecondRunOnTheSamePrinterIsRefused)
{
    CFleetBench bench({kTavikRun, kTavikLoader});
    bench.SelectRow(bench.Bus().GetPlace(0));
    upgrade::SelectFirmwarePath(bench.Wnd(), bench.Sample(sim::kSampleTavikDfu));
    const upgrade::UPGRADERUN first = upgrade::StartAutomaticUpgrade(bench.Wnd(), false);
    ASSERT_TRUE(first.hWorker);
    // The run's row is shown selected; pressed again, the button means the same printer.
    {
        const auto row = bench.Wnd().DeviceListModel().GetRow(0);
        ASSERT_TRUE(row && row->pRecord);
        EXPECT_EQ(row->pRecord->Identity.strPlace, "0-1");
        EXPECT_TRUE(row->bSelected);
    }
    const auto hLoop = upgrade::PressUpdateLoopButton(bench.Wnd());
    EXPECT_FALSE(hLoop);
    const upgrade::UPGRADERUN second = upgrade::StartAutomaticUpgrade(bench.Wnd(), false);
    EXPECT_FALSE(second.hWorker);
    EXPECT_TRUE(bench.Services().HasBox(
        "A run on the printer \\Device\\USBPDO-0-1 at 0-1, serial VP000001 is still in progress - Abort"));
    EXPECT_EQ(WaitOutcome(first), EStepOutcome::Completed);
    bench.Settle();
    EXPECT_EQ(bench.Bus().Printer(0).Layers().strAppName, sim::kSampleTavikDfuName);
}

} // namespace
} // namespace velmora::test
