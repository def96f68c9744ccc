#pragma once
// A run - a full upgrade, an erase, an image step, the update loop - is
// bound at its start to one printer, by that printer's identity, and keeps
// the state it needs across the printer's restarts here rather than in the
// window, so that two runs never read or clear each other's.
//
// The thread that works for a run binds itself to it (CRunBinding); while
// bound, the device list's selection queries, its waits, the current-device
// open and the SPC device answer for that printer alone. That is what keeps
// a wait from taking another printer that arrives in the awaited mode, and a
// request from reaching a printer beside the chosen one. The window's
// registry (CRunRegistry) refuses a second run on a printer that has one.
//
// New per-run state goes into CUpgradeRun; its readers reach it through
// BoundRun() or the accessors below, which fall back to the window's own
// flags for work outside any run (the request buttons, tests).

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../device/device_info.h"
#include "../device/printer_identity.h"

namespace velmora::core { class CDfuUIWnd; }

namespace velmora::upgrade {

class CUpgradeRun : public std::enable_shared_from_this<CUpgradeRun> {
public:
    // strName: the printer's name in messages (\Device\USBPDO-1-2, or the
    // SPC printer's version text).
    CUpgradeRun(device::PRINTERIDENTITY identity, std::string strName);
    CUpgradeRun(const CUpgradeRun&) = delete;
    CUpgradeRun& operator=(const CUpgradeRun&) = delete;

    const device::PRINTERIDENTITY& Identity() const { return m_identity; }
    // "printer \Device\USBPDO-1-2 at 1-2, serial VP000002": the printer and
    // its place, for the lines that end a run.
    std::string PrinterText() const;

    // Raised by the device list when this printer arrives (its DFU row or
    // its SPC state), cleared by whoever waits for the next arrival.
    std::atomic<bool> bDeviceArrived{false};
    std::atomic<int> nFamily{0};
    std::atomic<bool> bBootUpdateCancelled{false};
    std::atomic<bool> bPfiBlockAdded{false};
    // What was pressed: "Download Application Only", an erase button (not
    // the erase inside a Morrel upgrade), the user settings rather than the
    // whole serial flash.
    std::atomic<bool> bApplicationOnly{false};
    std::atomic<bool> bEraseFromButton{false};
    std::atomic<bool> bUserSettingsErase{false};
    // Set once the run has ended; the registry forgets it then.
    std::atomic<bool> bEnded{false};

private:
    const device::PRINTERIDENTITY m_identity;
    const std::string m_strName;
};

using PUPGRADERUN = std::shared_ptr<CUpgradeRun>;

// The run the calling thread works for; null outside any.
CUpgradeRun* BoundRun();

// Binds the calling thread to a run for its scope (the previous binding
// comes back after it; a null run leaves the binding as it is). With
// bEndsRun, leaving the scope also ends the run: the thread that worked for
// it is done.
class CRunBinding {
public:
    explicit CRunBinding(PUPGRADERUN pRun, bool bEndsRun = true);
    ~CRunBinding();
    CRunBinding(const CRunBinding&) = delete;
    CRunBinding& operator=(const CRunBinding&) = delete;

private:
    PUPGRADERUN m_pRun;
    CUpgradeRun* m_pPrevious;
    bool m_bEndsRun;
};

// The runs in progress, owned by the window.
class CRunRegistry {
public:
    // A new run on the printer; null when a run on it is still in progress.
    PUPGRADERUN Begin(const device::PRINTERIDENTITY& identity, std::string strName);
    bool IsBusy(const device::PRINTERIDENTITY& identity) const;
    // The printer of that identity has arrived: its run's flag is raised.
    void NotifyArrival(const device::PRINTERIDENTITY& identity);

private:
    void Prune(); // under m_mtx
    mutable std::mutex m_mtx;
    std::vector<std::weak_ptr<CUpgradeRun>> m_vecRuns;
};

// The start of every run, on the thread of the press: the one printer the
// press is for, by the window's single-printer rules (their box asked once,
// here), refused with a box when a run on it is in progress. Bound: pRun is
// the new run and its printer's row is shown selected. NoPrinter: none is
// listed; the caller says so its own way. Refused: after the box.
enum class ERunStart { Bound, NoPrinter, Refused };
ERunStart BeginRun(core::CDfuUIWnd& wnd, PUPGRADERUN& pRun);
// The bound run as a shared pointer, for a worker the bound thread starts.
PUPGRADERUN SharedBoundRun();

// The state of the bound run, or the window's outside any run.
std::atomic<bool>& DeviceArrivedFlag(core::CDfuUIWnd& wnd);
std::atomic<int>& FamilyFlag(core::CDfuUIWnd& wnd);
std::atomic<bool>& BootUpdateCancelledFlag(core::CDfuUIWnd& wnd);
std::atomic<bool>& PfiBlockAddedFlag(core::CDfuUIWnd& wnd);
std::atomic<bool>& ApplicationOnlyFlag(core::CDfuUIWnd& wnd);
std::atomic<bool>& EraseFromButtonFlag(core::CDfuUIWnd& wnd);
std::atomic<bool>& UserSettingsEraseFlag(core::CDfuUIWnd& wnd);

// Ends a failed run with the line that names its printer and place when the
// printer is not on the bus as the run left it (gone, or come back
// elsewhere): the technician then knows which printer to look at.
void ReportLostPrinter(core::CDfuUIWnd& wnd, const CUpgradeRun& run);

} // namespace velmora::upgrade
