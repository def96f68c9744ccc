// velmora-cli without --simulate: the libusb backend, end to end. Every verb
// runs against printers on the emulated bus and must print what the window
// would log - the lines given below, and the very same lines it prints
// against the same printers on the in-process virtual bus (--simulate), so
// the USB stack (libusb, usbfs, enumeration) adds nothing and loses nothing.
// Transfers are judged by the bytes in the printer's flash and in the file
// read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <thread>

#include "tests/support/test_window.h"
#include "usb_harness.h"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

// The virtual bus is bus 0, the emulated one bus 1: names and paths differ
// in that number only.
std::string NormalizeBus(std::string str)
{
    str = std::regex_replace(str, std::regex(R"(USBPDO-0-)"), "USBPDO-1-");
    // The list's place column; the serial the virtual bus hands unasked is
    // not read over libusb, whose column stays empty.
    str = std::regex_replace(str, std::regex(R"(\t0-([0-9.]+)\t[^\t\n]*\n)"), "\t1-$1\t\n");
    return std::regex_replace(str, std::regex(R"(usb-0-)"), "usb-1-");
}

std::string OnVirtualBus(const std::string& strArg) { return std::regex_replace(strArg, std::regex(R"(^usb-1-)"), "usb-0-"); }

// The lines of output as RUNRESULT splits them.
std::vector<std::string> LinesOf(const std::string& strOut)
{
    RUNRESULT result;
    result.strOut = strOut;
    return result.OutLines();
}

// Whether vecWanted appear in vecLines in this order (others may come between).
::testing::AssertionResult LinesInOrder(const std::vector<std::string>& vecLines,
                                        const std::vector<std::string>& vecWanted)
{
    std::size_t nNext = 0;
    for (const std::string& str : vecLines)
        if (nNext < vecWanted.size() && str == vecWanted[nNext])
            ++nNext;
    if (nNext == vecWanted.size())
        return ::testing::AssertionSuccess();
    std::string strAll;
    for (const std::string& str : vecLines)
        strAll += "  " + str + "\n";
    return ::testing::AssertionFailure() << "missing \"" << vecWanted[nNext] << "\" in:\n" << strAll;
}

class CliOverUsb : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CUsbBus::Available());
        // velmora-cli's working folder.
        ::setenv("NORVANE_COMMON_APPDATA", m_appData.Str().c_str(), 1);
        std::filesystem::create_directories(m_appData.Path() / "Norvane");
    }

    // Plugs the printers, numbered 1, 2, ... in order.
    void PlugAll(const std::vector<std::string>& vecPrinters)
    {
        for (std::size_t i = 0; i < vecPrinters.size(); ++i)
            ASSERT_EQ(m_bus.Plug(vecPrinters[i]), static_cast<int>(i + 1)) << vecPrinters[i];
    }

    // One velmora-cli run per command, over USB or on the virtual bus; the
    // output of all of them, and the last exit status.
    RUNRESULT RunCli(const std::vector<std::vector<std::string>>& vecCommands,
                     const std::vector<std::string>* pSimulate = nullptr)
    {
        RUNRESULT all;
        for (const auto& vecCommand : vecCommands) {
            std::vector<std::string> vecArgv{CliPath(), "--yes"};
            if (pSimulate != nullptr)
                for (const std::string& strPrinter : *pSimulate) {
                    vecArgv.push_back("--simulate");
                    vecArgv.push_back(strPrinter);
                }
            for (const std::string& strArg : vecCommand)
                vecArgv.push_back(pSimulate != nullptr ? OnVirtualBus(strArg) : strArg);
            const RUNRESULT one = RunProgram(vecArgv, 60s);
            all.strOut += one.strOut;
            all.strErr += one.strErr;
            all.nExit = one.nExit;
            all.bTimedOut = all.bTimedOut || one.bTimedOut;
        }
        return all;
    }

    CUsbBus m_bus;
    CTempFolder m_appData;
    CTempFolder m_folder;
};

// ---- the request layer ---------------------------------------------------------

struct VERBCASE {
    const char* pszName;
    std::vector<std::string> vecPrinters;
    std::vector<std::vector<std::string>> vecCommands;
    int nExit;
    std::vector<std::string> vecLines; // in this order, over USB and on the virtual bus alike
};

class CliVerbs : public CliOverUsb, public ::testing::WithParamInterface<VERBCASE> {};

TEST_P(CliVerbs, PrintOverUsbWhatTheyPrintOnTheVirtualBus)
{
    const VERBCASE& c = GetParam();
    PlugAll(c.vecPrinters);
    const RUNRESULT usb = RunCli(c.vecCommands);
    ASSERT_FALSE(usb.bTimedOut) << usb.strOut;
    EXPECT_EQ(usb.nExit, c.nExit) << usb.strOut << usb.strErr;
    EXPECT_TRUE(LinesInOrder(usb.OutLines(), c.vecLines));

    // A printer on the emulated bus keeps its state from one run of the
    // program to the next, as a real one does; --simulate makes the printers
    // afresh for each run. So only a single run can be set beside it.
    if (c.vecCommands.size() != 1)
        return;
    const RUNRESULT simulated = RunCli(c.vecCommands, &c.vecPrinters);
    EXPECT_EQ(simulated.nExit, c.nExit);
    EXPECT_EQ(usb.OutLines(), LinesOf(NormalizeBus(simulated.strOut)));
}

const std::string kLoader = "pid=0x0204";

INSTANTIATE_TEST_SUITE_P(
    Requests, CliVerbs,
    ::testing::Values(
        VERBCASE{"ListTwoPrinters",
                 {kLoader, "pid=0x0208,bcd=5,iface=Norvane Printer v12"},
                 {{"list"}},
                 0,
                 // The table alone: the log lines of list go to standard error.
                 {"NORVANE DFU v10 is functional (\\Device\\USBPDO-1-1)\tDFU\t0x2f1d\t0x204\t2\t1-1\t",
                  "Norvane Printer v12 is functional (\\Device\\USBPDO-1-2)\tRUN\t0x2f1d\t0x208\t5\t1-2\t"}},
        VERBCASE{"ListNone", {}, {{"list"}}, 0, {}},
        VERBCASE{"StateOfLoader", {kLoader}, {{"state"}}, 0, {"1 device connected", "state: 0x02"}},
        VERBCASE{"StateOfApplication", {"pid=0x0203"}, {{"state"}}, 0, {"state: 0x00"}},
        // An invalid reply is reported, clamped, and the request fails: no
        // value goes into the box.
        VERBCASE{"StateInvalid",
                 {kLoader + ",badstate=0x0B"},
                 {{"state"}},
                 1,
                 {"[Error] Received invalid state (0xb) from device.\\n", "-> OK"}},
        VERBCASE{"StateStalled", {kLoader + ",stall=getstate"}, {{"state"}}, 1,
                 {"[Error] Command Get State Stalled.", "-> OK"}},
        VERBCASE{"Status", {kLoader}, {{"status"}}, 0, {"status: 0x00"}},
        VERBCASE{"StatusInvalid",
                 {kLoader + ",badstatus=0x10"},
                 {{"status"}},
                 1,
                 {"[Error] Received invalid status (0x10) from device.\\n", "-> OK"}},
        // DFU 1.1 accepts DFU_CLRSTATUS in dfuERROR only: in dfuIDLE the printer
        // stalls it and goes to dfuERROR, where a second one clears it. The
        // state lasts from one run of the program to the next, as on a printer.
        VERBCASE{"ClrStatusOnlyInError",
                 {kLoader},
                 {{"clrstatus"}, {"state"}, {"clrstatus"}, {"state"}},
                 0,
                 {"[Error] Command Clear Status Stalled.", "-> OK", "state: 0x0a", "state: 0x02"}},
        VERBCASE{"ClrStatusInIdle", {kLoader}, {{"clrstatus"}}, 1, {"[Error] Command Clear Status Stalled.", "-> OK"}},
        VERBCASE{"Abort", {kLoader}, {{"abort"}, {"state"}}, 0,
                 {"Aborting Device \\Device\\USBPDO-1-1", "state: 0x02"}},
        VERBCASE{"AbortStalled", {kLoader + ",stall=abort"}, {{"abort"}}, 1,
                 {"Aborting Device \\Device\\USBPDO-1-1", "[Error] Command Abort Stalled.", "-> OK"}},
        VERBCASE{"Reset", {kLoader}, {{"reset"}, {"state"}}, 0,
                 {"Resetting Device \\Device\\USBPDO-1-1", "state: 0x02"}},
        VERBCASE{"Cycle", {kLoader}, {{"cycle"}}, 0, {"Cycling Device \\Device\\USBPDO-1-1"}},
        VERBCASE{"Version", {kLoader}, {{"version"}}, 0, {"MajorVersion.MinorVersion.BuildVersion: 2.3.1"}},
        VERBCASE{"Descriptors",
                 {kLoader + ",transfer=2048,attrs=0x07,detach=1000,serial=SN7"},
                 {{"descriptors"}},
                 0,
                 {"Device Descriptor:", "bLength: 18", "idVendor: 0x2f1d", "idProduct: 0x204", "bcdDevice: 2",
                  "bNumConfigurations: 1", "Configuration Descriptor:", "wTotalLength: 27", "bConfigurationValue: 0x1",
                  "Interface Descriptor:", "bInterfaceClass: 0xfe", "bInterfaceSubClass: 0x1",
                  "bInterfaceProtocol: 0x2", "DFU Interface Descriptor:", "DFU Functional Descriptor:",
                  "bmAttributes: 0x7", "wDetachTimeOut: 0x3e8", "wTransfertSize: 2048", "bcdDFUVersion: 0x110",
                  "String Descriptors:", "Interface String (4): NORVANE DFU v10", "Manufacturer (1): Norvane Global",
                  "Product (2): Norvane Ticket Printer", "SerialNumber (3): SN7"}},
        // A failed string read (the sixth string request: the list read the
        // interface string in two steps, so did the dump) does not stop the dump.
        VERBCASE{"DescriptorsGoOnAfterAFailedString",
                 {kLoader + ",stall=string:6"},
                 {{"descriptors"}},
                 1,
                 {"String Descriptors:", "Interface String (4): NORVANE DFU v10",
                  "[Error] Failed to query string descriptor for device \\Device\\USBPDO-1-1, Interface 1", "-> OK",
                  "Product (2): Norvane Ticket Printer", "SerialNumber (3): VP000001"}},
        VERBCASE{"DescriptorsOfTheSecondPrinter",
                 {kLoader, "pid=0x0304,bcd=3"},
                 {{"descriptors", "--device", "usb-1-2-if0"}},
                 0,
                 {"idProduct: 0x304", "bcdDevice: 3"}}),
    [](const ::testing::TestParamInfo<VERBCASE>& testInfo) { return std::string(testInfo.param.pszName); });

// Over USB a printer whose descriptors lie never becomes a DFU interface the
// program can see: the kernel does not enumerate a device whose device
// descriptor comes back short, and libusb refuses a configuration it cannot
// parse. Either way it is not listed, and nothing hangs or crashes. (On the
// virtual bus the request layer meets the lies itself; its suites test that.)
struct GARBAGECASE {
    const char* pszKind;
    bool bEnumerated; // the kernel gives it a device node
};

class CliGarbage : public CliOverUsb, public ::testing::WithParamInterface<GARBAGECASE> {};

TEST_P(CliGarbage, PrinterIsNotListed)
{
    // The bus handles plugs in order: once the second printer is there, the
    // first one's arrival has been dealt with.
    m_bus.Send("plug " + kLoader + ",garbage=" + GetParam().pszKind);
    ASSERT_EQ(m_bus.Plug(kLoader), 2);
    EXPECT_EQ(!CUsbBus::Attribute(1, "devnum").empty(), GetParam().bEnumerated);
    const RUNRESULT result = RunCli({{"list"}});
    ASSERT_FALSE(result.bTimedOut);
    EXPECT_EQ(result.nExit, 0) << result.strErr;
    EXPECT_EQ(result.OutLines(), (std::vector<std::string>{
                                     "NORVANE DFU v10 is functional (\\Device\\USBPDO-1-2)\tDFU\t0x2f1d\t0x204\t2\t1-2\t"}));
    EXPECT_NE(result.strErr.find("1 device connected\n"), std::string::npos) << result.strErr;
}

INSTANTIATE_TEST_SUITE_P(Descriptors, CliGarbage,
                         ::testing::Values(GARBAGECASE{"device", false}, GARBAGECASE{"config", true},
                                           GARBAGECASE{"zerolen", true}),
                         [](const ::testing::TestParamInfo<GARBAGECASE>& testInfo) {
                             return std::string(testInfo.param.pszKind);
                         });

// ---- detach: the printer leaves and comes back as its loader ------------------------

struct DETACHCASE {
    const char* pszName;
    const char* pszAttrs;
};

class CliDetach : public CliOverUsb, public ::testing::WithParamInterface<DETACHCASE> {};

TEST_P(CliDetach, ApplicationComesBackAsItsLoader)
{
    // Without will-detach the program cycles the port after DFU_DETACH; with
    // it the printer leaves by itself.
    ASSERT_EQ(m_bus.Plug(std::string("pid=0x0208,attrs=") + GetParam().pszAttrs), 1);
    const RUNRESULT detach = RunCli({{"detach", "--timeout", "1000"}});
    ASSERT_FALSE(detach.bTimedOut);
    EXPECT_EQ(detach.nExit, 0) << detach.strOut << detach.strErr;
    EXPECT_TRUE(LinesInOrder(detach.OutLines(), {"1 device connected", "Detaching Device \\Device\\USBPDO-1-1"}));
    ASSERT_TRUE(m_bus.WaitProduct(1, 0x0204));
    const RUNRESULT list = RunCli({{"list"}});
    EXPECT_TRUE(list.HasOutLine("NORVANE DFU v10 is functional (\\Device\\USBPDO-1-1)\tDFU\t0x2f1d\t0x204\t2\t1-1\t"))
        << list.strOut;
}

INSTANTIATE_TEST_SUITE_P(Attributes, CliDetach,
                         ::testing::Values(DETACHCASE{"PortCycled", "0x03"}, DETACHCASE{"WillDetach", "0x0b"}),
                         [](const ::testing::TestParamInfo<DETACHCASE>& testInfo) { return std::string(testInfo.param.pszName); });

// ---- transfers -------------------------------------------------------------------------

struct TRANSFERCASE {
    const char* pszName;
    const char* pszKeys;       // printer keys beyond pid and flash
    std::size_t nSize;         // image (download) or flash (upload) size
    int nExit;
    bool bDataArrives;         // the flash (download) or the file (upload) holds the bytes
    std::vector<std::string> vecLines;
};

class CliDownload : public CliOverUsb, public ::testing::WithParamInterface<TRANSFERCASE> {};

TEST_P(CliDownload, FlashHoldsTheImage)
{
    const TRANSFERCASE& c = GetParam();
    const std::vector<std::uint8_t> vecPayload = PatternBytes(c.nSize, static_cast<std::uint32_t>(c.nSize));
    const auto pathImage = m_folder.Path() / "image.dfu";
    WriteFile(pathImage, vecPayload);
    ASSERT_EQ(RunProgram({CliPath(), "suffix", "add", pathImage.string(), "--vid", "0x2f1d", "--pid", "0x0204",
                          "--bcd", "2"})
                  .nExit,
              0);
    auto printer = [&](const std::string& strFlash) {
        return std::string("pid=0x0204,") + c.pszKeys + (*c.pszKeys ? "," : "") + "flash=" + strFlash;
    };
    const std::string strUsbFlash = (m_folder.Path() / "usb-flash.bin").string();
    const std::string strSimFlash = (m_folder.Path() / "sim-flash.bin").string();
    ASSERT_EQ(m_bus.Plug(printer(strUsbFlash)), 1);

    const RUNRESULT usb = RunCli({{"download", pathImage.string()}});
    ASSERT_FALSE(usb.bTimedOut) << usb.strOut;
    EXPECT_EQ(usb.nExit, c.nExit) << usb.strOut << usb.strErr;
    EXPECT_TRUE(LinesInOrder(usb.OutLines(), c.vecLines));
    EXPECT_EQ(ReadFile(strUsbFlash) == vecPayload, c.bDataArrives);

    const std::vector<std::string> vecSimulate{printer(strSimFlash)};
    const RUNRESULT simulated = RunCli({{"download", pathImage.string()}}, &vecSimulate);
    EXPECT_EQ(usb.OutLines(), LinesOf(NormalizeBus(simulated.strOut)));
}

const std::vector<std::string> kDownloaded = {"1 device connected", "Starting download: "};

INSTANTIATE_TEST_SUITE_P(
    Images, CliDownload,
    ::testing::Values(
        TRANSFERCASE{"ExactlyOnePacket", "", 1024, 0, true, {"File sent to printer..."}},
        TRANSFERCASE{"MultipleOfThePacket", "", 8192, 0, true, {"File sent to printer..."}},
        TRANSFERCASE{"ShortLastBlock", "", 5000, 0, true, {"File sent to printer..."}},
        TRANSFERCASE{"SmallTransferSize", "transfer=16,maxpacket=64", 1000, 0, true, {"File sent to printer..."}},
        TRANSFERCASE{"ManifestationTolerant", "attrs=0x07", 3000, 0, true, {"File sent to printer..."}},
        TRANSFERCASE{"BusyReplies", "busy=3,poll=1", 4000, 0, true, {"File sent to printer..."}},
        // A printer that takes its time over every request (2 ms at the suites'
        // time scale): its URBs stay in progress while libusb reaps.
        TRANSFERCASE{"SlowPrinter", "latency=100", 3000, 0, true, {"File sent to printer..."}},
        TRANSFERCASE{"StalledBlock",
                     "stallblock=2",
                     6000,
                     1,
                     false,
                     {"Device \\Device\\USBPDO-1-1: Failed to download block (2)", "Error in Download!"}},
        TRANSFERCASE{"ErrorStatus",
                     "error=3,errorblock=1",
                     6000,
                     1,
                     false,
                     {"Device \\Device\\USBPDO-1-1: Device \\Device\\USBPDO-1-1: Invalid Status (Device is unable to "
                      "write memory.)",
                      "Error in Download!"}},
        TRANSFERCASE{"RemovedMidTransfer", "unplug=3", 6000, 1, false, {"Error in Download!"}}),
    [](const ::testing::TestParamInfo<TRANSFERCASE>& testInfo) { return std::string(testInfo.param.pszName); });

// A script never hangs on a printer that stays busy: --timeout presses Abort,
// which reaches the printer through the claim the transfer holds.
TEST_F(CliOverUsb, DownloadTimeoutAbortsABusyPrinter)
{
    const auto pathImage = m_folder.Path() / "image.dfu";
    WriteFile(pathImage, PatternBytes(4000, 4000));
    ASSERT_EQ(RunProgram({CliPath(), "suffix", "add", pathImage.string(), "--vid", "0x2f1d", "--pid", "0x0204",
                          "--bcd", "2"})
                  .nExit,
              0);
    ASSERT_EQ(m_bus.Plug("pid=0x0204,busyforever"), 1);
    const auto tStart = std::chrono::steady_clock::now();
    const RUNRESULT usb = RunCli({{"download", "--timeout", "2", pathImage.string()}});
    ASSERT_FALSE(usb.bTimedOut) << usb.strOut;
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, 20s);
    EXPECT_EQ(usb.nExit, 1) << usb.strOut << usb.strErr;
    EXPECT_TRUE(LinesInOrder(usb.OutLines(), {"Starting download: " + pathImage.string(),
                                              "Aborting Device \\Device\\USBPDO-1-1"}));
    const auto lines = usb.OutLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[Error] Device Not Present"), 0) << usb.strOut;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Error in Download!"), 0) << usb.strOut;
    // The printer is free again: the next run lists it and reads its state.
    const RUNRESULT after = RunCli({{"state"}});
    EXPECT_EQ(after.nExit, 0) << after.strOut << after.strErr;
}

class CliUpload : public CliOverUsb, public ::testing::WithParamInterface<TRANSFERCASE> {};

TEST_P(CliUpload, FileHoldsTheFlash)
{
    const TRANSFERCASE& c = GetParam();
    const std::vector<std::uint8_t> vecFlash = PatternBytes(c.nSize, static_cast<std::uint32_t>(c.nSize) + 1);
    const auto pathFlash = m_folder.Path() / "flash.bin";
    if (!vecFlash.empty())
        WriteFile(pathFlash, vecFlash);
    const std::string strPrinter =
        std::string("pid=0x0204,") + c.pszKeys + (*c.pszKeys ? "," : "") + "flash=" + pathFlash.string();
    ASSERT_EQ(m_bus.Plug(strPrinter), 1);

    const auto pathUsb = m_folder.Path() / "usb-upload.bin";
    const RUNRESULT usb = RunCli({{"upload", pathUsb.string()}});
    ASSERT_FALSE(usb.bTimedOut) << usb.strOut;
    EXPECT_EQ(usb.nExit, c.nExit) << usb.strOut << usb.strErr;
    EXPECT_TRUE(LinesInOrder(usb.OutLines(), c.vecLines));
    EXPECT_EQ(std::filesystem::exists(pathUsb) && ReadFile(pathUsb) == vecFlash, c.bDataArrives);

    const auto pathSim = m_folder.Path() / "sim-upload.bin";
    const std::vector<std::string> vecSimulate{strPrinter};
    const RUNRESULT simulated = RunCli({{"upload", pathSim.string()}}, &vecSimulate);
    std::string strSimOut = NormalizeBus(simulated.strOut);
    strSimOut = std::regex_replace(strSimOut, std::regex("sim-upload"), "usb-upload");
    EXPECT_EQ(usb.OutLines(), LinesOf(strSimOut));
}

INSTANTIATE_TEST_SUITE_P(
    Flashes, CliUpload,
    ::testing::Values(
        TRANSFERCASE{"ShortLastBlock", "", 3089, 0, true,
                     {"\\Device\\USBPDO-1-1: start uploading 1024-sized packets.",
                      "\\Device\\USBPDO-1-1: 4 packets uploaded successfully!"}},
        // A multiple of the packet size needs one more request, answered with nothing.
        TRANSFERCASE{"MultipleOfThePacket", "", 4096, 0, true,
                     {"\\Device\\USBPDO-1-1: 4 packets uploaded successfully!"}},
        TRANSFERCASE{"StalledBlock", "stallupload=1", 4096, 1, false,
                     {"Device \\Device\\USBPDO-1-1: Failed to upload block (1)"}},
        TRANSFERCASE{"RemovedMidTransfer", "unplug=2", 8192, 1, false, {}}),
    [](const ::testing::TestParamInfo<TRANSFERCASE>& testInfo) { return std::string(testInfo.param.pszName); });

} // namespace
} // namespace velmora::test
