// A printer of the field never gets an image made for the virtual printers,
// nor option records written with a development build's placeholders: every
// step that sends a support file, the full upgrades and a conversion with
// option records, once on a virtual printer that carries the virtual mark
// (it goes through) and once on the same printer described `unmarked`, as a
// real printer looks (refused by a box naming the file, before any image
// goes out: its memory, its download requests and its firmware show it).

#include "support_bench.h"

#include <functional>

#include "plugin/firmware/image_record.h"
#include "plugin/firmware/option_values.h"
#include "plugin/firmware/sha1.h"
#include "plugin/firmware/firmware_convert.h"
#include "plugin/firmware/synthetic_image.h"
#include "plugin/upgrade/building_blocks.h"
#include "plugin/upgrade/firmware_selection.h"
#include "plugin/upgrade/upgrade_workers.h"
#include "sim/spc_form.h"
#include "sim/spc_port.h"
#include "sim/support_files.h"

namespace velmora::test {
namespace {

using upgrade::EStepOutcome;

constexpr std::string_view kRefusedBoxEnd = ". Nothing was sent - Abort";

// The synthetic set where a site's own files would be (the program folder),
// so the steps find them for any printer and the last look has to act; the
// site folder is the test's own and empty unless a case fills it.
class CGuardBench : public CSupportBench {
public:
    CGuardBench(const std::string& strPrinter, double dScale) : CSupportBench(strPrinter, dScale)
    {
        m_pSite = std::make_unique<CTempFolder>();
        Platform().SetSiteFolder(m_pSite->Path().string());
    }
    platform::CPosixPlatform& Platform() { return static_cast<platform::CPosixPlatform&>(Wnd().Platform()); }
    const std::filesystem::path& SiteFolder() const { return m_pSite->Path(); }
    bool FullUpgrade(const char* pszSample, bool bErase)
    {
        upgrade::SelectFirmwarePath(Wnd(), Sample(pszSample));
        Wnd().Form().SetCheck(core::IDC_ERASE_USER_SETTINGS_CHECK, bErase);
        const upgrade::UPGRADERUN run = RunUpgrade();
        return run.pOutcome && run.pOutcome->Get() == EStepOutcome::Completed;
    }
    // Image blocks that reached the printer in either form.
    std::size_t ImageBlocks()
    {
        std::size_t nBlocks = Printer().Counters().arrDfuRequests[device::DFU_DNLOAD];
        if (const auto pForm = Bus().SpcPort().Form())
            nBlocks += pForm->Counters().vecBlocks.size();
        return nBlocks;
    }

private:
    std::unique_ptr<CTempFolder> m_pSite;
};

// A Tavik application in a SHA file of no synthetic origin: the image
// record, a plain payload and the SHA-1 trailer.
std::string WritePlainSha(const std::filesystem::path& path)
{
    std::vector<std::uint8_t> vec;
    std::vector<std::uint8_t> payload(8192);
    for (std::size_t n = 0; n < payload.size(); ++n)
        payload[n] = static_cast<std::uint8_t>((n * 7 + 3) & 0xFF);
    const auto header = firmware::MakePayloadHeader(payload);
    vec.insert(vec.end(), header.begin(), header.end());
    vec.insert(vec.end(), payload.begin(), payload.end());
    sim::AddShaTrailer(vec);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(vec.data()),
                                                static_cast<std::streamsize>(vec.size()));
    return path.string();
}

struct GUARDCASE {
    const char* pszName;
    const char* pszPrinter;
    double dScale;
    int nYes;              // questions answered Yes
    const char* pszRefused; // the file the box names (its name)
    bool bFailsOnRefusal;   // the step itself reports the failure (the boot step leaves it to the printer's versions)
    std::function<bool(CGuardBench&)> fnRun; // true: the step went through
};

const std::vector<GUARDCASE>& Cases()
{
    using namespace device;
    static const std::vector<GUARDCASE> vec = {
        {"FlushBspDfu", "pid=0x0204", 100.0, 0, "LoadBSP.dfu", true,
         [](CGuardBench& b) { return b.OnWorker([&] { return upgrade::FlushBsp(b.Wnd(), DEVICE_MODE_DFU); }); }},
        {"FlushBspSpc", "form=spc,spcstate=idle", 100.0, 0, "load_bsp.sha", true,
         [](CGuardBench& b) {
             return b.OnWorker([&] { return upgrade::FlushBsp(b.Wnd(), DEVICE_MODE_SPC_LOADER); });
         }},
        {"LoaderSpcToDfu", "form=spc,spcstate=idle", 100.0, 0, "SDFU2DFU.sha", true,
         [](CGuardBench& b) {
             return b.OnWorker([&] { return upgrade::SwitchLoader(b.Wnd(), DEVICE_MODE_SPC_LOADER); });
         }},
        {"LoaderDfuToSpc", "pid=0x0204", 20.0, 0, "DFU2SDFU.dfu", true,
         [](CGuardBench& b) { return b.OnWorker([&] { return upgrade::SwitchLoader(b.Wnd(), DEVICE_MODE_DFU); }); }},
        {"BspFromSupportFiles", "pid=0x0204,mode=boot", 100.0, 0, "R4Bsp_20170224.dfu", true,
         [](CGuardBench& b) { return b.OnWorker([&] { return upgrade::DownloadBspFromSupportFiles(b.Wnd()); }); }},
        // A SHA image goes out as its converted copy, named after it.
        {"BootFromSupportFiles", "pid=0x0204,bsp=09", 100.0, 1, "TVKDFUBootUpgrade_20100415", false,
         [](CGuardBench& b) { return b.OnWorker([&] { return upgrade::UpgradeBootFromSupportFiles(b.Wnd()); }); }},
        {"TavikFullUpgradeBootAndBspFirst", "pid=0x0204,bsp=09", 100.0, 1, "TVKDFUBootUpgrade_20100415", true,
         [](CGuardBench& b) { return b.FullUpgrade(sim::kSampleTavikDfu, false); }},
        {"TavikFullUpgrade", "pid=0x0204", 100.0, 0, "TavikSampleApp.dfu", true,
         [](CGuardBench& b) { return b.FullUpgrade(sim::kSampleTavikDfu, false); }},
        {"MorrelFullUpgradeEraseV1", "pid=0x0304,bcd=3", 100.0, 0, "ERASEUSERSET.dfu", true,
         [](CGuardBench& b) { return b.FullUpgrade(sim::kSampleMorrelV1, true); }},
        // A plain application, converted: its option records carry the
        // build's values (placeholders in a development build).
        {"ConvertedWithOptionRecords", "pid=0x0204", 100.0, 3, "TavikPlainApp-tmp.dfu", true,
         [](CGuardBench& b) {
             b.Select(WritePlainSha(b.ProgramFolder() / "TavikPlainApp.sha"));
             return b.Press(core::IDC_DOWNLOAD_APP) == EStepOutcome::Completed;
         }},
    };
    return vec;
}

class FieldGuard : public testing::TestWithParam<GUARDCASE> {};

TEST_P(FieldGuard, AMarkedPrinterTakesTheStep)
{
    const GUARDCASE& c = GetParam();
    CGuardBench bench(c.pszPrinter, c.dScale);
    for (int n = 0; n < c.nYes; ++n)
        bench.Services().QueueAnswer(core::EMsgAnswer::Yes);
    EXPECT_TRUE(c.fnRun(bench));
    EXPECT_GT(bench.ImageBlocks(), 0u);
    for (const std::string& strBox : bench.Services().BoxTexts())
        EXPECT_FALSE(strBox.ends_with(kRefusedBoxEnd)) << strBox;
}

TEST_P(FieldGuard, AnUnmarkedPrinterGetsNothingAndTheBoxNamesTheFile)
{
    const GUARDCASE& c = GetParam();
    CGuardBench bench(std::string(c.pszPrinter) + ",unmarked", c.dScale);
    for (int n = 0; n < c.nYes; ++n)
        bench.Services().QueueAnswer(core::EMsgAnswer::Yes);
    const sim::PRINTERLAYERS before = bench.Printer().Layers();
    const std::vector<std::uint8_t> vecFlash = bench.Printer().Flash();
    const bool bPlaceholders = firmware::OptionValuesArePlaceholders();
    const bool bThrough = c.fnRun(bench);
    if (std::string_view(c.pszName) == "ConvertedWithOptionRecords" && !bPlaceholders) {
        // A build configured with the vendor's values converts for any printer.
        EXPECT_TRUE(bThrough);
        return;
    }
    if (c.bFailsOnRefusal)
        EXPECT_FALSE(bThrough);
    EXPECT_EQ(bench.ImageBlocks(), 0u);
    EXPECT_EQ(bench.Printer().Flash(), vecFlash);
    const sim::PRINTERLAYERS after = bench.Printer().Layers();
    EXPECT_EQ(after.strBootVersion, before.strBootVersion);
    EXPECT_EQ(after.bHasBsp, before.bHasBsp);
    EXPECT_EQ(after.nBspVersion, before.nBspVersion);
    EXPECT_EQ(after.bHasApp, before.bHasApp);
    EXPECT_EQ(after.strAppName, before.strAppName);
    EXPECT_EQ(after.bUserSettings, before.bUserSettings);
    std::vector<std::string> vecRefusals;
    for (const std::string& strBox : bench.Services().BoxTexts())
        if (strBox.ends_with(kRefusedBoxEnd))
            vecRefusals.push_back(strBox);
    // A full upgrade may go on to its next step, which is refused the same way.
    ASSERT_FALSE(vecRefusals.empty());
    EXPECT_NE(vecRefusals[0].find(c.pszRefused), std::string::npos) << vecRefusals[0];
}

INSTANTIATE_TEST_SUITE_P(Steps, FieldGuard, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<GUARDCASE>& info) { return std::string(info.param.pszName); });

// The vendor's option values from the site folder take the place of the
// build's: the converted image goes to a printer of the field.
TEST(FieldGuardOptions, TheSiteValuesLetAConvertedImageThrough)
{
    CGuardBench bench("pid=0x0204,unmarked", 100.0);
    std::ofstream(bench.SiteFolder() / firmware::kOptionValuesFileName)
        << "# the vendor's values\n"
           "chip0 = 00112233445566778899AABBCCDDEEFF00112233\n"
           "chip1 = 0102030405060708090A0B0C0D0E0F1011121314\n"
           "created=A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4\n";
    for (int n = 0; n < 3; ++n)
        bench.Services().QueueAnswer(core::EMsgAnswer::Yes);
    bench.Select(WritePlainSha(bench.ProgramFolder() / "TavikPlainApp.sha"));
    EXPECT_EQ(bench.Press(core::IDC_DOWNLOAD_APP), EStepOutcome::Completed);
    const std::vector<std::uint8_t> vecFlash = bench.Printer().Flash();
    const firmware::OPTIONVALUE created{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA,
                                        0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4};
    const auto record = firmware::MakeOptionRecord(created);
    EXPECT_NE(std::search(vecFlash.begin(), vecFlash.end(), record.begin(), record.end()), vecFlash.end());
    EXPECT_EQ(firmware::FindUnfitImage(vecFlash), firmware::EImageUnfit::None);
    EXPECT_FALSE(bench.Services().HasLine(firmware::kPlaceholderOptionsLine));
}

// The build's synthetic folder serves a virtual printer only: for the same
// printer unmarked, the step says the vendor's file is missing and where it
// was looked for, and the printer gets nothing.
TEST(FieldGuardFolders, TheSyntheticFolderIsNeverUsedForAnUnmarkedPrinter)
{
    for (const bool bMarked : {true, false}) {
        CUpgradeBench bench(bMarked ? "pid=0x0204" : "pid=0x0204,unmarked", 100.0);
        CTempFolder site;
        auto& platform = static_cast<platform::CPosixPlatform&>(bench.Wnd().Platform());
        platform.SetSiteFolder(site.Path().string());
        std::string strError;
        ASSERT_TRUE(sim::WriteSupportFiles(bench.ProgramFolder() / "synthetic", strError)) << strError;
        bool bResult = false;
        const auto hWorker = bench.Wnd().StartWorker([&](core::CWorkerHandle&) {
            bResult = upgrade::FlushBsp(bench.Wnd(), device::DEVICE_MODE_DFU);
            return 0;
        });
        ASSERT_TRUE(hWorker && hWorker->WaitFor(std::chrono::seconds(60)));
        bench.Settle();
        EXPECT_EQ(bResult, bMarked);
        if (bMarked) {
            EXPECT_FALSE(bench.Printer().Layers().bHasBsp);
            continue;
        }
        EXPECT_TRUE(bench.Services().HasBox("LoadBSP.dfu file does not exist - Abort"));
        EXPECT_TRUE(bench.Services().HasLine("LoadBSP.dfu was looked for in: " + site.Str() + ", " +
                                             platform.GetProgramFolder()));
        EXPECT_EQ(bench.Printer().Counters().arrDfuRequests[device::DFU_DNLOAD], 0u);
        EXPECT_TRUE(bench.Printer().Layers().bHasBsp);
    }
}

} // namespace
} // namespace velmora::test
