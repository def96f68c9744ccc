// The virtual printer's firmware layers: what each image, command and reset
// makes of its boot loader, BSP, application, serial flash, mode and form -
// at the printer level, over raw DFU requests and raw SPC driver calls,
// with the synthetic support files as the images.

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "plugin/firmware/dfu_suffix.h"
#include "plugin/spc/spc_messages.h"
#include "plugin/spc/spc_paths.h"
#include "plugin/spc/spc_protocol.h"
#include "sim/image_marks.h"
#include "sim/printer_layers.h"
#include "sim/support_files.h"
#include "sim_test_support.h"

namespace velmora::test {
namespace {

using namespace device;
using sim::EPrinterMode;
using sim::PRINTERLAYERS;
using BYTES = std::vector<std::uint8_t>;

// The two erase command records, byte for byte.
const BYTES kEraseSerialFlash = {0xC0, 0xDE, 0xFA, 0xDE, 0xA9, 0x01, 0x01, 0x00, 0x41, 0x20, 0xCD,
                                 0xDF, 0xC0, 0x07, 0x01, 0x00, 0,    0,    0,    0,    0,    0,
                                 0,    0,    0,    0,    0,    0,    0xF6, 0x06, 0xA5, 0x9C};
const BYTES kEraseUserSettings = {0xC0, 0xDE, 0xFA, 0xDE, 0xA9, 0x01, 0x01, 0x00, 0x41, 0x20, 0xCD,
                                  0xDF, 0xC0, 0x07, 0x0B, 0x00, 0,    0,    0,    0,    0,    0,
                                  0,    0,    0,    0,    0,    0,    0x00, 0x07, 0x31, 0x9D};

// Finds the support file whose path matches exactly and builds its bytes. On no match it records a
// non-fatal gtest failure and returns an empty vector, so the case runs on with an empty image
// rather than stopping.
BYTES SupportImage(std::string_view strPath)
{
    for (const auto& file : sim::SupportFileSet())
        if (file.strPath == strPath)
            return sim::BuildSupportFile(file);
    ADD_FAILURE() << "no support file " << strPath;
    return {};
}

// Copies the view's bytes as they stand. A view built with an explicit length keeps embedded NULs;
// one built from a plain C string ends at the first NUL.
BYTES Text(std::string_view str) { return BYTES(str.begin(), str.end()); }

// Kinds of step a table case can run. Only DfuImage and SpcImage carry an image in STEP::image;
// the rest leave it empty.
enum class EStep { DfuImage, SpcImage, SpcDetach, DfuDetach, Trigger, PowerCycle };

struct STEP {
    EStep eStep;
    BYTES image; // DfuImage, SpcImage
};

// A support file made into a DFU download step. A ".dfu" file loses its trailing kSuffixLength
// bytes. A file no longer than the suffix, or any other extension such as ".sha", is sent whole.
STEP Dfu(std::string_view strSupportPath)
{
    BYTES image = SupportImage(strSupportPath);
    // The download starter sends the image without its suffix.
    if (strSupportPath.ends_with(".dfu") && image.size() > firmware::kSuffixLength)
        image.resize(image.size() - firmware::kSuffixLength);
    return {EStep::DfuImage, image};
}
// Sends the given bytes exactly, with no suffix handling, so raw records and .sha images reach the
// printer unchanged.
STEP DfuBytes(BYTES image) { return {EStep::DfuImage, std::move(image)}; }
// Unlike Dfu, an SPC download never strips anything from the support file.
STEP Spc(std::string_view strSupportPath) { return {EStep::SpcImage, SupportImage(strSupportPath)}; }
STEP SpcBytes(BYTES image) { return {EStep::SpcImage, std::move(image)}; }
// A step with no image: detach, trigger or power cycle.
STEP Step(EStep eStep) { return {eStep, {}}; }

// Bench for one virtual printer on a SIMBENCH. The constructor adds the printer and waits for it
// to settle. Run drives the steps, each followed by another settle. Layers, Face and SpcState read
// the result through the bus and its SPC port.
class CLayerBench {
public:
    // Adds the printer described by the profile string. A failure is reported with the parser's
    // error but does not end the test.
    explicit CLayerBench(std::string_view strPrinter)
    {
        std::string strError;
        m_nPrinter = b.bus.AddPrinter(strPrinter, strError);
        EXPECT_GE(m_nPrinter, 0) << strError;
        Settle();
    }

    // Looks the printer up on the bus by index on every call, so it follows the same printer
    // across unplug and replug.
    sim::CDfuPrinter& Printer() { return b.bus.Printer(m_nPrinter); }
    PRINTERLAYERS Layers() { return Printer().Layers(); }

    // Runs one step; false when the printer refused it (the download failed).
    bool Run(const STEP& step)
    {
        bool bOk = true;
        switch (step.eStep) {
        case EStep::DfuImage: bOk = DfuDownload(step.image); break;
        case EStep::SpcImage: bOk = SpcDownload(step.image); break;
        // The payload {0x00, 0x00} goes to interface 3, then the device is reset. Because of &&,
        // no reset is sent if the message fails.
        case EStep::SpcDetach: bOk = SpcSend(3, {0x00, 0x00}) && SpcReset(); break;
        case EStep::DfuDetach: bOk = DfuDetach(); break;
        // The payload {0x01, 0x00} goes to interface 2. SpcDownload sends the same payload on
        // interface 3 to end a download.
        case EStep::Trigger: bOk = SpcSend(2, {0x01, 0x00}); break;
        // A power cycle reports success unconditionally. The bus is allowed to go idle between
        // unplug and replug.
        case EStep::PowerCycle:
            b.bus.Unplug(m_nPrinter);
            b.bus.WaitUntilIdle();
            b.bus.Replug(m_nPrinter);
            break;
        }
        // Every step settles, refused ones included, so the checks that follow read a finished
        // state and not one in transit.
        Settle();
        return bOk;
    }

    // The face the host sees now: the DFU interface string, or the SPC
    // configuration string.
    std::string Face()
    {
        // In SPC form the face is the current form's configuration string, or empty when the port
        // has no form.
        if (Printer().IsSpcForm()) {
            const auto pForm = b.bus.SpcPort().Form();
            return pForm ? pForm->Profile().strConfiguration : "";
        }
        // In DFU form the face is the interface string named by iInterface, read in language
        // 0x0409 (US English). Any failure on the way leaves it empty.
        const DFUHANDLE h = b.Open(m_nPrinter);
        std::string strInterface;
        _DFU_DESCRIPTORS dfu;
        char sz[256] = {};
        if (h != INVALID_DFU_HANDLE && b.ferrolink.DFU_GetDFUDescriptors(h, dfu) &&
            b.ferrolink.DFU_GetStringDescriptor(h, dfu.iInterface, 0x0409, sz))
            strInterface = sz;
        b.ferrolink.DFU_Close(h);
        return strInterface;
    }
    // Returns -1 when the SPC port has no form.
    std::int16_t SpcState()
    {
        const auto pForm = b.bus.SpcPort().Form();
        return pForm ? pForm->GetState() : std::int16_t{-1};
    }
    // The bStatus captured at the most recent refused DFU download. It is 0 until a download is
    // refused and is not cleared by later successes.
    std::uint8_t DfuStatusAfterRefusal() const { return m_bLastStatus; }

    SIMBENCH b;

private:
    // Sends the image in 512-byte blocks numbered from 0. After each block it polls status while
    // the state is dfuDNBUSY and requires dfuDNLOAD_IDLE. For example, a 1100-byte image goes as
    // blocks 0 (512), 1 (512) and 2 (76), then an empty block 3 ends it. An empty image sends only
    // the empty block 0.
    bool DfuDownload(const BYTES& image)
    {
        const DFUHANDLE h = b.Open(m_nPrinter);
        if (h == INVALID_DFU_HANDLE)
            return false;
        constexpr size_t kPacket = 512;
        std::uint16_t wBlock = 0;
        bool bOk = true;
        for (size_t nOffset = 0; bOk && nOffset < image.size(); nOffset += kPacket, ++wBlock) {
            const auto chunk = std::span<const std::uint8_t>(image).subspan(nOffset, std::min(kPacket, image.size() - nOffset));
            // A nonzero return from Dnload counts as accepted; the packet size passed is the full
            // 512 even for the last, shorter chunk.
            bOk = b.Dnload(h, wBlock, chunk, kPacket) != 0;
            DFUSTATUS s = b.Status(h);
            while (bOk && s.bState == DFU_STATE_dfuDNBUSY)
                s = b.Status(h);
            bOk = bOk && s.bState == DFU_STATE_dfuDNLOAD_IDLE;
        }
        // The zero-length block at the next number marks the end of the image.
        bOk = bOk && b.Dnload(h, wBlock, {}, kPacket) != 0;
        // The status is read before closing so the table test can check that a refusal reports
        // errTARGET.
        if (!bOk) {
            m_bLastStatus = b.Status(h).bStatus;
            b.ferrolink.DFU_Close(h);
            return false;
        }
        // Manifestation, then the reset that starts what it made.
        EXPECT_EQ(b.Status(h).bState, DFU_STATE_dfuMANIFEST);
        b.State(h);
        EXPECT_TRUE(b.ferrolink.DFU_USBCyclePort(h));
        b.ferrolink.DFU_Close(h);
        return true;
    }
    // Detach with a 1000 timeout, then a port reset. && stops at the first failure and skips the
    // reset.
    bool DfuDetach()
    {
        const DFUHANDLE h = b.Open(m_nPrinter);
        const bool bOk = h != INVALID_DFU_HANDLE && b.ferrolink.DFU_Detach(h, 1000) &&
                         b.ferrolink.DFU_USBResetPort(h);
        b.ferrolink.DFU_Close(h);
        return bOk;
    }
    // Opens the port path for form zero and the given interface, makes one DeviceIoControl, and
    // closes again, so no handle outlives a call. The returned byte count is ignored.
    bool SpcCall(std::uint16_t wInterface, std::uint32_t dwCode, std::span<const std::uint8_t> in,
                 std::span<std::uint8_t> out)
    {
        auto& port = b.bus.SpcPort();
        const spc::SPCHANDLE h = port.Open(spc::MakeSpcPath(spc::kSpcFormZero, wInterface));
        if (h == spc::INVALID_SPC_HANDLE)
            return false;
        std::uint32_t dwReturned = 0;
        const bool bOk = port.DeviceIoControl(h, dwCode, in, out, dwReturned);
        port.Close(h);
        return bOk;
    }
    // The class request always goes to interface 0. The target interface travels inside the
    // request, and the built message is passed as the out buffer.
    bool SpcSend(std::uint16_t wInterface, const BYTES& vecPayload)
    {
        auto message = *spc::BuildSpcMessage(vecPayload);
        const auto request = spc::BuildSpcRequest(spc::ESpcRequestKind::SendMessage, wInterface);
        return SpcCall(0, spc::IOCTL_SPC_CLASS_REQUEST, request, message);
    }
    bool SpcReset() { return SpcCall(0, spc::IOCTL_SPC_RESET_DEVICE, {}, {}); }
    // Each block has a 9-byte head: four zeros, n + 3, zero, 0x10, then the block number low byte
    // first, followed by up to 55 image bytes. For example, 120 bytes go as blocks 0, 1 and 2 of
    // 55, 55 and 10 bytes, with length bytes 58, 58 and 13. The end message and reset follow; an
    // empty image sends only those.
    bool SpcDownload(const BYTES& image)
    {
        constexpr size_t kData = 55; // the default block size of 64 less the block's head
        std::uint16_t wBlock = 0;
        for (size_t nOffset = 0; nOffset < image.size(); nOffset += kData, ++wBlock) {
            const size_t n = std::min(kData, image.size() - nOffset);
            BYTES vec = {0, 0, 0, 0, static_cast<std::uint8_t>(n + 3), 0, 0x10, static_cast<std::uint8_t>(wBlock & 0xFF),
                         static_cast<std::uint8_t>(wBlock >> 8)};
            vec.insert(vec.end(), image.begin() + static_cast<std::ptrdiff_t>(nOffset),
                       image.begin() + static_cast<std::ptrdiff_t>(nOffset + n));
            // The in buffer for a block write is four zero bytes.
            const std::uint8_t arrZero[4] = {};
            if (!SpcCall(3, spc::IOCTL_SPC_WRITE_BLOCK, arrZero, vec))
                return false;
        }
        // Ends the download with {0x01, 0x00} on interface 3, then resets. The reset runs only if
        // that send succeeded.
        return SpcSend(3, {0x01, 0x00}) && SpcReset();
    }
    // Lets the printer finish what it does: the SPC port's time moves when
    // it is used, so its interrupt pipe is read as a host would, and the
    // bus runs its timers; done when the printer is on the side of its form.
    void Settle()
    {
        // Up to 2000 rounds of about 1 ms each. Even a printer that is settled from the start is
        // polled until n exceeds 20, at least 22 rounds, so pending timers get time to act.
        for (int n = 0; n < 2000; ++n) {
            auto& port = b.bus.SpcPort();
            std::array<std::uint8_t, 64> arr{};
            const std::uint8_t arrZero[4] = {};
            if (port.IsPresent())
                SpcCall(4, spc::IOCTL_SPC_READ_INTERRUPT, arrZero, arr);
            b.bus.WaitUntilIdle();
            const PRINTERLAYERS layers = Layers();
            // In SPC form the printer counts as settled once the port has a form whose state is
            // SPC_STATE_RUNTIME exactly when the mode is App, so a loader or boot loader must not
            // look like runtime. In DFU form, being attached to the bus is enough.
            const bool bThere = layers.bSpcForm ? port.IsPresent() && port.Form() &&
                                                      (port.Form()->GetState() == spc::SPC_STATE_RUNTIME) ==
                                                          (layers.eMode == EPrinterMode::App)
                                                : b.bus.IsAttached(m_nPrinter);
            if (bThere && n > 20)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "the printer did not settle";
    }

    // Index on the bus, or -1 if AddPrinter failed.
    int m_nPrinter = -1;
    std::uint8_t m_bLastStatus = 0;
};

// One row of the layer table: a profile, steps to run, and what must differ from the starting
// layers afterwards.
struct LAYERCASE {
    const char* pszName;
    const char* pszPrinter;
    std::vector<STEP> vecSteps;
    // Edits a copy of the starting layers, so each row lists only the fields it expects to change.
    // An empty lambda asserts that nothing changed at all.
    std::function<void(PRINTERLAYERS&)> fnExpected; // the starting layers changed into the expected ones
    std::string strFace;                            // what the host sees at the end
    bool bRefused = false;                          // the last step was refused
};

// The rows run over DFU, over SPC, and through the boot update. kBsp and kBoot are shared by
// several rows.
std::vector<LAYERCASE> Cases()
{
    using M = EPrinterMode;
    const std::string kBsp = "Support Files/R4Bsp_20170224.dfu";
    const std::string kBoot = "Support Files/TVKDFUBootUpgrade_20100415.sha";
    return {
        // ---- over DFU ----
        {"BspFlushDfu", "pid=0x0204", {Dfu("LoadBSP.dfu")},
         [](PRINTERLAYERS& l) { l.bHasBsp = false; l.eMode = M::Boot; }, "NORVANE DFU BOOT 20091218"},
        {"LoaderToSpc", "pid=0x0204", {Dfu("DFU2SDFU.dfu")},
         // The switch holds for this run of the loader: its own form stays.
         [](PRINTERLAYERS& l) { l.bSpcForm = true; }, "SPC BSP 2010-06-01"},
        {"BootUpgradeOverDfuRunsAsSpcApplication", "pid=0x0204", {DfuBytes(SupportImage(kBoot))},
         [](PRINTERLAYERS& l) {
             // A boot upgrade image sent over DFU runs as an SPC-form application and records its
             // version in strBootUpgrade. strBootVersion is not listed, so the installed boot
             // loader must stay the same.
             l.eMode = M::App; l.bSpcForm = true; l.strAppName = "Boot upgrade 20100415";
             l.strBootUpgrade = "20100415";
         },
         "SPC BSP 2010-06-01"},
        {"BspInstalledByTheDfuBootLoader", "pid=0x0204,mode=boot", {Dfu(kBsp)},
         [](PRINTERLAYERS& l) { l.bHasBsp = true; l.nBspVersion = 11; l.strBspDate = "2017-02-24"; l.eMode = M::Loader; },
         "NORVANE DFU v11"},
        {"ApplicationInDfuForm", "pid=0x0204,app=none", {Dfu("Samples/TavikSampleApp.dfu")},
         [](PRINTERLAYERS& l) { l.bHasApp = true; l.strAppName = "Tavik Sample App 3.02"; l.eMode = M::App; },
         "Tavik Sample App 3.02"},
        {"ApplicationInSpcForm", "pid=0x0204,appform=spc", {Dfu("Samples/MorrelSampleApp.dfu")},
         [](PRINTERLAYERS& l) { l.strAppName = "Morrel Sample App 2.10"; l.eMode = M::App; l.bSpcForm = true; },
         "SPC BSP 2010-06-01"},
        {"EraseUserSetRunsAsTemporaryApplication", "pid=0x0304,bcd=3", {Dfu("Support Files/ERASEUSERSET.dfu")},
         [](PRINTERLAYERS& l) { l.strAppName = "ERASEUSERSET"; l.eMode = M::App; }, "ERASEUSERSET"},
        {"UserSettingsEraseRecord", "pid=0x0304,bcd=3", {DfuBytes(kEraseUserSettings)},
         [](PRINTERLAYERS& l) { l.bUserSettings = false; }, "NORVANE DFU v10"},
        {"SerialFlashEraseRecord", "pid=0x0304,bcd=3", {DfuBytes(kEraseSerialFlash)},
         [](PRINTERLAYERS& l) { l.bUserSettings = false; l.bSerialFlashErased = true; }, "NORVANE DFU v10"},
        {"EraseRecordWithABadChecksumErasesNothing", "pid=0x0304,bcd=3",
         {DfuBytes([] { BYTES v = kEraseSerialFlash; v[31] ^= 1; return v; }())},
         [](PRINTERLAYERS& l) { l.strAppName.clear(); l.eMode = M::App; }, "Norvane Printer v10"},
        {"BspRefusedByTheBspLoader", "pid=0x0204", {Dfu(kBsp)}, [](PRINTERLAYERS&) {}, "NORVANE DFU v10", true},
        {"ApplicationRefusedByTheBootLoader", "pid=0x0204,mode=boot", {Dfu("Samples/TavikSampleApp.dfu")},
         [](PRINTERLAYERS&) {}, "NORVANE DFU BOOT 20091218", true},
        {"DetachFromDfuApplicationStartsTheLoader", "pid=0x0203,bsp=09", {Step(EStep::DfuDetach)},
         [](PRINTERLAYERS& l) { l.eMode = M::Loader; }, "NORVANE DFU v09"},

        // ---- over SPC ----
        {"BspFlushSpcDropsToDfuBoot", "form=spc,spcstate=idle", {Spc("load_bsp.sha")},
         [](PRINTERLAYERS& l) { l.bHasBsp = false; l.eMode = M::Boot; l.bSpcForm = false; }, "NORVANE DFU BOOT 20091218"},
        {"LoaderToDfu", "form=spc,spcstate=idle,bspdate=2011-03-04", {Spc("SDFU2DFU.sha")},
         [](PRINTERLAYERS& l) { l.bSpcForm = false; }, "NORVANE DFU v10"},
        {"MorrelLoaderToDfu", "form=spc,spcstate=idle,pid=0x0304,bcd=3", {Spc("SDFU2DFUMorrel.sha")},
         [](PRINTERLAYERS& l) { l.bSpcForm = false; }, "NORVANE DFU v10"},
        {"BootUpgradeOverSpc", "form=spc,spcstate=idle,bspdate=2009-01-01", {Spc(kBoot)},
         [](PRINTERLAYERS& l) {
             // The profile already sets form=spc, so only the mode, application name and upgrade
             // version change. The face keeps the profile's BSP date.
             l.eMode = M::App; l.strAppName = "Boot upgrade 20100415"; l.strBootUpgrade = "20100415";
         },
         "SPC BSP 2009-01-01"},
        {"BspShaInstalledByTheSpcBootLoader", "form=spc,spcstate=idle,bsp=none",
         {SpcBytes(Text("BSP image " + sim::BspMark(12, "2018-01-05") + '\0'))},
         [](PRINTERLAYERS& l) { l.bHasBsp = true; l.nBspVersion = 12; l.strBspDate = "2018-01-05"; l.eMode = M::Loader; },
         "SPC BSP 2018-01-05"},
        {"SpcDetachStartsTheLoaderInItsForm", "form=spc", {Step(EStep::SpcDetach)},
         [](PRINTERLAYERS& l) { l.eMode = M::Loader; }, "SPC BSP 2010-06-01"},
        {"SpcApplicationOverADfuLoaderDetachesToDfu", "pid=0x0204,appform=spc",
         {Dfu("Samples/MorrelSampleApp.dfu"), Step(EStep::SpcDetach)},
         [](PRINTERLAYERS& l) { l.strAppName = "Morrel Sample App 2.10"; }, "NORVANE DFU v10"},

        // ---- the boot update ----
        {"TriggerInstallsTheBootLoaderAndComesBackInDfuBoot", "form=spc,spcstate=idle", {Spc(kBoot), Step(EStep::Trigger)},
         [](PRINTERLAYERS& l) {
             // The trigger takes the upgrade's version as the boot version and clears the BSP and
             // the application. strBootUpgrade is not listed, so it must end equal to its starting
             // value even though the first step set it.
             l.strBootVersion = "20100415"; l.bHasBsp = false; l.bHasApp = false; l.strAppName.clear();
             l.eMode = M::Boot; l.bSpcForm = false;
         },
         "NORVANE DFU BOOT 20100415"},
        {"TriggerWithoutTheUpgradeKeyChangesNothing", "form=spc,spcstate=idle,nokey", {Spc(kBoot), Step(EStep::Trigger)},
         [](PRINTERLAYERS& l) {
             // Without the key, the trigger leaves exactly what the upgrade image produced: it is
             // still running as the application.
             l.eMode = M::App; l.strAppName = "Boot upgrade 20100415"; l.strBootUpgrade = "20100415";
         },
         "SPC BSP 2010-06-01"},
        {"TriggerToAnOrdinaryApplicationChangesNothing", "form=spc", {Step(EStep::Trigger)}, [](PRINTERLAYERS&) {},
         "SPC BSP 2010-06-01"},
        {"WholeCatchUpBootBspApplication", "form=spc,spcstate=idle,bspdate=2009-01-01,app=Old App",
         {Spc(kBoot), Step(EStep::Trigger), Dfu(kBsp), Dfu("Samples/TavikSampleApp.dfu")},
         [](PRINTERLAYERS& l) {
             // bHasBsp and bHasApp are not listed, so they must end true as they started, after
             // the trigger cleared both. The BSP ends in DFU form while the application ends in
             // SPC form. strBootUpgrade must end at its starting value.
             l.strBootVersion = "20100415"; l.nBspVersion = 11; l.strBspDate = "2017-02-24"; l.bBspSpcForm = false;
             l.strAppName = "Tavik Sample App 3.02"; l.bAppSpcForm = true; l.eMode = M::App;
         },
         "SPC BSP 2017-02-24"},
        {"PowerCycleRestartsTheInstalledApplication", "pid=0x0204", {Dfu("Samples/TavikSampleApp.dfu"),
                                                                     Step(EStep::PowerCycle)},
         [](PRINTERLAYERS& l) { l.strAppName = "Tavik Sample App 3.02"; l.eMode = M::App; }, "Tavik Sample App 3.02"},
    };
}

// gtest prints a parameter through this overload; only the row's name is shown.
void PrintTo(const LAYERCASE& c, std::ostream* pOs) { *pOs << c.pszName; }

class PrinterLayers : public ::testing::TestWithParam<LAYERCASE> {};

// Expected layers and counters are captured before any step. Every step must succeed except the
// last one of a refused row. A refusal must also leave errTARGET and raise dwRefusedImages by
// exactly one.
TEST_P(PrinterLayers, StepsChangeTheLayersTheyExistFor)
{
    const LAYERCASE& c = GetParam();
    CLayerBench bench(c.pszPrinter);
    PRINTERLAYERS expected = bench.Layers();
    const auto counters = bench.Printer().Counters();
    for (size_t n = 0; n < c.vecSteps.size(); ++n) {
        const bool bOk = bench.Run(c.vecSteps[n]);
        const bool bLast = n + 1 == c.vecSteps.size();
        EXPECT_EQ(bOk, !(bLast && c.bRefused)) << "step " << n;
    }
    c.fnExpected(expected);
    EXPECT_EQ(bench.Layers(), expected);
    EXPECT_EQ(bench.Face(), c.strFace);
    if (c.bRefused) {
        EXPECT_EQ(bench.DfuStatusAfterRefusal(), DFU_STATUS_errTARGET);
        EXPECT_EQ(bench.Printer().Counters().dwRefusedImages, counters.dwRefusedImages + 1);
    }
}

// Test names come from pszName, so each must be unique and made of letters, digits and
// underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Table, PrinterLayers, ::testing::ValuesIn(Cases()),
                         [](const auto& param) { return std::string(param.param.pszName); });

// Checks that the flash keeps the application image through both erase records. Each record bumps
// only its own counter, and the printer ends in loader mode.
TEST(PrinterLayersErase, OnlyTheEraseRecordsEraseAndTheMemoryKeepsItsImage)
{
    CLayerBench bench("pid=0x0304,bcd=3,next=loader");
    const auto app = Dfu("Samples/MorrelSampleApp.dfu");
    ASSERT_TRUE(bench.Run(app));
    const BYTES memory = bench.Printer().Flash();
    // Flash holds exactly the bytes that were downloaded, which is the file without its DFU
    // suffix.
    EXPECT_EQ(memory, app.image);
    EXPECT_TRUE(bench.Layers().bUserSettings);
    ASSERT_TRUE(bench.Run(Step(EStep::DfuDetach)));
    ASSERT_TRUE(bench.Run(DfuBytes(kEraseUserSettings)));
    EXPECT_EQ(bench.Printer().Counters().dwUserSettingsErases, 1u);
    EXPECT_FALSE(bench.Layers().bUserSettings);
    EXPECT_FALSE(bench.Layers().bSerialFlashErased);
    ASSERT_TRUE(bench.Run(DfuBytes(kEraseSerialFlash)));
    EXPECT_EQ(bench.Printer().Counters().dwSerialFlashErases, 1u);
    EXPECT_TRUE(bench.Layers().bSerialFlashErased);
    EXPECT_EQ(bench.Printer().Flash(), memory) << "a command is no image";
    EXPECT_EQ(bench.Layers().eMode, EPrinterMode::Loader);
}

TEST(PrinterLayersHistory, FollowsEachStepOfABspFlushAndInstall)
{
    CLayerBench bench("pid=0x0204");
    // The starting description, from the profile's defaults.
    EXPECT_EQ(sim::DescribeLayers(bench.Layers()), "mode=loader form=dfu boot=20091218 (dfu) bsp=v10 2010-06-01 (dfu) "
                                                   "app=\"Norvane Printer v10\" (dfu) settings=kept flash=kept");
    ASSERT_TRUE(bench.Run(Dfu("LoadBSP.dfu")));
    ASSERT_TRUE(bench.Run(Dfu("Support Files/R4Bsp_20170224.dfu")));
    // Collapses consecutive equal (mode, bHasBsp) pairs, so only transitions are compared, however
    // many snapshots the history holds.
    std::vector<std::pair<EPrinterMode, bool>> vecSeen;
    for (const auto& layers : bench.Printer().LayersHistory())
        if (vecSeen.empty() || vecSeen.back() != std::pair{layers.eMode, layers.bHasBsp})
            vecSeen.emplace_back(layers.eMode, layers.bHasBsp);
    // The flush drops the BSP while still in loader mode and then falls to boot. The install adds
    // the BSP in boot and then starts the loader.
    const std::vector<std::pair<EPrinterMode, bool>> vecExpected = {
        {EPrinterMode::Loader, true}, {EPrinterMode::Loader, false}, {EPrinterMode::Boot, false},
        {EPrinterMode::Boot, true}, {EPrinterMode::Loader, true}};
    EXPECT_EQ(vecSeen, vecExpected);
}

// ---- the description ----

TEST(PrinterLayersProfile, KeysSetTheLayersAndTheirFaces)
{
    // A profile string and a check of the layers and profile it produces.
    struct CASE {
        const char* pszProfile;
        std::function<void(const PRINTERLAYERS&, const sim::PRINTERPROFILE&)> fnCheck;
    };
    const CASE cases[] = {
        {"pid=0x0204", [](const PRINTERLAYERS& l, const sim::PRINTERPROFILE& p) {
             EXPECT_EQ(l.strBootVersion, "20091218"); EXPECT_TRUE(l.bHasBsp); EXPECT_EQ(l.nBspVersion, 10);
             EXPECT_EQ(l.strBspDate, "2010-06-01"); EXPECT_TRUE(l.bHasApp); EXPECT_EQ(l.strAppName, "Norvane Printer v10");
             EXPECT_FALSE(l.bAppSpcForm); EXPECT_TRUE(l.bUserSettings); EXPECT_FALSE(l.bSerialFlashErased);
             EXPECT_EQ(p.loader.strInterface, "NORVANE DFU v10");
             EXPECT_EQ(p.spc.strConfiguration, "SPC BSP 2010-06-01");
         }},
        {"pid=0x0204,bsp=09,bspdate=2010-04-26,boot=20100101,app=Shop App 7", [](const PRINTERLAYERS& l,
                                                                                const sim::PRINTERPROFILE& p) {
             EXPECT_EQ(l.nBspVersion, 9); EXPECT_EQ(l.strBspDate, "2010-04-26"); EXPECT_EQ(l.strBootVersion, "20100101");
             EXPECT_EQ(l.strAppName, "Shop App 7");
             EXPECT_EQ(p.loader.strInterface, "NORVANE DFU v09");
             EXPECT_EQ(p.boot.strInterface, "NORVANE DFU BOOT 20100101");
             EXPECT_EQ(p.app.strInterface, "Shop App 7");
             EXPECT_EQ(p.spc.strConfiguration, "SPC BSP 2010-04-26");
         }},
        {"pid=0x0204,iface=NORVANE DFU v07 (build 3)", [](const PRINTERLAYERS& l, const sim::PRINTERPROFILE& p) {
             // With no bsp key, the version is read from the "v07" in the given interface string.
             EXPECT_EQ(l.nBspVersion, 7) << "told by the face given";
             EXPECT_EQ(p.loader.strInterface, "NORVANE DFU v07 (build 3)");
         }},
        {"pid=0x0204,bsp=12,iface=NORVANE DFU v07", [](const PRINTERLAYERS& l, const sim::PRINTERPROFILE& p) {
             // An explicit bsp key decides the layers' version even when iface says otherwise.
             EXPECT_EQ(l.nBspVersion, 12);
             EXPECT_EQ(p.loader.strInterface, "NORVANE DFU v07") << "iface= still sets the face";
         }},
        {"form=spc,spcstate=idle,config=SPC BSP 2010-05-02", [](const PRINTERLAYERS& l,
                                                                        const sim::PRINTERPROFILE&) {
             EXPECT_EQ(l.strBspDate, "2010-05-02"); EXPECT_EQ(l.eMode, EPrinterMode::Loader); EXPECT_TRUE(l.bSpcForm);
             EXPECT_TRUE(l.bBspSpcForm); EXPECT_TRUE(l.bAppSpcForm);
         }},
        {"form=spc,spcstate=idle,bsp=none", [](const PRINTERLAYERS& l, const sim::PRINTERPROFILE& p) {
             EXPECT_EQ(l.eMode, EPrinterMode::Boot); EXPECT_FALSE(l.bHasBsp); EXPECT_TRUE(l.bBootSpcForm);
             EXPECT_EQ(p.spc.strConfiguration, "SPC BOOT 2009-12-18");
         }},
        {"pid=0x0204,mode=boot", [](const PRINTERLAYERS& l, const sim::PRINTERPROFILE&) {
             EXPECT_FALSE(l.bHasBsp); EXPECT_EQ(l.eMode, EPrinterMode::Boot);
         }},
        {"pid=0x0204,mode=app,app=none", [](const PRINTERLAYERS& l, const sim::PRINTERPROFILE&) {
             // Running the application implies having one, even with app=none.
             EXPECT_TRUE(l.bHasApp) << "a printer running its application has one";
         }},
        {"pid=0x0204,appform=spc,app=none", [](const PRINTERLAYERS& l, const sim::PRINTERPROFILE&) {
             EXPECT_FALSE(l.bHasApp); EXPECT_TRUE(l.bAppSpcForm); EXPECT_FALSE(l.bSpcForm);
         }},
    };
    // Each profile gets its own fresh bus. Layers are read straight after AddPrinter, with no
    // settling.
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszProfile);
        sim::CVirtualBus bus{sim::BUSOPTIONS{1000.0, 0}};
        std::string strError;
        const int n = bus.AddPrinter(c.pszProfile, strError);
        ASSERT_GE(n, 0) << strError;
        c.fnCheck(bus.Printer(n).Layers(), bus.Printer(n).GetProfile());
    }
}

// Each bad setting is parsed on its own and must fail with a non-empty error. nokey is checked in
// the help without "=", while nokey=maybe must be rejected.
TEST(PrinterLayersProfile, BadFirmwareValuesAreErrorsAndEveryKeyIsInTheHelp)
{
    for (const char* pszBad : {"bsp=1", "bsp=abc", "bsp=100", "bspdate=2010-13-01", "bspdate=20100101", "boot=",
                               "app=", "appform=usb", "nokey=maybe", "bootversion=1"}) {
        SCOPED_TRACE(pszBad);
        sim::PRINTERPROFILE profile;
        std::string strError;
        EXPECT_FALSE(sim::ParsePrinterProfile(pszBad, profile, strError));
        EXPECT_FALSE(strError.empty());
    }
    const std::string strHelp = sim::PrinterProfileHelp();
    for (const char* pszKey : {"boot=", "bsp=", "bspdate=", "app=", "appform=", "nokey"})
        EXPECT_NE(strHelp.find(pszKey), std::string::npos) << pszKey;
}

// ---- the marks ----

TEST(ImageMarks, ReadTheirKindAndData)
{
    // An image's text, the kind its mark must be read as, and the data expected for that kind.
    struct CASE {
        std::string strImage;
        sim::EImageKind eKind;
        std::string strData;
    };
    using K = sim::EImageKind;
    // Literals converted to std::string stop at the first NUL, so "\0yy" is dropped. The boot case
    // uses a length of 26 to keep its NUL and the text after it. The rows expect a one-digit
    // version or month 13 to be Plain, an empty application name to be Plain, FlushBsp to take
    // precedence over an application mark, and names without the NV prefix to be Plain.
    const CASE cases[] = {
        {"xx NVBSP v11 2017-02-24\0yy", K::Bsp, "11 2017-02-24"},
        {"NVBSP v1 2017-02-24", K::Plain, ""},
        {"NVBSP v11 2017-13-24", K::Plain, ""},
        {std::string("NVBOOT 20100415\0NVAPP Some", 26), K::BootUpgrade, "20100415"},
        {"NVAPP Shop App 7\r\nmore", K::Application, "Shop App 7"},
        {"NVAPP \n", K::Plain, ""},
        {"NVAPP x NVFLUSHBSP", K::FlushBsp, ""},
        {"NVSDFU2DFU", K::LoaderToDfu, ""},
        {"NVDFU2SDFU", K::LoaderToSpc, ""},
        {"SDFU2DFU FLUSHBSP BOOTUPG", K::Plain, ""},
        {"", K::Plain, ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.strImage);
        const auto mark = sim::ReadImageMark(Text(c.strImage));
        EXPECT_EQ(mark.eKind, c.eKind);
        // The compared data depends on the kind: version and date joined by a space for Bsp, the
        // boot version for BootUpgrade, and the application name otherwise, which is empty for the
        // other kinds.
        const std::string strData = mark.eKind == K::Bsp ? std::to_string(mark.nBspVersion) + " " + mark.strBspDate
                                    : mark.eKind == K::BootUpgrade ? mark.strBootVersion
                                                                   : mark.strAppName;
        EXPECT_EQ(strData, c.strData);
    }
    // The two erase records are recognised as commands from their bytes alone.
    EXPECT_EQ(sim::ReadImageMark(kEraseSerialFlash).eKind, K::EraseSerialFlash);
    EXPECT_EQ(sim::ReadImageMark(kEraseUserSettings).eKind, K::EraseUserSettings);
    // One extra trailing byte makes the erase record read as Plain.
    BYTES longer = kEraseUserSettings;
    longer.push_back(0);
    EXPECT_EQ(sim::ReadImageMark(longer).eKind, K::Plain) << "a command is the record alone";
}

} // namespace
} // namespace velmora::test
