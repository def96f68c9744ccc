// Discovery over real USB: the hub's device list fed by the libusb transport
// in this process, while printers are plugged, pulled and re-enumerated on
// the emulated bus - arrival and removal come from libusb hotplug, the rows
// from descriptors read over usbfs.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/usb/libusb_transport.h"
#include "plugin/core/dfu_ui_wnd.h"
#include "plugin/device/device_list.h"
#include "plugin/device/dfu_types.h"
#include "plugin/transfer/download_worker.h"
#include "plugin/core/form_ids.h"
#include "tests/support/test_window.h"
#include "usb_harness.h"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

class Hotplug : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CUsbBus::Available());
        ASSERT_TRUE(m_transport.IsAvailable());
    }

    device::CDeviceListModel& Model() { return m_window.Wnd().Devices().Model(); }

    // Waits until the list has nRows rows (the UI thread has run what came in).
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

    std::vector<std::string> RowTexts(int nRow)
    {
        const auto row = Model().GetRow(nRow);
        return row ? std::vector<std::string>(row->arrTexts.begin(), row->arrTexts.end()) : std::vector<std::string>{};
    }

    CUsbBus m_bus;
    platform::CLibusbTransport m_transport; // outlives the window that uses it
    CTestWindow m_window{TESTWINDOWOPTIONS{.pTransport = &m_transport}};
};

TEST_F(Hotplug, ArrivalsAndRemovalsFollowTheBus)
{
    m_window.Wnd().OnShowWindow();
    ASSERT_TRUE(WaitRows(0));

    // The first arrival into an empty list becomes the current device.
    ASSERT_EQ(m_bus.Plug("pid=0x0204,bcd=2"), 1);
    ASSERT_TRUE(WaitRows(1));
    EXPECT_EQ(RowTexts(0), (std::vector<std::string>{"NORVANE DFU v10 is functional (\\Device\\USBPDO-1-1)", "DFU",
                                                     "0x2f1d", "0x204", "2"}));
    EXPECT_EQ(Model().GetCurSel(), 0);

    // A later arrival does not change the current device.
    ASSERT_EQ(m_bus.Plug("pid=0x0208,bcd=5,iface=Norvane Printer v12"), 2);
    ASSERT_TRUE(WaitRows(2));
    EXPECT_EQ(RowTexts(1), (std::vector<std::string>{"Norvane Printer v12 is functional (\\Device\\USBPDO-1-2)",
                                                     "RUN", "0x2f1d", "0x208", "5"}));
    EXPECT_EQ(Model().GetCurSel(), 0);

    // Pulling the first printer leaves the second, which becomes current.
    m_bus.Unplug(1);
    ASSERT_TRUE(WaitRows(1));
    EXPECT_EQ(RowTexts(0)[3], "0x208");
    EXPECT_EQ(Model().GetCurSel(), 0);

    // Plugged in again, it is back under the same path.
    m_bus.Replug(1);
    ASSERT_TRUE(WaitRows(2));
    const auto vecMap = m_window.Wnd().Devices().MapSnapshot();
    std::vector<std::string> vecPaths;
    for (const auto& pRecord : vecMap)
        vecPaths.push_back(pRecord->strDevicePath);
    EXPECT_EQ(vecPaths, (std::vector<std::string>{"usb-1-1-if0", "usb-1-2-if0"}));
}

TEST_F(Hotplug, ListBuiltAtShowFindsThePrintersAlreadyThere)
{
    ASSERT_EQ(m_bus.Plug("pid=0x0204"), 1);
    ASSERT_EQ(m_bus.Plug("pid=0x0304,bcd=3"), 2);
    m_window.Wnd().OnShowWindow();
    ASSERT_TRUE(WaitRows(2));
    EXPECT_TRUE(m_window.Services().HasLine("2 devices connected"));
    EXPECT_EQ(RowTexts(1)[3], "0x304");
}

TEST_F(Hotplug, DetachAndResetBringsTheApplicationBackAsItsLoader)
{
    // A re-enumeration seen from the list: the row goes and comes back under
    // the same path, now in DFU mode. Driven by hand over the transport, as
    // a DFU host does it: DFU_DETACH, then a USB reset.
    ASSERT_EQ(m_bus.Plug("pid=0x0203,bcd=2"), 1);
    m_window.Wnd().OnShowWindow();
    ASSERT_TRUE(WaitRows(1));
    EXPECT_EQ(RowTexts(0)[1], "RUN");
    {
        auto pConnection = m_transport.Open("usb-1-1-if0");
        ASSERT_TRUE(pConnection);
        device::USBSETUP detach;
        detach.bmRequestType = 0x21;
        detach.bRequest = device::DFU_DETACH;
        detach.wValue = 1000;
        ASSERT_EQ(pConnection->ControlTransfer(detach, {}, 1000), 0);
        EXPECT_TRUE(pConnection->ResetPort());
        // The printer it was talking to is gone.
        std::array<std::uint8_t, 6> arrStatus{};
        device::USBSETUP getStatus;
        getStatus.bmRequestType = 0xA1;
        getStatus.bRequest = device::DFU_GETSTATUS;
        getStatus.wLength = 6;
        EXPECT_EQ(pConnection->ControlTransfer(getStatus, arrStatus, 1000), device::USB_ERROR_NO_DEVICE);
    }
    ASSERT_TRUE(m_bus.WaitProduct(1, 0x0204));
    const auto tpEnd = std::chrono::steady_clock::now() + 10s;
    while (!(Model().GetRowCount() == 1 && RowTexts(0)[1] == "DFU") && std::chrono::steady_clock::now() < tpEnd) {
        m_window.Services().FlushUi();
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(Model().GetRowCount(), 1);
    EXPECT_EQ(RowTexts(0), (std::vector<std::string>{"NORVANE DFU v10 is functional (\\Device\\USBPDO-1-1)", "DFU",
                                                     "0x2f1d", "0x204", "2"}));
}

// One printer, one claim over usbfs: while a download holds the printer,
// Get State and a list rebuild reach it through the same claimed handle, and
// Abort stops the transfer.
TEST_F(Hotplug, ButtonsAndRebuildsReachAPrinterThatATransferHolds)
{
    ASSERT_EQ(m_bus.Plug("pid=0x0204,busyforever"), 1);
    m_window.Wnd().OnShowWindow();
    ASSERT_TRUE(WaitRows(1));
    const auto pRecord = Model().GetRow(0)->pRecord;
    ASSERT_TRUE(pRecord);
    const auto pImage = std::make_shared<const std::vector<std::uint8_t>>(4096, 0x5A);
    const auto hWorker = transfer::StartDownloadWorker(m_window.Wnd(), pRecord, pImage, 4096);
    ASSERT_TRUE(hWorker);
    const auto tpEnd = std::chrono::steady_clock::now() + 10s;
    while (!m_window.Services().HasLine("1 device connected") && std::chrono::steady_clock::now() < tpEnd)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms); // the worker is polling its busy block by now

    m_window.Wnd().OnCommand(core::IDC_GET_STATE);
    EXPECT_NE(m_window.Wnd().Form().GetText(core::IDC_STATE_RESULT), "");
    m_window.Wnd().OnShowWindow();
    ASSERT_TRUE(WaitRows(1));
    EXPECT_EQ(Model().GetRow(0)->pRecord, pRecord) << "the busy printer keeps its record";
    EXPECT_FALSE(m_window.Services().HasBox("Device Not Present"));

    m_window.Wnd().OnCommand(core::IDC_ABORT);
    EXPECT_TRUE(hWorker->WaitFor(10s));
    EXPECT_FALSE(pRecord->HasThread());
    EXPECT_EQ(m_window.Wnd().GetRunningDownloads(), 0u);
    EXPECT_FALSE(m_window.Services().HasBox("Device Not Present"));
    const auto vecLines = m_window.Services().AllLines();
    EXPECT_EQ(std::count(vecLines.begin(), vecLines.end(), "Error in Download!"), 0);
}

} // namespace
} // namespace velmora::test
