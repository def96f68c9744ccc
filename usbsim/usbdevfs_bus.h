#pragma once
// CUsbdevfsBus: the virtual printers of sim/ on an emulated USB bus that an
// unmodified libusb program sees as real. The printers sit on the ports of
// the in-process virtual bus; every time one arrives there (plugged in,
// re-enumerated after a detach or a reset) it gets a fresh device number, a
// device node whose ioctls reach it (CUsbdevfsNode) and a sysfs entry, and
// the test bed sends the add uevent; when it leaves, its node fails from then
// on and the remove uevent goes out. Bus 1 has a root hub as device 1.
//
// A printer in its SPC form sits on the virtual bus's SPC port, which keeps
// its time lazily and announces nothing: the bus looks at the port every few
// milliseconds and puts the printer on its USB port (CSpcFunction) while the
// port presents it, and takes it off when it leaves, resets away or hands
// itself over to the DFU form.
//
// The test bed is changed on the thread that runs RunCommand only: arrivals,
// removals and control lines come in from other threads as events.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "device_record.h"
#include "scheduler.h"
#include "usb_testbed.h"

namespace velmora::sim { class CVirtualBus; }

namespace velmora::usbsim {

class CControlChannel;
class CUsbdevfsNode;

class CUsbdevfsBus {
public:
    CUsbdevfsBus();
    ~CUsbdevfsBus();
    CUsbdevfsBus(const CUsbdevfsBus&) = delete;
    CUsbdevfsBus& operator=(const CUsbdevfsBus&) = delete;

    // Makes the test bed and the root hub and plugs in the printers (one
    // description each, the keys of --simulate); returns once every printer
    // that enumerates is on the emulated bus. False with the reason.
    bool Start(const std::vector<std::string>& vecPrinters, std::string& strError);

    // Runs the command in the emulated environment, serving the bus until it
    // ends; returns its exit status.
    int RunCommand(const std::vector<std::string>& vecCommand);

    // What every device node saw, one line each, on stderr.
    void PrintStatistics() const;

private:
    enum class EEvent { Arrival, Removal, Control, CommandEnded };
    struct EVENT {
        EEvent eEvent = EEvent::Arrival;
        std::string str;
        int nStatus = 0;
    };
    // The root-hub port of a printer's place; 0 for a place the emulated
    // bus does not have.
    std::uint8_t PortOf(int nPrinter) const;
    struct ATTACHED {
        std::shared_ptr<CUsbdevfsNode> pNode;
        USBPLACE place;
        int nPrinter = -1;
    };

    void Post(EVENT event);
    // Handles the events that are in; with bWait, waits for one first.
    bool ProcessEvents(bool bWait, int& nCommandStatus);
    void OnArrival(const std::string& strPath);
    void OnRemoval(const std::string& strPath);
    void OnControl(const std::string& strLine);
    // Follows the SPC port: arrival and departure of the printer on it.
    void CheckSpcPort();
    void OnSpcArrival();
    // A port holds one device: whatever is still attached there has left.
    void FreePort(std::uint8_t bPort);
    bool AttachNode(const std::shared_ptr<CUsbdevfsNode>& pNode, const USBPLACE& place, std::string& strError);
    std::uint8_t NextDevNum();

    CScheduler m_scheduler;
    std::unique_ptr<sim::CVirtualBus> m_pVirtualBus;
    // Every node ever made stays until the end: a program may hold a node
    // open after its device left and still get ENODEV from it.
    std::vector<std::shared_ptr<CUsbdevfsNode>> m_vecNodes;
    std::unique_ptr<CUsbTestbed> m_pTestbed;
    std::unique_ptr<CControlChannel> m_pControl;

    std::map<std::string, ATTACHED> m_mapAttached; // by the printer's path on the virtual bus
    std::uint8_t m_bLastDevNum = 1;                // the root hub has 1
    int m_nSpcArrivals = 0;                        // arrivals on the SPC port seen so far

    std::mutex m_mtxEvents;
    std::condition_variable m_cvEvents;
    std::deque<EVENT> m_dqEvents;
};

} // namespace velmora::usbsim
