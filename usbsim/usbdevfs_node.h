#pragma once
// CUsbdevfsNode: one emulated /dev/bus/usb/BBB/DDD node, for one stay of a
// device on the bus. Every ioctl a preloaded program makes on it arrives
// here (in umockdev's worker thread) and is answered the way the kernel's
// usbfs answers it, with the device behind the node (IUsbFunction) doing the
// USB side:
//
//  - control URBs (SUBMITURB) go to the device in the order they came, one
//    at a time, when the caller reaps (REAPURBNDELAY); the outcome and IN
//    data are copied back then. A device that takes time to answer (a
//    printer with latency) gets them on the node's own thread instead, as
//    umockdev's worker thread serves every node; until such a URB is done a
//    reap answers EAGAIN. Because the node is a regular file,
//    poll always says ready and libusb reaps in a loop while a request is
//    outstanding; to keep that loop from eating a core a reap is held back
//    (parked) for up to a few milliseconds and answered as soon as its URB
//    is done.
//  - bulk and interrupt URBs go to the device's endpoints (IUsbFunction::
//    DataTransfer), each endpoint's in the order they came; an IN endpoint
//    with nothing to send keeps its URB pending, offered again at every reap
//    and park check, until data comes or the caller discards it;
//  - a stall ends the URB with status -EPIPE; a device that left the bus
//    ends what is in flight with -ESHUTDOWN, and from then on every ioctl
//    fails with ENODEV;
//  - interface claims are kept per open file, as usbfs does;
//  - an ioctl not listed here fails with ENOTTY and is logged.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "descriptor_blob.h"
#include "plugin/device/usb_transport.h"
#include "usb_testbed.h"

typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace velmora::usbsim {

class CScheduler;
class IUsbFunction;

// What the node saw, for the statistics velmora-usbsim prints.
struct NODECOUNTERS {
    std::uint64_t qwIoctls = 0;
    std::uint64_t qwSubmits = 0;
    std::uint64_t qwReaps = 0;       // reaps that returned a URB
    std::uint64_t qwEmptyReaps = 0;  // reaps answered EAGAIN
    std::uint64_t qwParkedReaps = 0; // reaps held back until their URB was done or the park ended
};

class CUsbdevfsNode : public std::enable_shared_from_this<CUsbdevfsNode> {
public:
    // Made with std::make_shared: late answers hold it weakly.
    CUsbdevfsNode(std::string strDevNode, std::uint8_t bDevNum, std::vector<std::uint8_t> vecDescriptors,
                  std::shared_ptr<IUsbFunction> pFunction, CScheduler& scheduler);
    ~CUsbdevfsNode();
    CUsbdevfsNode(const CUsbdevfsNode&) = delete;
    CUsbdevfsNode& operator=(const CUsbdevfsNode&) = delete;

    UMockdevIoctlBase* Handler() const { return m_pHandler.get(); }
    const std::string& DevNode() const { return m_strDevNode; }
    const std::vector<std::uint8_t>& Descriptors() const { return m_vecDescriptors; }

    // The device left the bus.
    void Disconnect();
    NODECOUNTERS Counters() const;

private:
    using Clock = std::chrono::steady_clock;

    struct URBSLOT {
        GObjectPtr<UMockdevIoctlData> pUrb; // local copy of the client's struct usbdevfs_urb, buffer resolved
        UMockdevIoctlClient* pClient = nullptr;
        unsigned long ulClientAddr = 0;
        device::USBSETUP setup;
        std::uint8_t bEndpoint = 0; // a data URB's endpoint; control URBs have 0
        bool bSlow = false;      // the device takes time: its thread carries it out
        bool bRunning = false;   // the device has it now
        bool bDiscarded = false; // the caller gave it up while it ran
        bool bOrphaned = false;  // the caller's file was closed while it ran
    };
    struct PARKEDREAP {
        GObjectPtr<UMockdevIoctlClient> pClient;
        GObjectPtr<UMockdevIoctlData> pArg;
        bool bBlocking = false;
        Clock::time_point tpGiveUp;
        std::uint64_t qwTicket = 0;
    };
    struct CLIENTSTATE {
        GObjectPtr<UMockdevIoctlClient> pClient; // keeps the key valid
        std::set<std::uint8_t> setClaimed;
        std::deque<std::unique_ptr<URBSLOT>> dqDone; // completed, not reaped yet
        std::unique_ptr<PARKEDREAP> pParked;
        std::size_t nReadOffset = 0;
    };

    static int OnIoctlThunk(UMockdevIoctlBase* pHandler, UMockdevIoctlClient* pClient, void* pSelf);
    static int OnReadThunk(UMockdevIoctlBase* pHandler, UMockdevIoctlClient* pClient, void* pSelf);
    static int OnWriteThunk(UMockdevIoctlBase* pHandler, UMockdevIoctlClient* pClient, void* pSelf);

    void HandleIoctl(UMockdevIoctlClient* pClient);
    void HandleRead(UMockdevIoctlClient* pClient);

    // Each answers one ioctl; the lock is held.
    void SubmitUrb(CLIENTSTATE& client, UMockdevIoctlData* pArg);
    void ReapUrb(CLIENTSTATE& client, UMockdevIoctlData* pArg, bool bBlocking);
    void DiscardUrb(CLIENTSTATE& client, UMockdevIoctlData* pArg);
    void SyncControl(CLIENTSTATE& client, UMockdevIoctlData* pArg);
    void Claim(CLIENTSTATE& client, unsigned int nInterface);
    void SetInterface(CLIENTSTATE& client, UMockdevIoctlData* pArg);
    void SetConfiguration(CLIENTSTATE& client, UMockdevIoctlData* pArg);
    void DriverIoctl(CLIENTSTATE& client, UMockdevIoctlData* pArg);
    void Reset(CLIENTSTATE& client);

    CLIENTSTATE& StateOf(UMockdevIoctlClient* pClient);
    void DropVanishedClients();
    // errno of a claim of nInterface by client; 0 when it may have it.
    int ClaimError(const CLIENTSTATE& client, unsigned int nInterface);
    // usbfs claims the interface a class or vendor request addresses.
    int CheckRecipient(CLIENTSTATE& client, const device::USBSETUP& setup);
    // The node's thread: hands the URBs of a device that takes its time to
    // it, one after the other.
    void RunDevice();
    // Carries out the URBs at the front that the device answers at once.
    void RunQuickOnes();
    // Writes a transfer's outcome into the URB.
    void SetOutcome(URBSLOT& slot, int nResult);
    // A URB is done: to its caller's completed list, and to a parked reap.
    void Finish(std::unique_ptr<URBSLOT> pSlot);
    // Ends every URB the device has not started with nStatus.
    void KillQueued(int nStatus);
    // Offers the pending data URBs to their endpoints; the lock is held.
    void RunDataUrbs();
    void SubmitDataUrb(CLIENTSTATE& client, GObjectPtr<UMockdevIoctlData> pUrbData);
    void ClearHalt(CLIENTSTATE& client, UMockdevIoctlData* pArg);
    bool HasFlying(const CLIENTSTATE& client) const;
    void CompleteReap(CLIENTSTATE& client, UMockdevIoctlData* pArg, UMockdevIoctlClient* pIoctlClient);
    void Park(CLIENTSTATE& client, UMockdevIoctlData* pArg, bool bBlocking);
    void ScheduleParkCheck(UMockdevIoctlClient* pClient, std::uint64_t qwTicket, Clock::time_point tpWhen);
    void CheckParked(UMockdevIoctlClient* pClient, std::uint64_t qwTicket);
    // True when the device still answers with the descriptor it was enumerated with.
    bool StillTheSameDevice();

    const std::string m_strDevNode;
    const std::uint8_t m_bDevNum;
    const std::vector<std::uint8_t> m_vecDescriptors;
    const USBTOPOLOGY m_topology;
    const std::shared_ptr<IUsbFunction> m_pFunction;
    CScheduler& m_scheduler;
    GObjectPtr<UMockdevIoctlBase> m_pHandler;

    mutable std::mutex m_mtx;
    bool m_bGone = false;
    std::map<UMockdevIoctlClient*, CLIENTSTATE> m_mapClients;
    std::deque<std::unique_ptr<URBSLOT>> m_dqFlying; // submitted, not done yet, in device order; the front may run
    std::deque<std::unique_ptr<URBSLOT>> m_dqData;   // bulk and interrupt URBs not done yet, in submit order
    std::condition_variable m_cvWork;
    bool m_bStopDevice = false;
    std::uint64_t m_qwNextTicket = 1;
    Clock::time_point m_tpLastBusy{}; // the last submit other than an IN read
    NODECOUNTERS m_counters;
    std::thread m_threadDevice; // last: starts when everything above exists
};

} // namespace velmora::usbsim
