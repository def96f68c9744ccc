/*
 * Runs the emulated bus from one thread. Start builds the umockdev test bed, puts the root hub on
 * it as device 1 and plugs the requested printers into the virtual bus. The virtual bus's arrival
 * and removal callbacks, the control channel's lines and the command's end all come in through
 * Post as queued events. RunCommand spawns the command under the preload library and loops in
 * ProcessEvents, which drains the queue and polls the SPC port, until it sees the command-ended
 * event. Each arrival gets a fresh device number and a CUsbdevfsNode whose ioctl handler is
 * attached before the device record is added, and is kept in m_mapAttached by its virtual-bus path
 * or kSpcKey.
 */
#include "usbdevfs_bus.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "control_channel.h"
#include "descriptor_blob.h"
#include "plugin/core/clock.h"
#include "printer_function.h"
#include "root_hub.h"
#include "sim/virtual_bus.h"
#include "spc_function.h"
#include "usbdevfs_node.h"
#include "usbsim_log.h"

namespace velmora::usbsim {

namespace {

// Bus 1 throughout. Every printer must sit on one of root-hub ports 1 to 15, which is also the
// most printers Start and the plug command accept.
constexpr std::uint8_t kBusNumber = 1;
constexpr std::uint8_t kMaxPorts = 15;
// How often the SPC port is looked at: well inside a re-enumeration.
constexpr auto kSpcPortPoll = std::chrono::milliseconds(20);
// The SPC printer's key in the attached devices (the virtual bus has no path for it).
const std::string kSpcKey = "spc";

// The command's process, for the signal handler that passes on a Ctrl-C or
// a termination request: the command decides how to end, and this process
// ends with it.
std::atomic<pid_t> g_pidCommand{-1};

// Runs in signal context: it only reads the atomic and calls kill. While no command runs the pid
// is -1 and the signal is dropped.
void ForwardSignal(int nSignal)
{
    const pid_t pid = g_pidCommand.load();
    if (pid > 0)
        ::kill(pid, nSignal);
}

// Installs ForwardSignal for SIGINT, SIGTERM, SIGHUP and SIGQUIT for as long as it lives, saves
// the previous actions in m_arrOld and puts them back on destruction; RunCommand keeps one on its
// stack for the whole run.
class CSignalForwarding {
public:
    CSignalForwarding()
    {
        // sa_flags stays zero, so there is no SA_RESTART: a system call cut short by a forwarded
        // signal returns EINTR, which the waiter in RunCommand retries.
        struct sigaction action {};
        action.sa_handler = ForwardSignal;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < kSignals; ++i)
            ::sigaction(m_arrSignals[i], &action, &m_arrOld[i]);
    }
    ~CSignalForwarding()
    {
        for (int i = 0; i < kSignals; ++i)
            ::sigaction(m_arrSignals[i], &m_arrOld[i], nullptr);
    }
    CSignalForwarding(const CSignalForwarding&) = delete;
    CSignalForwarding& operator=(const CSignalForwarding&) = delete;

private:
    static constexpr int kSignals = 4;
    const int m_arrSignals[kSignals] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    struct sigaction m_arrOld[kSignals] {};
};

} // namespace

CUsbdevfsBus::CUsbdevfsBus() = default;

CUsbdevfsBus::~CUsbdevfsBus()
{
    // The control channel goes first so no more control lines are posted, then the virtual bus's
    // sink is cleared so its callbacks no longer reach this object while it is torn down.
    m_pControl.reset();
    if (m_pVirtualBus)
        m_pVirtualBus->SetEventSink(nullptr);
    // No program talks to the nodes any more: the test bed goes first (its
    // worker thread with it), then the nodes and their connections, then the
    // bus the connections belong to.
    m_pTestbed.reset();
    // Both the map and m_vecNodes hold the nodes; a node is destroyed only when the last of them
    // lets go.
    m_mapAttached.clear();
    m_vecNodes.clear();
    m_pVirtualBus.reset();
}

void CUsbdevfsBus::Post(EVENT event)
{
    {
        // The lock covers only the push, and the waiter is notified after it is released; any
        // thread may post.
        std::lock_guard lock(m_mtxEvents);
        m_dqEvents.push_back(std::move(event));
    }
    m_cvEvents.notify_all();
}

bool CUsbdevfsBus::Start(const std::vector<std::string>& vecPrinters, std::string& strError)
{
    m_pTestbed = std::make_unique<CUsbTestbed>();
    if (!m_pTestbed->IsValid()) {
        strError = "cannot create the umockdev test bed";
        return false;
    }
    LogTrace("test bed in " + m_pTestbed->RootDir());

    // The root hub first, so every printer finds its parent.
    USBPLACE hubPlace;
    hubPlace.bBusNumber = kBusNumber;
    hubPlace.bDevNum = 1;
    auto pHub = std::make_shared<CRootHub>(kMaxPorts);
    // The hub's descriptors are read from the hub function the same way each printer's are, and
    // the node keeps them so that reading it returns them.
    std::vector<std::uint8_t> vecHubDescriptors;
    if (!ReadDescriptorBlob(*pHub, vecHubDescriptors, strError))
        return false;
    auto pHubNode = std::make_shared<CUsbdevfsNode>(DevNodePath(hubPlace), hubPlace.bDevNum,
                                                    std::move(vecHubDescriptors), pHub, m_scheduler);
    if (!AttachNode(pHubNode, hubPlace, strError))
        return false;

    // The printers' own delays run at the time scale the procedures use.
    sim::BUSOPTIONS options;
    options.dTimeScale = core::CClock::FromEnvironment().GetScale();
    options.bBusNumber = kBusNumber;
    m_pVirtualBus = std::make_unique<sim::CVirtualBus>(options);
    // Called from the virtual bus's side; it only queues, and the nodes are made when
    // ProcessEvents runs on the command's thread.
    m_pVirtualBus->SetEventSink([this](device::EUsbEvent eEvent, const std::string& strPath) {
        Post({eEvent == device::EUsbEvent::Arrival ? EEvent::Arrival : EEvent::Removal, strPath, 0});
    });
    for (const std::string& strProfile : vecPrinters) {
        // The count is checked before adding, so once 15 printers exist a 16th is refused even if
        // its place would be free.
        if (m_pVirtualBus->GetPrinterCount() >= kMaxPorts) {
            strError = "at most " + std::to_string(kMaxPorts) + " printers";
            return false;
        }
        std::string strWhy;
        const int nPrinter = m_pVirtualBus->AddPrinter(strProfile, strWhy);
        if (nPrinter < 0) {
            strError = "bad printer description '" + strProfile + "': " + strWhy;
            return false;
        }
        // A printer whose place is not a root-hub port from 1 to 15 fails the whole Start; PortOf
        // decides which places pass.
        if (PortOf(nPrinter) == 0) {
            strError = "printer '" + strProfile + "': the emulated bus has the ports 1-1 to 1-" +
                       std::to_string(kMaxPorts) + " of its root hub, not " + m_pVirtualBus->GetPlace(nPrinter);
            return false;
        }
    }
    // Every printer's arrival is through before the command starts.
    m_pVirtualBus->WaitUntilIdle();
    // WaitUntilIdle lets the virtual bus post every arrival. ProcessEvents without waiting then
    // turns those arrivals into nodes on this thread, and CheckSpcPort catches a printer that
    // starts in its SPC form.
    int nUnused = 0;
    ProcessEvents(false, nUnused);
    CheckSpcPort();

    // Opened last, so a control line can only arrive once the initial printers are on the bus;
    // RunCommand hands its Path to the command.
    m_pControl = std::make_unique<CControlChannel>([this](const std::string& strLine) {
        Post({EEvent::Control, strLine, 0});
    });
    return m_pControl->Open(strError);
}

bool CUsbdevfsBus::AttachNode(const std::shared_ptr<CUsbdevfsNode>& pNode, const USBPLACE& place,
                              std::string& strError)
{
    // The node answers before the add uevent announces it.
    if (!m_pTestbed->AttachIoctl(pNode->DevNode(), pNode->Handler(), strError))
        return false;
    // The node is kept in m_vecNodes even if the add below fails, so its counters still show in
    // PrintStatistics.
    m_vecNodes.push_back(pNode);
    if (!m_pTestbed->AddDevice(BuildDeviceRecord(place, pNode->Descriptors()), strError)) {
        // Detaching again stops the test bed routing a later open of this path to a node that has
        // no device behind it.
        m_pTestbed->DetachIoctl(pNode->DevNode());
        return false;
    }
    return true;
}

// Candidates 2 to 127 are tried in a circle after the last number given out, skipping 1 (the root
// hub) and every attached device's number; 0 means all 126 are taken. Example: with the last
// number 127 and devices on 2 and 3, it tries 2, then 3, and returns 4.
std::uint8_t CUsbdevfsBus::NextDevNum()
{
    // As a host controller does: the next free address, wrapping at 127.
    std::set<std::uint8_t> setUsed{1};
    for (const auto& [strPath, attached] : m_mapAttached)
        setUsed.insert(attached.place.bDevNum);
    for (int i = 0; i < 127; ++i) {
        m_bLastDevNum = static_cast<std::uint8_t>(m_bLastDevNum >= 127 ? 2 : m_bLastDevNum + 1);
        if (!setUsed.contains(m_bLastDevNum))
            return m_bLastDevNum;
    }
    return 0;
}

void CUsbdevfsBus::FreePort(std::uint8_t bPort)
{
    // OnRemoval erases the entry this iterator points at, so the loop returns at once; at most one
    // device is freed per call.
    for (auto it = m_mapAttached.begin(); it != m_mapAttached.end(); ++it) {
        if (it->second.place.bPort == bPort) {
            OnRemoval(it->first);
            return;
        }
    }
}

// While the port presents a printer, it is attached under kSpcKey. When the port's arrival count
// moves on, the printer has come again (for example after a reset), so the old node is removed and
// a new one with a fresh device number is made. A failed OnSpcArrival leaves the key absent, and
// the next check tries again.
void CUsbdevfsBus::CheckSpcPort()
{
    sim::CSpcPort& port = m_pVirtualBus->SpcPort();
    const bool bPresent = port.IsPresent();
    const int nArrivals = port.GetArrivals();
    const bool bAttached = m_mapAttached.contains(kSpcKey);
    if (bAttached && (!bPresent || nArrivals != m_nSpcArrivals))
        OnRemoval(kSpcKey);
    if (bPresent && !m_mapAttached.contains(kSpcKey)) {
        m_nSpcArrivals = nArrivals;
        OnSpcArrival();
    }
}

std::uint8_t CUsbdevfsBus::PortOf(int nPrinter) const
{
    // A place "1-P" on the root hub; hubs below it are not emulated.
    const std::string strPlace = m_pVirtualBus->GetPlace(nPrinter);
    // Examples: "1-3" gives 3; "1-2.1" (behind a hub) gives 0; "1-16" is past kMaxPorts and gives
    // 0; "2-1" is on another bus and gives 0. atoi stops at the first non-digit, so "1-3x" gives
    // 3.
    const std::string strBus = std::to_string(kBusNumber) + "-";
    if (!strPlace.starts_with(strBus) || strPlace.find('.') != std::string::npos)
        return 0;
    const int nPort = std::atoi(strPlace.c_str() + strBus.size());
    return nPort >= 1 && nPort <= kMaxPorts ? static_cast<std::uint8_t>(nPort) : 0;
}

void CUsbdevfsBus::OnSpcArrival()
{
    // The printer in the SPC form sits on its own port.
    const int nPrinter = std::max(m_pVirtualBus->GetSpcPrinter(), 0);
    auto pFunction = std::make_shared<CSpcFunction>(m_pVirtualBus->SharedSpcPort());
    std::vector<std::uint8_t> vecDescriptors;
    std::string strError;
    if (!ReadDescriptorBlob(*pFunction, vecDescriptors, strError)) {
        LogError(Format("printer %d in its SPC form does not enumerate: %s", nPrinter + 1, strError.c_str()));
        return;
    }
    ATTACHED attached;
    // The number is GetSpcPrinter's answer, with a negative answer taken as printer 0; it also
    // picks the port through PortOf.
    attached.nPrinter = nPrinter;
    attached.place.bBusNumber = kBusNumber;
    attached.place.bPort = PortOf(nPrinter);
    // Freeing the port first sends the old device's remove uevent before the add, and its number
    // no longer counts as used in NextDevNum.
    FreePort(attached.place.bPort);
    attached.place.bDevNum = NextDevNum();
    if (attached.place.bDevNum == 0) {
        LogError("no free device address on the bus");
        return;
    }
    attached.pNode = std::make_shared<CUsbdevfsNode>(DevNodePath(attached.place), attached.place.bDevNum,
                                                     std::move(vecDescriptors), pFunction, m_scheduler);
    if (!AttachNode(attached.pNode, attached.place, strError)) {
        LogError(Format("printer %d cannot be added to the test bed: %s", nPrinter + 1, strError.c_str()));
        return;
    }
    LogTrace(Format("printer %d arrived in its SPC form as %s (%s)", nPrinter + 1, attached.pNode->DevNode().c_str(),
                    SysfsPath(attached.place).c_str()));
    // Recorded only after the test bed accepted the device; every failure above leaves nothing
    // recorded.
    m_mapAttached[kSpcKey] = std::move(attached);
}

void CUsbdevfsBus::OnArrival(const std::string& strPath)
{
    // A path that arrives again, as after a detach or a reset, loses its old node first, so the
    // program sees a remove and then an add with a new device number.
    if (m_mapAttached.contains(strPath))
        OnRemoval(strPath);
    // A printer that left its SPC form for the DFU form: the SPC side goes first.
    CheckSpcPort();
    // The printer may have left between the post and now; then the lookup or the open fails and
    // nothing is attached.
    const int nPrinter = m_pVirtualBus->FindPrinter(strPath);
    std::unique_ptr<device::IUsbConnection> pConnection = m_pVirtualBus->Open(strPath);
    if (nPrinter < 0 || !pConnection) {
        LogTrace(strPath + " left again before it could be enumerated");
        return;
    }
    // The function owns the opened connection; the node reaches the printer only through it.
    auto pFunction = std::make_shared<CPrinterFunction>(m_pVirtualBus->Printer(nPrinter), std::move(pConnection));
    std::vector<std::uint8_t> vecDescriptors;
    std::string strError;
    if (!ReadDescriptorBlob(*pFunction, vecDescriptors, strError)) {
        LogError(Format("printer %d does not enumerate: %s", nPrinter + 1, strError.c_str()));
        return;
    }
    ATTACHED attached;
    attached.nPrinter = nPrinter;
    attached.place.bBusNumber = kBusNumber;
    attached.place.bPort = PortOf(nPrinter);
    FreePort(attached.place.bPort);
    attached.place.bDevNum = NextDevNum();
    if (attached.place.bDevNum == 0) {
        LogError("no free device address on the bus");
        return;
    }
    attached.pNode = std::make_shared<CUsbdevfsNode>(DevNodePath(attached.place), attached.place.bDevNum,
                                                     std::move(vecDescriptors), pFunction, m_scheduler);
    if (!AttachNode(attached.pNode, attached.place, strError)) {
        LogError(Format("printer %d cannot be added to the test bed: %s", nPrinter + 1, strError.c_str()));
        return;
    }
    LogTrace(Format("printer %d arrived as %s (%s)", nPrinter + 1, attached.pNode->DevNode().c_str(),
                    SysfsPath(attached.place).c_str()));
    m_mapAttached[strPath] = std::move(attached);
}

void CUsbdevfsBus::OnRemoval(const std::string& strPath)
{
    auto it = m_mapAttached.find(strPath);
    if (it == m_mapAttached.end())
        return;
    ATTACHED& attached = it->second;
    // Disconnect comes first, so the node ends its queued URBs and fails new requests with ENODEV
    // before the device leaves the test bed.
    attached.pNode->Disconnect();
    const std::string strSysPath = "/sys" + SysfsPath(attached.place);
    // RemoveDevice sends no uevent, so the remove goes out while sysfs still holds the entry.
    // DetachIoctl then stops new opens; files already open keep reaching the node.
    m_pTestbed->Uevent(strSysPath, "remove");
    m_pTestbed->RemoveDevice(strSysPath);
    m_pTestbed->DetachIoctl(attached.pNode->DevNode());
    LogTrace(Format("printer %d left %s", attached.nPrinter + 1, attached.pNode->DevNode().c_str()));
    // The node itself lives on in m_vecNodes.
    m_mapAttached.erase(it);
}

void CUsbdevfsBus::OnControl(const std::string& strLine)
{
    std::istringstream in(strLine);
    std::string strVerb;
    std::string strArgument;
    in >> strVerb;
    // The verb is the first word and the argument is the rest, with leading blanks skipped.
    // "replug 2" gives "replug" and "2"; in "plug <description>" the spaces inside the description
    // are kept.
    std::getline(in >> std::ws, strArgument);
    LogTrace("control: " + strLine);
    // Only the virtual bus changes here; the new printer comes back as an Arrival event and is
    // attached on a later pass.
    if (strVerb == "plug") {
        std::string strWhy;
        if (m_pVirtualBus->GetPrinterCount() >= kMaxPorts)
            LogError("control: no free port for another printer");
        else if (m_pVirtualBus->AddPrinter(strArgument, strWhy) < 0)
            LogError("control: bad printer description '" + strArgument + "': " + strWhy);
        return;
    }
    if (strVerb == "unplug" || strVerb == "replug") {
        int nPrinter = 0;
        try {
            // std::stoi reads a leading number ("2x" is 2) and throws when there is none or it
            // overflows; that counts as 0 and is refused below. Printers are counted from 1, so
            // "unplug 1" acts on index 0.
            nPrinter = std::stoi(strArgument);
        } catch (const std::exception&) {
            nPrinter = 0;
        }
        if (nPrinter < 1 || nPrinter > m_pVirtualBus->GetPrinterCount()) {
            LogError("control: no printer '" + strArgument + "'");
            return;
        }
        if (strVerb == "unplug")
            m_pVirtualBus->Unplug(nPrinter - 1);
        else
            m_pVirtualBus->Replug(nPrinter - 1);
        return;
    }
    LogError("control: unknown command '" + strLine + "'");
}

bool CUsbdevfsBus::ProcessEvents(bool bWait, int& nCommandStatus)
{
    std::deque<EVENT> dqEvents;
    {
        std::unique_lock lock(m_mtxEvents);
        // The SPC port announces nothing: the wait ends in time to look at it.
        if (bWait)
            m_cvEvents.wait_for(lock, kSpcPortPoll, [this] { return !m_dqEvents.empty(); });
        // Events are taken out under the lock and handled without it, so other threads can keep
        // posting while handlers run; what arrives meanwhile waits for the next pass.
        dqEvents.swap(m_dqEvents);
    }
    bool bEnded = false;
    // Events behind a CommandEnded in the same batch are still handled.
    for (const EVENT& event : dqEvents) {
        switch (event.eEvent) {
        case EEvent::Arrival: OnArrival(event.str); break;
        case EEvent::Removal: OnRemoval(event.str); break;
        case EEvent::Control: OnControl(event.str); break;
        case EEvent::CommandEnded:
            bEnded = true;
            nCommandStatus = event.nStatus;
            break;
        }
    }
    // Runs on every pass, whether an event woke the wait or the 20 ms ran out.
    CheckSpcPort();
    return bEnded;
}

int CUsbdevfsBus::RunCommand(const std::vector<std::string>& vecCommand)
{
    CSignalForwarding forwarding;
    int nErrno = 0;
    // A negative pid means the command did not start and nErrno says why; ENOENT (no such program)
    // gets its own exit code.
    const pid_t pid = SpawnPreloaded(vecCommand, {"VELMORA_USBSIM_CONTROL=" + m_pControl->Path()}, nErrno);
    if (pid < 0) {
        LogError("cannot run " + vecCommand.front() + ": " + std::strerror(nErrno));
        return nErrno == ENOENT ? kExitNotFound : kExitCannotRun;
    }
    g_pidCommand.store(pid);
    // waitpid blocks, so it runs on its own thread and reports the converted exit status through
    // the queue; this thread stays free to serve the bus.
    std::thread waiter([this, pid] {
        int nStatus = 0;
        while (::waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
        }
        Post({EEvent::CommandEnded, {}, ExitStatusOf(nStatus)});
    });
    int nStatus = 0;
    // Each pass waits at most 20 ms for an event; the loop ends on the pass that handles
    // CommandEnded.
    while (!ProcessEvents(true, nStatus)) {
    }
    // The waiter has already posted its event by the time the loop ends, so the join returns
    // promptly.
    waiter.join();
    // From here on signals are no longer passed on, and then the forwarding object restores the
    // old handlers as it goes out of scope.
    g_pidCommand.store(-1);
    return nStatus;
}

void CUsbdevfsBus::PrintStatistics() const
{
    // Covers every node ever made, the root hub and departed devices included; LogError is used so
    // the lines go to stderr.
    for (const auto& pNode : m_vecNodes) {
        const NODECOUNTERS counters = pNode->Counters();
        LogError(Format("%s: %llu ioctls, %llu URBs submitted, %llu reaped, %llu reaps answered EAGAIN, %llu reaps "
                        "parked",
                        pNode->DevNode().c_str(), static_cast<unsigned long long>(counters.qwIoctls),
                        static_cast<unsigned long long>(counters.qwSubmits),
                        static_cast<unsigned long long>(counters.qwReaps),
                        static_cast<unsigned long long>(counters.qwEmptyReaps),
                        static_cast<unsigned long long>(counters.qwParkedReaps)));
    }
}

} // namespace velmora::usbsim
