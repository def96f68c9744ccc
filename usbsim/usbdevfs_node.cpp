/*
 * Emulates one usbfs device node on top of an IUsbFunction: each ioctl and read that umockdev
 * hands to the thunks is handled under m_mtx, with per-open state (claimed interfaces, a read
 * offset, finished URBs, at most one parked reap) kept for each client. Submitted control URBs
 * queue in m_dqFlying and run in order: quick ones inline when a submit or reap comes by, slow
 * ones on the node's own thread, which drops the lock while the device answers. Bulk and interrupt
 * URBs queue in m_dqData and are offered to their endpoint in order until it answers pending. A
 * finished URB moves to its client's done queue for a reap to collect; a reap that finds none
 * while URBs are still in flight is parked until one finishes or a scheduled check gives up. After
 * Disconnect only reaps still succeed.
 */
#include "usbdevfs_node.h"

#include <linux/ioctl.h>
#include <linux/usb/ch9.h>
#include <linux/usbdevice_fs.h>
#include <umockdev.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <thread>

#include "plugin/device/usb_descriptors.h"
#include "scheduler.h"
#include "usb_function.h"
#include "usbsim_log.h"

namespace velmora::usbsim {

namespace {

// How long a non-blocking reap may be held back while its URB is in
// progress. Short against any transfer time-out, long enough that a reap
// loop costs next to nothing while a device takes its time.
constexpr std::chrono::milliseconds kParkBound{10};
// A reap that waits on an IN endpoint with nothing to send (an interrupt
// pipe read by a monitor) on a device that is otherwise idle is held back
// longer, so an idle pipe does not keep the caller reaping a hundred times a
// second; the endpoint is offered the URB again every kDataRecheck meanwhile.
// The preload library passes one ioctl of a file at a time, so a submit
// waits behind such a reap: while the device is busy (a submit other than an
// IN read within kBusyWindow) reaps are held back kParkBound only.
constexpr std::chrono::milliseconds kDataParkBound{200};
constexpr std::chrono::milliseconds kDataRecheck{10};
constexpr std::chrono::milliseconds kBusyWindow{300};

// A control URB's buffer starts with the 8-byte setup packet, and its data stage follows, so the
// data spans buffer + 8 for wLength bytes.
constexpr std::size_t kSetupLength = 8;
constexpr std::size_t kDeviceDescriptorLength = 18;
constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kSetInterface = 11;
constexpr std::uint8_t kSetConfiguration = 9;
constexpr unsigned int kMaxInterfaces = 32; // usbfs keeps claims in one 32-bit word

// GET_CAPABILITIES announces zero-length packets, bulk continuation and URBs without a packet size
// limit.
constexpr std::uint32_t kCapabilities =
    USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;

// Used only for log lines; an unlisted request prints as its hex value with its ioctl type letter
// and number.
std::string IoctlName(unsigned long ulRequest)
{
    switch (ulRequest) {
    case USBDEVFS_CONTROL: return "CONTROL";
    case USBDEVFS_BULK: return "BULK";
    case USBDEVFS_RESETEP: return "RESETEP";
    case USBDEVFS_SETINTERFACE: return "SETINTERFACE";
    case USBDEVFS_SETCONFIGURATION: return "SETCONFIGURATION";
    case USBDEVFS_GETDRIVER: return "GETDRIVER";
    case USBDEVFS_SUBMITURB: return "SUBMITURB";
    case USBDEVFS_DISCARDURB: return "DISCARDURB";
    case USBDEVFS_REAPURB: return "REAPURB";
    case USBDEVFS_REAPURBNDELAY: return "REAPURBNDELAY";
    case USBDEVFS_CLAIMINTERFACE: return "CLAIMINTERFACE";
    case USBDEVFS_RELEASEINTERFACE: return "RELEASEINTERFACE";
    case USBDEVFS_CONNECTINFO: return "CONNECTINFO";
    case USBDEVFS_IOCTL: return "IOCTL";
    case USBDEVFS_RESET: return "RESET";
    case USBDEVFS_CLEAR_HALT: return "CLEAR_HALT";
    case USBDEVFS_GET_CAPABILITIES: return "GET_CAPABILITIES";
    case USBDEVFS_DISCONNECT_CLAIM: return "DISCONNECT_CLAIM";
    case USBDEVFS_GET_SPEED: return "GET_SPEED";
    case USBDEVFS_DROP_PRIVILEGES: return "DROP_PRIVILEGES";
    default: return Format("0x%08lx ('%c' %lu)", ulRequest, static_cast<char>(_IOC_TYPE(ulRequest)), _IOC_NR(ulRequest));
    }
}

std::string SetupText(const device::USBSETUP& setup)
{
    return Format("%02x %02x %04x %04x %04x", setup.bmRequestType, setup.bRequest, setup.wValue, setup.wIndex,
                  setup.wLength);
}

// The fields are little-endian. Example: bytes 80 06 00 01 00 00 12 00 give bmRequestType 0x80,
// bRequest 6, wValue 0x0100, wIndex 0 and wLength 18.
device::USBSETUP ParseSetup(const std::uint8_t* p)
{
    device::USBSETUP setup;
    setup.bmRequestType = p[0];
    setup.bRequest = p[1];
    setup.wValue = static_cast<std::uint16_t>(p[2] | (p[3] << 8));
    setup.wIndex = static_cast<std::uint16_t>(p[4] | (p[5] << 8));
    setup.wLength = static_cast<std::uint16_t>(p[6] | (p[7] << 8));
    return setup;
}

// The URB status usbfs reports for a transfer outcome.
int UrbStatusOf(int nResult)
{
    // A non-negative result is a byte count, reported through actual_length, so the status is 0.
    // Stall, gone device, timeout and overflow map to their usbfs errors; anything else becomes
    // -EPROTO.
    if (nResult >= 0)
        return 0;
    switch (nResult) {
    case device::USB_ERROR_STALL: return -EPIPE;
    case device::USB_ERROR_NO_DEVICE: return -ESHUTDOWN;
    case device::USB_ERROR_TIMEOUT: return -ETIMEDOUT;
    case kUsbTransferOverflow: return -EOVERFLOW;
    default: return -EPROTO;
    }
}

// The errno a synchronous usbfs request fails with for a transfer outcome.
int ErrnoOf(int nResult)
{
    // Positive values, for Fail; an overflow has no case here and comes out as EPROTO.
    switch (nResult) {
    case device::USB_ERROR_STALL: return EPIPE;
    case device::USB_ERROR_NO_DEVICE: return ENODEV;
    case device::USB_ERROR_TIMEOUT: return ETIMEDOUT;
    default: return EPROTO;
    }
}

// A resolved piece of the client's memory, or null when it cannot be read.
GObjectPtr<UMockdevIoctlData> Resolve(UMockdevIoctlData* pParent, std::size_t nOffset, std::size_t nLength)
{
    GError* pError = nullptr;
    // The parent's bytes at nOffset hold a pointer into the client's memory, and resolving fetches
    // nLength bytes from there as a child data block. Every caller answers EFAULT when this
    // returns null.
    GObjectPtr<UMockdevIoctlData> p(umockdev_ioctl_data_resolve(pParent, nOffset, nLength, &pError));
    if (pError != nullptr) {
        LogError(Format("cannot read the caller's memory: %s", pError->message));
        g_error_free(pError);
        return nullptr;
    }
    return p;
}

void Complete(UMockdevIoctlClient* pClient, long lResult, int nErrno)
{
    umockdev_ioctl_client_complete(pClient, lResult, nErrno);
}

// An ioctl fails as a system call does: result -1, with the errno set.
void Fail(UMockdevIoctlClient* pClient, int nErrno) { Complete(pClient, -1, nErrno); }

// The value an _IO ioctl was given, or the address of an _IOR/_IOW argument.
unsigned long RawArgument(UMockdevIoctlData* pArg)
{
    // DISCARDURB passes the URB's address itself, not a pointer to a structure. An argument
    // shorter than an unsigned long reads as 0, which matches no URB.
    unsigned long ul = 0;
    if (pArg != nullptr && pArg->data != nullptr && pArg->data_len >= static_cast<int>(sizeof(ul)))
        std::memcpy(&ul, pArg->data, sizeof(ul));
    return ul;
}

} // namespace

// The device thread starts in the initialiser list and waits on m_cvWork under m_mtx. The umockdev
// handlers are connected last, with this as their data, so no ioctl reaches the node before it is
// built.
CUsbdevfsNode::CUsbdevfsNode(std::string strDevNode, std::uint8_t bDevNum, std::vector<std::uint8_t> vecDescriptors,
                             std::shared_ptr<IUsbFunction> pFunction, CScheduler& scheduler)
    : m_strDevNode(std::move(strDevNode)),
      m_bDevNum(bDevNum),
      m_vecDescriptors(std::move(vecDescriptors)),
      m_topology(ParseTopology(m_vecDescriptors)),
      m_pFunction(std::move(pFunction)),
      m_scheduler(scheduler),
      m_pHandler(umockdev_ioctl_base_new()),
      m_threadDevice([this] { RunDevice(); })
{
    g_signal_connect(m_pHandler.get(), "handle-ioctl", G_CALLBACK(OnIoctlThunk), this);
    g_signal_connect(m_pHandler.get(), "handle-read", G_CALLBACK(OnReadThunk), this);
    g_signal_connect(m_pHandler.get(), "handle-write", G_CALLBACK(OnWriteThunk), this);
}

CUsbdevfsNode::~CUsbdevfsNode()
{
    // The handlers are disconnected first so no new call reaches a node being torn down. The
    // device thread returns as soon as it sees the stop flag, leaving queued URBs unrun; the join
    // waits for a transfer already under way.
    g_signal_handlers_disconnect_by_data(m_pHandler.get(), this);
    {
        std::lock_guard lock(m_mtx);
        m_bStopDevice = true;
    }
    m_cvWork.notify_all();
    m_threadDevice.join();
}

int CUsbdevfsNode::OnIoctlThunk(UMockdevIoctlBase*, UMockdevIoctlClient* pClient, void* pSelf)
{
    static_cast<CUsbdevfsNode*>(pSelf)->HandleIoctl(pClient);
    // TRUE tells umockdev the request is taken; the answer itself goes out through Complete or
    // Fail, and for a parked reap that happens later.
    return TRUE;
}

int CUsbdevfsNode::OnReadThunk(UMockdevIoctlBase*, UMockdevIoctlClient* pClient, void* pSelf)
{
    static_cast<CUsbdevfsNode*>(pSelf)->HandleRead(pClient);
    return TRUE;
}

int CUsbdevfsNode::OnWriteThunk(UMockdevIoctlBase*, UMockdevIoctlClient* pClient, void*)
{
    // usbfs has no write.
    Fail(pClient, EINVAL);
    return TRUE;
}

NODECOUNTERS CUsbdevfsNode::Counters() const
{
    // Copied under the lock, so the counters agree with one another.
    std::lock_guard lock(m_mtx);
    return m_counters;
}

CUsbdevfsNode::CLIENTSTATE& CUsbdevfsNode::StateOf(UMockdevIoctlClient* pClient)
{
    // Clients are keyed by their umockdev client pointer. The state holds a reference to that
    // client, so the object cannot be freed and its address reused while the entry exists.
    auto it = m_mapClients.find(pClient);
    if (it != m_mapClients.end())
        return it->second;
    // A new open of the node: the files closed since then give up their claims and URBs.
    DropVanishedClients();
    CLIENTSTATE& state = m_mapClients[pClient];
    state.pClient.reset(static_cast<UMockdevIoctlClient*>(g_object_ref(pClient)));
    return state;
}

void CUsbdevfsNode::DropVanishedClients()
{
    for (auto it = m_mapClients.begin(); it != m_mapClients.end();) {
        // For a closed file: its control URBs that have not started are dropped, and a running one
        // is marked orphaned so the device thread throws it away when done. Its data URBs are
        // dropped, and its done queue, claims and parked reap go with its map entry.
        if (umockdev_ioctl_client_get_connected(it->first)) {
            ++it;
            continue;
        }
        UMockdevIoctlClient* pGone = it->first;
        std::erase_if(m_dqFlying, [pGone](const std::unique_ptr<URBSLOT>& p) {
            if (p->pClient != pGone)
                return false;
            if (!p->bRunning)
                return true;
            p->bOrphaned = true;
            return false;
        });
        std::erase_if(m_dqData, [pGone](const std::unique_ptr<URBSLOT>& p) { return p->pClient == pGone; });
        it = m_mapClients.erase(it);
    }
}

void CUsbdevfsNode::HandleIoctl(UMockdevIoctlClient* pClient)
{
    const unsigned long ulRequest = umockdev_ioctl_client_get_request(pClient);
    UMockdevIoctlData* pArg = umockdev_ioctl_client_get_arg(pClient);

    std::lock_guard lock(m_mtx);
    ++m_counters.qwIoctls;
    CLIENTSTATE& client = StateOf(pClient);
    // SUBMITURB and REAPURBNDELAY come in loops and are not traced here; SubmitUrb traces its own
    // line with the URB's details.
    if (ulRequest != USBDEVFS_REAPURBNDELAY && ulRequest != USBDEVFS_SUBMITURB)
        LogTrace(Format("%s: %s", m_strDevNode.c_str(), IoctlName(ulRequest).c_str()));

    // A reap still hands back what completed before the device left.
    if (m_bGone && ulRequest != USBDEVFS_REAPURBNDELAY && ulRequest != USBDEVFS_REAPURB) {
        Fail(pClient, ENODEV);
        return;
    }

    switch (ulRequest) {
    case USBDEVFS_GET_CAPABILITIES: {
        auto p = Resolve(pArg, 0, sizeof(std::uint32_t));
        if (!p)
            return Fail(pClient, EFAULT);
        const std::uint32_t dwCaps = kCapabilities;
        std::memcpy(p->data, &dwCaps, sizeof(dwCaps));
        return Complete(pClient, 0, 0);
    }
    case USBDEVFS_SUBMITURB:
        return SubmitUrb(client, pArg);
    case USBDEVFS_REAPURBNDELAY:
        return ReapUrb(client, pArg, false);
    case USBDEVFS_REAPURB:
        return ReapUrb(client, pArg, true);
    case USBDEVFS_DISCARDURB:
        return DiscardUrb(client, pArg);
    case USBDEVFS_CONTROL:
        return SyncControl(client, pArg);
    case USBDEVFS_CLAIMINTERFACE: {
        auto p = Resolve(pArg, 0, sizeof(unsigned int));
        if (!p)
            return Fail(pClient, EFAULT);
        unsigned int nInterface = 0;
        std::memcpy(&nInterface, p->data, sizeof(nInterface));
        return Claim(client, nInterface);
    }
    case USBDEVFS_DISCONNECT_CLAIM: {
        auto p = Resolve(pArg, 0, sizeof(usbdevfs_disconnect_claim));
        if (!p)
            return Fail(pClient, EFAULT);
        usbdevfs_disconnect_claim request{};
        std::memcpy(&request, p->data, sizeof(request));
        // No kernel driver is bound to a virtual printer: nothing to disconnect.
        if (!m_topology.mapAltSettings.contains(static_cast<std::uint8_t>(request.interface)) ||
            request.interface >= kMaxInterfaces)
            return Fail(pClient, EINVAL);
        // Only an interface of the descriptors that fits the 32-bit claim word gets here; the
        // claim then follows the same rules as CLAIMINTERFACE.
        return Claim(client, request.interface);
    }
    case USBDEVFS_RELEASEINTERFACE: {
        auto p = Resolve(pArg, 0, sizeof(unsigned int));
        if (!p)
            return Fail(pClient, EFAULT);
        unsigned int nInterface = 0;
        std::memcpy(&nInterface, p->data, sizeof(nInterface));
        // Releasing an interface the caller does not hold is EINVAL. The range check comes first,
        // so the 8-bit cast cannot turn, say, 257 into interface 1.
        if (nInterface >= kMaxInterfaces || client.setClaimed.erase(static_cast<std::uint8_t>(nInterface)) == 0)
            return Fail(pClient, EINVAL);
        return Complete(pClient, 0, 0);
    }
    case USBDEVFS_SETINTERFACE:
        return SetInterface(client, pArg);
    case USBDEVFS_SETCONFIGURATION:
        return SetConfiguration(client, pArg);
    case USBDEVFS_GETDRIVER:
        // No kernel driver on any interface.
        return Fail(pClient, ENODATA);
    case USBDEVFS_IOCTL:
        return DriverIoctl(client, pArg);
    case USBDEVFS_CONNECTINFO: {
        auto p = Resolve(pArg, 0, sizeof(usbdevfs_connectinfo));
        if (!p)
            return Fail(pClient, EFAULT);
        usbdevfs_connectinfo info{};
        // Only the device number is filled in; slow is 0, consistent with the high speed GET_SPEED
        // reports.
        info.devnum = m_bDevNum;
        info.slow = 0;
        std::memcpy(p->data, &info, sizeof(info));
        return Complete(pClient, 0, 0);
    }
    case USBDEVFS_GET_SPEED:
        // GET_SPEED returns the speed as the ioctl's result, not through the argument.
        return Complete(pClient, USB_SPEED_HIGH, 0);
    case USBDEVFS_RESET:
        return Reset(client);
    case USBDEVFS_CLEAR_HALT:
    // RESETEP shares the clear-halt path: both take an endpoint number and pass it to the
    // function's ClearHalt.
    case USBDEVFS_RESETEP:
        return ClearHalt(client, pArg);
    case USBDEVFS_BULK:
        // libusb submits URBs; the synchronous form is not emulated.
        return Fail(pClient, ENOTTY);
    case USBDEVFS_DROP_PRIVILEGES:
        // Accepted, with nothing to drop.
        return Complete(pClient, 0, 0);
    default:
        LogError(Format("%s: unhandled ioctl %s, answered ENOTTY", m_strDevNode.c_str(), IoctlName(ulRequest).c_str()));
        return Fail(pClient, ENOTTY);
    }
}

void CUsbdevfsNode::HandleRead(UMockdevIoctlClient* pClient)
{
    // Reading the node gives the descriptors, as usbfs does.
    UMockdevIoctlData* pArg = umockdev_ioctl_client_get_arg(pClient);
    std::lock_guard lock(m_mtx);
    CLIENTSTATE& client = StateOf(pClient);
    // Each open reads the descriptor blob like a file, from its own offset. Example: a 50-byte
    // blob read with 18 and then 64 bytes gives 18, then 32, then 0 for end of file.
    const std::size_t nWant = pArg->data_len > 0 ? static_cast<std::size_t>(pArg->data_len) : 0;
    const std::size_t nOffset = std::min(client.nReadOffset, m_vecDescriptors.size());
    const std::size_t nCount = std::min(nWant, m_vecDescriptors.size() - nOffset);
    if (nCount > 0)
        umockdev_ioctl_data_update(pArg, 0, const_cast<std::uint8_t*>(m_vecDescriptors.data() + nOffset),
                                   static_cast<int>(nCount));
    client.nReadOffset = nOffset + nCount;
    Complete(pClient, static_cast<long>(nCount), 0);
}

int CUsbdevfsNode::ClaimError(const CLIENTSTATE& client, unsigned int nInterface)
{
    // Checks run in order: out of range is EINVAL, already held by this caller is 0, an interface
    // the descriptors lack is ENOENT, and one held by another open file is EBUSY. Closed files are
    // dropped first so their claims do not count.
    if (nInterface >= kMaxInterfaces)
        return EINVAL;
    const auto bInterface = static_cast<std::uint8_t>(nInterface);
    if (client.setClaimed.contains(bInterface))
        return 0;
    if (!m_topology.mapAltSettings.contains(bInterface))
        return ENOENT;
    DropVanishedClients();
    for (const auto& [pOther, other] : m_mapClients)
        if (&other != &client && other.setClaimed.contains(bInterface))
            return EBUSY;
    return 0;
}

void CUsbdevfsNode::Claim(CLIENTSTATE& client, unsigned int nInterface)
{
    const int nError = ClaimError(client, nInterface);
    if (nError != 0)
        return Fail(client.pClient.get(), nError);
    client.setClaimed.insert(static_cast<std::uint8_t>(nInterface));
    Complete(client.pClient.get(), 0, 0);
}

int CUsbdevfsNode::CheckRecipient(CLIENTSTATE& client, const device::USBSETUP& setup)
{
    // Standard requests pass; a class or vendor request to an interface
    // needs that interface, and usbfs claims it on the caller's behalf.
    const bool bStandard = (setup.bmRequestType & 0x60) == 0;
    // Bits 5 and 6 of bmRequestType give the type and bits 0 to 4 the recipient. Example: 0xA1
    // (class, interface) claims the interface in wIndex's low byte, while 0xC0 (vendor, device)
    // passes unchecked.
    if (bStandard || (setup.bmRequestType & 0x1F) != 0x01)
        return 0;
    const unsigned int nInterface = setup.wIndex & 0xFF;
    const int nError = ClaimError(client, nInterface);
    if (nError == 0)
        client.setClaimed.insert(static_cast<std::uint8_t>(nInterface));
    return nError;
}

void CUsbdevfsNode::SubmitUrb(CLIENTSTATE& client, UMockdevIoctlData* pArg)
{
    UMockdevIoctlClient* pClient = client.pClient.get();
    ++m_counters.qwSubmits;
    auto pUrbData = Resolve(pArg, 0, sizeof(usbdevfs_urb));
    if (!pUrbData)
        return Fail(pClient, EFAULT);
    // Bulk or interrupt URBs to an endpoint in the descriptors take the data path. A control URB
    // must go to endpoint 0 (0x00 or 0x80); anything else is ENOENT.
    auto* pUrb = reinterpret_cast<usbdevfs_urb*>(pUrbData->data);
    if ((pUrb->type == USBDEVFS_URB_TYPE_BULK || pUrb->type == USBDEVFS_URB_TYPE_INTERRUPT) &&
        m_topology.mapEndpoints.contains(pUrb->endpoint))
        return SubmitDataUrb(client, std::move(pUrbData));
    if (pUrb->type != USBDEVFS_URB_TYPE_CONTROL || (pUrb->endpoint & 0x7F) != 0) {
        LogTrace(Format("%s: SUBMITURB type %u ep 0x%02x: no such endpoint", m_strDevNode.c_str(), pUrb->type,
                        pUrb->endpoint));
        return Fail(pClient, ENOENT);
    }
    if (pUrb->buffer_length < static_cast<int>(kSetupLength) || pUrb->buffer == nullptr)
        return Fail(pClient, EINVAL);
    auto pBuffer = Resolve(pUrbData.get(), offsetof(usbdevfs_urb, buffer), static_cast<std::size_t>(pUrb->buffer_length));
    if (!pBuffer)
        return Fail(pClient, EFAULT);
    // The resolve pointed the local copy's buffer field at the local buffer.
    const device::USBSETUP setup = ParseSetup(static_cast<const std::uint8_t*>(pUrb->buffer));
    // The data stage must fit behind the setup packet: a 26-byte buffer takes a wLength of at most
    // 18, and 19 is EINVAL.
    if (setup.wLength > pUrb->buffer_length - static_cast<int>(kSetupLength))
        return Fail(pClient, EINVAL);
    if (const int nError = CheckRecipient(client, setup); nError != 0)
        return Fail(pClient, nError);

    // Every control submit marks the device busy, which keeps Park on the short bound for
    // kBusyWindow.
    m_tpLastBusy = Clock::now();
    auto pSlot = std::make_unique<URBSLOT>();
    pSlot->pClient = pClient;
    // The client's own address of the URB is what DISCARDURB later matches on; the resolved copy
    // is what gets filled in and handed back on reap.
    pSlot->ulClientAddr = pUrbData->client_addr;
    pSlot->setup = setup;
    pSlot->pUrb = std::move(pUrbData);
    // If the function answers at once, RunQuickOnes runs its URBs inline; otherwise the device
    // thread runs them with the lock released.
    pSlot->bSlow = !m_pFunction->AnswersAtOnce();
    LogTrace(Format("%s: SUBMITURB %s", m_strDevNode.c_str(), SetupText(setup).c_str()));
    const bool bSlow = pSlot->bSlow;
    m_dqFlying.push_back(std::move(pSlot));
    if (bSlow)
        m_cvWork.notify_all();
    // The submit is answered before the URB runs, as an asynchronous submit is; its outcome is
    // seen only through a reap.
    Complete(pClient, 0, 0);
    // A reap held back on an idle pipe answers with this one as soon as it is done.
    if (!bSlow && client.pParked)
        RunQuickOnes();
}

void CUsbdevfsNode::SubmitDataUrb(CLIENTSTATE& client, GObjectPtr<UMockdevIoctlData> pUrbData)
{
    UMockdevIoctlClient* pClient = client.pClient.get();
    auto* pUrb = reinterpret_cast<usbdevfs_urb*>(pUrbData->data);
    // at() cannot throw here: SubmitUrb sends only URBs whose endpoint is in the map.
    const USBTOPOLOGY::ENDPOINT& endpoint = m_topology.mapEndpoints.at(pUrb->endpoint);
    // usbfs claims the endpoint's interface on the caller's behalf.
    if (const int nError = ClaimError(client, endpoint.bInterface); nError != 0)
        return Fail(pClient, nError);
    client.setClaimed.insert(endpoint.bInterface);
    // A zero-length URB may come without a buffer. Otherwise the buffer is resolved now, because
    // RunDataUrbs later works on it through pUrb->buffer.
    if (pUrb->buffer_length < 0 || (pUrb->buffer_length > 0 && pUrb->buffer == nullptr))
        return Fail(pClient, EINVAL);
    if (pUrb->buffer_length > 0) {
        auto pBuffer =
            Resolve(pUrbData.get(), offsetof(usbdevfs_urb, buffer), static_cast<std::size_t>(pUrb->buffer_length));
        if (!pBuffer)
            return Fail(pClient, EFAULT);
    }
    // Only OUT URBs mark the device busy. An IN read waiting on an idle pipe must not, or Park
    // would never use the longer kDataParkBound.
    if ((pUrb->endpoint & USB_DIR_IN) == 0)
        m_tpLastBusy = Clock::now();
    auto pSlot = std::make_unique<URBSLOT>();
    pSlot->pClient = pClient;
    pSlot->ulClientAddr = pUrbData->client_addr;
    pSlot->bEndpoint = pUrb->endpoint;
    pSlot->pUrb = std::move(pUrbData);
    LogTrace(Format("%s: SUBMITURB ep 0x%02x, %d bytes", m_strDevNode.c_str(), pSlot->bEndpoint,
                    reinterpret_cast<usbdevfs_urb*>(pSlot->pUrb->data)->buffer_length));
    m_dqData.push_back(std::move(pSlot));
    Complete(pClient, 0, 0);
    // If this caller has a reap parked, the new URB is offered at once, so the reap can be
    // answered with it.
    if (client.pParked)
        RunDataUrbs();
}

void CUsbdevfsNode::RunDataUrbs()
{
    // An endpoint's URBs go in order: one that waits holds back those behind it.
    std::set<std::uint8_t> setWaiting;
    // Example: the queue holds A (0x81), B (0x02) and C (0x81). A answers pending, so 0x81 is
    // waiting and C is skipped, while B still runs and may finish.
    for (auto it = m_dqData.begin(); it != m_dqData.end();) {
        URBSLOT& slot = **it;
        if (setWaiting.contains(slot.bEndpoint)) {
            ++it;
            continue;
        }
        auto* pUrb = reinterpret_cast<usbdevfs_urb*>(slot.pUrb->data);
        const std::span<std::uint8_t> data(static_cast<std::uint8_t*>(pUrb->buffer),
                                           static_cast<std::size_t>(std::max(pUrb->buffer_length, 0)));
        // The result is a byte count, kUsbTransferPending, or a negative error.
        const int nResult = m_pFunction->DataTransfer(slot.bEndpoint, data);
        if (nResult == kUsbTransferPending) {
            setWaiting.insert(slot.bEndpoint);
            ++it;
            continue;
        }
        pUrb->status = UrbStatusOf(nResult);
        // The length is clamped to the buffer: a function reporting 600 bytes into a 512-byte
        // buffer gives 512.
        pUrb->actual_length = nResult > 0 ? std::min<int>(nResult, pUrb->buffer_length) : 0;
        LogTrace(Format("%s: URB ep 0x%02x -> status %d, %d bytes", m_strDevNode.c_str(), slot.bEndpoint,
                        pUrb->status, pUrb->actual_length));
        std::unique_ptr<URBSLOT> pSlot = std::move(*it);
        it = m_dqData.erase(it);
        Finish(std::move(pSlot));
    }
}

void CUsbdevfsNode::ClearHalt(CLIENTSTATE& client, UMockdevIoctlData* pArg)
{
    UMockdevIoctlClient* pClient = client.pClient.get();
    auto p = Resolve(pArg, 0, sizeof(unsigned int));
    if (!p)
        return Fail(pClient, EFAULT);
    unsigned int nEndpoint = 0;
    std::memcpy(&nEndpoint, p->data, sizeof(nEndpoint));
    // Endpoint numbers carry their direction bit, as the topology's keys do, since data URBs are
    // looked up by their endpoint byte as given.
    if (!m_topology.mapEndpoints.contains(static_cast<std::uint8_t>(nEndpoint)))
        return Fail(pClient, ENOENT);
    // A halt stays until this: the device decides which of its endpoints halt.
    m_pFunction->ClearHalt(static_cast<std::uint8_t>(nEndpoint));
    Complete(pClient, 0, 0);
}

void CUsbdevfsNode::SetOutcome(URBSLOT& slot, int nResult)
{
    auto* pUrb = reinterpret_cast<usbdevfs_urb*>(slot.pUrb->data);
    // A discarded URB reports -ENOENT and no data, whatever the device answered. Otherwise the
    // length is clamped to wLength: 255 bytes answered to a wLength of 18 gives 18.
    pUrb->status = slot.bDiscarded ? -ENOENT : UrbStatusOf(nResult);
    pUrb->actual_length = nResult > 0 && !slot.bDiscarded ? std::min<int>(nResult, slot.setup.wLength) : 0;
    LogTrace(Format("%s: URB %s -> status %d, %d bytes", m_strDevNode.c_str(), SetupText(slot.setup).c_str(),
                    pUrb->status, pUrb->actual_length));
}

void CUsbdevfsNode::RunQuickOnes()
{
    bool bAny = false;
    // Control URBs keep their submission order. A quick URB behind a slow or running one waits
    // until the device thread has taken that one off the front.
    while (!m_dqFlying.empty() && !m_dqFlying.front()->bRunning && !m_dqFlying.front()->bSlow) {
        std::unique_ptr<URBSLOT> pSlot = std::move(m_dqFlying.front());
        m_dqFlying.pop_front();
        auto* pUrb = reinterpret_cast<usbdevfs_urb*>(pSlot->pUrb->data);
        // The data stage starts after the 8 setup bytes; SubmitUrb already checked that wLength
        // fits there.
        const std::span<std::uint8_t> data(static_cast<std::uint8_t*>(pUrb->buffer) + kSetupLength,
                                           pSlot->setup.wLength);
        SetOutcome(*pSlot, m_pFunction->ControlTransfer(pSlot->setup, data));
        Finish(std::move(pSlot));
        bAny = true;
    }
    // A slow one may be at the front now.
    if (bAny)
        m_cvWork.notify_all();
}

// Lives as long as the node, and is the only thread that runs slow control URBs.
void CUsbdevfsNode::RunDevice()
{
    std::unique_lock lock(m_mtx);
    for (;;) {
        // Sleeps until it is told to stop or a slow URB that has not started is at the front;
        // quick URBs are never run directly here.
        m_cvWork.wait(lock, [this] {
            return m_bStopDevice ||
                   (!m_dqFlying.empty() && !m_dqFlying.front()->bRunning && m_dqFlying.front()->bSlow);
        });
        if (m_bStopDevice)
            return;
        URBSLOT& slot = *m_dqFlying.front();
        slot.bRunning = true;
        const device::USBSETUP setup = slot.setup;
        auto* pUrb = reinterpret_cast<usbdevfs_urb*>(slot.pUrb->data);
        // Only this thread touches a running URB's buffer.
        const std::span<std::uint8_t> data(static_cast<std::uint8_t*>(pUrb->buffer) + kSetupLength, setup.wLength);
        // The lock is released during the transfer so other ioctls, reaps included, are served
        // meanwhile. bRunning keeps every other path from removing or running this slot.
        lock.unlock();
        const int nResult = m_pFunction->ControlTransfer(setup, data);
        lock.lock();
        // The slot is still at the front: the other paths only append to m_dqFlying, and those
        // that remove from it keep a running slot.
        std::unique_ptr<URBSLOT> pSlot = std::move(m_dqFlying.front());
        m_dqFlying.pop_front();
        SetOutcome(*pSlot, nResult);
        // An orphaned URB belongs to a file that has closed, so it is dropped here.
        if (!pSlot->bOrphaned)
            Finish(std::move(pSlot));
        // Quick ones queued behind it need no reap to start them.
        RunQuickOnes();
    }
}

void CUsbdevfsNode::Finish(std::unique_ptr<URBSLOT> pSlot)
{
    // A URB whose client has left the map is dropped. A parked reap is answered with the oldest
    // done URB, which need not be this one.
    auto it = m_mapClients.find(pSlot->pClient);
    if (it == m_mapClients.end())
        return;
    CLIENTSTATE& client = it->second;
    client.dqDone.push_back(std::move(pSlot));
    if (client.pParked) {
        // Moved out first, so the parked reap's references to the client and its argument are
        // released when this scope ends.
        std::unique_ptr<PARKEDREAP> pParked = std::move(client.pParked);
        CompleteReap(client, pParked->pArg.get(), pParked->pClient.get());
    }
}

// Called by Disconnect. Every queued URB, control or data, ends with nStatus and no data and goes
// to its client's done queue; a running control URB stays and ends when the device returns.
void CUsbdevfsNode::KillQueued(int nStatus)
{
    std::deque<std::unique_ptr<URBSLOT>> dqKeep;
    std::deque<std::unique_ptr<URBSLOT>> dqKilled;
    for (auto& pSlot : m_dqFlying)
        (pSlot->bRunning ? dqKeep : dqKilled).push_back(std::move(pSlot));
    m_dqFlying = std::move(dqKeep);
    for (auto& pSlot : m_dqData)
        dqKilled.push_back(std::move(pSlot));
    m_dqData.clear();
    for (auto& pSlot : dqKilled) {
        auto* pUrb = reinterpret_cast<usbdevfs_urb*>(pSlot->pUrb->data);
        pUrb->status = nStatus;
        pUrb->actual_length = 0;
        Finish(std::move(pSlot));
    }
}

bool CUsbdevfsNode::HasFlying(const CLIENTSTATE& client) const
{
    const auto mine = [&](const std::unique_ptr<URBSLOT>& p) { return p->pClient == client.pClient.get(); };
    return std::any_of(m_dqFlying.begin(), m_dqFlying.end(), mine) ||
           std::any_of(m_dqData.begin(), m_dqData.end(), mine);
}

void CUsbdevfsNode::CompleteReap(CLIENTSTATE& client, UMockdevIoctlData* pArg, UMockdevIoctlClient* pIoctlClient)
{
    // Needs a non-empty dqDone; the oldest finished URB goes back first.
    std::unique_ptr<URBSLOT> pSlot = std::move(client.dqDone.front());
    client.dqDone.pop_front();
    auto pPointer = Resolve(pArg, 0, sizeof(void*));
    if (!pPointer)
        return Fail(pIoctlClient, EFAULT);
    // The caller's pointer now names its own URB, whose fields and (IN)
    // data go back with the answer.
    umockdev_ioctl_data_set_ptr(pPointer.get(), 0, pSlot->pUrb.get());
    ++m_counters.qwReaps;
    Complete(pIoctlClient, 0, 0);
}

void CUsbdevfsNode::ReapUrb(CLIENTSTATE& client, UMockdevIoctlData* pArg, bool bBlocking)
{
    UMockdevIoctlClient* pClient = client.pClient.get();
    // Quick control URBs and ready data URBs run first, so a reap loop alone keeps a quick device
    // going.
    RunQuickOnes();
    RunDataUrbs();
    // Done URBs come out before ENODEV: after a disconnect the program still gets its killed URBs
    // back, and ENODEV once nothing is left.
    if (!client.dqDone.empty())
        return CompleteReap(client, pArg, pClient);
    if (HasFlying(client))
        return Park(client, pArg, bBlocking);
    if (m_bGone)
        return Fail(pClient, ENODEV);
    ++m_counters.qwEmptyReaps;
    // With nothing done and nothing in flight the answer is EAGAIN, for a blocking reap too.
    Fail(pClient, EAGAIN);
}

void CUsbdevfsNode::Park(CLIENTSTATE& client, UMockdevIoctlData* pArg, bool bBlocking)
{
    ++m_counters.qwParkedReaps;
    auto pParked = std::make_unique<PARKEDREAP>();
    pParked->pClient.reset(static_cast<UMockdevIoctlClient*>(g_object_ref(client.pClient.get())));
    pParked->pArg.reset(static_cast<UMockdevIoctlData*>(g_object_ref(pArg)));
    pParked->bBlocking = bBlocking;
    // Each park gets a new ticket, so a scheduled check for an earlier park that has been answered
    // since finds another ticket and does nothing.
    pParked->qwTicket = m_qwNextTicket++;
    // A blocking reap waits for its URB; the device's thread answers it. A
    // pending data URB has no thread: the check offers it again.
    const auto mine = [&](const std::unique_ptr<URBSLOT>& p) { return p->pClient == client.pClient.get(); };
    const bool bData = std::any_of(m_dqData.begin(), m_dqData.end(), mine);
    const bool bControl = std::any_of(m_dqFlying.begin(), m_dqFlying.end(), mine);
    const Clock::time_point tpNow = Clock::now();
    const bool bIdle = tpNow - m_tpLastBusy > kBusyWindow;
    // Example: only an IN interrupt URB waits and the last busy mark is 500 ms old, so the reap
    // gives up after 200 ms, checked every 10 ms. With a control URB also in flight, or a submit
    // 100 ms ago, it gives up after 10 ms.
    pParked->tpGiveUp = tpNow + (bData && !bControl && bIdle ? kDataParkBound : kParkBound);
    // With a data URB, the check repeats every kDataRecheck until give-up. A non-blocking
    // control-only park gets one check at its give-up time, and a blocking control-only park gets
    // none: Finish answers it.
    if (bData)
        ScheduleParkCheck(client.pClient.get(), pParked->qwTicket, std::min(tpNow + kDataRecheck, pParked->tpGiveUp));
    else if (!bBlocking)
        ScheduleParkCheck(client.pClient.get(), pParked->qwTicket, pParked->tpGiveUp);
    client.pParked = std::move(pParked);
}

void CUsbdevfsNode::ScheduleParkCheck(UMockdevIoctlClient* pClient, std::uint64_t qwTicket, Clock::time_point tpWhen)
{
    // A weak pointer, so a check that falls due after the node is gone does nothing;
    // weak_from_this needs the node to be owned by a shared_ptr.
    std::weak_ptr<CUsbdevfsNode> pWeak = weak_from_this();
    m_scheduler.At(tpWhen, [pWeak, pClient, qwTicket] {
        // Only the raw client pointer is captured; CheckParked looks it up again under the lock.
        if (auto pSelf = pWeak.lock())
            pSelf->CheckParked(pClient, qwTicket);
    });
}

void CUsbdevfsNode::CheckParked(UMockdevIoctlClient* pClient, std::uint64_t qwTicket)
{
    // The park ended with the URB still in progress.
    std::lock_guard lock(m_mtx);
    auto it = m_mapClients.find(pClient);
    // A missing client or a different ticket means this park has been answered or replaced.
    if (it == m_mapClients.end() || !it->second.pParked || it->second.pParked->qwTicket != qwTicket)
        return;
    // A data URB may have become ready meanwhile; its Finish answers the reap.
    RunDataUrbs();
    if (!it->second.pParked || it->second.pParked->qwTicket != qwTicket)
        return;
    PARKEDREAP& parked = *it->second.pParked;
    const Clock::time_point tpNow = Clock::now();
    // A blocking reap never gives up: whenever its time runs out it gets another kDataParkBound
    // and the checks go on. A non-blocking reap fails with EAGAIN at tpGiveUp and is counted as
    // empty.
    if (parked.bBlocking || tpNow < parked.tpGiveUp) {
        if (parked.bBlocking && tpNow >= parked.tpGiveUp)
            parked.tpGiveUp = tpNow + kDataParkBound;
        ScheduleParkCheck(pClient, qwTicket, std::min(tpNow + kDataRecheck, parked.tpGiveUp));
        return;
    }
    std::unique_ptr<PARKEDREAP> pParked = std::move(it->second.pParked);
    ++m_counters.qwEmptyReaps;
    Fail(pParked->pClient.get(), EAGAIN);
}

void CUsbdevfsNode::DiscardUrb(CLIENTSTATE& client, UMockdevIoctlData* pArg)
{
    UMockdevIoctlClient* pClient = client.pClient.get();
    // Control URBs are searched first and then data URBs, both matched by caller and by the URB's
    // client address.
    const unsigned long ulAddr = RawArgument(pArg);
    auto it = std::find_if(m_dqFlying.begin(), m_dqFlying.end(), [&](const std::unique_ptr<URBSLOT>& p) {
        return p->pClient == pClient && p->ulClientAddr == ulAddr;
    });
    if (it == m_dqFlying.end()) {
        auto itData = std::find_if(m_dqData.begin(), m_dqData.end(), [&](const std::unique_ptr<URBSLOT>& p) {
            return p->pClient == pClient && p->ulClientAddr == ulAddr;
        });
        // A URB already done cannot be discarded any more.
        if (itData == m_dqData.end())
            return Fail(pClient, EINVAL);
        // Only an endpoint's first URB has been offered to the device.
        const bool bOffered = std::find_if(m_dqData.begin(), itData, [&](const std::unique_ptr<URBSLOT>& p) {
                                  return p->bEndpoint == (*itData)->bEndpoint;
                              }) == itData;
        std::unique_ptr<URBSLOT> pSlot = std::move(*itData);
        m_dqData.erase(itData);
        // Only then does the function hold a pending transfer for this URB, so only then is it
        // told to drop it.
        if (bOffered)
            m_pFunction->DiscardPending(pSlot->bEndpoint);
        auto* pUrb = reinterpret_cast<usbdevfs_urb*>(pSlot->pUrb->data);
        pUrb->status = -ENOENT;
        pUrb->actual_length = 0;
        LogTrace(Format("%s: discarded URB of ep 0x%02x", m_strDevNode.c_str(), pSlot->bEndpoint));
        // The discard ioctl is answered first; the URB then goes through Finish to the done queue,
        // and may answer a parked reap.
        Complete(pClient, 0, 0);
        return Finish(std::move(pSlot));
    }
    if ((*it)->bRunning) {
        // The device is at it; the URB comes back as discarded when it ends.
        (*it)->bDiscarded = true;
        return Complete(pClient, 0, 0);
    }
    std::unique_ptr<URBSLOT> pSlot = std::move(*it);
    m_dqFlying.erase(it);
    auto* pUrb = reinterpret_cast<usbdevfs_urb*>(pSlot->pUrb->data);
    pUrb->status = -ENOENT;
    pUrb->actual_length = 0;
    LogTrace(Format("%s: discarded %s", m_strDevNode.c_str(), SetupText(pSlot->setup).c_str()));
    // A control URB that has not started skips the device and goes straight to the caller's done
    // queue with -ENOENT.
    client.dqDone.push_back(std::move(pSlot));
    Complete(pClient, 0, 0);
}

void CUsbdevfsNode::SyncControl(CLIENTSTATE& client, UMockdevIoctlData* pArg)
{
    UMockdevIoctlClient* pClient = client.pClient.get();
    auto pRequest = Resolve(pArg, 0, sizeof(usbdevfs_ctrltransfer));
    if (!pRequest)
        return Fail(pClient, EFAULT);
    usbdevfs_ctrltransfer request{};
    std::memcpy(&request, pRequest->data, sizeof(request));
    device::USBSETUP setup;
    setup.bmRequestType = request.bRequestType;
    setup.bRequest = request.bRequest;
    setup.wValue = request.wValue;
    setup.wIndex = request.wIndex;
    setup.wLength = request.wLength;
    if (const int nError = CheckRecipient(client, setup); nError != 0)
        return Fail(pClient, nError);
    GObjectPtr<UMockdevIoctlData> pData;
    if (setup.wLength > 0) {
        // The data stage is resolved only when there is one; a wLength of 0 gives an empty span
        // with no buffer.
        pData = Resolve(pRequest.get(), offsetof(usbdevfs_ctrltransfer, data), setup.wLength);
        if (!pData)
            return Fail(pClient, EFAULT);
    }
    // The caller waits for the answer; so does the node.
    const std::span<std::uint8_t> data(pData ? pData->data : nullptr, setup.wLength);
    // The transfer runs on the ioctl's thread with m_mtx held, so the node serves nothing else
    // until the device answers.
    const int nResult = m_pFunction->ControlTransfer(setup, data);
    LogTrace(Format("%s: CONTROL %s -> %d", m_strDevNode.c_str(), SetupText(setup).c_str(), nResult));
    if (nResult < 0)
        return Fail(pClient, ErrnoOf(nResult));
    // Success returns the byte count, clamped to wLength, as the ioctl result.
    Complete(pClient, std::min<int>(nResult, setup.wLength), 0);
}

void CUsbdevfsNode::SetInterface(CLIENTSTATE& client, UMockdevIoctlData* pArg)
{
    UMockdevIoctlClient* pClient = client.pClient.get();
    auto p = Resolve(pArg, 0, sizeof(usbdevfs_setinterface));
    if (!p)
        return Fail(pClient, EFAULT);
    usbdevfs_setinterface request{};
    std::memcpy(&request, p->data, sizeof(request));
    // ClaimError refuses an interface the descriptors lack, and every interface already claimed
    // has passed it, so at() below finds the entry.
    const int nClaim = ClaimError(client, request.interface);
    if (nClaim != 0)
        return Fail(pClient, nClaim);
    client.setClaimed.insert(static_cast<std::uint8_t>(request.interface));
    const std::uint8_t bAlternates = m_topology.mapAltSettings.at(static_cast<std::uint8_t>(request.interface));
    // bAlternates is a count: with 2, settings 0 and 1 are valid.
    if (request.altsetting >= bAlternates)
        return Fail(pClient, EINVAL);
    device::USBSETUP setup;
    // A standard request addressed to an interface, with no data stage.
    setup.bmRequestType = 0x01;
    setup.bRequest = kSetInterface;
    setup.wValue = static_cast<std::uint16_t>(request.altsetting);
    setup.wIndex = static_cast<std::uint16_t>(request.interface);
    const int nResult = m_pFunction->ControlTransfer(setup, {});
    // As the kernel does: a device with one alternate setting may stall the
    // request, and the setting is then taken as made.
    if (nResult >= 0 || (nResult == device::USB_ERROR_STALL && bAlternates == 1))
        return Complete(pClient, 0, 0);
    Fail(pClient, ErrnoOf(nResult));
}

void CUsbdevfsNode::SetConfiguration(CLIENTSTATE& client, UMockdevIoctlData* pArg)
{
    UMockdevIoctlClient* pClient = client.pClient.get();
    auto p = Resolve(pArg, 0, sizeof(unsigned int));
    if (!p)
        return Fail(pClient, EFAULT);
    int nValue = 0;
    std::memcpy(&nValue, p->data, sizeof(nValue));
    // The printers have one configuration, active since enumeration; being
    // unconfigured (0 or -1) is not something they model.
    if (nValue != m_topology.bConfigurationValue) {
        LogError(Format("%s: SETCONFIGURATION %d refused: only configuration %u exists", m_strDevNode.c_str(), nValue,
                        m_topology.bConfigurationValue));
        return Fail(pClient, EINVAL);
    }
    // usbfs refuses while another file holds an interface.
    DropVanishedClients();
    // A file holding no interfaces, this caller included, does not block the request.
    for (const auto& [pOther, other] : m_mapClients)
        if (&other != &client && !other.setClaimed.empty())
            return Fail(pClient, EBUSY);
    device::USBSETUP setup;
    setup.bmRequestType = 0x00;
    setup.bRequest = kSetConfiguration;
    setup.wValue = static_cast<std::uint16_t>(nValue);
    // The device is asked even though the value matches the active configuration; its error is
    // passed back as an errno.
    const int nResult = m_pFunction->ControlTransfer(setup, {});
    if (nResult < 0)
        return Fail(pClient, ErrnoOf(nResult));
    Complete(pClient, 0, 0);
}

void CUsbdevfsNode::DriverIoctl(CLIENTSTATE& client, UMockdevIoctlData* pArg)
{
    UMockdevIoctlClient* pClient = client.pClient.get();
    auto p = Resolve(pArg, 0, sizeof(usbdevfs_ioctl));
    if (!p)
        return Fail(pClient, EFAULT);
    usbdevfs_ioctl request{};
    std::memcpy(&request, p->data, sizeof(request));
    // A negative ifno is refused before the 8-bit cast, so -255 cannot pass as interface 1.
    if (request.ifno < 0 || !m_topology.mapAltSettings.contains(static_cast<std::uint8_t>(request.ifno)))
        return Fail(pClient, EINVAL);
    switch (request.ioctl_code) {
    case USBDEVFS_DISCONNECT:
        // No kernel driver is bound, so there is none to disconnect.
        return Fail(pClient, ENODATA);
    case USBDEVFS_CONNECT:
        return Complete(pClient, 0, 0);
    default:
        LogError(Format("%s: unhandled driver ioctl 0x%08x on interface %d, answered ENOTTY", m_strDevNode.c_str(),
                        static_cast<unsigned int>(request.ioctl_code), request.ifno));
        return Fail(pClient, ENOTTY);
    }
}

void CUsbdevfsNode::Reset(CLIENTSTATE& client)
{
    // A reset after which the device is not the same one any more (it
    // re-enumerates in another mode, or is gone) ends with ENODEV, which
    // libusb reports as LIBUSB_ERROR_NOT_FOUND.
    if (!m_pFunction->ResetPort() || !StillTheSameDevice())
        return Fail(client.pClient.get(), ENODEV);
    Complete(client.pClient.get(), 0, 0);
}

bool CUsbdevfsNode::StillTheSameDevice()
{
    // What the kernel does after a reset: read the device descriptor again
    // and compare it with the one the device was enumerated with.
    std::array<std::uint8_t, kDeviceDescriptorLength> arrDescriptor{};
    device::USBSETUP setup;
    setup.bmRequestType = 0x80;
    setup.bRequest = kGetDescriptor;
    setup.wValue = static_cast<std::uint16_t>(device::USB_DEVICE_DESCRIPTOR_TYPE << 8);
    setup.wLength = static_cast<std::uint16_t>(arrDescriptor.size());
    const int nResult = m_pFunction->ControlTransfer(setup, arrDescriptor);
    // The blob starts with the device descriptor, so its first 18 bytes are compared. A short
    // answer or a short blob counts as a different device.
    return nResult == static_cast<int>(arrDescriptor.size()) && m_vecDescriptors.size() >= arrDescriptor.size() &&
           std::equal(arrDescriptor.begin(), arrDescriptor.end(), m_vecDescriptors.begin());
}

void CUsbdevfsNode::Disconnect()
{
    std::lock_guard lock(m_mtx);
    // A second call does nothing. Once m_bGone is set, HandleIoctl fails every request except
    // reaps with ENODEV.
    if (m_bGone)
        return;
    m_bGone = true;
    // What the device has not started ends as usbfs ends it on a disconnect;
    // what it runs now ends as the device answers (it has left, so it fails).
    KillQueued(-ESHUTDOWN);
}

} // namespace velmora::usbsim
