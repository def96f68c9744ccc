/*
 * Tracks upgrade runs per printer so that no two unended runs share a printer, and binds each
 * worker thread to its run. CRunRegistry holds weak pointers, refuses a second run for an identity
 * still in progress, and marks runs whose printer arrives. BeginRun finds the run printer and
 * registers a run. A CRunBinding then makes that run the thread's bound run, and the flag
 * accessors resolve to its flags or, with none bound, to the window's.
 */
#include "upgrade_run.h"

#include <algorithm>

#include "../core/dfu_ui_wnd.h"
#include "../device/device_list.h"
#include "../device/device_text.h"
#include "../spc/spc_device.h"

namespace velmora::upgrade {

namespace {

// The run of the calling thread. A pointer the thread's binding owns for
// its scope (the binding holds the run alive meanwhile).
thread_local CUpgradeRun* t_pBoundRun = nullptr;

} // namespace

CUpgradeRun::CUpgradeRun(device::PRINTERIDENTITY identity, std::string strName)
    : m_identity(std::move(identity)), m_strName(std::move(strName))
{
}

std::string CUpgradeRun::PrinterText() const
{
    // For example, the name "A" gives "printer A at " plus the identity text; an empty name leaves
    // out both the space and the name.
    std::string strText = "printer";
    if (!m_strName.empty())
        strText += " " + m_strName;
    return strText + " at " + m_identity.Text();
}

CUpgradeRun* BoundRun() { return t_pBoundRun; }

// Bindings nest: each restores the one it replaced, so they must end in reverse order on their
// thread. With bEndsRun set, the destructor marks the run ended, which lets Begin prune it and
// accept a new run on that printer.
CRunBinding::CRunBinding(PUPGRADERUN pRun, bool bEndsRun)
    : m_pRun(std::move(pRun)), m_pPrevious(t_pBoundRun), m_bEndsRun(bEndsRun)
{
    // No run given: the thread stays bound as it was.
    if (m_pRun)
        t_pBoundRun = m_pRun.get();
}

CRunBinding::~CRunBinding()
{
    t_pBoundRun = m_pPrevious;
    if (m_bEndsRun && m_pRun)
        m_pRun->bEnded.store(true);
}

// Drops runs whose last owner is gone or that have ended. It takes no lock, so its caller must
// hold m_mtx.
void CRunRegistry::Prune()
{
    std::erase_if(m_vecRuns, [](const std::weak_ptr<CUpgradeRun>& pWeak) {
        const auto pRun = pWeak.lock();
        return !pRun || pRun->bEnded.load();
    });
}

PUPGRADERUN CRunRegistry::Begin(const device::PRINTERIDENTITY& identity, std::string strName)
{
    std::lock_guard lock(m_mtx);
    Prune();
    // After the prune, every entry left is live and unended, so any identity match refuses with
    // null.
    for (const auto& pWeak : m_vecRuns)
        if (const auto pRun = pWeak.lock(); pRun && pRun->Identity().SameAs(identity))
            return nullptr;
    auto pRun = std::make_shared<CUpgradeRun>(identity, std::move(strName));
    m_vecRuns.push_back(pRun);
    return pRun;
}

bool CRunRegistry::IsBusy(const device::PRINTERIDENTITY& identity) const
{
    std::lock_guard lock(m_mtx);
    return std::any_of(m_vecRuns.begin(), m_vecRuns.end(), [&](const std::weak_ptr<CUpgradeRun>& pWeak) {
        const auto pRun = pWeak.lock();
        // Tests bEnded directly, since IsBusy does not prune.
        return pRun && !pRun->bEnded.load() && pRun->Identity().SameAs(identity);
    });
}

void CRunRegistry::NotifyArrival(const device::PRINTERIDENTITY& identity)
{
    std::lock_guard lock(m_mtx);
    // Marks every matching run still held, ended or not, since nothing prunes here.
    for (const auto& pWeak : m_vecRuns)
        if (const auto pRun = pWeak.lock(); pRun && pRun->Identity().SameAs(identity))
            pRun->bDeviceArrived.store(true);
}

ERunStart BeginRun(core::CDfuUIWnd& wnd, PUPGRADERUN& pRun)
{
    // Reset first, so every result other than Bound leaves pRun null.
    pRun.reset();
    device::CDeviceList::RUNPRINTER printer;
    switch (wnd.Devices().FindRunPrinter(printer)) {
    case device::CDeviceList::ERunPrinter::Found: break;
    case device::CDeviceList::ERunPrinter::None: return ERunStart::NoPrinter;
    case device::CDeviceList::ERunPrinter::Refused: return ERunStart::Refused;
    }
    pRun = wnd.Runs().Begin(printer.Identity, printer.strName);
    if (!pRun) {
        wnd.MessageBox(device::FormatText("A run on the printer %s at %s is still in progress - Abort",
                                          printer.strName.c_str(), printer.Identity.Text().c_str()),
                       "Error");
        return ERunStart::Refused;
    }
    wnd.Devices().ShowRunRows();
    return ERunStart::Bound;
}

PUPGRADERUN SharedBoundRun()
{
    CUpgradeRun* pRun = BoundRun();
    // shared_from_this works because Begin creates each run with make_shared; with no run bound,
    // the result is null.
    return pRun != nullptr ? pRun->shared_from_this() : nullptr;
}

namespace {

// The bound run's own flag, or the window's of the same name outside any run.
template <typename T>
std::atomic<T>& RunOrWindow(std::atomic<T> CUpgradeRun::*pRunFlag, std::atomic<T>& windowFlag)
{
    CUpgradeRun* pRun = BoundRun();
    return pRun != nullptr ? pRun->*pRunFlag : windowFlag;
}

} // namespace

std::atomic<bool>& DeviceArrivedFlag(core::CDfuUIWnd& wnd)
{
    return RunOrWindow(&CUpgradeRun::bDeviceArrived, wnd.bDeviceArrived);
}

std::atomic<int>& FamilyFlag(core::CDfuUIWnd& wnd)
{
    return RunOrWindow(&CUpgradeRun::nFamily, wnd.nFamily);
}

std::atomic<bool>& ApplicationOnlyFlag(core::CDfuUIWnd& wnd)
{
    return RunOrWindow(&CUpgradeRun::bApplicationOnly, wnd.bApplicationOnly);
}

std::atomic<bool>& EraseFromButtonFlag(core::CDfuUIWnd& wnd)
{
    return RunOrWindow(&CUpgradeRun::bEraseFromButton, wnd.bEraseFromButton);
}

std::atomic<bool>& UserSettingsEraseFlag(core::CDfuUIWnd& wnd)
{
    return RunOrWindow(&CUpgradeRun::bUserSettingsErase, wnd.bUserSettingsErase);
}

std::atomic<bool>& BootUpdateCancelledFlag(core::CDfuUIWnd& wnd)
{
    return RunOrWindow(&CUpgradeRun::bBootUpdateCancelled, wnd.bBootUpdateCancelled);
}

std::atomic<bool>& PfiBlockAddedFlag(core::CDfuUIWnd& wnd)
{
    return RunOrWindow(&CUpgradeRun::bPfiBlockAdded, wnd.bPfiBlockAdded);
}

void ReportLostPrinter(core::CDfuUIWnd& wnd, const CUpgradeRun& run)
{
    // A printer still listed at its identity gets no line. Otherwise the log names the run's
    // printer and, when a printer with the same serial number is found elsewhere, where it is now.
    if (wnd.Devices().IsPrinterListed(run.Identity()))
        return;
    std::string strLine = "The " + run.PrinterText() + " is not back at its place";
    const std::string strElsewhere = wnd.Devices().FindPlaceOfSerial(run.Identity());
    if (!strElsewhere.empty())
        strLine += " (a printer of its serial number is at " + strElsewhere + ")";
    wnd.AppendLog(strLine + ": the run has failed, and no other printer was sent anything.");
}

} // namespace velmora::upgrade
