// The image buttons refuse a printer in a mode they cannot work from before
// anything reaches it, with their own box.

#include "upgrade_bench.h"

#include "sim/spc_port.h"

namespace velmora::test {
namespace {

using upgrade::EStepOutcome;

// These are descriptors for each mode. The SPC boot form carries a boot config text, the SPC
// loader is idle, and plain form=spc is running its application. DFU pid 0x0204 is the loader, or
// boot with mode=boot, and pid 0x0203 is running its application.
const char kSpcBoot[] = "form=spc,spcstate=idle,config=Norvane SPC BOOT 2009-12-18";
const char kSpcLoader[] = "form=spc,spcstate=idle";
const char kSpcRun[] = "form=spc";
const char kDfuBoot[] = "pid=0x0204,mode=boot";
const char kDfuLoader[] = "pid=0x0204";
const char kDfuRun[] = "pid=0x0203";

// pszFile is null for buttons that take no file, and then nothing is selected.
struct REFUSAL {
    int nButton;
    const char* pszPrinter;
    const char* pszFile; // the selected file, when the step takes one
    const char* pszBox;
};

// Every row but one is refused for the printer's mode. Load BSP SHA on the SPC loader is in the
// right mode but is refused for its .dfu extension.
const REFUSAL kRefusals[] = {
    {core::IDC_DOWNLOAD_APP, kSpcBoot, "app.dfu", "Device in boot mode. Please update BSP first - Abort"},
    {core::IDC_DOWNLOAD_APP, kDfuBoot, "app.dfu", "Device in boot mode. Please update BSP first - Abort"},
    {core::IDC_DOWNLOAD_BOOT, kSpcBoot, "boot.sha", "Device in boot mode. Please update BSP first - Abort"},
    {core::IDC_DOWNLOAD_BOOT, kDfuBoot, "boot.sha", "Device in boot mode. Please update BSP first - Abort"},
    {core::IDC_LOAD_BSP_SHA, kSpcRun, "bsp.sha", "Device in APP Mode - Abort"},
    {core::IDC_LOAD_BSP_SHA, kDfuRun, "bsp.sha", "Device in APP Mode - Abort"},
    {core::IDC_LOAD_BSP_SHA, kDfuLoader, "bsp.sha", "Device in DFU BSP Mode - Abort"},
    {core::IDC_LOAD_BSP_SHA, kDfuBoot, "bsp.sha", "Device in DFU Boot Mode - Abort"},
    {core::IDC_LOAD_BSP_SHA, kSpcLoader, "bsp.dfu", "File extension is not Sha - Abort"},
    {core::IDC_FLUSH_APPLICATION, kSpcBoot, nullptr, "Device in boot mode"},
    {core::IDC_FLUSH_APPLICATION, kDfuBoot, nullptr, "Device in boot mode"},
    {core::IDC_FLUSH_APPLICATION, kSpcLoader, nullptr, "Device in BSP mode"},
    {core::IDC_FLUSH_APPLICATION, kDfuLoader, nullptr, "Device in BSP mode"},
    {core::IDC_FLUSH_BSP, kSpcRun, nullptr, "Not in SPC or DFU BSP mode"},
    {core::IDC_FLUSH_BSP, kDfuRun, nullptr, "Not in SPC or DFU BSP mode"},
    {core::IDC_FLUSH_BSP, kDfuBoot, nullptr, "Not in SPC or DFU BSP mode"},
    {core::IDC_TRIGGER_BOOT_UPDATE, kSpcBoot, nullptr, "Device in boot mode"},
    {core::IDC_TRIGGER_BOOT_UPDATE, kDfuBoot, nullptr, "Device in boot mode"},
    {core::IDC_TRIGGER_BOOT_UPDATE, kSpcLoader, nullptr, "Device in BSP mode"},
    {core::IDC_TRIGGER_BOOT_UPDATE, kDfuLoader, nullptr, "Device in BSP mode"},
};

class ImageStepRefusal : public testing::TestWithParam<REFUSAL> {};

TEST_P(ImageStepRefusal, RefusesWithItsBoxAndSendsNothing)
{
    const REFUSAL& refusal = GetParam();
    CUpgradeBench bench(refusal.pszPrinter);
    if (refusal.pszFile != nullptr)
        bench.Select(bench.File(refusal.pszFile));
    // Every row queues this Yes. Buttons that ask nothing leave it unused, and each row gets a
    // fresh bench.
    bench.Services().QueueAnswer(core::EMsgAnswer::Yes); // Load BSP SHA's "flushed?" question
    EXPECT_EQ(bench.Press(refusal.nButton), EStepOutcome::Failed);

    EXPECT_TRUE(bench.Services().HasBox(refusal.pszBox)) << refusal.pszBox;
    EXPECT_TRUE(bench.Printer().Counters().vecBlocks.empty());
    // Index 0 of the DFU request counters is DFU_DETACH, as the message says, so a refusal must
    // come before the printer is detached.
    EXPECT_EQ(bench.Printer().Counters().arrDfuRequests[0], 0u) << "DFU_DETACH sent";
    // Only form=spc descriptors have an SPC form. For them, no blocks and no boot triggers may
    // have reached it.
    if (const auto pForm = bench.Bus().SpcPort().Form()) {
        EXPECT_TRUE(pForm->Counters().vecBlocks.empty());
        EXPECT_EQ(pForm->Counters().dwBootTriggers, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(ByMode, ImageStepRefusal, testing::ValuesIn(kRefusals));

// A folder of a firmware file's name exists, but is no file to send.
TEST(ImageStepRefusal, AFolderIsNoFirmwareFile)
{
    CUpgradeBench bench(kDfuRun);
    const std::string strFolder = bench.File("app.dfu");
    // bench.File creates the file; it is replaced by a directory of the same name, so the path
    // exists but is no regular file.
    std::filesystem::remove(strFolder);
    std::filesystem::create_directory(strFolder);
    bench.Select(strFolder);
    EXPECT_EQ(bench.Press(core::IDC_DOWNLOAD_APP), EStepOutcome::Failed);
    EXPECT_TRUE(bench.Services().HasBox("File cannot be opened, please verify it exists and retry."));
    // The refusal comes before the printer is detached or any block is sent.
    EXPECT_EQ(bench.Printer().Counters().arrDfuRequests[0], 0u) << "DFU_DETACH sent";
    EXPECT_TRUE(bench.Printer().Counters().vecBlocks.empty());
}

} // namespace
} // namespace velmora::test
