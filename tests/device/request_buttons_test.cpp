// The advanced buttons as a user presses them: what they send, what lands in
// the boxes 10204, 10209 and 10193, and every log line of the dumps.

#include "device_bench.h"

#include "plugin/core/form_ids.h"

namespace velmora::test {
namespace {

using namespace device;
using namespace core;

TEST(RequestButtons, GetStateAndGetStatusFillTheirBoxes)
{
    CDeviceBench b({"pid=0x0204"});
    // dfuERROR with errWRITE gives the two boxes "0x0a" and "0x03": two hex digits of each code.
    b.bus.Printer(0).ForceState(DFU_STATE_dfuERROR, DFU_STATUS_errWRITE);
    b.Wnd().OnCommand(IDC_GET_STATE);
    EXPECT_EQ(b.Wnd().Form().GetText(IDC_STATE_RESULT), "0x0a");
    b.Wnd().OnCommand(IDC_GET_STATUS);
    EXPECT_EQ(b.Wnd().Form().GetText(IDC_STATUS_RESULT), "0x03");
    // A successful Get Status leaves its result box enabled.
    EXPECT_TRUE(b.Wnd().Form().IsEnabled(IDC_STATUS_RESULT));

    // 0x0C is past the last valid state, 10; the box below gives the raw value as "0xc".
    b.bus.Printer(0).ChangeProfile([](sim::PRINTERPROFILE& s) { s.bBadState = 0x0C; });
    b.Wnd().OnCommand(IDC_GET_STATE);
    EXPECT_TRUE(b.Services().HasBox("Received invalid state (0xc) from device.\n"));
    // The invalid reply leaves the earlier "0x0a" in place rather than writing the clamped value.
    EXPECT_EQ(b.Wnd().Form().GetText(IDC_STATE_RESULT), "0x0a") << "an invalid reply writes no box";
    EXPECT_EQ(b.bus.GetOpenConnections(), 0);
}

TEST(RequestButtons, ClearStatusEmptiesTheBoxesAndTheProgress)
{
    CDeviceBench b({"pid=0x0204"});
    b.bus.Printer(0).ForceState(DFU_STATE_dfuERROR, DFU_STATUS_errWRITE);
    b.Wnd().OnCommand(IDC_GET_STATE);
    // The progress is moved off zero so that the clear has something to reset.
    b.Record(0)->wndProgress.SetPos(40);
    b.Wnd().OnCommand(IDC_CLEAR_STATUS);
    // The clear takes the printer from dfuERROR back to dfuIDLE.
    EXPECT_EQ(b.bus.Printer(0).GetState(), DFU_STATE_dfuIDLE);
    EXPECT_EQ(b.Wnd().Form().GetText(IDC_STATE_RESULT), "");
    EXPECT_EQ(b.Wnd().Form().GetText(IDC_STATUS_RESULT), "");
    EXPECT_EQ(b.Record(0)->wndProgress.GetPos(), 0);

    b.Wnd().OnCommand(IDC_CLEAR_STATUS); // not in dfuERROR: the printer stalls it
    EXPECT_TRUE(b.Services().HasBox("Command Clear Status Stalled."));
    EXPECT_EQ(b.bus.GetOpenConnections(), 0);
}

TEST(RequestButtons, ButtonsWithoutADeviceSayDeviceNotPresent)
{
    CDeviceBench b({"pid=0x0204"});
    // The printer is pulled without the window being told, so its row is still there to be used.
    b.UnplugUnheard(0);
    for (int nId : {IDC_GET_STATE, IDC_GET_STATUS, IDC_CLEAR_STATUS, IDC_DRIVER_VERSION, IDC_DEVICE_DESCRIPTOR,
                    IDC_CONFIG_DESCRIPTOR, IDC_INTERFACE_DESCRIPTOR, IDC_DFU_DESCRIPTOR, IDC_STRING_DESCRIPTOR,
                    IDC_ABORT, IDC_USB_RESET_PORT, IDC_USB_CYCLE_PORT, IDC_DETACH}) {
        // Clearing each time means every button is judged on its own output alone.
        b.Services().Reset();
        b.Wnd().OnCommand(nId);
        EXPECT_EQ(b.Services().BoxTexts(), std::vector<std::string>{"Device Not Present"}) << nId;
        // A missing device logs nothing, it only shows the box.
        EXPECT_TRUE(b.Services().Lines().empty()) << nId;
    }
}

TEST(RequestButtons, SelectionLoopsWithNoDevice)
{
    CDeviceBench b;
    // With no rows at all, the four buttons that act on a selection show the selection message
    // with the default caption instead of "Device Not Present".
    for (int nId : {IDC_ABORT, IDC_USB_RESET_PORT, IDC_USB_CYCLE_PORT, IDC_DETACH}) {
        b.Services().Reset();
        b.Wnd().OnCommand(nId);
        ASSERT_EQ(b.Services().Boxes().size(), 1u);
        EXPECT_EQ(b.Services().Boxes()[0].strText,
                  "No Device is selected. Please select one or more devices from the device box. Use Ctrl and Mouse "
                  "to select more than one device.");
        EXPECT_EQ(b.Services().Boxes()[0].strCaption, kDefaultCaption);
    }
}

TEST(RequestButtons, AbortResetAndCycleActOnEverySelectedDevice)
{
    CDeviceBench b({"pid=0x0204", "pid=0x0304", "pid=0x0404"});
    // Rows 0 and 2 are selected, so row 1 must stay untouched.
    b.Model().SetSelected(0, true);
    b.Model().SetSelected(2, true);
    // Printer 2 is put in a state that DFU_ABORT changes, so the abort's effect can be seen on it.
    b.bus.Printer(2).ForceState(DFU_STATE_dfuDNLOAD_IDLE);
    b.Services().Reset();
    b.Wnd().OnCommand(IDC_ABORT);
    EXPECT_EQ(b.Services().Lines(),
              (std::vector<std::string>{"Aborting Device \\Device\\USBPDO-0-1", "Aborting Device \\Device\\USBPDO-0-3"}));
    EXPECT_EQ(b.bus.Printer(2).GetState(), DFU_STATE_dfuIDLE);
    // The unselected printer gets no DFU_ABORT at all.
    EXPECT_EQ(b.bus.Printer(1).Counters().arrDfuRequests[DFU_ABORT], 0u);

    b.Services().Reset();
    b.Wnd().OnCommand(IDC_USB_RESET_PORT); // nothing selected now: all rows
    // Three lines, one per row; the second line is for USBPDO-0-2 because the rows are handled in
    // order.
    EXPECT_EQ(b.Services().Lines().size(), 3u);
    EXPECT_EQ(b.Services().Lines()[1], "Resetting Device \\Device\\USBPDO-0-2");
    EXPECT_EQ(b.bus.GetPortResets(1), 1u);

    b.Services().Reset();
    // Now only row 1 is selected, so only printer 1 may be cycled.
    b.Model().SetSelected(1, true);
    b.Wnd().OnCommand(IDC_USB_CYCLE_PORT);
    EXPECT_EQ(b.Services().Lines(), std::vector<std::string>{"Cycling Device \\Device\\USBPDO-0-2"});
    EXPECT_EQ(b.bus.GetPortCycles(1), 1u);
    // The cycled printer leaves and comes back, so its arrival is allowed to land before the rows
    // are counted.
    b.Settle();
    EXPECT_EQ(b.Model().GetRowCount(), 3) << "a cycled printer comes back";
    EXPECT_EQ(b.bus.GetOpenConnections(), 0);
}

TEST(RequestButtons, AbortStopsTheWorkerAndPutsTheRecordRight)
{
    CDeviceBench b({"pid=0x0204"});
    const PDEVICEINFO p = b.Record(0);
    std::atomic<bool> bStarted{false};
    // A worker that stands in for a download: it only runs until a stop is asked.
    const auto hWorker = b.Wnd().StartWorker([&](core::CWorkerHandle& self) {
        bStarted = true;
        while (!self.StopRequested())
            b.Wnd().Clock().Sleep(10, &self.StopFlag());
        return 1;
    });
    ASSERT_TRUE(hWorker);
    // The record is set up as a download in progress: the worker thread, the downloading flag, a
    // 10-byte image, the window's download count and a disabled Download button.
    p->SetThread(hWorker);
    p->bDownloading.store(true);
    p->SetImage(std::make_shared<const std::vector<std::uint8_t>>(10, 1), 10);
    b.Wnd().IncrementDownloads();
    b.Wnd().Form().Enable(IDC_DOWNLOAD, false);

    b.Wnd().OnCommand(IDC_ABORT);
    EXPECT_TRUE(hWorker->WaitFor(std::chrono::seconds(10)));
    // After the abort every part of that state is undone: the thread and image are dropped, the
    // result is RESULT_STALLED, the count is 0 and the button is enabled again.
    EXPECT_FALSE(p->HasThread());
    EXPECT_FALSE(p->bDownloading.load());
    EXPECT_EQ(p->dwResult.load(), RESULT_STALLED);
    EXPECT_FALSE(p->GetImage());
    EXPECT_EQ(b.Wnd().GetRunningDownloads(), 0u);
    EXPECT_TRUE(b.Wnd().Form().IsEnabled(IDC_DOWNLOAD));
    EXPECT_TRUE(b.WindowLockFree());
}

TEST(RequestButtons, DetachRulesOfTheTimeOutBox)
{
    struct CASE {
        const char* pszBox;
        const char* pszBoxAfter;
        std::uint16_t wSent;
    };
    // Values above 65535 are clamped both in the box and in the request: "70000" shows as "65535"
    // and sends 0xFFFF; a number too long for any integer is clamped the same way; "abc" is left
    // as it is and sends 0.
    for (const CASE& c : {CASE{"70000", "65535", 0xFFFF}, CASE{"65536", "65535", 0xFFFF},
                          CASE{"65535", "65535", 0xFFFF}, CASE{"1500", "1500", 1500},
                          CASE{"99999999999999999999999", "65535", 0xFFFF}, CASE{"abc", "abc", 0}}) {
        SCOPED_TRACE(c.pszBox);
        CDeviceBench b({"pid=0x0203,attrs=0x0b"});
        b.Wnd().Form().SetText(IDC_DETACH_TIMEOUT, c.pszBox);
        b.Services().Reset();
        b.Wnd().OnCommand(IDC_DETACH);
        EXPECT_EQ(b.Wnd().Form().GetText(IDC_DETACH_TIMEOUT), c.pszBoxAfter);
        EXPECT_EQ(b.bus.Printer(0).Counters().wLastDetachTimeOut, c.wSent);
        // Whatever the box holds, the detach is still sent and logged once.
        EXPECT_EQ(b.Services().Lines(), std::vector<std::string>{"Detaching Device \\Device\\USBPDO-0-1"});
    }
}

TEST(RequestButtons, DetachCyclesThePortOnlyWhenThePrinterWillNotDetachItself)
{
    // The two attrs values differ only in 0x08: the printer with 0x03 gets a port cycle after its
    // detach, and the one with 0x0b does not.
    CDeviceBench b({"pid=0x0203,attrs=0x03", "pid=0x0303,attrs=0x0b"});
    b.Wnd().OnCommand(IDC_DETACH);
    EXPECT_EQ(b.bus.GetPortCycles(0), 1u);
    EXPECT_EQ(b.bus.GetPortCycles(1), 0u);
    b.Settle();
    // Both printers end in loader mode, one through the port cycle and one by itself.
    EXPECT_EQ(b.bus.Printer(0).GetMode(), sim::EPrinterMode::Loader);
    EXPECT_EQ(b.bus.Printer(1).GetMode(), sim::EPrinterMode::Loader);
}

TEST(RequestButtons, FailedDetachStopsTheLoop)
{
    CDeviceBench b({"pid=0x0204", "pid=0x0303"});
    b.Services().Reset();
    // The first printer's stall ends the loop, so the second printer is never sent DFU_DETACH.
    b.Wnd().OnCommand(IDC_DETACH); // a loader refuses DFU_DETACH
    EXPECT_EQ(b.Services().Lines(), std::vector<std::string>{"Detaching Device \\Device\\USBPDO-0-1"});
    EXPECT_EQ(b.Services().BoxTexts(), std::vector<std::string>{"Command Detach Stalled."});
    EXPECT_EQ(b.bus.Printer(1).Counters().arrDfuRequests[DFU_DETACH], 0u);
    // The failed detach also skips the port cycle.
    EXPECT_EQ(b.bus.GetPortCycles(0), 0u);
    EXPECT_EQ(b.bus.GetOpenConnections(), 0);
}

TEST(RequestButtons, DriverVersionAndDescriptorDumps)
{
    // Profile values show up in the dump: bcd=2 as "bcdDevice: 2", maxpacket=32, transfer=2048,
    // attrs=0x07 as "bmAttributes: 0x7" and detach=4096 as "wDetachTimeOut: 0x1000".
    CDeviceBench b({"pid=0x0204,bcd=2,vid=0x2f1d,maxpacket=32,transfer=2048,attrs=0x07,detach=4096"});
    b.Services().Reset();
    for (int nId : {IDC_DRIVER_VERSION, IDC_DEVICE_DESCRIPTOR, IDC_CONFIG_DESCRIPTOR, IDC_INTERFACE_DESCRIPTOR,
                    IDC_DFU_DESCRIPTOR, IDC_STRING_DESCRIPTOR})
        b.Wnd().OnCommand(nId);
    // Each field keeps its own format (decimal, or hex without leading zeros, such as "idProduct:
    // 0x204"), and the whole list is compared in order, so changing any field's format breaks the
    // test.
    const std::vector<std::string> vecWanted{
        "MajorVersion.MinorVersion.BuildVersion: 2.3.1",
        "Device Descriptor:", "bLength: 18", "bDescriptorType: 1", "bcdUSB: 512", "bDeviceClass: 0",
        "bDeviceSubClass: 0", "bDeviceProtocol: 0", "bMaxPacketSize0: 32", "idVendor: 0x2f1d", "idProduct: 0x204",
        "bcdDevice: 2", "iManufacturer: 0x1", "iProduct: 0x2", "iSerialNumber: 0x3", "bNumConfigurations: 1",
        "Configuration Descriptor:", "bLength: 9", "bDescriptorType: 2", "wTotalLength: 27", "bNumInterfaces: 1",
        "bConfigurationValue: 0x1", "iConfiguration: 0", "bmAttributes: 0xc0", "MaxPower: 50",
        "Interface Descriptor:", "bLength: 9", "bDescriptorType: 0x4", "bInterfaceNumber: 0x0",
        "bAlternateSetting: 0x0", "bNumEndpoints: 0x0", "bInterfaceClass: 0xfe", "bInterfaceSubClass: 0x1",
        "bInterfaceProtocol: 0x2", "iInterface: 0x4",
        "DFU Interface Descriptor:", "bLength: 9", "bDescriptorType: 0x4", "bInterfaceNumber: 0x0",
        "bAlternateSetting: 0x0", "bNumEndpoints: 0", "bInterfaceClass: 0xfe", "bInterfaceSubClass: 0x1",
        "bInterfaceProtocol: 0x2", "iInterface: 0x4",
        "DFU Functional Descriptor:", "bLength: 9", "bDescriptorType: 0x21", "bmAttributes: 0x7",
        "wDetachTimeOut: 0x1000", "wTransfertSize: 2048", "bcdDFUVersion: 0x110",
        "String Descriptors:", "Interface String (4): NORVANE DFU v10", "Manufacturer (1): Norvane Global",
        "Product (2): Norvane Ticket Printer", "SerialNumber (3): VP000001"};
    EXPECT_EQ(b.Services().Lines(), vecWanted);
    EXPECT_TRUE(b.Services().Boxes().empty());
    EXPECT_EQ(b.bus.GetOpenConnections(), 0);
}

TEST(RequestButtons, StringDumpGoesOnAfterAFailedRead)
{
    // The strings are read as interface (4), manufacturer (1), product (2) and serial (3);
    // stalling 1 and 3 shows the dump going on past each failure.
    CDeviceBench b({"pid=0x0204,stallstring=1,stallstring=3"});
    b.Services().Reset();
    b.Wnd().OnCommand(IDC_STRING_DESCRIPTOR);
    // Each failed string is replaced in the log by the stall line, in the same place.
    EXPECT_EQ(b.Services().Lines(),
              (std::vector<std::string>{"String Descriptors:", "Interface String (4): NORVANE DFU v10",
                                        "Command Get String Descriptor Stalled.",
                                        "Product (2): Norvane Ticket Printer",
                                        "Command Get String Descriptor Stalled."}));
    // Each failure also shows a box naming its index as "Interface N".
    EXPECT_EQ(b.Services().BoxTexts(),
              (std::vector<std::string>{"Failed to query string descriptor for device \\Device\\USBPDO-0-1, Interface 1",
                                        "Failed to query string descriptor for device \\Device\\USBPDO-0-1, Interface 3"}));
}

TEST(RequestButtons, StringDumpWithoutSelectionAndDumpsThatFailMidway)
{
    CDeviceBench b({"pid=0x0204"});
    // No current row: the string dump shows its own shorter message, not the multi-select one.
    b.Model().SetCurSel(-1);
    b.Wnd().OnCommand(IDC_STRING_DESCRIPTOR);
    EXPECT_EQ(b.Services().BoxTexts(), std::vector<std::string>{"No Device is selected"});

    b.Model().SetCurSel(0);
    // With the configuration descriptor stalled, the configuration dump and the DFU descriptor
    // dump both fail.
    b.bus.Printer(0).ChangeProfile([](sim::PRINTERPROFILE& s) { s.vecStalls.push_back({sim::ERequestKind::ConfigDescriptor, 0}); });
    b.Services().Reset();
    b.Wnd().OnCommand(IDC_CONFIG_DESCRIPTOR);
    b.Wnd().OnCommand(IDC_DFU_DESCRIPTOR);
    EXPECT_TRUE(b.Services().Lines().empty()) << "a failed read logs nothing further";
    EXPECT_EQ(b.Services().BoxTexts(), (std::vector<std::string>{"Command Get Config Descriptor Stalled.",
                                                                 "Command Get DFU Descriptors Stalled."}));
    EXPECT_EQ(b.bus.GetOpenConnections(), 0);
}

TEST(RequestButtons, DeviceDescriptorFallsBackToTheSpcDevice)
{
    CDeviceBench b;
    // No printer on the bench, only an SPC device, so the dump can only come from the SPC.
    b.Wnd().Spc().bSpcPresent.store(true);
    b.Wnd().OnCommand(IDC_DEVICE_DESCRIPTOR);
    EXPECT_TRUE(b.Services().HasLine("Device Descriptor:"));
    // 15 lines: the header and 14 fields, the same count as the printer's device descriptor dump
    // above.
    EXPECT_EQ(b.Services().Lines().size(), 15u);
    EXPECT_TRUE(b.Services().Boxes().empty());
    b.Wnd().Spc().bSpcPresent.store(false);
}

} // namespace
} // namespace velmora::test
