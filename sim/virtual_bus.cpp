/*
 * Simulates a USB bus of virtual printers. Each printer lives in a SLOT that holds its port names
 * and its attachment, generation and claim, while one worker thread runs posted tasks in due-time
 * order: arrivals and the events sent to the sink. A connection keeps the generation it was opened
 * at, so once its printer leaves (by unplug, re-enumerating reset or port cycle) it answers as if
 * no device were there. A printer in the SPC form is not listed on this bus: it goes to the shared
 * SPC port, which carries one printer at a time while the others queue, and the port's DFU handoff
 * brings it back here through a scheduled arrival. Calls into a printer are made with the bus's
 * mutex released.
 */
#include "virtual_bus.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace velmora::sim {

using namespace device;

namespace {

// FindPrinter and Open compare the lowered query with the stored path, so the query's case does
// not matter.
std::string Lower(std::string_view str)
{
    std::string strOut(str);
    for (char& c : strOut)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return strOut;
}

} // namespace

// One port with its printer. The bus's mutex guards the fields below the
// printer; the printer guards itself.
struct CVirtualBus::SLOT final : IPrinterHost {
    // Only the printer is made here; AddPrinter fills the other fields under the bus's lock.
    SLOT(CVirtualBus& bus, int nPortNumber, PRINTERPROFILE profile)
        : m_bus(bus), pPrinter(std::make_unique<CDfuPrinter>(std::move(profile))), nPort(nPortNumber)
    {
    }

    // A printer asking to re-enumerate leaves and comes back after the delay. Disappear leaves
    // with no return, and Schedule runs work on the bus's worker thread.
    void Reenumerate(std::uint32_t dwDelayMs) override { m_bus.Leave(*this, dwDelayMs); }
    void Disappear() override { m_bus.Leave(*this, std::nullopt); }
    void Schedule(std::uint32_t dwDelayMs, std::function<void()> fn) override { m_bus.Post(dwDelayMs, std::move(fn)); }
    std::chrono::microseconds Scaled(std::uint32_t dwMs) const override { return m_bus.Scaled(dwMs); }

    CVirtualBus& m_bus;
    const std::unique_ptr<CDfuPrinter> pPrinter;
    const int nPort;
    std::string strPath;
    std::string strPdoName;
    std::string strPlace;
    std::string strSerial;
    std::string strMoveTo; // the place of its next arrival after a restart; then empty
    // Gives the "-ifN" part of the path and is what a connection reports as its interface.
    std::uint8_t bInterfaceNumber = 0;

    bool bAttached = false;
    std::uint64_t qwGeneration = 0;  // bumped when it leaves: older connections are dead
    // For example, a Leave that bumps the ticket to 5 turns an arrival posted with ticket 4 into a
    // no-op.
    std::uint64_t qwArrivalTicket = 0; // a pending arrival runs only if still current
    std::uint32_t dwPortResets = 0;
    std::uint32_t dwPortCycles = 0;
    std::uint32_t dwOpens = 0; // connections ever opened to it
    // A connection of this generation holds the interface: like usbfs, the
    // bus lets one connection claim it (a printer that re-enumerated is a
    // new device with its interface free).
    bool bClaimed = false;
};

class CVirtualBus::CConnection final : public IUsbConnection {
public:
    CConnection(CVirtualBus& bus, SLOT& slot, std::uint64_t qwGeneration)
        : m_bus(bus), m_slot(slot), m_qwGeneration(qwGeneration)
    {
    }

    // The open count always drops. The claim is freed only if the slot is still the generation
    // this connection opened, because Leave already freed it and a newer connection may now hold
    // it.
    ~CConnection() override
    {
        std::lock_guard lock(m_bus.m_mtx);
        --m_bus.m_nOpen;
        if (m_slot.qwGeneration == m_qwGeneration)
            m_slot.bClaimed = false;
    }

    // The timeout argument is ignored. The generation is checked again after the latency sleep, so
    // a printer that left during the delay gives USB_ERROR_NO_DEVICE.
    int ControlTransfer(const USBSETUP& setup, std::span<std::uint8_t> data, std::uint32_t) override
    {
        if (!m_bus.IsCurrent(m_slot, m_qwGeneration))
            return USB_ERROR_NO_DEVICE;
        if (const std::uint32_t dwLatency = m_slot.pPrinter->GetLatencyMs(); dwLatency > 0) {
            std::this_thread::sleep_for(m_bus.Scaled(dwLatency));
            if (!m_bus.IsCurrent(m_slot, m_qwGeneration))
                return USB_ERROR_NO_DEVICE;
        }
        return m_slot.pPrinter->ControlTransfer(setup, data);
    }

    std::uint8_t GetInterfaceNumber() const override { return m_slot.bInterfaceNumber; }

    // Only a connection of the current, attached generation can reset, and each reset is counted.
    // The printer's answer decides whether it stays, leaves and returns after GetReenumerateMs, or
    // leaves for good; true is returned in each case.
    bool ResetPort() override
    {
        {
            std::lock_guard lock(m_bus.m_mtx);
            if (!m_slot.bAttached || m_slot.qwGeneration != m_qwGeneration)
                return false;
            ++m_slot.dwPortResets;
        }
        switch (m_slot.pPrinter->OnUsbReset()) {
        case EResetOutcome::Stay: break;
        case EResetOutcome::Reenumerate: m_bus.Leave(m_slot, m_slot.pPrinter->GetReenumerateMs()); break;
        case EResetOutcome::Vanish: m_bus.Leave(m_slot, std::nullopt); break;
        }
        return true;
    }

    // Cycling always takes the printer off first, which ends every older connection. Leave and
    // then ScheduleArrival each bump the arrival ticket, so only this new arrival can run.
    bool CyclePort() override
    {
        {
            std::lock_guard lock(m_bus.m_mtx);
            if (!m_slot.bAttached || m_slot.qwGeneration != m_qwGeneration)
                return false;
            ++m_slot.dwPortCycles;
        }
        // Off the bus, then back with a fresh bus reset, whatever it runs.
        m_bus.Leave(m_slot, std::nullopt);
        if (m_slot.pPrinter->OnUsbReset() != EResetOutcome::Vanish)
            m_bus.ScheduleArrival(m_slot, m_slot.pPrinter->GetReenumerateMs());
        return true;
    }

private:
    CVirtualBus& m_bus;
    SLOT& m_slot;
    const std::uint64_t m_qwGeneration;
};

// The worker thread starts here and runs Run until the destructor stops it.
CVirtualBus::CVirtualBus(BUSOPTIONS options)
    : m_options(options), m_pSpcPort(std::make_shared<CSpcPort>(SPCPORTOPTIONS{options.dTimeScale, 3000, 60000})),
      m_thread([this] { Run(); })
{
    // The handoff's arguments are ignored: OnSpcHandoff finds the printer through m_nSpcSlot.
    m_pSpcPort->SetDfuHandoff([this](const SPCIDENTITY&, const SPCRESET&) { OnSpcHandoff(); });
    // A printer back from its restart in the SPC form arrives when its time
    // is up, as on USB, not when the next call happens to look.
    m_pSpcPort->SetScheduler([this](std::uint32_t dwDelayMs, std::function<void()> fn) { Post(dwDelayMs, std::move(fn)); });
}

// The order matters. The stop flag and cleared queue end Run, and since Post drops work after the
// stop, no arrival is queued again. Joining waits out a task mid-run before the SPC port's
// callbacks, the sink and the printers' host pointers are cleared.
CVirtualBus::~CVirtualBus()
{
    {
        std::lock_guard lock(m_mtx);
        m_bStop = true;
        m_mapTasks.clear();
    }
    m_cv.notify_all();
    m_thread.join();
    m_pSpcPort->SetDfuHandoff(nullptr);
    m_pSpcPort->SetScheduler(nullptr);
    m_pSpcPort->Withdraw(); // its printers end with the bus
    SetEventSink(nullptr);
    for (auto& pSlot : m_vecSlots)
        pSlot->pPrinter->SetHost(nullptr);
}

// A scale below 1 counts as 1, so time only ever runs faster: 3000 ms at scale 10 gives 300000 µs.
std::chrono::microseconds CVirtualBus::Scaled(std::uint32_t dwMs) const
{
    const double dScale = m_options.dTimeScale >= 1.0 ? m_options.dTimeScale : 1.0;
    return std::chrono::microseconds(static_cast<std::int64_t>(static_cast<double>(dwMs) * 1000.0 / dScale));
}

// -1 comes either from a failed parse, with the parser's error, or from a place already taken.
int CVirtualBus::AddPrinter(std::string_view strProfile, std::string& strError)
{
    PRINTERPROFILE profile;
    if (!ParsePrinterProfile(strProfile, profile, strError))
        return -1;
    const std::string strPlace = profile.strPlace;
    const int nIndex = AddPrinter(std::move(profile));
    if (nIndex < 0)
        strError = "port=" + strPlace + " is taken by another printer";
    return nIndex;
}

// The index is the slot count before the add, and the port number is index + 1. A hand-placed
// place that is taken fails with nothing added.
int CVirtualBus::AddPrinter(PRINTERPROFILE profile)
{
    std::string strPath;
    int nIndex;
    {
        std::lock_guard lock(m_mtx);
        nIndex = static_cast<int>(m_vecSlots.size());
        const auto taken = [&](const std::string& strPlace) {
            return std::any_of(m_vecSlots.begin(), m_vecSlots.end(),
                               [&](const auto& pSlot) { return pSlot->strPlace == strPlace; });
        };
        std::string strPlace = profile.strPlace;
        if (strPlace.empty()) {
            // The first free port of the bus, so that printers placed by
            // hand and by default never share one.
            for (int nPort = nIndex + 1; strPlace.empty() || taken(strPlace); ++nPort)
                strPlace = std::to_string(m_options.bBusNumber) + "-" + std::to_string(nPort);
        } else if (taken(strPlace)) {
            return -1;
        }
        const int nPort = nIndex + 1;
        if (profile.strSerialNumber.empty()) {
            char sz[16];
            // Port 3 gives "VP000003".
            std::snprintf(sz, sizeof sz, "VP%06d", nPort);
            profile.strSerialNumber = sz;
        }
        // These are copied out before the profile is moved into the printer.
        const std::uint8_t bInterface = profile.bInterfaceNumber;
        std::string strSerial = profile.strSerialNumber;
        std::string strMoveTo = profile.strMoveTo;
        auto pSlot = std::make_unique<SLOT>(*this, nPort, std::move(profile));
        pSlot->bInterfaceNumber = bInterface;
        pSlot->strSerial = std::move(strSerial);
        pSlot->strMoveTo = std::move(strMoveTo);
        PlaceSlot(*pSlot, strPlace);
        strPath = pSlot->strPath;
        m_vecSlots.push_back(std::move(pSlot));
    }
    // The printer's lock is taken outside the bus's: a printer calls into
    // the bus (Schedule) with its own lock held.
    SLOT& slot = Slot(nIndex);
    // A printer that starts in the SPC form is not marked attached and posts no arrival: it goes
    // to the SPC port instead.
    const bool bSpcForm = slot.pPrinter->IsSpcForm();
    slot.pPrinter->SetHost(&slot);
    if (!bSpcForm) {
        std::lock_guard lock(m_mtx);
        slot.bAttached = true;
    }
    if (bSpcForm)
        ArriveInSpcForm(slot, nIndex, 0);
    else
        PostEvent(EUsbEvent::Arrival, strPath);
    return nIndex;
}

// Place "1-2" with interface 0 gives "usb-1-2-if0" and "\Device\USBPDO-1-2"; callers hold the
// bus's lock.
void CVirtualBus::PlaceSlot(SLOT& slot, const std::string& strPlace)
{
    slot.strPlace = strPlace;
    slot.strPath = "usb-" + strPlace + "-if" + std::to_string(slot.bInterfaceNumber);
    slot.strPdoName = "\\Device\\USBPDO-" + strPlace;
}

// Another slot on the SPC port puts this index in the queue, at most once, and nothing more
// happens. Otherwise this slot takes the port, which gets the identity with this place, the SPC
// profile, whether the printer is in App mode, the delay and the printer itself.
void CVirtualBus::ArriveInSpcForm(SLOT& slot, int nIndex, std::uint32_t dwDelayMs)
{
    std::string strPlace;
    {
        std::lock_guard lock(m_mtx);
        // The SPC driver carries one printer: a second one waits off it
        // until the first has left its SPC form, rather than taking its place.
        if (m_nSpcSlot >= 0 && m_nSpcSlot != nIndex) {
            if (std::find(m_vecSpcWaiting.begin(), m_vecSpcWaiting.end(), nIndex) == m_vecSpcWaiting.end())
                m_vecSpcWaiting.push_back(nIndex);
            return;
        }
        m_nSpcSlot = nIndex;
        strPlace = slot.strPlace;
    }
    const bool bRuntime = slot.pPrinter->GetMode() == EPrinterMode::App;
    SPCIDENTITY identity = slot.pPrinter->GetSpcIdentity();
    identity.strPlace = strPlace;
    m_pSpcPort->Arrive(std::move(identity), slot.pPrinter->GetSpcProfile(), bRuntime, dwDelayMs, slot.pPrinter.get());
}

// Runs when the SPC port hands its printer to DFU. The port is freed and the oldest waiting index
// is taken off the queue. The printer leaves the SPC form and is scheduled to arrive on this bus
// after its re-enumeration delay, and then the waiting printer gets the port.
void CVirtualBus::OnSpcHandoff()
{
    SLOT* pSlot = nullptr;
    int nWaiting = -1;
    {
        std::lock_guard lock(m_mtx);
        if (m_nSpcSlot < 0)
            return;
        pSlot = m_vecSlots.at(static_cast<size_t>(m_nSpcSlot)).get();
        m_nSpcSlot = -1;
        if (!m_vecSpcWaiting.empty()) {
            nWaiting = m_vecSpcWaiting.front();
            m_vecSpcWaiting.erase(m_vecSpcWaiting.begin());
        }
    }
    pSlot->pPrinter->LeaveSpcForm();
    ScheduleArrival(*pSlot, pSlot->pPrinter->GetReenumerateMs());
    if (nWaiting >= 0)
        ArriveInSpcForm(Slot(nWaiting), nWaiting, 0);
}

// at throws std::out_of_range for a bad index. Slots are held by unique_ptr and m_vecSlots is only
// appended to, so the reference stays valid after the lock is released and when the vector grows.
CVirtualBus::SLOT& CVirtualBus::Slot(int nIndex) const
{
    std::lock_guard lock(m_mtx);
    return *m_vecSlots.at(static_cast<size_t>(nIndex));
}

int CVirtualBus::GetPrinterCount() const
{
    std::lock_guard lock(m_mtx);
    return static_cast<int>(m_vecSlots.size());
}

CDfuPrinter& CVirtualBus::Printer(int nIndex) { return *Slot(nIndex).pPrinter; }

int CVirtualBus::FindPrinter(std::string_view strPath) const
{
    const std::string strWanted = Lower(strPath);
    std::lock_guard lock(m_mtx);
    for (size_t i = 0; i < m_vecSlots.size(); ++i)
        if (m_vecSlots[i]->strPath == strWanted)
            return static_cast<int>(i);
    return -1;
}

// The strings change when a printer moves to another port: read under the lock.
std::string CVirtualBus::GetPath(int nIndex) const
{
    // Slot takes and releases m_mtx itself, so it is called before this lock is taken.
    const SLOT& slot = Slot(nIndex);
    std::lock_guard lock(m_mtx);
    return slot.strPath;
}

std::string CVirtualBus::GetPdoName(int nIndex) const
{
    const SLOT& slot = Slot(nIndex);
    std::lock_guard lock(m_mtx);
    return slot.strPdoName;
}

std::string CVirtualBus::GetPlace(int nIndex) const
{
    const SLOT& slot = Slot(nIndex);
    std::lock_guard lock(m_mtx);
    return slot.strPlace;
}

bool CVirtualBus::IsAttached(int nIndex) const
{
    SLOT& slot = Slot(nIndex);
    std::lock_guard lock(m_mtx);
    return slot.bAttached;
}

// A printer waiting for the SPC port is only dropped from the queue. The one on the port is
// unplugged there, and a printer on this bus leaves with no return.
void CVirtualBus::Unplug(int nIndex)
{
    SLOT& slot = Slot(nIndex);
    if (slot.pPrinter->IsSpcForm()) {
        std::lock_guard lock(m_mtx);
        // One waiting off the SPC port has no cable in use to pull.
        std::erase(m_vecSpcWaiting, nIndex);
        if (m_nSpcSlot != nIndex)
            return;
    }
    if (slot.pPrinter->IsSpcForm()) {
        m_pSpcPort->Unplug();
        return;
    }
    Leave(slot, std::nullopt);
}

// A printer still attached is left alone. Otherwise it powers on and is scheduled to arrive with
// no delay, which still goes through the worker thread.
void CVirtualBus::Replug(int nIndex)
{
    SLOT& slot = Slot(nIndex);
    if (slot.pPrinter->IsSpcForm()) {
        m_pSpcPort->Replug();
        return;
    }
    {
        std::lock_guard lock(m_mtx);
        if (slot.bAttached)
            return;
    }
    slot.pPrinter->OnPowerOn();
    ScheduleArrival(slot, 0);
}

int CVirtualBus::GetOpenConnections() const
{
    std::lock_guard lock(m_mtx);
    return m_nOpen;
}

std::uint32_t CVirtualBus::GetPortResets(int nIndex) const
{
    SLOT& slot = Slot(nIndex);
    std::lock_guard lock(m_mtx);
    return slot.dwPortResets;
}

int CVirtualBus::GetSpcPrinter() const
{
    std::lock_guard lock(m_mtx);
    return m_nSpcSlot;
}

std::uint32_t CVirtualBus::GetOpens(int nIndex) const
{
    SLOT& slot = Slot(nIndex);
    std::lock_guard lock(m_mtx);
    return slot.dwOpens;
}

std::uint32_t CVirtualBus::GetPortCycles(int nIndex) const
{
    SLOT& slot = Slot(nIndex);
    std::lock_guard lock(m_mtx);
    return slot.dwPortCycles;
}

// True once, within the limit, nothing is queued and nothing is running; tasks posted by a running
// task keep the wait going.
bool CVirtualBus::WaitUntilIdle(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mtx);
    return m_cv.wait_for(lock, limit, [this] { return m_mapTasks.empty() && m_nRunning == 0; });
}

// The ticket is bumped even when the slot is already detached, so a pending arrival is cancelled
// either way. The generation, the claim and the Removal event change only for a printer that was
// attached.
void CVirtualBus::Leave(SLOT& slot, std::optional<std::uint32_t> dwArriveAfterMs)
{
    bool bLeft = false;
    std::string strPath;
    {
        std::lock_guard lock(m_mtx);
        strPath = slot.strPath;
        ++slot.qwArrivalTicket; // an arrival still pending is off
        if (slot.bAttached) {
            slot.bAttached = false;
            ++slot.qwGeneration;
            slot.bClaimed = false;
            bLeft = true;
        }
    }
    if (bLeft)
        PostEvent(EUsbEvent::Removal, strPath);
    if (dwArriveAfterMs)
        ScheduleArrival(slot, *dwArriveAfterMs);
}

// The task does nothing if a later Leave or ScheduleArrival bumped the ticket, or if the slot is
// already attached. A strMoveTo place is applied on this first arrival and then cleared.
void CVirtualBus::ScheduleArrival(SLOT& slot, std::uint32_t dwDelayMs)
{
    std::uint64_t qwTicket;
    {
        std::lock_guard lock(m_mtx);
        qwTicket = ++slot.qwArrivalTicket;
    }
    Post(dwDelayMs, [this, &slot, qwTicket] {
        // Asked before the bus's lock is taken, as everywhere (see AddPrinter).
        const bool bSpcForm = slot.pPrinter->IsSpcForm();
        std::string strPath;
        {
            std::lock_guard lock(m_mtx);
            if (slot.qwArrivalTicket != qwTicket || slot.bAttached)
                return;
            slot.bAttached = !bSpcForm;
            if (!slot.strMoveTo.empty()) {
                PlaceSlot(slot, slot.strMoveTo);
                slot.strMoveTo.clear();
            }
            strPath = slot.strPath;
        }
        if (bSpcForm) {
            // Its loader came up in the SPC form: the SPC driver carries it.
            ArriveInSpcForm(slot, slot.nPort - 1, 0);
            return;
        }
        PostEvent(EUsbEvent::Arrival, strPath);
    });
}

bool CVirtualBus::IsCurrent(const SLOT& slot, std::uint64_t qwGeneration) const
{
    std::lock_guard lock(m_mtx);
    // The slot must be attached and still at the generation the connection was opened with.
    return slot.bAttached && slot.qwGeneration == qwGeneration;
}

void CVirtualBus::Post(std::uint32_t dwDelayMs, std::function<void()> fn)
{
    {
        std::lock_guard lock(m_mtx);
        if (m_bStop)
            return;
        m_mapTasks.emplace(CLOCK::now() + Scaled(dwDelayMs), std::move(fn));
    }
    // Waking Run makes it look at the queue again, so a task due sooner than the one it was
    // waiting for is not held back.
    m_cv.notify_all();
}

void CVirtualBus::PostEvent(EUsbEvent eEvent, const std::string& strPath)
{
    // Events go through the queue, so the sink is called on the worker thread in due-time order.
    // The call is made under m_mtxSink, so a sink being swapped by SetEventSink is never called
    // mid-change.
    Post(0, [this, eEvent, strPath] {
        std::lock_guard lock(m_mtxSink);
        if (m_fnSink)
            m_fnSink(eEvent, strPath);
    });
}

void CVirtualBus::Run()
{
    std::unique_lock lock(m_mtx);
    while (!m_bStop) {
        if (m_mapTasks.empty()) {
            m_cv.wait(lock);
            continue;
        }
        const auto it = m_mapTasks.begin();
        // A task not yet due is waited for; a Post of an earlier task wakes the wait early.
        if (it->first > CLOCK::now()) {
            // A copy: the wait reads the time again after waking, when the
            // task may have gone (the destructor clears them all).
            const CLOCK::time_point tDue = it->first;
            m_cv.wait_until(lock, tDue);
            continue;
        }
        std::function<void()> fn = std::move(it->second);
        m_mapTasks.erase(it);
        ++m_nRunning;
        // The task runs with the lock released, so it can call Post and the other bus methods.
        // m_nRunning keeps WaitUntilIdle from returning while it runs.
        lock.unlock();
        fn();
        lock.lock();
        --m_nRunning;
        m_cv.notify_all();
    }
}

std::vector<USBINTERFACEINFO> CVirtualBus::EnumerateDfuInterfaces()
{
    std::lock_guard lock(m_mtx);
    std::vector<USBINTERFACEINFO> vec;
    // Only attached slots are listed, and a printer carried by the SPC port is never attached
    // here.
    for (const auto& pSlot : m_vecSlots)
        if (pSlot->bAttached)
            vec.push_back({pSlot->strPath, pSlot->strPdoName, pSlot->strSerial});
    return vec;
}

std::unique_ptr<IUsbConnection> CVirtualBus::Open(std::string_view strPath)
{
    const std::string strWanted = Lower(strPath);
    std::lock_guard lock(m_mtx);
    for (const auto& pSlot : m_vecSlots) {
        // A detached slot cannot be opened, nor can one already claimed; each open that succeeds
        // is counted on the slot and on the bus.
        if (pSlot->strPath != strWanted || !pSlot->bAttached)
            continue;
        if (pSlot->bClaimed)
            return nullptr; // claimed by another connection (EBUSY on usbfs)
        pSlot->bClaimed = true;
        ++pSlot->dwOpens;
        ++m_nOpen;
        return std::make_unique<CConnection>(*this, *pSlot, pSlot->qwGeneration);
    }
    return nullptr;
}

void CVirtualBus::SetEventSink(std::function<void(EUsbEvent, const std::string&)> fnSink)
{
    std::lock_guard lock(m_mtxSink);
    m_fnSink = std::move(fnSink);
}

} // namespace velmora::sim
