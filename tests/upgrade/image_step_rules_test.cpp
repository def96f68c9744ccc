// The rules the image steps decide by: the BSP version, the flash chip
// questions, the boot-upgrade file names, the support files, the UPGRADE
// KEY alert.

#include "upgrade_bench.h"

#include "plugin/upgrade/building_blocks.h"
#include "plugin/upgrade/support_files.h"

namespace velmora::test {
namespace {

using upgrade::EStepOutcome;

struct DFUVERSION {
    const char* pszInterface;
    const char* pszText;
    bool bCurrent;
};

// Going by the cases, the version is the text after the first lower-case v, at most two
// characters, so the v inside "Norvane" yields "an". It counts as current only when that text is
// two digits of value 10 or more. "09", "1x" and "1" fail that rule, and a string with no
// lower-case v gives empty text.
TEST(ImageVersion, DfuLoaderIsCurrentFromTwoDigitsTenOnward)
{
    const DFUVERSION kCases[] = {
        {"Norvane DFU v09", "09", false},
        {"Norvane DFU v10", "10", true},
        {"Norvane DFU v27 (R4)", "27", true},
        {"Norvane DFU v1x", "1x", false},
        {"Norvane DFU v1", "1", false},
        {"Norvane DFU V12", "an", false},   // only a lower-case v counts
        {"Norvane DFU", "an", false},       // the maker's name is no version
        {"DFU loader", "", false},
        {"Norvane v09 DFU v12", "09", false}, // the first version marker decides
    };
    // The text and the flag are checked separately, each with the interface string streamed in so
    // that a failure names its case.
    for (const DFUVERSION& c : kCases) {
        const auto version = upgrade::DfuInterfaceVersion(c.pszInterface);
        EXPECT_EQ(version.strText, c.pszText) << c.pszInterface;
        EXPECT_EQ(version.bCurrent, c.bCurrent) << c.pszInterface;
    }
}

// In SPC loader mode the whole config string is the version text. It is current only with a real
// date on or after 2010-04-27. The day before fails, and a missing date or an impossible one such
// as month 13 is never current.
TEST(ImageVersion, SpcLoaderIsCurrentFromItsDateOn20100427)
{
    const std::pair<const char*, bool> kCases[] = {
        {"Norvane SPC BSP 2010-04-26", false},
        {"Norvane SPC BSP 2010-04-27", true},
        {"Norvane SPC BSP 2017-02-24", true},
        {"Norvane SPC BSP", false},
        {"Norvane SPC BSP 2010-13-45", false},
    };
    for (const auto& [pszConfig, bCurrent] : kCases) {
        // Each case needs its own bench because the config is fixed when the bench is built. The
        // device argument is null because this mode reads the version through the window, not from
        // a device record.
        CUpgradeBench bench(std::string("form=spc,spcstate=idle,config=") + pszConfig);
        const auto version = upgrade::CheckImageVersion(bench.Wnd(), device::DEVICE_MODE_SPC_LOADER, nullptr);
        EXPECT_EQ(version.strText, pszConfig);
        EXPECT_EQ(version.bCurrent, bCurrent) << pszConfig;
    }
}

// The device here would parse as current (v12), so the empty text and false flag show that these
// three modes skip the version check altogether.
TEST(ImageVersion, OtherModesHaveNoVersion)
{
    CUpgradeBench bench("pid=0x0204,mode=boot");
    device::DEVICEINFO device;
    device.strInterface = "Norvane DFU v12";
    for (auto eMode : {device::DEVICE_MODE_DFU_BOOT, device::DEVICE_MODE_RUN, device::DEVICE_MODE_NONE}) {
        const auto version = upgrade::CheckImageVersion(bench.Wnd(), eMode, &device);
        EXPECT_EQ(version.strText, "");
        EXPECT_FALSE(version.bCurrent);
    }
}

// With neither chip flag set, nothing is asked and the result is true. With chip one alone, its
// question is asked and a Yes lets it through.
TEST(ImageSteps, FlashChipZeroIsAskedBeforeOneAndNothingWithoutEither)
{
    CUpgradeBench bench("pid=0x0204");
    EXPECT_TRUE(upgrade::ConfirmFlashChip(bench.Wnd()));
    EXPECT_TRUE(bench.Services().Boxes().empty());

    bench.Wnd().bFlashChip1.store(true);
    bench.Services().QueueAnswer(core::EMsgAnswer::Yes);
    EXPECT_TRUE(upgrade::ConfirmFlashChip(bench.Wnd()));
    bench.Wnd().bFlashChip0.store(true);
    // With both flags set, chip zero is asked first and its default No returns false before chip
    // one is reached. That is why the box list gains only the zero text.
    EXPECT_FALSE(upgrade::ConfirmFlashChip(bench.Wnd())); // no answer queued: No
    EXPECT_EQ(bench.Services().BoxTexts(),
              (std::vector<std::string>{"Flash Chip one requested, continue?", "Flash Chip zero requested, continue?"}));
}

// Refusing the chip question ends the step as Cancelled, not Failed, and before any block reaches
// the printer.
TEST(ImageSteps, DownloadAppDeclinedAtTheFlashChipSendsNothing)
{
    CUpgradeBench bench("pid=0x0204");
    bench.Select(bench.File("app.dfu"));
    bench.Wnd().bFlashChip0.store(true);
    EXPECT_EQ(bench.Press(core::IDC_DOWNLOAD_APP), EStepOutcome::Cancelled);
    EXPECT_TRUE(bench.Printer().Counters().vecBlocks.empty());
}

TEST(ImageSteps, BootUpgradeCreatedFileIsRefusedAndPlainOneAsksForTheKey)
{
    {
        CUpgradeBench bench("pid=0x0204");
        bench.Select(bench.File("TVKDFUBootUpgrade_20100415-created.dfu"));
        // A file name with "-created" is rejected by name alone, which is a Failed outcome with
        // its abort box.
        EXPECT_EQ(bench.Press(core::IDC_DOWNLOAD_BOOT), EStepOutcome::Failed);
        EXPECT_EQ(bench.Services().BoxTexts(), std::vector<std::string>{"Please use the sha file version - Abort"});
        EXPECT_TRUE(bench.Printer().Counters().vecBlocks.empty());
    }
    {
        CUpgradeBench bench("pid=0x0204");
        bench.Select(bench.File("TVKDFUBootUpgrade_20100415.sha"));
        // The plain .sha name passes the name check and reaches the key question. The default No
        // there is a cancel, not a failure.
        EXPECT_EQ(bench.Press(core::IDC_DOWNLOAD_BOOT), EStepOutcome::Cancelled); // No to the key question
        EXPECT_EQ(bench.Services().BoxTexts(),
                  std::vector<std::string>{
                      "Boot update requested. Verify that the key is securely installed before proceeding."});
        EXPECT_TRUE(bench.Printer().Counters().vecBlocks.empty());
    }
}

// Each entry pairs a support file with the box text shown when it is absent, and says whether that
// text is also written to the log.
struct MISSING {
    upgrade::ESupportFile eFile;
    const char* pszBox;
    bool bLogged;
};

TEST(SupportFiles, EachMissingFileHasItsOwnText)
{
    const MISSING kCases[] = {
        {upgrade::ESupportFile::LoadBspSha, "load_bsp.sha file does not exist - Abort", false},
        {upgrade::ESupportFile::LoadBspDfu, "LoadBSP.dfu file does not exist - Abort", false},
        {upgrade::ESupportFile::SdfuToDfuTavik, "SDFU2DFU.sha file does not exist - Abort", false},
        // The Morrel image is named by the Tavik one's name.
        {upgrade::ESupportFile::SdfuToDfuOther, "SDFU2DFU.sha file does not exist - Abort", false},
        {upgrade::ESupportFile::DfuToSdfu, "DFU2SDFU.dfu file does not exist - Abort", false},
        {upgrade::ESupportFile::BspDownload, "BSP Download file does not exist - Abort", true},
        {upgrade::ESupportFile::BootDownload, "Boot Download file does not exist - Abort", true},
    };
    // One bench serves every case. Reset clears boxes and log lines in between, so each check sees
    // only the box of its own file.
    CUpgradeBench bench("pid=0x0204");
    for (const MISSING& c : kCases) {
        bench.Services().Reset();
        EXPECT_FALSE(upgrade::FindSupportFile(bench.Wnd(), c.eFile));
        EXPECT_EQ(bench.Services().BoxTexts(), std::vector<std::string>{c.pszBox});
        // Only the BSP and Boot download texts reach the log; the other missing-file texts appear
        // in the box alone.
        EXPECT_EQ(bench.Services().HasLine(c.pszBox), c.bLogged) << c.pszBox;
    }
}

// The lookup searches both the program folder and its support folder, and returns the full path of
// the match as a string.
TEST(SupportFiles, AreFoundBesideTheProgramAndInItsSupportFolder)
{
    CUpgradeBench bench("pid=0x0204");
    std::filesystem::create_directories(bench.SupportFolder());
    std::ofstream(bench.ProgramFolder() / "SDFU2DFUMorrel.sha") << "x";
    std::ofstream(bench.SupportFolder() / "R4Bsp_20170224.dfu") << "x";
    EXPECT_EQ(upgrade::FindSupportFile(bench.Wnd(), upgrade::ESupportFile::SdfuToDfuOther),
              (bench.ProgramFolder() / "SDFU2DFUMorrel.sha").string());
    EXPECT_EQ(upgrade::FindSupportFile(bench.Wnd(), upgrade::ESupportFile::BspDownload),
              (bench.SupportFolder() / "R4Bsp_20170224.dfu").string());
    // The Tavik switch image is not the Morrel one.
    EXPECT_FALSE(upgrade::FindSupportFile(bench.Wnd(), upgrade::ESupportFile::SdfuToDfuTavik));
}

TEST(SupportFiles, SwitchLoaderLooksForTheFamilysImage)
{
    // Family 0 is the one that wants SDFU2DFU.sha and family 1 the Morrel image, as the file
    // written for the other family shows. A new bench each pass keeps the file from carrying over.
    for (int nFamily : {0, 1}) {
        CUpgradeBench bench("form=spc,spcstate=idle");
        bench.Wnd().nFamily.store(nFamily);
        EXPECT_FALSE(upgrade::SwitchLoader(bench.Wnd(), device::DEVICE_MODE_SPC_LOADER));
        EXPECT_EQ(bench.Services().BoxTexts(), std::vector<std::string>{"SDFU2DFU.sha file does not exist - Abort"});
        // With the other family's image in place the box stays.
        std::ofstream(bench.ProgramFolder() / (nFamily == 0 ? "SDFU2DFUMorrel.sha" : "SDFU2DFU.sha")) << "x";
        bench.Services().Reset();
        // Only the family's own image satisfies SwitchLoader: with the other one present the same
        // abort box appears and no block reaches the SPC form.
        EXPECT_FALSE(upgrade::SwitchLoader(bench.Wnd(), device::DEVICE_MODE_SPC_LOADER));
        EXPECT_EQ(bench.Services().BoxTexts(), std::vector<std::string>{"SDFU2DFU.sha file does not exist - Abort"});
        EXPECT_TRUE(bench.Bus().SpcPort().Form()->Counters().vecBlocks.empty());
    }
}

// With the boot image present the only box is the YesNo warning. Its default No returns false and
// sets bBootUpdateCancelled before any DFU traffic.
TEST(SupportFiles, DecliningTheUpgradeKeyAlertSendsNothingAndMarksTheCancel)
{
    CUpgradeBench bench("pid=0x0204");
    std::filesystem::create_directories(bench.SupportFolder());
    std::ofstream(bench.SupportFolder() / "TVKDFUBootUpgrade_20100415.sha") << "x";
    EXPECT_FALSE(upgrade::UpgradeBootFromSupportFiles(bench.Wnd()));
    EXPECT_TRUE(bench.Wnd().bBootUpdateCancelled.load());
    const auto vecBoxes = bench.Services().Boxes();
    ASSERT_EQ(vecBoxes.size(), 1u);
    EXPECT_EQ(vecBoxes[0].strCaption, "Upgrading Boot/BSP - Alert!");
    EXPECT_EQ(vecBoxes[0].eIcon, core::EMsgIcon::Warning);
    EXPECT_EQ(vecBoxes[0].eButtons, core::EMsgButtons::YesNo);
    EXPECT_TRUE(vecBoxes[0].strText.starts_with("The UPGRADE KEY and USB SIDE PORT connectivity will be needed"));
    EXPECT_TRUE(bench.Printer().Counters().vecBlocks.empty());
    EXPECT_EQ(bench.Printer().Counters().arrDfuRequests[0], 0u);

    // A later run that fails before it asks (its image gone) is a failure,
    // not the earlier cancel: the full upgrade tells the two apart by the flag.
    std::filesystem::remove(bench.SupportFolder() / "TVKDFUBootUpgrade_20100415.sha");
    bench.Services().Reset();
    // This run fails on the missing image, with one box, and clears the flag. So the flag
    // describes only the latest run, never an earlier one.
    EXPECT_FALSE(upgrade::UpgradeBootFromSupportFiles(bench.Wnd()));
    EXPECT_FALSE(bench.Wnd().bBootUpdateCancelled.load());
    EXPECT_EQ(bench.Services().BoxTexts().size(), 1u);
}

} // namespace
} // namespace velmora::test
