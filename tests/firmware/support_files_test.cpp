// The synthetic support files: written under their names, in the real
// formats - the program's own checks (suffix, inspection, SHA
// encapsulation, the partition-map block) and the peers (dfu-suffix,
// python3's hashlib) accept them - each with the mark the virtual printer
// acts on; and the build put the same set in the synthetic folder beside
// the program.

#include <gtest/gtest.h>

#include "firmware_test_util.h"
#include "plugin/core/dfu_ui_wnd.h"
#include "plugin/firmware/dfu_suffix.h"
#include "plugin/firmware/firmware_convert.h"
#include "plugin/firmware/firmware_inspect.h"
#include "plugin/firmware/pfi_block.h"
#include "plugin/firmware/support_location.h"
#include "sim/image_marks.h"
#include "sim/support_files.h"
#include "support/test_window.h"

namespace velmora::test {
namespace {

using namespace core;
using namespace firmware;
using sim::EImageKind;

// One entry per generated support file, holding what each check below should find in it.
struct FILECASE {
    const char* pszPath;
    int nFileType;      // by its extension
    int nFormat;        // what InspectFirmwareFile makes of it
    EImageKind eKind;   // the mark inside
    std::string strData; // the mark's data: version, date or name
};

const std::vector<FILECASE>& Cases()
{
    // The partition-map block is not listed here; the set-size check counts it separately.
    static const std::vector<FILECASE> vec = {
        {"load_bsp.sha", FILE_TYPE_SHA, FILE_FORMAT_TAVIK, EImageKind::FlushBsp, ""},
        {"LoadBSP.dfu", FILE_TYPE_DFU, FILE_FORMAT_TAVIK, EImageKind::FlushBsp, ""},
        {"SDFU2DFU.sha", FILE_TYPE_SHA, FILE_FORMAT_TAVIK, EImageKind::LoaderToDfu, ""},
        {"SDFU2DFUMorrel.sha", FILE_TYPE_SHA, FILE_FORMAT_TAVIK, EImageKind::LoaderToDfu, ""},
        {"DFU2SDFU.dfu", FILE_TYPE_DFU, FILE_FORMAT_TAVIK, EImageKind::LoaderToSpc, ""},
        {"Support Files/R4Bsp_20170224.dfu", FILE_TYPE_DFU, FILE_FORMAT_TAVIK, EImageKind::Bsp, "11 2017-02-24"},
        {"Support Files/TVKDFUBootUpgrade_20100415.sha", FILE_TYPE_SHA, FILE_FORMAT_TAVIK, EImageKind::BootUpgrade,
         "20100415"},
        {"Support Files/ERASEUSERSET.dfu", FILE_TYPE_DFU, FILE_FORMAT_MORREL, EImageKind::Application, "ERASEUSERSET"},
        {"Samples/TavikSampleApp.dfu", FILE_TYPE_DFU, FILE_FORMAT_TAVIK, EImageKind::Application,
         "Tavik Sample App 3.02"},
        {"Samples/TavikSampleApp.sha", FILE_TYPE_SHA, FILE_FORMAT_TAVIK, EImageKind::Application,
         "Tavik Sample App 3.02 SHA"},
        {"Samples/MorrelSampleAppV1.dfu", FILE_TYPE_DFU, FILE_FORMAT_MORREL, EImageKind::Application,
         "Morrel Sample App V1 1.00"},
        {"Samples/MorrelSampleApp.dfu", FILE_TYPE_DFU, FILE_FORMAT_MORREL, EImageKind::Application,
         "Morrel Sample App 2.10"},
        {"Samples/MorrelSampleApp.sha", FILE_TYPE_SHA, FILE_FORMAT_MORREL_SHA, EImageKind::Application,
         "Morrel Sample App 2.10 SHA"},
        {"Samples/DravoSampleApp.dfu", FILE_TYPE_DFU, FILE_FORMAT_MORREL, EImageKind::Application,
         "Dravo Sample App 1.05"},
    };
    return vec;
}

// Renders a mark in the same form as FILECASE::strData: for example, BSP version 11 dated
// 2017-02-24 gives "11 2017-02-24".
std::string MarkData(const sim::IMAGEMARK& mark)
{
    switch (mark.eKind) {
    case EImageKind::Bsp: return std::to_string(mark.nBspVersion) + " " + mark.strBspDate;
    case EImageKind::BootUpgrade: return mark.strBootVersion;
    case EImageKind::Application: return mark.strAppName;
    // The loader kinds in the table carry no data, so their strData is empty.
    default: return "";
    }
}

// A loader-mode device whose vendor id matches the one the suffix checks below expect;
// PrepareTempDfu builds the DFU wrapper around a SHA image for it.
std::shared_ptr<device::DEVICEINFO> DfuLoaderDevice()
{
    auto pDevice = std::make_shared<device::DEVICEINFO>();
    pDevice->strPdoName = "\\Device\\USBPDO-0-1";
    pDevice->DeviceDescriptor.idVendor = 0x2F1D;
    pDevice->DeviceDescriptor.idProduct = 0x0204;
    pDevice->DeviceDescriptor.bcdDevice = 2;
    // Interface protocol 2 is DFU mode in the DFU 1.1 numbering.
    pDevice->DfuDescriptors.bInterfaceProtocol = 2;
    return pDevice;
}

class SupportFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string strError;
        // Writing the set is a precondition: an assertion in SetUp ends the test before any check
        // runs on missing files.
        ASSERT_TRUE(sim::WriteSupportFiles(m_program.Path() / "synthetic", strError)) << strError;
        m_window.Platform().SetProgramFolder(m_program.Path().string());
        // The site folder is set so that support-file lookups have both a site folder and a
        // program folder to search.
        m_window.Platform().SetSiteFolder((m_program.Path() / "site").string());
    }
    std::string Path(std::string_view strRelative) const
    {
        return (m_program.Path() / "synthetic" / strRelative).string();
    }
    // The file type goes into the window's selection first, so the inspection sees the type a
    // user's choice of file would give.
    int InspectAs(int nFileType, const std::string& strPath)
    {
        FIRMWARESELECTION selection;
        selection.nFileType = nFileType;
        Wnd().SetSelection(selection);
        return InspectFirmwareFile(Wnd(), strPath);
    }
    CDfuUIWnd& Wnd() { return m_window.Wnd(); }

    CTempFolder m_program;
    CTestWindow m_window;
};

TEST_F(SupportFiles, TheSetIsWrittenUnderTheNamesTheProceduresLookFor)
{
    std::vector<std::string> vecListed;
    for (const auto& file : sim::SupportFileSet())
        vecListed.push_back(file.strPath);
    // The one extra entry is the partition-map block.
    ASSERT_EQ(vecListed.size(), Cases().size() + 1); // and the partition-map block
    for (const FILECASE& c : Cases()) {
        SCOPED_TRACE(c.pszPath);
        EXPECT_NE(std::find(vecListed.begin(), vecListed.end(), c.pszPath), vecListed.end());
        // The 1024-byte floor guards against an empty or header-only file passing the name check.
        EXPECT_GT(ReadBytes(Path(c.pszPath)).size(), 1024u);
    }
    EXPECT_GT(ReadBytes(Path("Support Files/PartitionMapMorrelDef.pfi")).size(), 32u);
    // The platform's synthetic folder is where a virtual printer's steps find them.
    EXPECT_EQ(LocateSupportFile(m_window.Platform(), "Support Files/R4Bsp_20170224.dfu", [] { return true; }).strPath,
              Path("Support Files/R4Bsp_20170224.dfu"));
}

TEST_F(SupportFiles, ClassifiedAsTheirFamilysFormatAndCarryingTheirMark)
{
    for (const FILECASE& c : Cases()) {
        SCOPED_TRACE(c.pszPath);
        EXPECT_EQ(InspectAs(c.nFileType, Path(c.pszPath)), c.nFormat);
        // The mark is read from the file's raw bytes, independent of its format.
        const auto mark = sim::ReadImageMark(ReadBytes(Path(c.pszPath)));
        EXPECT_EQ(mark.eKind, c.eKind);
        EXPECT_EQ(MarkData(mark), c.strData);
    }
}

TEST_F(SupportFiles, DfuSuffixesAreValidForTheProgramAndForDfuSuffix)
{
    for (const FILECASE& c : Cases()) {
        // Only files that carry a DFU suffix are checked: the .dfu files and the Morrel SHA image.
        if (c.nFileType != FILE_TYPE_DFU && c.nFormat != FILE_FORMAT_MORREL_SHA)
            continue;
        SCOPED_TRACE(c.pszPath);
        const BYTES image = ReadBytes(Path(c.pszPath));
        std::uint16_t idVendor = 0, idProduct = 0, bcdDevice = 0;
        EXPECT_EQ(CheckDfuSuffix(Wnd(), Path(c.pszPath), image, idVendor, idProduct, bcdDevice), SUFFIX_VALID);
        EXPECT_EQ(idVendor, 0x2F1D);
        const PROCESSRESULT peer = RunProcess({DfuSuffixTool(), "-c", Path(c.pszPath)});
        // Without the tool no later check in the loop means anything, so the test stops here.
        ASSERT_TRUE(peer.bStarted) << "dfu-suffix is missing; tools/install-deps.sh installs dfu-util";
        EXPECT_EQ(peer.nExit, 0) << peer.strErr;
        // dfu-suffix prints the vendor id after a tab.
        EXPECT_NE(peer.strOut.find("Vendor ID:\t0x2F1D"), std::string::npos) << peer.strOut;
    }
}

TEST_F(SupportFiles, ShaDigestsAgreeWithHashlibAndEncapsulateForADfuPrinter)
{
    const auto pDevice = DfuLoaderDevice();
    for (const FILECASE& c : Cases()) {
        // Morrel SHA images carry a DFU suffix and are covered by the suffix test instead; the
        // rest end in a 24-byte SHA trailer.
        if (c.nFileType != FILE_TYPE_SHA || c.nFormat == FILE_FORMAT_MORREL_SHA)
            continue;
        SCOPED_TRACE(c.pszPath);
        // The peer checks the trailer on its own terms.
        const PROCESSRESULT peer = RunPython(
            "import sys, hashlib\n"
            "data = open(sys.argv[1], 'rb').read()\n"
            "n = int.from_bytes(data[-24:-20], 'big') // 8\n"
            "d = hashlib.sha1(data[24:24 + n]).digest()\n"
            "stored = b''.join(d[i:i + 4][::-1] for i in range(0, 20, 4))\n"
            "print('ok' if stored == data[-20:] and 24 + n == len(data) - 24 else 'bad')\n",
            {Path(c.pszPath)});
        EXPECT_EQ(peer.strOut, "ok\n");

        const std::filesystem::path path(Path(c.pszPath));
        std::string strOut;
        // PrepareTempDfu wraps the SHA image for the loader device and returns the new file's path
        // in strOut.
        ASSERT_TRUE(PrepareTempDfu(Wnd(), path.string(), path.filename().string(), "sha", path.stem().string(),
                                   pDevice.get(), strOut));
        const BYTES out = ReadBytes(strOut);
        std::uint16_t idVendor = 0, idProduct = 0, bcdDevice = 0;
        EXPECT_EQ(CheckDfuSuffix(Wnd(), strOut, out, idVendor, idProduct, bcdDevice), SUFFIX_VALID);
        // What the printer receives still says what it is.
        EXPECT_EQ(sim::ReadImageMark(std::span<const std::uint8_t>(out).first(out.size() - kSuffixLength)).eKind,
                  c.eKind);
    }
}

TEST_F(SupportFiles, PartitionMapGoesInFrontOfTheV1SampleOnly)
{
    const BYTES pfi = ReadBytes(Path("Support Files/PartitionMapMorrelDef.pfi"));
    // No printer to say it is a virtual one: the block comes from the folder given.
    m_window.Platform().SetSupportFolder(Path("Support Files"));
    std::string strPath = Path("Samples/MorrelSampleAppV1.dfu");
    FIRMWARESELECTION selection;
    selection.strFirmwareTitle = "MorrelSampleAppV1";
    Wnd().SetSelection(selection);
    ASSERT_TRUE(AddPfiBlock(Wnd(), strPath));
    ASSERT_TRUE(Wnd().bPfiBlockAdded.load());
    const BYTES withPfi = ReadBytes(strPath);
    ASSERT_GT(withPfi.size(), pfi.size());
    EXPECT_TRUE(std::equal(pfi.begin(), pfi.end(), withPfi.begin()));
    std::uint16_t idVendor = 0, idProduct = 0, bcdDevice = 0;
    EXPECT_EQ(CheckDfuSuffix(Wnd(), strPath, withPfi, idVendor, idProduct, bcdDevice), SUFFIX_VALID);
    // The mark can still be read after the block has been prepended to the image.
    EXPECT_EQ(sim::ReadImageMark(withPfi).strAppName, "Morrel Sample App V1 1.00");

    std::string strOther = Path("Samples/MorrelSampleApp.dfu");
    // The V2 sample is left as it is: the call succeeds, the flag is cleared and the path is
    // unchanged.
    ASSERT_TRUE(AddPfiBlock(Wnd(), strOther));
    EXPECT_FALSE(Wnd().bPfiBlockAdded.load());
    EXPECT_EQ(strOther, Path("Samples/MorrelSampleApp.dfu"));
}

// The build ran the generator into the synthetic folder beside the program.
TEST(SupportFilesOfTheBuild, AreInTheSyntheticFolderAsTheGeneratorMakesThem)
{
    // The build supplies the macro naming the program folder, where the build has already
    // generated the set.
    const std::filesystem::path folder = std::filesystem::path(VELMORA_TEST_PROGRAM_FOLDER) / "synthetic";
    for (const auto& file : sim::SupportFileSet()) {
        SCOPED_TRACE(file.strPath);
        // Each file must match the generator's output byte for byte.
        EXPECT_EQ(ReadBytes(folder / file.strPath), sim::BuildSupportFile(file));
    }
}

} // namespace
} // namespace velmora::test
