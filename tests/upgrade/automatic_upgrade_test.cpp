// "Full Upgrade" and "Download Application Only": the label and file tests,
// the family told by the printer's descriptor, the formats each family
// takes, the application-only refusals, and the worker each family gets.

#include "upgrade_bench.h"

#include "plugin/upgrade/upgrade_plan.h"
#include "plugin/upgrade/upgrade_workers.h"

namespace velmora::test {
namespace {

using upgrade::EStepOutcome;

// These are short names for the format constants that the table rows set.
constexpr int kTavik = core::FILE_FORMAT_TAVIK;
constexpr int kMorrel = core::FILE_FORMAT_MORREL;
constexpr int kMorrelSha = core::FILE_FORMAT_MORREL_SHA;

// This is the worker a press is expected to start. None means the press ends with a line or a box
// and no worker.
enum class EStarts { None, Tavik, Morrel, Dravo };

// Each row gives a printer descriptor, a file format, the button, and the state of the Dravo check
// box. It also gives the lines expected from that combination.
struct DISPATCH {
    const char* pszPrinter;
    int nFormat;
    bool bAppOnly;
    bool bDravoCheck;
    const char* pszDetected; // null: no detection line
    const char* pszEnd;      // the line or box the press ends in, null when a worker starts
    EStarts eStarts;
};

// Family follows the descriptor: pid 0x0204 is Tavik with bcd=2 but Morrel with bcd=3, and an
// unknown pid is taken as Morrel. Rows with the Dravo check set expect no detection line at all.
const DISPATCH kDispatch[] = {
    {"pid=0x0204,bcd=2", kTavik, false, false, "Tavik printer detected...", nullptr, EStarts::Tavik},
    {"pid=0x0204,bcd=2", kTavik, true, false, "Tavik printer detected...", nullptr, EStarts::Tavik},
    {"pid=0x0204,bcd=2", kMorrel, false, false, "Tavik printer detected...",
     "File type/printer mismatch. Aborting download!", EStarts::None},
    {"pid=0x0204,bcd=3", kMorrel, false, false, "Morrel printer detected...", nullptr, EStarts::Morrel},
    {"pid=0x0304", kMorrelSha, false, false, "Morrel printer detected...", nullptr, EStarts::Morrel},
    {"pid=0x0304", kTavik, false, false, "Morrel printer detected...",
     "File type/printer mismatch. Aborting download!", EStarts::None},
    {"pid=0x0304", kMorrel, true, false, "Morrel printer detected...",
     "Morrel, Solvar and Brisa Printers do not support Application only upgrades.\r\nPlease run the Full Upgrade.",
     EStarts::None},
    // A Morrel printer with a Dravo engine takes whatever file the technician chose.
    {"pid=0x0304", kTavik, false, true, nullptr, nullptr, EStarts::Dravo},
    // ...but not one whose content "Select FIRMWARE" refused.
    {"pid=0x0304", core::FILE_FORMAT_INVALID, false, true, nullptr, "Invalid file format (not Tavik or Morrel).",
     EStarts::None},
    {"pid=0x0504", kMorrelSha, false, false, "Brisa printer detected...", nullptr, EStarts::Morrel},
    {"pid=0x0404", kMorrel, false, false, "Quenta printer detected...", nullptr, EStarts::Morrel},
    {"pid=0x0404", kMorrelSha, false, false, "Quenta printer detected...",
     "File type/printer mismatch. Aborting download!", EStarts::None},
    {"pid=0x0604", kMorrelSha, false, false, "Pelu printer detected...",
     "File type/printer mismatch. Aborting download!", EStarts::None},
    {"pid=0x0804", kMorrelSha, false, false, "QUENTA printer detected...", nullptr, EStarts::Morrel},
    {"pid=0x0704", kMorrel, false, false, "Dravo device detected...", nullptr, EStarts::Dravo},
    {"pid=0x0704", kMorrelSha, false, false, "Dravo device detected...",
     "File type/device mismatch. Aborting download!", EStarts::None},
    {"pid=0x0704", kMorrel, true, false, "Dravo device detected...",
     "Dravo devices do not support Application only upgrades.\r\nPlease run the Full Upgrade.", EStarts::None},
    // An unknown product is taken for a Morrel printer.
    {"pid=0x0999", kMorrel, false, false, "Morrel printer detected...", nullptr, EStarts::Morrel},
};

// The first line each worker logs, which tells which one ran.
bool StartedWorker(CUpgradeBench& bench, EStarts eStarts)
{
    // Each case matches a line that only that family's worker logs.
    switch (eStarts) {
    case EStarts::Tavik: return bench.Services().HasLine("Checking printer version of BOOT/BSP images...") ||
                                bench.Services().HasLine("printer already in DFU BSP mode...");
    case EStarts::Morrel: return bench.Services().HasLine("Validating DFU file...");
    case EStarts::Dravo:
        // Both the Dravo and the Morrel worker log a download start. The absence of "Validating
        // DFU file..." is what separates Dravo from Morrel.
        return !bench.Services().HasLine("Validating DFU file...") &&
               bench.Services().HasLine("Starting download: " + bench.Wnd().GetSelection().strFirmwarePath);
    case EStarts::None: return false;
    }
    // This is reached only for a value outside the listed enumerators.
    return false;
}

class FamilyDispatch : public testing::TestWithParam<DISPATCH> {};

TEST_P(FamilyDispatch, StartsTheFamilysWorkerOrEndsWithItsLine)
{
    const DISPATCH& c = GetParam();
    CUpgradeBench bench(c.pszPrinter);
    // The file's content fits no printer. The row's format then overwrites whatever selection
    // decided, so only the row chooses the format.
    bench.Select(bench.File("app.dfu", "not an image a printer takes"));
    core::FIRMWARESELECTION selection = bench.Wnd().GetSelection();
    selection.nFileFormat = c.nFormat;
    bench.Wnd().SetSelection(selection);
    bench.Wnd().Form().SetText(core::IDC_FILE_LABEL, selection.strFirmwarePath);
    bench.Wnd().Form().SetCheck(core::IDC_DRAVO_CHECK, c.bDravoCheck);

    // velmora-cli upgrade --plan refuses exactly where the press does.
    EXPECT_EQ(upgrade::PlanUpgrade(bench.Wnd(), c.bAppOnly).bRefused, c.eStarts == EStarts::None);
    const upgrade::UPGRADERUN run = upgrade::StartAutomaticUpgrade(bench.Wnd(), c.bAppOnly);
    // The 60-second bound turns a hung worker into a failed assertion instead of a stuck suite.
    if (run.hWorker)
        ASSERT_TRUE(run.hWorker->WaitFor(std::chrono::seconds(60)));
    if (c.pszDetected != nullptr)
        EXPECT_TRUE(bench.Services().HasLine(c.pszDetected)) << c.pszDetected;
    else
        for (const char* psz : {"Morrel printer detected...", "Dravo device detected..."})
            EXPECT_FALSE(bench.Services().HasLine(psz));
    EXPECT_EQ(static_cast<bool>(run.hWorker), c.eStarts != EStarts::None);
    if (c.pszEnd != nullptr)
        EXPECT_TRUE(bench.Services().HasLine(c.pszEnd) || bench.Services().HasBox(c.pszEnd)) << c.pszEnd;
    else
        EXPECT_TRUE(StartedWorker(bench, c.eStarts));
    // The lamp must be idle again both after a worker finishes and after a refusal with no worker.
    EXPECT_EQ(bench.Wnd().GetLampColour(), core::kLampIdle) << "the lamp stays on after the run";
}

INSTANTIATE_TEST_SUITE_P(ByFamily, FamilyDispatch, testing::ValuesIn(kDispatch));

// A Tavik printer in its DFU boot loader: the full upgrade ends at the boot
// update, which refuses the mode; the application alone ends at the mode.
// The plan names the line or box each ends in.
TEST(AutomaticUpgrade, PlanForATavikBootPrinterEndsWhereTheRunDoes)
{
    for (const bool bAppOnly : {false, true}) {
        // Each pass gets a fresh bench, so the application-only pass sees none of the first pass's
        // lines or counters.
        CUpgradeBench bench("pid=0x0204,bcd=2,mode=boot");
        bench.Select(bench.File("app.dfu", "not an image a printer takes"));
        core::FIRMWARESELECTION selection = bench.Wnd().GetSelection();
        selection.nFileFormat = kTavik;
        bench.Wnd().SetSelection(selection);
        bench.Wnd().Form().SetText(core::IDC_FILE_LABEL, selection.strFirmwarePath);

        const upgrade::UPGRADEPLAN plan = upgrade::PlanUpgrade(bench.Wnd(), bAppOnly);
        ASSERT_TRUE(plan.bRefused) << bAppOnly;
        ASSERT_TRUE(plan.vecSteps.back().strText.starts_with("ends: "));
        // The last step reads "ends: " followed by the text; substr(6) drops those six characters.
        const std::string strEnd = plan.vecSteps.back().strText.substr(6);
        const upgrade::UPGRADERUN run = upgrade::StartAutomaticUpgrade(bench.Wnd(), bAppOnly);
        ASSERT_TRUE(run.hWorker);
        ASSERT_TRUE(run.hWorker->WaitFor(std::chrono::seconds(60)));
        EXPECT_TRUE(bench.Services().HasLine(strEnd) || bench.Services().HasBox(strEnd)) << bAppOnly << ": " << strEnd;
        // No image blocks reach the printer in either pass.
        EXPECT_TRUE(bench.Printer().Counters().vecBlocks.empty());
    }
}

TEST(AutomaticUpgrade, RefusesWithoutASelectionOrWithTheFileGone)
{
    CUpgradeBench bench("pid=0x0204");
    // Nothing has been selected yet, so the press stops with the selection box.
    EXPECT_FALSE(upgrade::StartAutomaticUpgrade(bench.Wnd(), false).hWorker);
    EXPECT_EQ(bench.Services().BoxTexts(),
              std::vector<std::string>{"Please select a valid Firmware file before starting download."});

    // Reset drops the recorded boxes, so the next BoxTexts check sees only this attempt.
    bench.Services().Reset();
    const std::string strPath = bench.File("gone.dfu");
    bench.Select(strPath);
    bench.Wnd().Form().SetText(core::IDC_FILE_LABEL, strPath);
    // The file is removed after it was selected, so the check has to happen at the press itself.
    std::filesystem::remove(strPath);
    EXPECT_FALSE(upgrade::StartAutomaticUpgrade(bench.Wnd(), false).hWorker);
    EXPECT_EQ(bench.Services().BoxTexts(),
              std::vector<std::string>{"Upgrade file cannot be opened, please verify it exists and retry."});
    EXPECT_EQ(bench.Services().ClearCount(), 0);

    // A folder of a firmware file's name is no firmware file either.
    bench.Services().Reset();
    // The same path now exists as a directory, and it must be refused with the same box as a
    // missing file.
    std::filesystem::create_directory(strPath);
    EXPECT_FALSE(upgrade::StartAutomaticUpgrade(bench.Wnd(), false).hWorker);
    EXPECT_EQ(bench.Services().BoxTexts(),
              std::vector<std::string>{"Upgrade file cannot be opened, please verify it exists and retry."});
    // No DFU download request reached the printer.
    EXPECT_EQ(bench.Printer().Counters().arrDfuRequests[device::DFU_DNLOAD], 0u);
}

TEST(AutomaticUpgrade, NoPrinterEndsWithItsLine)
{
    CUpgradeBench bench("pid=0x0204");
    // The printer is unplugged and the bus settled before the press, so detection finds nothing.
    bench.Bus().Unplug(0);
    bench.Settle();
    const std::string strPath = bench.File("app.dfu");
    bench.Select(strPath);
    bench.Wnd().Form().SetText(core::IDC_FILE_LABEL, strPath);
    EXPECT_FALSE(upgrade::StartAutomaticUpgrade(bench.Wnd(), false).hWorker);
    EXPECT_TRUE(bench.Services().HasLine("No printer detected (not DFU or SPC)"));
}

} // namespace
} // namespace velmora::test
