// Printers in their SPC form on real USB: our own SPC class driver over
// libusb against the SPC form of a virtual printer on the emulated bus.
// velmora-cli without --simulate must print what it prints on the in-process
// virtual bus; the device list must follow the printer through hotplug; an
// interrupt read must end at once when it is cancelled or the driver ends.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/usb/libusb_spc_driver.h"
#include "platform/usb/libusb_transport.h"
#include "plugin/core/dfu_ui_wnd.h"
#include "plugin/device/device_list.h"
#include "plugin/spc/spc_device.h"
#include "plugin/spc/spc_protocol.h"
#include "sim/image_marks.h"
#include "tests/support/test_window.h"
#include "tests/support/wait_until.h"
#include "usb_harness.h"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;
using LINES = std::vector<std::string>;

::testing::AssertionResult LinesInOrder(const LINES& vecLines, const LINES& vecWanted)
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

LINES Sorted(LINES vec)
{
    std::sort(vec.begin(), vec.end());
    return vec;
}

class SpcOverUsb : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CUsbBus::Available());
        ::setenv("NORVANE_COMMON_APPDATA", m_appData.Str().c_str(), 1);
        std::filesystem::create_directories(m_appData.Path() / "Norvane");
    }

    // velmora-cli over USB (no printer keys) or on the virtual bus.
    static RUNRESULT Cli(const LINES& vecCommand, const std::string* pSimulate = nullptr)
    {
        LINES vecArgv{CliPath(), "--yes"};
        if (pSimulate != nullptr) {
            vecArgv.push_back("--simulate");
            vecArgv.push_back(*pSimulate);
        }
        vecArgv.insert(vecArgv.end(), vecCommand.begin(), vecCommand.end());
        return RunProgram(vecArgv, 60s);
    }

    std::string WriteImage(const std::string& strName, std::size_t nSize, const std::string& strMarker = {})
    {
        std::vector<std::uint8_t> vec = PatternBytes(nSize, static_cast<std::uint32_t>(nSize));
        std::copy(strMarker.begin(), strMarker.end(), vec.begin() + static_cast<std::ptrdiff_t>(nSize / 2));
        const auto path = m_folder.Path() / strName;
        WriteFile(path, vec);
        return path.string();
    }

    CUsbBus m_bus;
    CTempFolder m_appData;
    CTempFolder m_folder;
};

// ---- the verbs, line for line as on the virtual bus -----------------------------

struct SPCVERBCASE {
    const char* pszName;
    std::string strPrinter;
    LINES vecCommand;
    int nExit;
    LINES vecLines; // in this order
};

class SpcVerbs : public SpcOverUsb, public ::testing::WithParamInterface<SPCVERBCASE> {};

TEST_P(SpcVerbs, PrintOverUsbWhatTheyPrintOnTheVirtualBus)
{
    const SPCVERBCASE& c = GetParam();
    ASSERT_EQ(m_bus.Plug(c.strPrinter), 1);
    const RUNRESULT usb = Cli(c.vecCommand);
    ASSERT_FALSE(usb.bTimedOut) << usb.strOut;
    EXPECT_EQ(usb.nExit, c.nExit) << usb.strOut << usb.strErr;
    EXPECT_TRUE(LinesInOrder(usb.OutLines(), c.vecLines));
    const RUNRESULT simulated = Cli(c.vecCommand, &c.strPrinter);
    EXPECT_EQ(simulated.nExit, c.nExit);
    EXPECT_EQ(usb.OutLines(), simulated.OutLines());
}

const LINES kDetected = {"SPC Class USB Device Detected ...", "SPC Class USB Device Functional # of Features: 5"};

LINES Join(LINES vec, const LINES& vecMore)
{
    vec.insert(vec.end(), vecMore.begin(), vecMore.end());
    return vec;
}

INSTANTIATE_TEST_SUITE_P(
    Verbs, SpcVerbs,
    ::testing::Values(
        SPCVERBCASE{"Descriptors", "form=spc", {"spc", "descriptors"}, 0,
                    Join(kDetected,
                         {"Device in Normal Run time mode",
                          "Adding SPC device: SPC BSP 2010-06-01, RUN, 0x2f1d, 0x203, 2", "Device Descriptor",
                          "Product ID   = 203", "Vendor  ID   = 2f1d", "Num Interfaces    = 5",
                          "Total Length      = 144", "Device Attributes = c0", "Inf Class      = 0xFF",
                          "Endpoint #    = 0x84", "Feature Num = 108", "String Descriptor", "Norvane Global"})},
        SPCVERBCASE{"DescriptorsOfALoader", "form=spc,spcstate=idle,config=Norvane SPC BOOT 2009-12-18",
                    {"spc", "descriptors"}, 0,
                    Join(kDetected, {"Device in Upgrade Idle mode", "Norvane SPC BOOT 2009-12-18"})},
        SPCVERBCASE{"DescriptorsWithDashNaming", "form=spc,spcnaming=dash", {"spc", "descriptors"}, 0,
                    Join(kDetected, {"Feature Num = 108"})},
        SPCVERBCASE{"Detach", "form=spc", {"spc", "detach"}, 0,
                    Join(kDetected, {"Device in Normal Run time mode", "Please wait for upgrade idle status from device"})},
        SPCVERBCASE{"DetachInUpgradeIdle", "form=spc,spcstate=idle", {"spc", "detach"}, 0,
                    Join(kDetected, {"Device in Upgrade Idle mode",
                                     "Adding SPC device: SPC BSP 2010-06-01, DFU, 0x2f1d, 0x204, 2"})},
        SPCVERBCASE{"DetachWithoutDownloadInterface", "form=spc,spcfault=no108", {"spc", "detach"}, 1,
                    Join(kDetected, {"[Error] Download not found"})},
        SPCVERBCASE{"DetachOfAPrinterThatCannotDownload", "form=spc,spcfault=nodownload", {"spc", "detach"}, 1,
                    Join(kDetected, {"[Error] Device does not support download"})},
        SPCVERBCASE{"FeatureStalled", "form=spc,spcstall=0x222048", {"spc", "detach"}, 1,
                    Join(kDetected, {"[Error] Command Get feature descriptor Stalled"})},
        SPCVERBCASE{"TriggerBoot", "form=spc", {"spc", "trigger-boot"}, 0, kDetected}),
    [](const ::testing::TestParamInfo<SPCVERBCASE>& info) { return std::string(info.param.pszName); });

// ---- downloads --------------------------------------------------------------------

struct SPCDOWNLOADCASE {
    const char* pszName;
    std::string strPrinter;
    std::size_t nSize;
    int nExit;
    LINES vecLines; // in this order
};

class SpcDownloads : public SpcOverUsb, public ::testing::WithParamInterface<SPCDOWNLOADCASE> {};

TEST_P(SpcDownloads, EndAsOnTheVirtualBus)
{
    const SPCDOWNLOADCASE& c = GetParam();
    ASSERT_EQ(m_bus.Plug(c.strPrinter), 1);
    const std::string strFile = WriteImage("bsp.bin", c.nSize);
    const RUNRESULT usb = Cli({"spc", "download", strFile});
    ASSERT_FALSE(usb.bTimedOut) << usb.strOut;
    EXPECT_EQ(usb.nExit, c.nExit) << usb.strOut << usb.strErr;
    EXPECT_TRUE(LinesInOrder(usb.OutLines(), c.vecLines));
    // The monitor's re-detection and the download worker run side by side,
    // on either bus: the same lines, not always in the same order.
    const RUNRESULT simulated = Cli({"spc", "download", strFile}, &c.strPrinter);
    EXPECT_EQ(simulated.nExit, c.nExit);
    LINES vecUsb = usb.OutLines();
    // A removal is noticed by the monitor when it has the time before the end.
    std::erase(vecUsb, "Device Removed");
    LINES vecSimulated = simulated.OutLines();
    std::erase(vecSimulated, "Device Removed");
    EXPECT_EQ(Sorted(vecUsb), Sorted(vecSimulated));
}

INSTANTIATE_TEST_SUITE_P(
    Files, SpcDownloads,
    ::testing::Values(
        // 300 bytes in blocks of 64 - 9 = 55 data bytes: five whole blocks and a short one.
        SPCDOWNLOADCASE{"FromTheApplication", "form=spc", 300, 0,
                        {"Flushed image. Waiting for status from device",
                         "Please wait for upgrade idle status from device", "Switch complete", "File downloaded",
                         "Please Wait..."}},
        SPCDOWNLOADCASE{"InUpgradeIdle", "form=spc,spcstate=idle", 300, 0,
                        {"Device in Upgrade Idle mode", "Switch complete", "File downloaded", "Please Wait..."}},
        SPCDOWNLOADCASE{"ExactBlocks", "form=spc,spcstate=idle,spcblock=128", 119 * 3, 0,
                        {"Switch complete", "File downloaded"}},
        SPCDOWNLOADCASE{"ErrorBlock", "form=spc,spcstate=idle,spcerror=2", 300, 1,
                        {"Switch complete", "Download aborted due to an error"}},
        SPCDOWNLOADCASE{"RemovedMidDownload", "form=spc,spcstate=idle,spcunplug=2", 300, 1,
                        {"Switch complete", "[Error] Unable to download the firmware block(s)"}},
        // The status messages (11 bytes) in packets: split, and exactly one
        // packet with and without the zero-length packet after it.
        SPCDOWNLOADCASE{"StatusSplitIntoPackets", "form=spc,intpacket=8", 300, 0,
                        {"Switch complete", "File downloaded"}},
        SPCDOWNLOADCASE{"StatusOfExactlyOnePacket", "form=spc,spcstate=idle,intpacket=11", 300, 0,
                        {"Switch complete", "File downloaded"}},
        SPCDOWNLOADCASE{"StatusOfExactlyOnePacketWithoutZlp", "form=spc,spcstate=idle,intpacket=11,intzlp=no", 300, 0,
                        {"Switch complete", "File downloaded"}},
        // The event pipe halts at the printer's fourth message, a block's
        // report, and stays halted until the driver clears it.
        SPCDOWNLOADCASE{"EventPipeStallsMidDownload", "form=spc,spcstate=idle,stallint=4", 300, 0,
                        {"Switch complete", "File downloaded"}},
        // Interfaces found by their descriptors, not by their numbers.
        SPCDOWNLOADCASE{"InterfaceNumbersWithAGap", "form=spc,spcgap=2", 300, 0,
                        {"SPC Class USB Device Functional # of Features: 5", "Switch complete", "File downloaded"}},
        SPCDOWNLOADCASE{"OtherVendorInterfaceZero", "form=spc,spcif0=vendor", 300, 0,
                        {"SPC Class USB Device Functional # of Features: 5", "Switch complete", "File downloaded"}},
        SPCDOWNLOADCASE{"InterfaceWithoutFunctionalDescriptor", "form=spc,spcnofunc=1", 300, 0,
                        {"SPC Class USB Device Functional # of Features: 5", "Switch complete", "File downloaded"}}),
    [](const ::testing::TestParamInfo<SPCDOWNLOADCASE>& info) { return std::string(info.param.pszName); });

TEST_F(SpcOverUsb, LoaderSwitchImageBringsThePrinterBackAsADfuPrinter)
{
    ASSERT_EQ(m_bus.Plug("form=spc,spcstate=idle"), 1);
    const std::string strFile = WriteImage("switch.bin", 400, sim::kMarkLoaderToDfu);
    const RUNRESULT download = Cli({"spc", "download", strFile});
    EXPECT_EQ(download.nExit, 0) << download.strOut;
    EXPECT_TRUE(LinesInOrder(download.OutLines(), {"Switch complete", "File downloaded", "Please Wait..."}));

    // The reset sent the printer into its DFU loader: another USB device on
    // the same port, found by the DFU transport.
    const auto tpEnd = std::chrono::steady_clock::now() + 10s;
    RUNRESULT list;
    do {
        list = Cli({"list"});
        if (list.strErr.find("1 device connected\n") != std::string::npos)
            break;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < tpEnd);
    EXPECT_NE(list.strErr.find("1 device connected\n"), std::string::npos) << list.strErr;
    const LINES vecLines = list.OutLines();
    EXPECT_TRUE(std::any_of(vecLines.begin(), vecLines.end(), [](const std::string& str) {
        return str.find("(\\Device\\USBPDO-1-1)\tDFU\t0x2f1d\t") != std::string::npos;
    })) << list.strOut;
}

TEST_F(SpcOverUsb, DfuLoaderSwitchedToTheSpcFormIsFoundByTheSpcDriver)
{
    // The other way: a DFU image that switches the DFU loader to the SPC
    // form. The DFU transport lets go of the printer, the SPC driver finds it.
    ASSERT_EQ(m_bus.Plug("pid=0x0204"), 1);
    const std::string strFile = WriteImage("to-spc.dfu", 1000, sim::kMarkLoaderToSpc);
    ASSERT_EQ(RunProgram({CliPath(), "suffix", "add", strFile, "--vid", "0x2f1d", "--pid", "0x0204", "--bcd", "2"})
                  .nExit,
              0);
    const RUNRESULT download = Cli({"download", strFile});
    EXPECT_EQ(download.nExit, 0) << download.strOut;
    EXPECT_TRUE(download.HasOutLine("File sent to printer...")) << download.strOut;

    const auto tpEnd = std::chrono::steady_clock::now() + 10s;
    RUNRESULT descriptors;
    do {
        descriptors = Cli({"spc", "descriptors"});
        if (descriptors.HasOutLine("Feature Num = 108"))
            break;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < tpEnd);
    // (It told its state once, on arrival, to the monitor of the run that
    // was still there; a printer on a bus keeps no second copy.)
    EXPECT_TRUE(LinesInOrder(descriptors.OutLines(), Join(kDetected, {"Product ID   = 204", "Feature Num = 108"})));
    const RUNRESULT list = Cli({"list"});
    EXPECT_EQ(list.strErr.find("1 device connected"), std::string::npos) << list.strErr;
}

// ---- hotplug and the device list --------------------------------------------------

class SpcHotplug : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CUsbBus::Available());
        ASSERT_TRUE(m_spcDriver.IsAvailable());
    }
    device::CDeviceListModel& Model() { return m_window.Wnd().Devices().Model(); }
    bool WaitRows(int nRows, std::chrono::milliseconds timeout = 10s)
    {
        const auto tpEnd = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            m_window.Services().FlushUi();
            if (Model().GetRowCount() == nRows)
                return true;
            if (std::chrono::steady_clock::now() >= tpEnd)
                return false;
            std::this_thread::sleep_for(10ms);
        }
    }

    CUsbBus m_bus;
    platform::CLibusbTransport m_transport;
    platform::CLibusbSpcDriver m_spcDriver;
    CTestWindow m_window{TESTWINDOWOPTIONS{.pTransport = &m_transport, .pSpcDriver = &m_spcDriver}};
};

TEST_F(SpcHotplug, TheSpcRowComesWithThePrinterAndGoesWithIt)
{
    m_window.Wnd().OnShowWindow();
    ASSERT_TRUE(WaitRows(0));
    // Plugged in before the detection first looked, the printer would count
    // as there from the start, which waits for no enumeration.
    const auto tpLooked = std::chrono::steady_clock::now() + 10s;
    while (!m_window.Wnd().Spc().bSpcWasAbsent.load() && std::chrono::steady_clock::now() < tpLooked)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(m_window.Wnd().Spc().bSpcWasAbsent.load());
    ASSERT_EQ(m_bus.Plug("form=spc"), 1);
    ASSERT_TRUE(WaitRows(1));
    const auto row = Model().GetRow(0);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->arrTexts[1], "RUN");
    EXPECT_TRUE(m_window.Services().HasLine("SPC Class USB Device Detected.. Waiting For Enumeration"));

    m_bus.Unplug(1);
    ASSERT_TRUE(WaitRows(0));
    EXPECT_TRUE(m_window.Services().HasLine("Device Removed"));
    // Its claims are given up once it left: plugged in again, it is found afresh.
    const int nOpens = m_spcDriver.GetDeviceOpens();
    m_bus.Replug(1);
    ASSERT_TRUE(WaitRows(1));
    EXPECT_TRUE(m_window.Services().HasLine("SPC Class USB Device Detected..Waiting Enumeration"));
    EXPECT_GT(m_spcDriver.GetDeviceOpens(), nOpens);
}

// ---- the interrupt read ------------------------------------------------------------

class SpcInterruptRead : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CUsbBus::Available()); }

    // Reads the event interface until it has nothing more to say.
    static void Drain(platform::CLibusbSpcDriver& driver, spc::SPCHANDLE hEvent)
    {
        for (int i = 0; i < 20; ++i) {
            std::array<std::uint8_t, spc::kSpcInterruptSize> arr{};
            std::uint32_t dwReturned = 0;
            const std::uint8_t arrZero[4] = {};
            ASSERT_TRUE(driver.DeviceIoControl(hEvent, spc::IOCTL_SPC_READ_INTERRUPT, arrZero, arr, dwReturned));
            if (dwReturned == 0)
                return;
        }
        FAIL() << "the event interface never fell silent";
    }

    struct READ {
        bool bOk = false;
        std::chrono::milliseconds elapsed{0};
        std::vector<std::uint8_t> vecMessage;
    };
    // One read on its own thread: its result, what came and how long it took.
    static std::future<READ> StartRead(platform::CLibusbSpcDriver& driver, spc::SPCHANDLE hEvent)
    {
        return std::async(std::launch::async, [&driver, hEvent] {
            const auto tpStart = std::chrono::steady_clock::now();
            std::array<std::uint8_t, spc::kSpcInterruptSize> arr{};
            std::uint32_t dwReturned = 0;
            const std::uint8_t arrZero[4] = {};
            READ read;
            read.bOk = driver.DeviceIoControl(hEvent, spc::IOCTL_SPC_READ_INTERRUPT, arrZero, arr, dwReturned);
            read.elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tpStart);
            read.vecMessage.assign(arr.begin(), arr.begin() + dwReturned);
            return read;
        });
    }

    CUsbBus m_bus;
};

constexpr char kEventPath[] = "\\\\.\\vezar04";

TEST_F(SpcInterruptRead, EndsEmptyAfterItsBoundOnASilentDevice)
{
    ASSERT_EQ(m_bus.Plug("form=spc"), 1);
    platform::CLibusbSpcDriver driver(300);
    const spc::SPCHANDLE hEvent = driver.Open(kEventPath);
    ASSERT_NE(hEvent, spc::INVALID_SPC_HANDLE);
    Drain(driver, hEvent);
    const READ read = StartRead(driver, hEvent).get();
    EXPECT_TRUE(read.bOk);
    EXPECT_TRUE(read.vecMessage.empty());
    EXPECT_GE(read.elapsed, 250ms);
    EXPECT_LT(read.elapsed, 3000ms);
    driver.Close(hEvent);
}

TEST_F(SpcInterruptRead, EndsAtOnceOnCancel)
{
    ASSERT_EQ(m_bus.Plug("form=spc"), 1);
    platform::CLibusbSpcDriver driver(3000);
    const spc::SPCHANDLE hEvent = driver.Open(kEventPath);
    ASSERT_NE(hEvent, spc::INVALID_SPC_HANDLE);
    Drain(driver, hEvent);
    auto read = StartRead(driver, hEvent);
    ASSERT_EQ(read.wait_for(200ms), std::future_status::timeout) << "a silent device answered";
    // The cancel comes through a handle of its own, as at shutdown.
    const spc::SPCHANDLE hCancel = driver.Open(kEventPath);
    ASSERT_NE(hCancel, spc::INVALID_SPC_HANDLE);
    const std::uint8_t arrZero[4] = {};
    std::uint32_t dwReturned = 0;
    EXPECT_TRUE(driver.DeviceIoControl(hCancel, spc::IOCTL_SPC_CANCEL_READ, arrZero, {}, dwReturned));
    ASSERT_EQ(read.wait_for(1000ms), std::future_status::ready);
    const READ cancelled = read.get();
    EXPECT_FALSE(cancelled.bOk);
    EXPECT_LT(cancelled.elapsed, 1500ms);
    driver.Close(hCancel);
    driver.Close(hEvent);
}

TEST_F(SpcInterruptRead, EndsAtOnceWhenTheDriverEnds)
{
    ASSERT_EQ(m_bus.Plug("form=spc"), 1);
    auto pDriver = std::make_unique<platform::CLibusbSpcDriver>(3000);
    const spc::SPCHANDLE hEvent = pDriver->Open(kEventPath);
    ASSERT_NE(hEvent, spc::INVALID_SPC_HANDLE);
    Drain(*pDriver, hEvent);
    auto read = StartRead(*pDriver, hEvent);
    ASSERT_EQ(read.wait_for(200ms), std::future_status::timeout);
    const auto tpStart = std::chrono::steady_clock::now();
    std::thread stopper([&pDriver] { pDriver.reset(); });
    const bool bEnded = read.wait_for(1000ms) == std::future_status::ready;
    stopper.join();
    ASSERT_TRUE(bEnded);
    const READ ended = read.get();
    EXPECT_FALSE(ended.bOk);
    EXPECT_LT(ended.elapsed, 1500ms);
    EXPECT_LT(std::chrono::steady_clock::now() - tpStart, 2000ms);
}

TEST_F(SpcInterruptRead, DeliversTheMessageThatArrives)
{
    // The detach makes the printer report its new state on the event pipe.
    ASSERT_EQ(m_bus.Plug("form=spc"), 1);
    platform::CLibusbSpcDriver driver(1500);
    const spc::SPCHANDLE hEvent = driver.Open(kEventPath);
    ASSERT_NE(hEvent, spc::INVALID_SPC_HANDLE);
    Drain(driver, hEvent);
    auto read = StartRead(driver, hEvent);
    ASSERT_EQ(read.wait_for(100ms), std::future_status::timeout);
    const spc::SPCHANDLE hDownload = driver.Open("\\\\.\\vezar03");
    ASSERT_NE(hDownload, spc::INVALID_SPC_HANDLE);
    const std::uint8_t arrRequest[spc::kSpcRequestSize] = {0, 2, 1, 0, 0, 0, 0, 0, 3, 0};
    std::uint8_t arrMessage[] = {0, 0, 0, 0, 2, 0, 0x00, 0x00}; // detach
    std::uint32_t dwReturned = 0;
    ASSERT_TRUE(driver.DeviceIoControl(hDownload, spc::IOCTL_SPC_CLASS_REQUEST, arrRequest, arrMessage, dwReturned));
    ASSERT_EQ(read.wait_for(2000ms), std::future_status::ready);
    const READ message = read.get();
    EXPECT_TRUE(message.bOk);
    // A status of the download interface (3): one item, state 1 (wait for reset).
    EXPECT_EQ(message.vecMessage,
              (std::vector<std::uint8_t>{0, message.vecMessage.size() > 1 ? message.vecMessage[1] : std::uint8_t{0},
                                         0, 0, 5, 0, 3, spc::SPC_REPORT_STATUS, 3, 1, 0}));
    driver.Close(hDownload);
    driver.Close(hEvent);
}

// ---- which printers the driver serves, and why it cannot open one ---------------

TEST_F(SpcInterruptRead, LeavesAnotherVendorsSpcLookingDeviceAlone)
{
    // Vendor-specific interfaces of the SPC subclass with functional
    // descriptors mean something else at another vendor.
    ASSERT_EQ(m_bus.Plug("form=spc,vid=0x1234"), 1);
    platform::CLibusbSpcDriver driver(300);
    EXPECT_EQ(driver.Open(kEventPath), spc::INVALID_SPC_HANDLE);
    EXPECT_EQ(driver.GetDeviceOpens(), 0);
    // A site that adds the vendor gets it served.
    platform::CLibusbSpcDriver added(300, {platform::kNorvaneVendorId, 0x1234});
    const spc::SPCHANDLE hEvent = added.Open(kEventPath);
    EXPECT_NE(hEvent, spc::INVALID_SPC_HANDLE);
    added.Close(hEvent);
}

TEST_F(SpcInterruptRead, SaysOnceWhyABusyPrinterCannotBeOpened)
{
    ASSERT_EQ(m_bus.Plug("form=spc"), 1);
    // Another program: a driver of its own holds the printer's interfaces.
    auto pHolder = std::make_unique<platform::CLibusbSpcDriver>(300);
    const spc::SPCHANDLE hHeld = pHolder->Open(kEventPath);
    ASSERT_NE(hHeld, spc::INVALID_SPC_HANDLE);
    std::vector<std::string> vecLines;
    std::mutex mtx;
    platform::CLibusbSpcDriver driver(300, {platform::kNorvaneVendorId}, [&](const std::string& strLine) {
        std::lock_guard lock(mtx);
        vecLines.push_back(strLine);
    });
    // The detection polls.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(driver.Open(kEventPath), spc::INVALID_SPC_HANDLE);
    {
        std::lock_guard lock(mtx);
        ASSERT_EQ(vecLines.size(), 1u);
        EXPECT_NE(vecLines[0].find("cannot be opened: busy (another program holds it)"), std::string::npos)
            << vecLines[0];
        EXPECT_NE(vecLines[0].find("(2f1d:0203)"), std::string::npos) << vecLines[0];
    }
    // Once the other program has ended, the printer opens.
    pHolder->Close(hHeld);
    pHolder.reset();
    const spc::SPCHANDLE hEvent = driver.Open(kEventPath);
    EXPECT_NE(hEvent, spc::INVALID_SPC_HANDLE);
    driver.Close(hEvent);
    std::lock_guard lock(mtx);
    EXPECT_EQ(vecLines.size(), 1u);
}

// What the driver tells its listener: an SPC printer's arrival (hotplug),
// and why it cannot open one, there rather than through the fallback.
TEST_F(SpcInterruptRead, TellsItsListenerOfAnArrivalAndWhyItCannotOpenAPrinter)
{
    class CRecordingEvents final : public spc::ISpcDriverEvents {
    public:
        void OnSpcArrival() override { nArrivals.fetch_add(1); }
        void OnSpcNotice(std::string_view strLine) override
        {
            std::lock_guard lock(mtx);
            vecLines.emplace_back(strLine);
        }
        std::atomic<int> nArrivals{0};
        std::mutex mtx;
        std::vector<std::string> vecLines;
    };
    std::atomic<int> nFallbackLines{0};
    platform::CLibusbSpcDriver driver(300, {platform::kNorvaneVendorId},
                                      [&](const std::string&) { nFallbackLines.fetch_add(1); });
    ASSERT_TRUE(driver.TellsArrivals());
    CRecordingEvents events;
    driver.SetSpcEventSink(&events);
    ASSERT_EQ(m_bus.Plug("form=spc"), 1);
    ASSERT_TRUE(WaitUntil([&] { return events.nArrivals.load() > 0; }));
    // Another program holds it now: said once to the listener.
    auto pHolder = std::make_unique<platform::CLibusbSpcDriver>(300);
    const spc::SPCHANDLE hHeld = pHolder->Open(kEventPath);
    ASSERT_NE(hHeld, spc::INVALID_SPC_HANDLE);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(driver.Open(kEventPath), spc::INVALID_SPC_HANDLE);
    {
        std::lock_guard lock(events.mtx);
        ASSERT_EQ(events.vecLines.size(), 1u);
        EXPECT_NE(events.vecLines[0].find("cannot be opened: busy (another program holds it)"), std::string::npos)
            << events.vecLines[0];
    }
    EXPECT_EQ(nFallbackLines.load(), 0);
    pHolder->Close(hHeld);
    pHolder.reset();
    driver.SetSpcEventSink(nullptr);
}

// ---- messages in packets ----------------------------------------------------------

struct PACKETCASE {
    const char* pszName;
    std::string strPrinter;
    std::size_t nStatusLength; // the detach's status message: 11 bytes, 14 with a filler item
};

class SpcInterruptPackets : public SpcInterruptRead, public ::testing::WithParamInterface<PACKETCASE> {};

// Two messages waiting on the event pipe (the detach's status and the
// rejection of a second detach): each read brings one of them whole, never a
// part, never both.
TEST_P(SpcInterruptPackets, EachReadBringsOneWholeMessage)
{
    const PACKETCASE& c = GetParam();
    ASSERT_EQ(m_bus.Plug(c.strPrinter), 1);
    platform::CLibusbSpcDriver driver(1000);
    const spc::SPCHANDLE hEvent = driver.Open(kEventPath);
    ASSERT_NE(hEvent, spc::INVALID_SPC_HANDLE);
    Drain(driver, hEvent);
    const spc::SPCHANDLE hDownload = driver.Open("\\\\.\\vezar03");
    ASSERT_NE(hDownload, spc::INVALID_SPC_HANDLE);
    const std::uint8_t arrRequest[spc::kSpcRequestSize] = {0, 2, 1, 0, 0, 0, 0, 0, 3, 0};
    for (int i = 0; i < 2; ++i) {
        std::uint8_t arrMessage[] = {0, 0, 0, 0, 2, 0, 0x00, 0x00}; // detach
        std::uint32_t dwReturned = 0;
        ASSERT_TRUE(driver.DeviceIoControl(hDownload, spc::IOCTL_SPC_CLASS_REQUEST, arrRequest, arrMessage, dwReturned));
    }
    const READ status = StartRead(driver, hEvent).get();
    const READ rejection = StartRead(driver, hEvent).get();
    const READ nothing = StartRead(driver, hEvent).get();
    EXPECT_TRUE(status.bOk);
    ASSERT_EQ(status.vecMessage.size(), c.nStatusLength);
    EXPECT_EQ(status.vecMessage[7], spc::SPC_REPORT_STATUS);
    // The last item: state 1, wait for reset.
    EXPECT_EQ(status.vecMessage[c.nStatusLength - 2], 1);
    EXPECT_TRUE(rejection.bOk);
    ASSERT_EQ(rejection.vecMessage.size(), 9u);
    EXPECT_EQ(rejection.vecMessage[7], spc::SPC_REPORT_COMMAND_REJECTED);
    EXPECT_TRUE(nothing.bOk);
    EXPECT_TRUE(nothing.vecMessage.empty());
    driver.Close(hDownload);
    driver.Close(hEvent);
}

INSTANTIATE_TEST_SUITE_P(
    Packets, SpcInterruptPackets,
    ::testing::Values(PACKETCASE{"Default", "form=spc", 11},
                      PACKETCASE{"SplitAcrossPackets", "form=spc,intpacket=8", 11},
                      PACKETCASE{"ExactlyOnePacket", "form=spc,intpacket=11", 11},
                      PACKETCASE{"ExactlyOnePacketWithoutZlp", "form=spc,intpacket=11,intzlp=no", 11},
                      PACKETCASE{"ExactlyTwoPackets", "form=spc,spcfault=filler,intpacket=7", 14},
                      PACKETCASE{"ExactlyTwoPacketsWithoutZlp", "form=spc,spcfault=filler,intpacket=7,intzlp=no", 14},
                      PACKETCASE{"OneBytePackets", "form=spc,intpacket=1", 11}),
    [](const ::testing::TestParamInfo<PACKETCASE>& info) { return std::string(info.param.pszName); });

TEST_F(SpcInterruptRead, ClearsAHaltedPipeAndReadsTheMessageItKept)
{
    // The pipe halts at the printer's first message, which is waiting at arrival.
    ASSERT_EQ(m_bus.Plug("form=spc,stallint=1"), 1);
    platform::CLibusbSpcDriver driver(1000);
    const spc::SPCHANDLE hEvent = driver.Open(kEventPath);
    ASSERT_NE(hEvent, spc::INVALID_SPC_HANDLE);
    const READ first = StartRead(driver, hEvent).get();
    EXPECT_TRUE(first.bOk);
    ASSERT_GE(first.vecMessage.size(), 8u);
    EXPECT_EQ(first.vecMessage[7], spc::SPC_REPORT_STATUS);
    driver.Close(hEvent);
}

} // namespace
} // namespace velmora::test
