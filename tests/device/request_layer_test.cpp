// The request wrappers: result codes, the boxes of a stall, the clamping of
// codes a device should never send, the two-step string read, the texts.

#include "device_bench.h"

namespace velmora::test {
namespace {

using namespace device;

// Opens printer 0 of a bench the way the request layer does.
class RequestLayer : public ::testing::Test {
protected:
    // Builds a one-printer bench, opens printer 0 by its path and clears the recorded output, so
    // each test sees only its own requests.
    void Start(const std::string& strProfile)
    {
        m_pBench = std::make_unique<CDeviceBench>(std::initializer_list<std::string>{strProfile});
        // By path: a printer whose descriptors fail has no row to be current.
        DEVICEINFO device;
        device.strDevicePath = m_pBench->bus.GetPath(0);
        // The bench is torn down and rebuilt by each Start, so Start may be called only once per
        // test for the handle to match the bench.
        ASSERT_EQ(OpenDevice(Wnd(), device, m_hDevice), RESULT_OK);
        Services().Reset();
    }
    // Closes the handle if a test left it open, then checks that nothing is left open on the bus;
    // a test that closes the handle itself sets it back to INVALID_DFU_HANDLE.
    void TearDown() override
    {
        if (m_hDevice != INVALID_DFU_HANDLE) {
            EXPECT_EQ(CloseDevice(Wnd(), m_hDevice), RESULT_OK);
        }
        if (m_pBench) {
            EXPECT_EQ(m_pBench->bus.GetOpenConnections(), 0);
        }
    }
    // Both accessors dereference the bench, so they may only be used after Start.
    core::CDfuUIWnd& Wnd() { return m_pBench->Wnd(); }
    CRecordingServices& Services() { return m_pBench->Services(); }

    std::unique_ptr<CDeviceBench> m_pBench;
    DFUHANDLE m_hDevice = INVALID_DFU_HANDLE;
};

TEST(RequestTexts, TablesHaveTheirTextsAndSentinelRows)
{
    EXPECT_STREQ(DfuStateText(0), "Device is running its normal application.");
    EXPECT_STREQ(DfuStateText(10), "An error has occured. Awaiting the DFU_CLRSTATUS request.");
    EXPECT_STREQ(DfuStateText(11), "Received Invalid state from device.");
    EXPECT_STREQ(DfuStateText(0xFF), "Received Invalid state from device.");
    EXPECT_STREQ(DfuStatusText(0), "No error condition is present.");
    EXPECT_STREQ(DfuStatusText(15), "Device stalled an unexpected request.");
    EXPECT_STREQ(DfuStatusText(16), "Received Invalid status from device.");
    EXPECT_STREQ(DfuStatusText(200), "Received Invalid status from device.");
    // Each row's code equals its index, so the tables can be read directly by code; any code past
    // the last row gives the sentinel text instead.
    for (int i = 0; i < kDfuStateRows; ++i)
        EXPECT_EQ(g_arrDfuStates[i].bCode, i);
    for (int i = 0; i < kDfuStatusRows; ++i)
        EXPECT_EQ(g_arrDfuStatuses[i].bCode, i);
}

TEST_F(RequestLayer, InvalidStateIsReportedWithTheRawValueAndClampedTo11)
{
    // 11 is the first value past the valid states, so it is already reported as invalid.
    Start("badstate=0x0b");
    std::uint8_t bState = 0;
    EXPECT_EQ(GetState(Wnd(), m_hDevice, bState), RESULT_INVALID_REPLY);
    // The raw 0x0b is reported in the box, but the out-parameter holds DFU_STATE_INVALID.
    EXPECT_EQ(bState, DFU_STATE_INVALID);
    EXPECT_EQ(Services().BoxTexts(), std::vector<std::string>{"Received invalid state (0xb) from device.\n"});
    EXPECT_EQ(Services().Boxes()[0].strCaption, "Error");
}

TEST_F(RequestLayer, InvalidStatusIsReportedWithTheRawValueAndClampedTo16)
{
    Start("badstatus=0x4f");
    DFUSTATUS status;
    EXPECT_EQ(GetStatus(Wnd(), m_hDevice, status), RESULT_INVALID_REPLY);
    EXPECT_EQ(status.bStatus, DFU_STATUS_INVALID);
    // The status is clamped, but the state in the same reply is still returned.
    EXPECT_EQ(status.bState, DFU_STATE_dfuIDLE);
    EXPECT_EQ(Services().BoxTexts(), std::vector<std::string>{"Received invalid status (0x4f) from device.\n"});
}

TEST_F(RequestLayer, GetStatusDnloadUploadAndPortResetsFailSilently)
{
    Start("stall=getstatus,stall=dnload,stall=upload");
    DFUSTATUS status;
    EXPECT_EQ(GetStatus(Wnd(), m_hDevice, status), RESULT_STALLED);
    // 64 bytes plus 5, with 64 written at index 2; these requests stall, so nothing in the buffer
    // is used.
    std::vector<std::uint8_t> vecBlock(64 + 5, 0);
    vecBlock[2] = 64;
    EXPECT_EQ(Dnload(Wnd(), m_hDevice, vecBlock), RESULT_STALLED);
    EXPECT_EQ(Upload(Wnd(), m_hDevice, vecBlock), RESULT_STALLED);
    // With the printer pulled, the port reset and port cycle fail like the other requests here.
    m_pBench->bus.Unplug(0);
    EXPECT_EQ(USBResetPort(Wnd(), m_hDevice), RESULT_STALLED);
    EXPECT_EQ(USBCyclePort(Wnd(), m_hDevice), RESULT_STALLED);
    // None of these failures is reported to the user: no box and no log line.
    EXPECT_TRUE(Services().Boxes().empty());
    EXPECT_TRUE(Services().Lines().empty());
}

struct STALLCASE {
    const char* pszProfile;
    const char* pszBox;
    // Captureless lambdas and free functions both convert to this pointer, so the table can mix
    // them.
    std::uint32_t (*fnRequest)(core::CDfuUIWnd&, DFUHANDLE);
};

// Adds parameters to the fixture, so every case uses the same Start and TearDown.
class StallBoxes : public RequestLayer, public ::testing::WithParamInterface<STALLCASE> {};

TEST_P(StallBoxes, AStalledRequestShowsItsBoxOnce)
{
    Start(GetParam().pszProfile);
    EXPECT_EQ(GetParam().fnRequest(Wnd(), m_hDevice), RESULT_STALLED);
    // ASSERT first, so the index below is only read when there is exactly one box.
    ASSERT_EQ(Services().Boxes().size(), 1u);
    EXPECT_EQ(Services().Boxes()[0].strText, GetParam().pszBox);
    EXPECT_EQ(Services().Boxes()[0].strCaption, "Error");
}

INSTANTIATE_TEST_SUITE_P(
    Table, StallBoxes,
    ::testing::Values(
        STALLCASE{"pid=0x0203,stall=detach", "Command Detach Stalled.",
                  [](core::CDfuUIWnd& w, DFUHANDLE h) { return Detach(w, h, 100); }},
        STALLCASE{"stall=getstate", "Command Get State Stalled.",
                  [](core::CDfuUIWnd& w, DFUHANDLE h) {
                      std::uint8_t b = 0;
                      return GetState(w, h, b);
                  }},
        STALLCASE{"stuck,stall=clrstatus", "Command Clear Status Stalled.", &ClrStatus},
        STALLCASE{"stall=abort", "Command Abort Stalled.", &Abort},
        STALLCASE{"stall=device", "Command Get Device Descriptor Stalled.",
                  [](core::CDfuUIWnd& w, DFUHANDLE h) {
                      USB_DEVICE_DESCRIPTOR d;
                      return GetDeviceDescriptor(w, h, d);
                  }},
        STALLCASE{"stall=config", "Command Get Config Descriptor Stalled.",
                  [](core::CDfuUIWnd& w, DFUHANDLE h) {
                      USB_CONFIGURATION_DESCRIPTOR d;
                      return GetConfigDescriptor(w, h, d);
                  }},
        STALLCASE{"stall=config", "Command Get Interface Descriptor Stalled.",
                  [](core::CDfuUIWnd& w, DFUHANDLE h) {
                      USB_INTERFACE_DESCRIPTOR d;
                      return GetInterfaceDescriptor(w, h, d);
                  }},
        STALLCASE{"garbage=nofunc", "Command Get DFU Descriptors Stalled.",
                  [](core::CDfuUIWnd& w, DFUHANDLE h) {
                      _DFU_DESCRIPTORS d;
                      return GetDFUDescriptors(w, h, d);
                  }},
        STALLCASE{"stall=tclsend", "Command TCLoverUSB send Stalled.",
                  [](core::CDfuUIWnd& w, DFUHANDLE h) {
                      const std::uint8_t buffer[4] = {0, 0, 0, 0};
                      return TclOverUsbSend(w, h, buffer);
                  }},
        STALLCASE{"stall=tclrecv", "Command TCLoverUSB recv Stalled.", [](core::CDfuUIWnd& w, DFUHANDLE h) {
                      std::uint8_t buffer[8] = {0, 0, 4, 0};
                      return TclOverUsbRecv(w, h, buffer);
                  }}),
                         [](const auto& param) { return "Case" + std::to_string(param.index); });

TEST_F(RequestLayer, DriverVersionOfAHandleThatIsGoneShowsItsBox)
{
    Start("");
    // The handle is closed first, so the driver version request goes to a handle that no longer
    // exists.
    CloseDevice(Wnd(), m_hDevice);
    _ZtUSB_DRIVER_VERSION v;
    EXPECT_EQ(DriverVersion(Wnd(), m_hDevice, v), RESULT_STALLED);
    // Reset so TearDown does not close the handle a second time.
    m_hDevice = INVALID_DFU_HANDLE;
    EXPECT_TRUE(Services().HasBox("Command driver version Stalled."));
}

TEST_F(RequestLayer, StringReadAsksForFourBytesFirstThenAllAndLogsAStall)
{
    Start("iface=NORVANE DFU v10 with a long name");
    // Counted as a difference, so the requests made while the bench was built do not count.
    const auto before = m_pBench->bus.Printer(0).Counters().dwDescriptorRequests;
    char sz[50];
    sz[0] = '\0';
    EXPECT_EQ(GetStringDescriptor(Wnd(), m_hDevice, 4, sz), RESULT_OK);
    EXPECT_STREQ(sz, "NORVANE DFU v10 with a long name");
    // Two requests: a 4-byte read first, then the whole string.
    EXPECT_EQ(m_pBench->bus.Printer(0).Counters().dwDescriptorRequests - before, 2u);

    char szShort[8];
    EXPECT_EQ(GetStringDescriptor(Wnd(), m_hDevice, 4, szShort), RESULT_OK);
    // An 8-byte buffer holds seven characters and the terminator, so the string is cut to
    // "NORVANE".
    EXPECT_STREQ(szShort, "NORVANE") << "cut to the buffer, NUL-terminated";

    m_pBench->bus.Printer(0).ChangeProfile([](sim::PRINTERPROFILE& s) { s.setStallStrings.insert(4); });
    EXPECT_EQ(GetStringDescriptor(Wnd(), m_hDevice, 4, sz), RESULT_STALLED);
    // A stalled string read at this layer logs a line and shows no box; the boxes in the button
    // tests come from their callers.
    EXPECT_EQ(Services().Lines(), std::vector<std::string>{"Command Get String Descriptor Stalled."});
    EXPECT_TRUE(Services().Boxes().empty());
}

TEST(RequestLayerOpen, OpenCurrentDeviceResults)
{
    CDeviceBench b({"pid=0x0204"});
    // A value other than INVALID_DFU_HANDLE, so the reset below can be seen.
    DFUHANDLE h = 12345;
    b.Model().SetCurSel(-1);
    EXPECT_EQ(OpenCurrentDevice(b.Wnd(), h), RESULT_NO_SELECTION);
    b.Model().SetCurSel(0);
    PDEVICEINFO pRecord;
    // The optional out-parameter gives back the record of the current row, the same pointer the
    // bench holds.
    EXPECT_EQ(OpenCurrentDevice(b.Wnd(), h, &pRecord), RESULT_OK);
    EXPECT_EQ(pRecord, b.Record(0));
    EXPECT_EQ(CloseDevice(b.Wnd(), h), RESULT_OK);
    b.UnplugUnheard(0);
    EXPECT_EQ(OpenCurrentDevice(b.Wnd(), h), RESULT_NOT_PRESENT);
    // A failed open leaves the handle set to INVALID_DFU_HANDLE.
    EXPECT_EQ(h, INVALID_DFU_HANDLE);
    // A null record is reported as not present rather than being opened.
    EXPECT_EQ(OpenDevice(b.Wnd(), static_cast<const DEVICEINFO*>(nullptr), h), RESULT_NOT_PRESENT);
    EXPECT_EQ(b.bus.GetOpenConnections(), 0);
}

TEST(RequestLayerOpen, ReadInterfaceString)
{
    CDeviceBench b({"pid=0x0204,iface=NORVANE DFU v11"});
    std::string strText;
    ASSERT_TRUE(ReadInterfaceString(b.Wnd(), b.Record(0).get(), strText));
    EXPECT_EQ(strText, "NORVANE DFU v11");
    // A successful read also logs the string.
    EXPECT_TRUE(b.Services().HasLine("NORVANE DFU v11"));

    b.bus.Printer(0).ChangeProfile([](sim::PRINTERPROFILE& s) { s.setStallStrings.insert(4); });
    EXPECT_FALSE(ReadInterfaceString(b.Wnd(), b.Record(0).get(), strText));
    // A stall here shows a box naming interface 4.
    EXPECT_TRUE(b.Services().HasBox("Failed to query string descriptor for device \\Device\\USBPDO-0-1, Interface 4"));

    b.UnplugUnheard(0);
    EXPECT_FALSE(ReadInterfaceString(b.Wnd(), b.Record(0).get(), strText));
    // Once the printer is gone, the read fails with "Device Not Present".
    EXPECT_TRUE(b.Services().HasBox("Device Not Present"));
    EXPECT_EQ(b.bus.GetOpenConnections(), 0);
}

} // namespace
} // namespace velmora::test
