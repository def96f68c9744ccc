// The virtual bus as a transport: enumeration, paths, connections that die
// with their printer, arrival and removal from the bus's own thread.

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "sim_test_support.h"

namespace velmora::test {
namespace {

using namespace device;

// Collects the events the bus delivers, with the thread they came on.
struct EVENTLOG {
    // Guards vec and idThread: the sink runs on the bus's thread while the test reads the log from
    // its own.
    std::mutex mtx;
    std::vector<std::pair<EUsbEvent, std::string>> vec;
    // Thread of the latest event, compared with the test thread to show where delivery happens.
    std::thread::id idThread;
    void Attach(sim::CVirtualBus& bus)
    {
        bus.SetEventSink([this](EUsbEvent e, const std::string& strPath) {
            std::lock_guard lock(mtx);
            vec.emplace_back(e, strPath);
            idThread = std::this_thread::get_id();
        });
    }
    // Hands over the events so far and empties the log, so a later Take sees only newer ones.
    std::vector<std::pair<EUsbEvent, std::string>> Take()
    {
        std::lock_guard lock(mtx);
        return std::exchange(vec, {});
    }
};

// Printers are numbered from 0 in the order added, and the path carries number plus one and the
// interface number. Printer 1 with ifnum=1 is therefore "usb-0-2-if1". FindPrinter ignores case
// and gives -1 when nothing matches.
TEST(VirtualBus, EnumeratesAttachedPrintersWithStableLowerCasePaths)
{
    SIMBENCH b;
    std::string strError;
    ASSERT_EQ(b.bus.AddPrinter("pid=0x0204", strError), 0);
    ASSERT_EQ(b.bus.AddPrinter("pid=0x0303,ifnum=1", strError), 1);
    auto vec = b.bus.EnumerateDfuInterfaces();
    ASSERT_EQ(vec.size(), 2u);
    EXPECT_EQ(vec[0].strPath, "usb-0-1-if0");
    EXPECT_EQ(vec[1].strPath, "usb-0-2-if1");
    EXPECT_EQ(vec[0].strPdoName, "\\Device\\USBPDO-0-1");
    EXPECT_EQ(b.bus.FindPrinter("USB-0-2-IF1"), 1);
    EXPECT_EQ(b.bus.FindPrinter("usb-0-3-if0"), -1);

    // A connection counts as open until its last owner lets go, which the reset shows by dropping
    // the count back to 0.
    auto pConnection = b.bus.Open("USB-0-1-IF0");
    EXPECT_TRUE(pConnection) << "paths compare lower-cased";
    EXPECT_EQ(b.bus.GetOpenConnections(), 1);
    pConnection.reset();
    EXPECT_EQ(b.bus.GetOpenConnections(), 0);

    // Pulling printer 0 leaves printer 1 on its old path, and printer 0's path no longer opens.
    b.bus.Unplug(0);
    vec = b.bus.EnumerateDfuInterfaces();
    ASSERT_EQ(vec.size(), 1u);
    EXPECT_EQ(vec[0].strPath, "usb-0-2-if1");
    EXPECT_FALSE(b.bus.Open("usb-0-1-if0"));
    // A refused description adds no printer, returns -1 and passes on the parser's message naming
    // the key.
    EXPECT_EQ(b.bus.AddPrinter("bogus=1", strError), -1);
    EXPECT_NE(strError.find("bogus"), std::string::npos);
}

TEST(VirtualBus, EventsComeFromTheBusThreadInOrder)
{
    SIMBENCH b;
    EVENTLOG events;
    events.Attach(b.bus);
    std::string strError;
    // reenum=1 keeps the re-enumeration after the port cycle short, so WaitUntilIdle covers it.
    const int n = b.bus.AddPrinter("pid=0x0203,reenum=1", strError);
    ASSERT_TRUE(b.bus.WaitUntilIdle());
    const DFUHANDLE h = b.Open(n);
    EXPECT_TRUE(b.ferrolink.DFU_Detach(h, 500));
    EXPECT_TRUE(b.ferrolink.DFU_USBCyclePort(h));
    b.ferrolink.DFU_Close(h);
    ASSERT_TRUE(b.bus.WaitUntilIdle());
    b.bus.Unplug(n);
    b.bus.Unplug(n); // a second pull changes nothing
    b.bus.Replug(n);
    ASSERT_TRUE(b.bus.WaitUntilIdle());

    const std::string strPath = b.bus.GetPath(n);
    using E = EUsbEvent;
    // Five events in all: arrival from AddPrinter, removal and arrival from the cycle, removal
    // from the first unplug, and arrival from the replug.
    const std::vector<std::pair<E, std::string>> vecWanted{{E::Arrival, strPath}, {E::Removal, strPath},
                                                           {E::Arrival, strPath}, {E::Removal, strPath},
                                                           {E::Arrival, strPath}};
    EXPECT_EQ(events.Take(), vecWanted);
    EXPECT_NE(events.idThread, std::this_thread::get_id());
    // Only DFU_USBCyclePort counts as a port cycle; unplugging and replugging add none.
    EXPECT_EQ(b.bus.GetPortCycles(n), 1u);
}

TEST(VirtualBus, ResetThatChangesNothingAnnouncesNothing)
{
    SIMBENCH b;
    EVENTLOG events;
    std::string strError;
    const int n = b.bus.AddPrinter("", strError);
    ASSERT_TRUE(b.bus.WaitUntilIdle());
    // The sink is attached only after the first arrival has settled, so the log holds nothing but
    // what the reset itself produces.
    events.Attach(b.bus);
    const DFUHANDLE h = b.Open(n);
    EXPECT_TRUE(b.ferrolink.DFU_USBResetPort(h));
    ASSERT_TRUE(b.bus.WaitUntilIdle());
    EXPECT_TRUE(events.Take().empty());
    EXPECT_EQ(b.State(h), DFU_STATE_dfuIDLE) << "the handle survives a reset that keeps the device";
    EXPECT_EQ(b.bus.GetPortResets(n), 1u);
    b.ferrolink.DFU_Close(h);
}

TEST(VirtualBus, NoEventAfterTheSinkIsCleared)
{
    SIMBENCH b;
    EVENTLOG events;
    events.Attach(b.bus);
    // The sink is cleared before AddPrinter, so not even the arrival reaches the log.
    b.bus.SetEventSink(nullptr);
    std::string strError;
    b.bus.AddPrinter("", strError);
    ASSERT_TRUE(b.bus.WaitUntilIdle());
    EXPECT_TRUE(events.Take().empty());
}

TEST(VirtualBus, UnplugDuringAPendingReturnCancelsIt)
{
    SIMBENCH b;
    std::string strError;
    // reenum=2000 keeps the printer's return after the reset pending long enough for the unplug to
    // land inside it. The final WaitUntilIdle shows the return was dropped, not merely late.
    const int n = b.bus.AddPrinter("pid=0x0203,reenum=2000", strError);
    const DFUHANDLE h = b.Open(n);
    b.ferrolink.DFU_Detach(h, 500);
    b.ferrolink.DFU_USBResetPort(h);
    b.ferrolink.DFU_Close(h);
    // After detach and reset the printer is off the bus until it re-enumerates.
    EXPECT_FALSE(b.bus.IsAttached(n));
    b.bus.Unplug(n);
    ASSERT_TRUE(b.bus.WaitUntilIdle());
    EXPECT_FALSE(b.bus.IsAttached(n)) << "a pulled cable wins over a re-enumeration";
}

TEST(VirtualBus, LatencyDelaysEveryRequest)
{
    // Scale 10 turns each 200 ms of latency into 20 ms of real time.
    sim::CVirtualBus bus(sim::BUSOPTIONS{10.0, 0});
    CFerrolink ferrolink(bus);
    std::string strError;
    const int n = bus.AddPrinter("latency=200", strError);
    DFUHANDLE h = INVALID_DFU_HANDLE;
    ferrolink.DFU_Open(bus.GetPath(n), h);
    std::uint8_t bState = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(ferrolink.DFU_Getstate(h, bState));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100)) << "5 x 200 ms at scale 10";
    ferrolink.DFU_Close(h);
}

TEST(VirtualBus, ManyThreadsOnManyPrinters)
{
    SIMBENCH b;
    std::string strError;
    for (int i = 0; i < 4; ++i)
        b.bus.AddPrinter("busy=1,transfer=64", strError);
    std::vector<std::thread> vecThreads;
    for (int i = 0; i < 4; ++i)
        vecThreads.emplace_back([&b, i] {
            for (int nRound = 0; nRound < 20; ++nRound) {
                const DFUHANDLE h = b.Open(i);
                b.Dnload(h, 0, Pattern(64, static_cast<std::uint8_t>(i)));
                // Polls without WaitPollTimeout, so the four printers get requests as fast as the
                // threads can send them.
                while (b.Status(h).bState == DFU_STATE_dfuDNBUSY) {
                }
                b.ferrolink.DFU_Abort(h);
                b.ferrolink.DFU_Close(h);
            }
        });
    for (auto& t : vecThreads)
        t.join();
    // Every round closes its handle, so none may stay open. Each printer must hold exactly its own
    // 20 blocks, one per round, which shows no thread's requests reached another printer.
    EXPECT_EQ(b.bus.GetOpenConnections(), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(b.bus.Printer(i).Counters().vecBlocks.size(), 20u);
}

} // namespace
} // namespace velmora::test
