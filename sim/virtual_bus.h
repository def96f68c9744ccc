#pragma once
// CVirtualBus: an in-process USB bus with virtual printers on its ports. It
// is a device::IUsbTransport, so the driver library runs over it exactly as
// over libusb: enumeration of DFU interfaces, connections whose control
// transfers reach the printer model, port reset and port cycle, and arrival
// and removal delivered to the event sink from the bus's own thread.
//
// One connection at a time may hold a printer's interface, as usbfs lets
// one handle claim it: Open of a claimed printer fails until that
// connection closes or the printer leaves the bus.
//
// For tests it also offers the helpers to look behind the bus: the printers
// themselves (flash, counters, state, Printer(n).Layers() for the firmware
// they hold and run), unplug and replug, and a count of the connections
// still open (a leaked handle shows up there).
//
// Every connection must be closed before the bus is destroyed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dfu_printer.h"
#include "plugin/device/usb_transport.h"
#include "printer_profile.h"
#include "spc_port.h"

namespace velmora::sim {

struct BUSOPTIONS {
    // How many times faster than real time the printers' delays run
    // (re-enumeration, detach time-out, latency), as NORVANE_TIME_SCALE.
    double dTimeScale = 1.0;
    std::uint8_t bBusNumber = 0;
};

class CVirtualBus final : public device::IUsbTransport {
public:
    explicit CVirtualBus(BUSOPTIONS options = {});
    ~CVirtualBus() override;
    CVirtualBus(const CVirtualBus&) = delete;
    CVirtualBus& operator=(const CVirtualBus&) = delete;

    // Plugs a printer into its port (port=B-P.P, else the first free port of
    // the bus); it is present at once and an arrival is announced. Returns
    // its index, or -1 with the reason (the second form: -1 when the place
    // is taken).
    int AddPrinter(std::string_view strProfile, std::string& strError);
    int AddPrinter(PRINTERPROFILE profile);

    int GetPrinterCount() const;
    CDfuPrinter& Printer(int nIndex);
    // The printer behind an interface path (compared lower-cased); -1 if none.
    int FindPrinter(std::string_view strPath) const;
    std::string GetPath(int nIndex) const;
    std::string GetPdoName(int nIndex) const;
    // "<bus>-<port chain>" of the port it is on now.
    std::string GetPlace(int nIndex) const;
    bool IsAttached(int nIndex) const;

    // Pulls the cable: removal now, open connections fail from now on.
    void Unplug(int nIndex);
    // Plugs it in again (powered up afresh); arrival now.
    void Replug(int nIndex);

    // The SPC class driver of the bus: it carries the printer while its
    // firmware runs in the SPC form (one at a time). A printer that switches
    // its loader between the forms leaves one side and arrives on the other.
    CSpcPort& SpcPort() { return *m_pSpcPort; }
    // The printer the SPC port carries now; -1 when none.
    int GetSpcPrinter() const;
    std::shared_ptr<CSpcPort> SharedSpcPort() { return m_pSpcPort; }

    // Connections opened and not yet closed, over all printers.
    int GetOpenConnections() const;
    std::uint32_t GetPortResets(int nIndex) const;
    std::uint32_t GetPortCycles(int nIndex) const;
    // Connections ever opened to the printer's DFU interface.
    std::uint32_t GetOpens(int nIndex) const;

    // Waits until nothing is scheduled any more (pending arrivals, events
    // not yet delivered, printer timers); false after the real-time limit.
    bool WaitUntilIdle(std::chrono::milliseconds limit = std::chrono::seconds(10));

    // ---- device::IUsbTransport ----
    std::vector<device::USBINTERFACEINFO> EnumerateDfuInterfaces() override;
    std::unique_ptr<device::IUsbConnection> Open(std::string_view strPath) override;
    // The sink is called on the bus's thread, never concurrently with itself;
    // once SetEventSink returns, the previous sink is not called any more.
    void SetEventSink(std::function<void(device::EUsbEvent, const std::string& strPath)> fnSink) override;

private:
    class CConnection;
    struct SLOT;
    using CLOCK = std::chrono::steady_clock;

    SLOT& Slot(int nIndex) const;
    // Schedules fn after dwDelayMs (scaled); 0 runs it next, in order.
    void Post(std::uint32_t dwDelayMs, std::function<void()> fn);
    void PostEvent(device::EUsbEvent eEvent, const std::string& strPath);
    // The printer leaves the bus; with a delay it arrives again after it.
    void Leave(SLOT& slot, std::optional<std::uint32_t> dwArriveAfterMs);
    void ScheduleArrival(SLOT& slot, std::uint32_t dwDelayMs);
    bool IsCurrent(const SLOT& slot, std::uint64_t qwGeneration) const;
    std::chrono::microseconds Scaled(std::uint32_t dwMs) const;
    void Run();

    const BUSOPTIONS m_options;
    mutable std::mutex m_mtx;
    std::condition_variable m_cv;
    std::vector<std::unique_ptr<SLOT>> m_vecSlots;
    std::multimap<CLOCK::time_point, std::function<void()>> m_mapTasks;
    int m_nRunning = 0;
    int m_nOpen = 0;
    bool m_bStop = false;

    std::mutex m_mtxSink; // held while the sink runs
    std::function<void(device::EUsbEvent, const std::string&)> m_fnSink;

    const std::shared_ptr<CSpcPort> m_pSpcPort;
    int m_nSpcSlot = -1; // the slot whose printer is in the SPC form; under m_mtx
    std::vector<int> m_vecSpcWaiting; // slots in the SPC form the port does not carry yet; under m_mtx
    // Gives a slot its place and the path and name that carry it; under m_mtx.
    void PlaceSlot(SLOT& slot, const std::string& strPlace);
    // Puts the slot's printer on the SPC port (it runs in the SPC form).
    void ArriveInSpcForm(SLOT& slot, int nIndex, std::uint32_t dwDelayMs);
    void OnSpcHandoff();

    std::thread m_thread; // last: starts when everything above exists
};

} // namespace velmora::sim
