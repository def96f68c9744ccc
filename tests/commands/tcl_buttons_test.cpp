// Send TCL and Receive TCL against virtual printers: what reaches each
// printer, the log lines and boxes, edit 10260, and the loop over the
// selected printers.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "plugin/commands/tcl_buttons.h"
#include "plugin/commands/tcl_over_usb.h"
#include "plugin/core/dfu_ui_wnd.h"
#include "plugin/device/device_list.h"
#include "plugin/device/ferrolink.h"
#include "sim/virtual_bus.h"
#include "support/settle.h"
#include "support/test_window.h"

namespace velmora::test {
namespace {

using namespace core;

// Compared whole against the box text, so any change to the window's wording fails every test that
// uses it.
constexpr std::string_view kNoDeviceSelected =
    "No Device is selected. Please select one or more devices from the device box. Use Ctrl and Mouse to select "
    "more than one device.";

// A connection whose TCL receive reports more bytes than it was given room
// for, as a misbehaving driver could.
class CLyingConnection final : public device::IUsbConnection {
public:
    CLyingConnection(std::unique_ptr<device::IUsbConnection> pInner, std::vector<std::uint8_t> vecReply, int nClaim)
        : m_pInner(std::move(pInner)), m_vecReply(std::move(vecReply)), m_nClaim(nClaim)
    {
    }
    // Only device-to-host requests carrying TCL_RECV_REQUEST are faked (bit 0x80 of bmRequestType
    // is the USB direction bit); every other transfer, the TCL send included, goes to the real
    // connection. The reply is copied only as far as the caller's buffer reaches, yet m_nClaim is
    // returned as the byte count: a 1024-byte reply into a 1024-byte buffer with m_nClaim 1500
    // reports 1500.
    int ControlTransfer(const device::USBSETUP& setup, std::span<std::uint8_t> data, std::uint32_t dwTimeoutMs) override
    {
        if (setup.bRequest != device::TCL_RECV_REQUEST || (setup.bmRequestType & 0x80) == 0)
            return m_pInner->ControlTransfer(setup, data, dwTimeoutMs);
        std::copy_n(m_vecReply.begin(), std::min(m_vecReply.size(), data.size()), data.begin());
        return m_nClaim;
    }
    // Port and interface calls pass straight through, so the window handles the wrapper like the
    // printer's own connection.
    std::uint8_t GetInterfaceNumber() const override { return m_pInner->GetInterfaceNumber(); }
    bool ResetPort() override { return m_pInner->ResetPort(); }
    bool CyclePort() override { return m_pInner->CyclePort(); }

private:
    std::unique_ptr<device::IUsbConnection> m_pInner;
    std::vector<std::uint8_t> m_vecReply;
    int m_nClaim;
};

// The bus as the window sees it; a test may make TCL receives lie.
class CFilterTransport final : public device::IUsbTransport {
public:
    explicit CFilterTransport(device::IUsbTransport& inner) : m_inner(inner) {}
    // Affects only connections opened afterwards, so it has to be called before the window opens
    // any printer; CTclBench calls it from its set-up hook for that reason.
    void LieOnReceive(std::vector<std::uint8_t> vecReply, int nClaim)
    {
        m_vecReply = std::move(vecReply);
        m_nClaim = nClaim;
    }
    std::vector<device::USBINTERFACEINFO> EnumerateDfuInterfaces() override { return m_inner.EnumerateDfuInterfaces(); }
    std::unique_ptr<device::IUsbConnection> Open(std::string_view strPath) override
    {
        auto pConnection = m_inner.Open(strPath);
        // A failed open is returned as it is. With m_nClaim left at 0 nothing is wrapped, so every
        // test but the lying one sees the bus unchanged. Each wrapper gets its own copy of the
        // reply.
        if (pConnection && m_nClaim > 0)
            return std::make_unique<CLyingConnection>(std::move(pConnection), m_vecReply, m_nClaim);
        return pConnection;
    }
    void SetEventSink(std::function<void(device::EUsbEvent, const std::string&)> fnSink) override
    {
        m_inner.SetEventSink(std::move(fnSink));
    }

private:
    // Refers to the bench's bus, which must outlive this filter; CTclBench declares the bus before
    // the filter, so it is built first and destroyed last.
    device::IUsbTransport& m_inner;
    std::vector<std::uint8_t> m_vecReply;
    int m_nClaim = 0; // set before the window exists
};

// Virtual printers on a bus, a headless window listing them.
class CTclBench {
public:
    // Each spec adds one printer. The set-up hook runs before the window is built, so a filter
    // change is already in place for the window's first open. The show and the settles around it
    // let the window list every printer, which the row count checks. The final Reset drops the
    // lines and boxes of start-up, so each test sees only its own.
    explicit CTclBench(const std::vector<std::string>& vecSpecs,
                       const std::function<void(CFilterTransport&)>& fnSetUp = {})
    {
        for (const std::string& strProfile : vecSpecs) {
            std::string strError;
            EXPECT_GE(m_bus.AddPrinter(strProfile, strError), 0) << strProfile << ": " << strError;
        }
        if (fnSetUp)
            fnSetUp(m_filter);
        m_pWindow = std::make_unique<CTestWindow>(TESTWINDOWOPTIONS{1000.0, &m_filter, nullptr, true});
        Settle();
        Wnd().OnShowWindow();
        Settle();
        EXPECT_EQ(Wnd().DeviceListModel().GetRowCount(), static_cast<int>(vecSpecs.size()));
        Services().Reset();
    }
    ~CTclBench()
    {
        // The window goes first so it closes its connections; the bus must then report none open,
        // which catches any command that leaves one behind.
        m_pWindow.reset();
        EXPECT_EQ(m_bus.GetOpenConnections(), 0);
    }

    void Settle() { SettleBusAndUi(m_bus, Services()); }
    CDfuUIWnd& Wnd() { return m_pWindow->Wnd(); }
    CRecordingServices& Services() { return m_pWindow->Services(); }
    sim::CVirtualBus& Bus() { return m_bus; }

    // The printer behind list row nRow.
    int PrinterOfRow(int nRow)
    {
        // Gives -1 when the row does not exist or has no record. Otherwise the printer is found by
        // the record's device path, which maps rows to bus printers whatever order the list puts
        // them in.
        const auto row = Wnd().DeviceListModel().GetRow(nRow);
        return row && row->pRecord ? m_bus.FindPrinter(row->pRecord->strDevicePath) : -1;
    }
    std::string PdoOfRow(int nRow) { return m_bus.GetPdoName(PrinterOfRow(nRow)); }
    std::uint32_t SendsOfRow(int nRow) { return m_bus.Printer(PrinterOfRow(nRow)).Counters().dwTclSends; }
    std::uint32_t ReceivesOfRow(int nRow) { return m_bus.Printer(PrinterOfRow(nRow)).Counters().dwTclReceives; }

    // Only Send takes text, written into the command field before the press; Receive ignores
    // strCommand, so passing one to it does nothing.
    void Press(int nId, std::string_view strCommand = {})
    {
        if (nId == IDC_SEND_TCL)
            Wnd().Form().SetText(IDC_TCL_COMMAND, std::string(strCommand));
        Wnd().OnCommand(nId);
    }

private:
    sim::CVirtualBus m_bus{sim::BUSOPTIONS{1000.0, 0}};
    CFilterTransport m_filter{m_bus};
    std::unique_ptr<CTestWindow> m_pWindow;
};

// Texts of the recorded boxes whose caption matches, in the order they were shown.
std::vector<std::string> BoxesWithCaption(const CRecordingServices& services, std::string_view strCaption)
{
    std::vector<std::string> vec;
    for (const RECORDEDBOX& box : services.Boxes())
        if (box.strCaption == strCaption)
            vec.push_back(box.strText);
    return vec;
}

TEST(TclButtons, NoSelectionSendsToEveryListedPrinterInRowOrder)
{
    CTclBench bench({"serial=A1", "serial=B2", "serial=C3"});
    bench.Press(IDC_SEND_TCL, "SN?");

    // Three send lines in row order, one per printer, with each printer counting exactly one send
    // and no box shown.
    std::vector<std::string> vecExpected;
    for (int nRow = 0; nRow < 3; ++nRow) {
        vecExpected.push_back("Sending TCLoverUSB command SN? to " + bench.PdoOfRow(nRow));
        EXPECT_EQ(bench.SendsOfRow(nRow), 1u) << nRow;
    }
    EXPECT_EQ(bench.Services().Lines(), vecExpected);
    EXPECT_TRUE(bench.Services().Boxes().empty());

    // Each printer took the command as its own: each answers with its serial.
    bench.Press(IDC_RECEIVE_TCL);
    vecExpected.clear();
    for (int nRow = 0; nRow < 3; ++nRow)
        vecExpected.push_back("Receiving TCLoverUSB response from " + bench.PdoOfRow(nRow));
    const auto vecLines = bench.Services().Lines();
    // The first three lines are the sends, so only the receives after them are compared. The
    // response box ends with the last row's answer because each receive overwrites it.
    EXPECT_EQ(std::vector<std::string>(vecLines.begin() + 3, vecLines.end()), vecExpected);
    const std::string strLastSerial = bench.Bus().Printer(bench.PrinterOfRow(2)).GetProfile().strSerialNumber;
    EXPECT_EQ(bench.Wnd().Form().GetText(IDC_TCL_RESPONSE), "SN " + strLastSerial);
}

TEST(TclButtons, SelectedRowsOnlyAndTheirSelectionIsCleared)
{
    // Three printers with default profiles; rows 0 and 2 are selected, so row 1 must get nothing.
    CTclBench bench({"", "", ""});
    auto& model = bench.Wnd().DeviceListModel();
    model.SetSelected(0, true);
    model.SetSelected(2, true);
    bench.Press(IDC_SEND_TCL, "PRINT TEST");

    EXPECT_EQ(bench.Services().Lines(),
              (std::vector<std::string>{"Sending TCLoverUSB command PRINT TEST to " + bench.PdoOfRow(0),
                                        "Sending TCLoverUSB command PRINT TEST to " + bench.PdoOfRow(2)}));
    EXPECT_EQ(bench.SendsOfRow(0), 1u);
    EXPECT_EQ(bench.SendsOfRow(1), 0u);
    EXPECT_EQ(bench.SendsOfRow(2), 1u);
    // The selection is cleared after the send, so a second press with nothing selected would reach
    // every listed printer.
    EXPECT_TRUE(model.GetSelectedRows().empty());
}

TEST(TclButtons, ResponseOfASentCommandReachesTheResponseBox)
{
    CTclBench bench({"iface=NORVANE DFU v10.4"});
    // Seeded with text so the test sees the box replaced rather than added to.
    bench.Wnd().Form().SetText(IDC_TCL_RESPONSE, "old");
    bench.Press(IDC_SEND_TCL, "VER?");
    bench.Press(IDC_RECEIVE_TCL);
    EXPECT_EQ(bench.Wnd().Form().GetText(IDC_TCL_RESPONSE), "VER NORVANE DFU v10.4");

    // Nothing pending: the printer sends nothing and the box is emptied.
    bench.Press(IDC_RECEIVE_TCL);
    EXPECT_EQ(bench.Wnd().Form().GetText(IDC_TCL_RESPONSE), "");
    EXPECT_TRUE(bench.Services().Boxes().empty());
}

TEST(TclButtons, ReceiveHandsEachPrintersResponseToTheCaller)
{
    CTclBench bench({"serial=A1", "serial=B2"});
    // Called directly rather than through the buttons, so the callback can record each printer's
    // device record and answer in row order.
    ASSERT_TRUE(commands::SendTcl(bench.Wnd(), "SN?"));
    std::vector<std::string> vecSeen;
    ASSERT_TRUE(commands::ReceiveTcl(bench.Wnd(), [&](const device::DEVICEINFO& device, const std::string& str) {
        vecSeen.push_back(device.strPdoName + ": " + str);
    }));
    const auto serialOf = [&](int nRow) {
        return bench.Bus().Printer(bench.PrinterOfRow(nRow)).GetProfile().strSerialNumber;
    };
    EXPECT_EQ(vecSeen, (std::vector<std::string>{bench.PdoOfRow(0) + ": SN " + serialOf(0),
                                                 bench.PdoOfRow(1) + ": SN " + serialOf(1)}));
}

TEST(TclButtons, NoPrinterListedShowsTheNoSelectionBox)
{
    // With an empty list both buttons must refuse with the same box and log nothing; Reset before
    // each press counts each button alone.
    CTclBench bench({});
    for (int nId : {IDC_SEND_TCL, IDC_RECEIVE_TCL}) {
        bench.Services().Reset();
        bench.Press(nId, "VER?");
        const auto vecBoxes = bench.Services().Boxes();
        ASSERT_EQ(vecBoxes.size(), 1u) << nId;
        EXPECT_EQ(vecBoxes[0].strText, kNoDeviceSelected);
        EXPECT_EQ(vecBoxes[0].strCaption, kDefaultCaption);
        EXPECT_TRUE(bench.Services().Lines().empty());
    }
}

// The printer of the second row leaves the bus while the command runs on the
// window's thread, before the window has heard of the removal.
TEST(TclButtons, PrinterThatDoesNotOpenStopsTheLoopAfterTheEarlierOnes)
{
    for (int nId : {IDC_SEND_TCL, IDC_RECEIVE_TCL}) {
        CTclBench bench({"", "", ""});
        const std::string strFirst = bench.PdoOfRow(0);
        const int nGone = bench.PrinterOfRow(1);
        const int nLast = bench.PrinterOfRow(2);
        // Unplug and press run in one UI task, so the window's list still holds row 1 when the
        // command reaches it and that open fails. Expected: row 0 done, one Device Not Present
        // box, row 2 never touched.
        bench.Services().PostToUiThread([&] {
            bench.Bus().Unplug(nGone);
            bench.Press(nId, "STATUS?");
        });
        bench.Services().FlushUi();

        EXPECT_EQ(BoxesWithCaption(bench.Services(), "Error"), std::vector<std::string>{"Device Not Present"}) << nId;
        const std::string strLine = nId == IDC_SEND_TCL ? "Sending TCLoverUSB command STATUS? to " + strFirst
                                                        : "Receiving TCLoverUSB response from " + strFirst;
        EXPECT_EQ(bench.Services().Lines(), std::vector<std::string>{strLine}) << nId;
        const auto countersOf = [&](int nPrinter) { return bench.Bus().Printer(nPrinter).Counters(); };
        const auto first = countersOf(bench.PrinterOfRow(0));
        EXPECT_EQ((nId == IDC_SEND_TCL ? first.dwTclSends : first.dwTclReceives), 1u);
        EXPECT_EQ(countersOf(nLast).dwTclSends + countersOf(nLast).dwTclReceives, 0u);
        // Processes the pending bus and UI work, the removal included, before the bench's
        // destructor checks for open connections.
        bench.Settle();
    }
}

TEST(TclButtons, StalledRequestShowsItsBoxAndTheLoopGoesOn)
{
    struct CASE {
        int nId;
        const char* szFault;
        const char* szBox;
    };
    // Each case pairs a fault profile with the box its stall must produce.
    for (CASE c : {CASE{IDC_SEND_TCL, "stall=tclsend", "Command TCLoverUSB send Stalled."},
                   CASE{IDC_RECEIVE_TCL, "stall=tclrecv", "Command TCLoverUSB recv Stalled."}}) {
        SCOPED_TRACE(c.szFault);
        // Two of three printers stall; which rows they get is the list's business.
        CTclBench bench({std::string("serial=S1,") + c.szFault, "serial=S2", std::string("serial=S3,") + c.szFault});
        // A receive needs an answer pending. In this case only receives stall, so this send
        // reaches every printer, and the Reset after it drops its lines.
        if (c.nId == IDC_RECEIVE_TCL) {
            ASSERT_TRUE(commands::SendTcl(bench.Wnd(), "SN?"));
        }
        bench.Services().Reset();
        bench.Wnd().Form().SetText(IDC_TCL_RESPONSE, "before");

        bench.Press(c.nId, "SN?");

        // Two stalled printers give two boxes, yet all three log a line and count one attempt. A
        // stall does not stop the loop the way a missing printer does.
        EXPECT_EQ(BoxesWithCaption(bench.Services(), "Error"), (std::vector<std::string>{c.szBox, c.szBox}));
        EXPECT_EQ(bench.Services().Lines().size(), 3u);
        for (int nRow = 0; nRow < 3; ++nRow) {
            const auto counters = bench.Bus().Printer(bench.PrinterOfRow(nRow)).Counters();
            EXPECT_EQ(c.nId == IDC_SEND_TCL ? counters.dwTclSends : counters.dwTclReceives, 1u) << nRow;
        }
        // Only the printer that answered wrote the response box.
        if (c.nId == IDC_RECEIVE_TCL) {
            // S2 is the one printer without the fault, so its answer is the only thing written
            // over "before".
            EXPECT_EQ(bench.Wnd().Form().GetText(IDC_TCL_RESPONSE), "SN S2");
        }
    }
}

TEST(TclButtons, CommandNoPacketCanCarryIsRefusedBeforeAnyPrinter)
{
    CTclBench bench({""});
    bench.Wnd().DeviceListModel().SetSelected(0, true);
    // 61411 characters, one past TCL_MAX_COMMAND_LENGTH. The box quotes both numbers, and nothing
    // is logged or sent.
    bench.Press(IDC_SEND_TCL, std::string(commands::TCL_MAX_COMMAND_LENGTH + 1, 'x'));

    EXPECT_EQ(BoxesWithCaption(bench.Services(), "Error"),
              std::vector<std::string>{"The TCL command is too long: 61411 characters, at most 61410 can be sent."});
    EXPECT_TRUE(bench.Services().Lines().empty());
    EXPECT_EQ(bench.SendsOfRow(0), 0u);
    // The selection is still there for a shorter command.
    EXPECT_EQ(bench.Wnd().DeviceListModel().GetSelectedRows(), std::vector<int>{0});
}

TEST(TclButtons, LongestCommandReachesThePrinter)
{
    CTclBench bench({""});
    // Exactly TCL_MAX_COMMAND_LENGTH characters, 61410, which the codec packs into a 65520-byte
    // packet.
    const std::string strCommand(commands::TCL_MAX_COMMAND_LENGTH, 'q');
    EXPECT_TRUE(commands::SendTcl(bench.Wnd(), strCommand));
    EXPECT_TRUE(bench.Services().Boxes().empty());
    EXPECT_EQ(bench.SendsOfRow(0), 1u);
    // The printer's echo is cut to what fits the receive buffer.
    EXPECT_TRUE(commands::ReceiveTcl(bench.Wnd()));
    // 945 characters is what a 1024-byte packet carries: 16 header bytes plus 63 blocks of 15
    // characters each.
    EXPECT_EQ(bench.Wnd().Form().GetText(IDC_TCL_RESPONSE), ("ECHO " + strCommand).substr(0, 945));
}

// A driver that reports more bytes than the 1024 it was given room for is
// believed only up to the room: the text ends with the buffer, though the
// packet's count asks for more.
TEST(TclButtons, ReceivedLengthBeyondTheBufferIsNotBelieved)
{
    std::string strText;
    // 945 letters fill a 1024-byte packet exactly, the size the assertion checks.
    for (int i = 0; i < 945; ++i)
        strText.push_back(static_cast<char>('a' + i % 26));
    std::vector<std::uint8_t> vecReply = commands::CTclOverUsb().EncodeTclPacket(strText).value();
    ASSERT_EQ(vecReply.size(), 1024u);
    // Bytes 10 and 11 hold the character count, low byte first.
    vecReply[10] = 0xD0;
    vecReply[11] = 0x07; // 2000 characters claimed
    // The lie is set up before the window exists, so every open returns the lying connection,
    // which claims 1500 bytes.
    CTclBench bench({""}, [&](CFilterTransport& filter) { filter.LieOnReceive(vecReply, 1500); });

    EXPECT_TRUE(commands::ReceiveTcl(bench.Wnd()));
    // The decoder keeps to the 1024 bytes it has, so the count of 2000 yields only the 945
    // characters present.
    EXPECT_EQ(bench.Wnd().Form().GetText(IDC_TCL_RESPONSE), strText);
}

TEST(TclButtons, TransferWorkerOnThePrinterIsStoppedAfterTheCommand)
{
    for (int nId : {IDC_SEND_TCL, IDC_RECEIVE_TCL}) {
        CTclBench bench({""});
        CDfuUIWnd& wnd = bench.Wnd();
        const auto row = wnd.DeviceListModel().GetRow(0);
        ASSERT_TRUE(row && row->pRecord);
        const device::PDEVICEINFO pRecord = row->pRecord;
        // A worker that loops until asked to stop. Its stop flag is handed to each sleep, and the
        // test expects it to end within 10 seconds of the press.
        auto hWorker = wnd.StartWorker([&wnd](CWorkerHandle& self) {
            while (!self.StopRequested())
                wnd.Clock().Sleep(60000, &self.StopFlag());
            return 0;
        });
        ASSERT_TRUE(hWorker);
        // The record now looks like a printer in mid-upload: thread attached, flag set, and
        // counted in the window's running uploads.
        pRecord->SetThread(hWorker);
        pRecord->bUploading.store(true);
        wnd.IncrementUploads();

        bench.Press(nId, "VER?");

        // Either button must stop the transfer first: stop requested, worker finished, thread
        // detached, flag cleared and the count back to 0.
        EXPECT_TRUE(hWorker->StopRequested()) << nId;
        EXPECT_TRUE(hWorker->WaitFor(std::chrono::seconds(10))) << nId;
        EXPECT_FALSE(pRecord->HasThread()) << nId;
        EXPECT_FALSE(pRecord->bUploading.load()) << nId;
        EXPECT_EQ(wnd.GetRunningUploads(), 0u) << nId;
    }
}

} // namespace
} // namespace velmora::test
