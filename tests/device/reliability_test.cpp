// Printers that stall, lie in their descriptors, vanish in the middle of a
// request or never answer: each ends in its message, with no handle left
// open and the window lock free.

#include "device_bench.h"

#include <thread>

#include "plugin/core/form_ids.h"

namespace velmora::test {
namespace {

using namespace device;

TEST(Reliability, RebuildLeavesOutEveryPrinterThatCannotBeDescribed)
{
    // Paths are numbered by position in this list: the well-formed printer is USBPDO-0-1, and
    // "garbage=nofunc", fifth, is USBPDO-0-5.
    CDeviceBench b({"pid=0x0204,iface=Good One", "stall=device", "garbage=device", "garbage=config", "garbage=nofunc",
                    "garbage=zerolen", "garbage=string", "stallstring=4", "stall=config"});
    ASSERT_EQ(b.Model().GetRowCount(), 1);
    EXPECT_EQ(b.RowTexts()[0][0], "Good One is functional (\\Device\\USBPDO-0-1)");
    // After a rebuild the printers that fail are not kept in the map either; compare the arrival
    // test below, where a failing printer stays in it.
    EXPECT_EQ(b.List().MapSnapshot().size(), 1u);
    EXPECT_TRUE(b.Services().HasLine("1 device connected"));
    const auto vecBoxes = b.Services().BoxTexts();
    // Only membership is checked, so the boxes may come in any order and others may appear as
    // well.
    for (const char* pszBox :
         {"Command Get Device Descriptor Stalled.", "Failed to query DFU descriptors for device \\Device\\USBPDO-0-4",
          "Failed to query DFU descriptors for device \\Device\\USBPDO-0-5",
          "Failed to query DFU descriptors for device \\Device\\USBPDO-0-6",
          "Failed to query string descriptor for device \\Device\\USBPDO-0-7",
          "Failed to query string descriptor for device \\Device\\USBPDO-0-8",
          "Failed to query DFU descriptors for device \\Device\\USBPDO-0-9"})
        EXPECT_NE(std::find(vecBoxes.begin(), vecBoxes.end(), pszBox), vecBoxes.end()) << pszBox;
    // Every failed description still closed its handle.
    EXPECT_EQ(b.bus.GetOpenConnections(), 0);
    EXPECT_TRUE(b.WindowLockFree());
}

TEST(Reliability, ArrivalOfAPrinterWithoutDfuDescriptorsKeepsItUnlistedAndQuiet)
{
    CDeviceBench b;
    // The printer arrives through the bus's event, not through a rebuild, which is why its map
    // entry is kept.
    b.Add("garbage=nofunc");
    b.Settle();
    EXPECT_EQ(b.Model().GetRowCount(), 0);
    // Two boxes, in order: the stalled request, then the failure for the device path.
    EXPECT_EQ(b.Services().BoxTexts(),
              (std::vector<std::string>{"Command Get DFU Descriptors Stalled.",
                                        "Failed to query DFU descriptors for device \\Device\\USBPDO-0-1"}));
    EXPECT_EQ(b.List().MapSnapshot().size(), 1u) << "it stays in the map without a row";

    // Clearing the recorded output means the check below sees only what the second arrival
    // produces.
    b.Services().Reset();
    // Called directly with the same path, so no new bus event is involved.
    b.List().OnDeviceArrival(b.bus.GetPath(0));
    EXPECT_TRUE(b.Services().Boxes().empty()) << "its next arrival stops at the map";
    EXPECT_EQ(b.bus.GetOpenConnections(), 0);
}

TEST(Reliability, ArrivalOfAPrinterGoneAgainAtOnce)
{
    CDeviceBench b;
    b.bus.SetEventSink(nullptr); // the window hears of nothing
    b.Add("");
    b.bus.Unplug(0);
    // The arrival is handled for a path whose printer is already unplugged, so the query finds
    // nothing.
    b.List().OnDeviceArrival(b.bus.GetPath(0));
    EXPECT_TRUE(b.Services().HasLine("No Device Found."));
    // The box text is checked exactly as the code produces it.
    EXPECT_TRUE(b.Services().HasBox("Failed to query list of devices from registery"));
    EXPECT_EQ(b.Model().GetRowCount(), 0);
    EXPECT_TRUE(b.WindowLockFree());
}

TEST(Reliability, PrinterThatStallsEverythingNeverCrashesTheButtons)
{
    CDeviceBench b({"pid=0x0204"});
    // Every ERequestKind value from 0 up to TclRecv gets a stall entry, so each request the
    // buttons send is stalled.
    b.bus.Printer(0).ChangeProfile([](sim::PRINTERPROFILE& s) {
        for (int n = 0; n <= static_cast<int>(sim::ERequestKind::TclRecv); ++n)
            s.vecStalls.push_back({static_cast<sim::ERequestKind>(n), 0});
    });
    // Every button is pressed once; only some of the boxes are checked, and the rest of the test
    // is that no button leaves a handle open or the lock held.
    for (int nId : {core::IDC_GET_STATE, core::IDC_GET_STATUS, core::IDC_CLEAR_STATUS, core::IDC_ABORT,
                    core::IDC_DETACH, core::IDC_DEVICE_DESCRIPTOR, core::IDC_CONFIG_DESCRIPTOR,
                    core::IDC_INTERFACE_DESCRIPTOR, core::IDC_DFU_DESCRIPTOR, core::IDC_STRING_DESCRIPTOR})
        b.Wnd().OnCommand(nId);
    EXPECT_TRUE(b.Services().HasBox("Command Get State Stalled."));
    EXPECT_TRUE(b.Services().HasBox("Command Abort Stalled."));
    EXPECT_TRUE(b.Services().HasBox("Command Detach Stalled."));
    EXPECT_TRUE(b.Services().HasBox("Failed to query string descriptor for device \\Device\\USBPDO-0-1, Interface 3"));
    EXPECT_EQ(b.bus.GetOpenConnections(), 0);
    EXPECT_TRUE(b.WindowLockFree());
}

TEST(Reliability, PrintersVanishingDuringRequestsFromManyThreads)
{
    // Three printers with latency=300 in their profiles, so requests are likely to be in flight
    // while a printer is pulled.
    CDeviceBench b({"pid=0x0204,latency=300", "pid=0x0304,latency=300", "pid=0x0203,latency=300"});
    std::atomic<bool> bStop{false};
    std::thread plugger([&] {
        for (int i = 0; i < 40; ++i) {
            // Round-robin over the printers: i % 3 unplugs printers 0, 1 and 2 in turn, 14, 13 and
            // 13 times over the 40 loops, and each is plugged back in after 20 ms.
            b.bus.Unplug(i % 3);
            b.Wnd().Clock().Sleep(20);
            b.bus.Replug(i % 3);
        }
        // Set only after the last replug, so every printer is back on the bus when the other
        // threads stop.
        bStop = true;
    });
    std::vector<std::thread> vecUsers;
    for (int nId : {core::IDC_STRING_DESCRIPTOR, core::IDC_DFU_DESCRIPTOR, core::IDC_GET_STATE}) {
        // nId is captured by value, because the loop variable changes while the threads are still
        // running.
        vecUsers.emplace_back([&, nId] {
            while (!bStop)
                b.Wnd().OnCommand(nId);
        });
    }
    std::thread waiter([&] {
        PDEVICEINFO p;
        while (!bStop)
            b.List().WaitForDfuMode(p, &bStop);
    });
    plugger.join();
    for (auto& t : vecUsers)
        t.join();
    waiter.join();
    // Lets the last arrivals reach the list before the rows are counted.
    b.Settle();
    EXPECT_EQ(b.bus.GetOpenConnections(), 0);
    EXPECT_TRUE(b.WindowLockFree());
    // Both the rows and the combo entries must be back to three, with none doubled or lost.
    EXPECT_EQ(b.Model().GetRowCount(), 3) << "all three are back in the list";
    EXPECT_EQ(b.Model().GetComboCount(), 3);
}

} // namespace
} // namespace velmora::test
