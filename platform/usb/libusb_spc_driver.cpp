#include "libusb_spc_driver.h"

#include <libusb.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <vector>

#include "libusb_transport.h"

#include "plugin/spc/spc_paths.h"
#include "plugin/spc/spc_protocol.h"
#include "spc_usb_mapping.h"

namespace velmora::platform {

namespace {

using namespace velmora::spc;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kVendorSpecificClass = 0xFF;
constexpr std::uint8_t kSpcSubclass = 0x01;
constexpr std::uint8_t kTransferTypeMask = 0x03;
constexpr std::uint16_t kPacketSizeMask = 0x07FF; // bits 11-12 count extra transactions
// A device that names no packet size gets the largest full-speed one.
constexpr std::uint16_t kDefaultInterruptPacket = 64;
// A halted event pipe is cleared and read again this often in one read; a
// pipe that halts at once each time is broken, and the read fails.
constexpr int kMaxHaltClears = 3;
// Control requests and block writes: a printer answers within milliseconds;
// this only bounds one that stopped answering.
constexpr unsigned int kTransferTimeoutMs = 5000;
// How long a reset printer's paths keep opening when nobody reads its
// interrupt pipe to see it go.
constexpr auto kResetGrace = std::chrono::seconds(5);
// The end of the driver waits this long at most for reads it cancelled.
constexpr auto kStopWait = std::chrono::seconds(2);

struct SPCINTERFACE {
    std::uint8_t bNumber = 0;
    std::uint8_t bInterruptIn = 0; // endpoint address; 0: none
    std::uint16_t wInterruptPacket = 0; // its wMaxPacketSize
    std::uint8_t bOut = 0;         // endpoint address; 0: none
    bool bOutIsInterrupt = false;
};

bool HasFunctionalDescriptor(const unsigned char* pExtra, int nLength)
{
    for (int n = 0; pExtra != nullptr && n + 2 <= nLength;) {
        const int nDescriptor = pExtra[n];
        if (nDescriptor < 2)
            return false;
        if (pExtra[n + 1] == SPC_FUNCTIONAL_DESCRIPTOR_TYPE)
            return true;
        n += nDescriptor;
    }
    return false;
}

// The interfaces of a device that make it an SPC class device, in the order
// of their numbers: vendor specific, of the SPC subclass or with a
// functional descriptor of type 0x41 among their own or their endpoints'
// class descriptors. Empty for any other device, and for a device of a
// vendor not served. No I/O: libusb has the descriptors from enumeration.
std::vector<SPCINTERFACE> SpcInterfacesOf(libusb_device* pDevice, const std::set<std::uint16_t>& setVendorIds)
{
    std::vector<SPCINTERFACE> vec;
    libusb_device_descriptor device{};
    if (libusb_get_device_descriptor(pDevice, &device) != LIBUSB_SUCCESS || !setVendorIds.contains(device.idVendor))
        return vec;
    libusb_config_descriptor* pConfig = nullptr;
    if (libusb_get_active_config_descriptor(pDevice, &pConfig) != LIBUSB_SUCCESS &&
        libusb_get_config_descriptor(pDevice, 0, &pConfig) != LIBUSB_SUCCESS)
        return vec;
    for (int i = 0; i < pConfig->bNumInterfaces; ++i) {
        const libusb_interface& itf = pConfig->interface[i];
        if (itf.num_altsetting < 1)
            continue;
        const libusb_interface_descriptor& alt = itf.altsetting[0];
        if (alt.bInterfaceClass != kVendorSpecificClass)
            continue;
        bool bSpc = alt.bInterfaceSubClass == kSpcSubclass || HasFunctionalDescriptor(alt.extra, alt.extra_length);
        SPCINTERFACE spc;
        spc.bNumber = alt.bInterfaceNumber;
        for (int e = 0; e < alt.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& ep = alt.endpoint[e];
            bSpc = bSpc || HasFunctionalDescriptor(ep.extra, ep.extra_length);
            const std::uint8_t bType = ep.bmAttributes & kTransferTypeMask;
            const bool bIn = (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0;
            if (bIn && bType == LIBUSB_TRANSFER_TYPE_INTERRUPT && spc.bInterruptIn == 0) {
                spc.bInterruptIn = ep.bEndpointAddress;
                spc.wInterruptPacket = static_cast<std::uint16_t>(ep.wMaxPacketSize & kPacketSizeMask);
            }
            if (!bIn && (bType == LIBUSB_TRANSFER_TYPE_BULK || bType == LIBUSB_TRANSFER_TYPE_INTERRUPT) &&
                spc.bOut == 0) {
                spc.bOut = ep.bEndpointAddress;
                spc.bOutIsInterrupt = bType == LIBUSB_TRANSFER_TYPE_INTERRUPT;
            }
        }
        if (bSpc)
            vec.push_back(spc);
    }
    libusb_free_config_descriptor(pConfig);
    std::sort(vec.begin(), vec.end(),
              [](const SPCINTERFACE& a, const SPCINTERFACE& b) { return a.bNumber < b.bNumber; });
    if (vec.size() > static_cast<std::size_t>(kSpcMaxInterfaces))
        vec.resize(static_cast<std::size_t>(kSpcMaxInterfaces));
    return vec;
}

// Where a device sits, as messages name a printer.
std::string PlaceOf(libusb_device* pDevice)
{
    std::uint8_t arrPorts[8] = {};
    const int nPorts = libusb_get_port_numbers(pDevice, arrPorts, static_cast<int>(std::size(arrPorts)));
    std::vector<unsigned> vecPorts;
    for (int i = 0; i < nPorts; ++i)
        vecPorts.push_back(arrPorts[i]);
    return UsbPdoName(libusb_get_bus_number(pDevice), vecPorts);
}

} // namespace

// The printer as opened and claimed, for one stay on the bus.
class CLibusbSpcDriver::CSpcUsbDevice {
public:
    CSpcUsbDevice(libusb_device* pDevice, libusb_device_handle* hDevice, std::vector<SPCINTERFACE> vecInterfaces)
        : m_pDevice(libusb_ref_device(pDevice)), m_hDevice(hDevice), m_vecInterfaces(std::move(vecInterfaces))
    {
        for (const SPCINTERFACE& spc : m_vecInterfaces)
            m_vecNumbers.push_back(spc.bNumber);
    }
    ~CSpcUsbDevice()
    {
        for (const SPCINTERFACE& spc : m_vecInterfaces)
            libusb_release_interface(m_hDevice, spc.bNumber);
        libusb_close(m_hDevice);
        libusb_unref_device(m_pDevice);
    }
    CSpcUsbDevice(const CSpcUsbDevice&) = delete;
    CSpcUsbDevice& operator=(const CSpcUsbDevice&) = delete;

    libusb_device* Device() const { return m_pDevice; }
    libusb_device_handle* Handle() const { return m_hDevice; }
    // The interface of a device object's instance.
    const SPCINTERFACE* Interface(int nInstance) const
    {
        if (nInstance < 0 || static_cast<std::size_t>(nInstance) >= m_vecInterfaces.size())
            return nullptr;
        return &m_vecInterfaces[static_cast<std::size_t>(nInstance)];
    }
    // The interfaces' numbers by instance.
    const std::vector<std::uint8_t>& Numbers() const { return m_vecNumbers; }

    std::atomic<bool> bGone{false};
    std::atomic<bool> bResetIssued{false};
    std::atomic<bool> bReadFailedAfterReset{false};
    std::atomic<Clock::rep> tReset{0};

    void NoteFailure(int nResult)
    {
        if (nResult == LIBUSB_ERROR_NO_DEVICE)
            bGone.store(true);
    }
    // Still served: on the bus, or reset and not yet seen to go.
    bool IsServed() const
    {
        if (!bGone.load())
            return true;
        return bResetIssued.load() && !bReadFailedAfterReset.load() &&
               Clock::now() - Clock::time_point(Clock::duration(tReset.load())) < kResetGrace;
    }

private:
    libusb_device* const m_pDevice;
    libusb_device_handle* const m_hDevice;
    const std::vector<SPCINTERFACE> m_vecInterfaces;
    std::vector<std::uint8_t> m_vecNumbers;
};

struct CSpcHotplugThunk {
    static int LIBUSB_CALL OnHotplug(libusb_context*, libusb_device* pDevice, libusb_hotplug_event eEvent, void* pUser)
    {
        if (eEvent == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT)
            static_cast<CLibusbSpcDriver*>(pUser)->OnDeviceLeft(pDevice);
        else if (eEvent == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED)
            static_cast<CLibusbSpcDriver*>(pUser)->OnDeviceArrived(pDevice);
        return 0;
    }
};

int SpcInstanceOfPath(std::string_view strPath)
{
    const std::string_view strPrefix = kSpcPathPrefix;
    if (strPath.size() != strPrefix.size() + 2 || !strPath.starts_with(strPrefix))
        return -1;
    const char cForm = strPath[strPrefix.size()];
    const char cDigit = strPath[strPrefix.size() + 1];
    if ((cForm != kSpcFormZero && cForm != kSpcFormDash) || cDigit < '0' || cDigit >= '0' + kSpcMaxInterfaces)
        return -1;
    return cDigit - '0';
}

std::set<std::uint16_t> ParseSpcVendorIds(std::string_view strList)
{
    std::set<std::uint16_t> setIds;
    std::size_t nStart = 0;
    while (nStart < strList.size()) {
        const std::size_t nEnd = std::min(strList.find_first_of(", ;\t", nStart), strList.size());
        std::string_view strId = strList.substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
        int nBase = 10;
        if (strId.starts_with("0x") || strId.starts_with("0X")) {
            strId.remove_prefix(2);
            nBase = 16;
        }
        unsigned int nId = 0;
        const auto [pEnd, ec] = std::from_chars(strId.data(), strId.data() + strId.size(), nId, nBase);
        if (!strId.empty() && ec == std::errc() && pEnd == strId.data() + strId.size() && nId <= 0xFFFF)
            setIds.insert(static_cast<std::uint16_t>(nId));
    }
    return setIds;
}

std::string SpcOpenFailureText(std::string_view strPlace, std::uint16_t idVendor, std::uint16_t idProduct,
                               int nLibusbError)
{
    const char* pszWhy = "it does not answer";
    if (nLibusbError == LIBUSB_ERROR_ACCESS)
        pszWhy = "access denied (no udev rule gives this user the printer: packaging/70-norvane-printers.rules)";
    else if (nLibusbError == LIBUSB_ERROR_BUSY)
        pszWhy = "busy (another program holds it)";
    char szLine[256];
    std::snprintf(szLine, sizeof szLine, "SPC printer %.*s (%04x:%04x) cannot be opened: %s",
                  static_cast<int>(strPlace.size()), strPlace.data(), idVendor, idProduct, pszWhy);
    return szLine;
}

CLibusbSpcDriver::CLibusbSpcDriver(std::uint32_t dwInterruptWaitMs, std::set<std::uint16_t> setVendorIds,
                                   FNSPCNOTICE fnNotice)
    : m_dwInterruptWaitMs(dwInterruptWaitMs), m_setVendorIds(std::move(setVendorIds)), m_fnNotice(std::move(fnNotice))
{
    if (libusb_init(&m_pContext) != LIBUSB_SUCCESS) {
        m_pContext = nullptr;
        return;
    }
    if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
        const int n = libusb_hotplug_register_callback(m_pContext,
                                                       static_cast<libusb_hotplug_event>(
                                                           LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                                           LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                                                       LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY,
                                                       LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                                       &CSpcHotplugThunk::OnHotplug, this, &m_hHotplug);
        m_bHotplug = n == LIBUSB_SUCCESS;
    }
    // Interrupt reads complete, and removals are noticed, on this thread.
    m_thread = std::thread([this] { Run(); });
}

CLibusbSpcDriver::~CLibusbSpcDriver()
{
    if (m_pContext == nullptr)
        return;
    m_bStop.store(true);
    CancelReads(nullptr, -1);
    {
        // The event thread goes on until the cancelled reads have completed.
        std::unique_lock lock(m_mtxReads);
        m_cvReads.wait_for(lock, kStopWait, [this] { return m_setReads.empty() && m_nCalls == 0; });
    }
    m_bStopEvents.store(true);
    libusb_interrupt_event_handler(m_pContext);
    if (m_thread.joinable())
        m_thread.join();
    if (m_bHotplug)
        libusb_hotplug_deregister_callback(m_pContext, m_hHotplug);
    {
        std::lock_guard lock(m_mtx);
        m_mapHandles.clear();
        m_pDevice.reset();
    }
    libusb_exit(m_pContext);
}

void CLibusbSpcDriver::Run()
{
    while (!m_bStopEvents.load()) {
        timeval tv{0, 250000};
        libusb_handle_events_timeout_completed(m_pContext, &tv, nullptr);
        {
            // Claims of a printer that left are given up now, not at the next Open.
            std::lock_guard lock(m_mtx);
            SettleLocked();
        }
        if (m_bArrived.exchange(false)) {
            std::lock_guard lock(m_mtxSink);
            if (m_pSink != nullptr)
                m_pSink->OnSpcArrival();
        }
    }
}

void CLibusbSpcDriver::SetSpcEventSink(spc::ISpcDriverEvents* pSink)
{
    std::lock_guard lock(m_mtxSink);
    m_pSink = pSink;
}

void CLibusbSpcDriver::Tell(const std::vector<std::string>& vecSay)
{
    if (vecSay.empty())
        return;
    std::lock_guard lock(m_mtxSink);
    for (const std::string& strLine : vecSay) {
        if (m_pSink != nullptr)
            m_pSink->OnSpcNotice(strLine);
        else if (m_fnNotice)
            m_fnNotice(strLine);
    }
}

void CLibusbSpcDriver::OnDeviceArrived(libusb_device* pDevice)
{
    // Inside libusb's event handling: the device descriptor is cached, and
    // that is all this asks; whether it is an SPC printer the look finds out.
    libusb_device_descriptor device{};
    if (libusb_get_device_descriptor(pDevice, &device) == LIBUSB_SUCCESS && m_setVendorIds.contains(device.idVendor))
        m_bArrived.store(true);
}

void CLibusbSpcDriver::SettleLocked()
{
    if (m_pDevice && m_bWatchedLeft.exchange(false))
        m_pDevice->bGone.store(true);
    if (m_pDevice && !m_pDevice->IsServed()) {
        m_pWatched.store(nullptr);
        m_pDevice.reset();
    }
}

void CLibusbSpcDriver::OnDeviceLeft(libusb_device* pDevice)
{
    // Called inside libusb's event handling: no I/O, no lock that I/O holds.
    if (pDevice != nullptr && pDevice == m_pWatched.load())
        m_bWatchedLeft.store(true);
}

std::shared_ptr<CLibusbSpcDriver::CSpcUsbDevice> CLibusbSpcDriver::FindDevice(std::vector<std::string>& vecSay)
{
    libusb_device** ppList = nullptr;
    const ssize_t nCount = libusb_get_device_list(m_pContext, &ppList);
    std::shared_ptr<CSpcUsbDevice> pFound;
    // The printers that could not be opened on this look, and why.
    std::set<std::string> setRefused;
    for (ssize_t i = 0; i < nCount && !pFound; ++i) {
        std::vector<SPCINTERFACE> vecInterfaces = SpcInterfacesOf(ppList[i], m_setVendorIds);
        if (vecInterfaces.empty())
            continue;
        const auto refuse = [&](int nError) {
            libusb_device_descriptor device{};
            libusb_get_device_descriptor(ppList[i], &device);
            const std::string strPlace = PlaceOf(ppList[i]);
            const std::string strKey = strPlace + "/" + std::to_string(nError);
            setRefused.insert(strKey);
            if (!m_setNoticed.contains(strKey))
                vecSay.push_back(SpcOpenFailureText(strPlace, device.idVendor, device.idProduct, nError));
        };
        libusb_device_handle* hDevice = nullptr;
        if (const int nOpen = libusb_open(ppList[i], &hDevice); nOpen != LIBUSB_SUCCESS) {
            refuse(nOpen);
            continue;
        }
        libusb_set_auto_detach_kernel_driver(hDevice, 1);
        std::size_t nClaimed = 0;
        int nClaim = LIBUSB_SUCCESS;
        while (nClaimed < vecInterfaces.size() &&
               (nClaim = libusb_claim_interface(hDevice, vecInterfaces[nClaimed].bNumber)) == LIBUSB_SUCCESS)
            ++nClaimed;
        if (nClaimed < vecInterfaces.size()) {
            // Another program has it: not ours to serve.
            while (nClaimed > 0)
                libusb_release_interface(hDevice, vecInterfaces[--nClaimed].bNumber);
            libusb_close(hDevice);
            refuse(nClaim);
            continue;
        }
        pFound = std::make_shared<CSpcUsbDevice>(ppList[i], hDevice, std::move(vecInterfaces));
        m_nDeviceOpens.fetch_add(1);
    }
    if (ppList != nullptr)
        libusb_free_device_list(ppList, 1);
    // A printer refused again is not told of again; one that went, or
    // opened, is told of afresh should it be refused once more.
    m_setNoticed = std::move(setRefused);
    return pFound;
}

std::shared_ptr<CLibusbSpcDriver::CSpcUsbDevice> CLibusbSpcDriver::CurrentDevice()
{
    std::vector<std::string> vecSay;
    std::shared_ptr<CSpcUsbDevice> pDevice;
    {
        std::lock_guard lock(m_mtx);
        SettleLocked();
        if (!m_pDevice && m_pContext != nullptr && !m_bStop.load()) {
            m_bWatchedLeft.store(false);
            m_pDevice = FindDevice(vecSay);
            m_pWatched.store(m_pDevice ? m_pDevice->Device() : nullptr);
        }
        pDevice = m_pDevice;
    }
    // The listener may log; no lock of the driver is held meanwhile.
    Tell(vecSay);
    return pDevice;
}

spc::SPCHANDLE CLibusbSpcDriver::Open(std::string_view strPath)
{
    const int nInstance = SpcInstanceOfPath(strPath);
    if (nInstance < 0)
        return INVALID_SPC_HANDLE;
    std::shared_ptr<CSpcUsbDevice> pDevice = CurrentDevice();
    if (!pDevice || pDevice->Interface(nInstance) == nullptr)
        return INVALID_SPC_HANDLE;
    std::lock_guard lock(m_mtx);
    const spc::SPCHANDLE hDevice = m_hNext++;
    m_mapHandles[hDevice] = HANDLEINFO{std::move(pDevice), static_cast<std::uint8_t>(nInstance)};
    return hDevice;
}

void CLibusbSpcDriver::Close(spc::SPCHANDLE hDevice)
{
    std::shared_ptr<CSpcUsbDevice> pLast; // a device that left closes outside the lock
    std::lock_guard lock(m_mtx);
    auto it = m_mapHandles.find(hDevice);
    if (it == m_mapHandles.end())
        return;
    pLast = std::move(it->second.pDevice);
    m_mapHandles.erase(it);
}

std::string CLibusbSpcDriver::GetDevicePlace(spc::SPCHANDLE hDevice)
{
    std::lock_guard lock(m_mtx);
    const auto it = m_mapHandles.find(hDevice);
    if (it == m_mapHandles.end() || !it->second.pDevice)
        return {};
    // The same place as the DFU interface paths carry for the printer's other form.
    libusb_device* pDevice = it->second.pDevice->Device();
    std::array<std::uint8_t, 8> arrPorts{};
    const int nPorts = libusb_get_port_numbers(pDevice, arrPorts.data(), static_cast<int>(arrPorts.size()));
    std::string strPlace = std::to_string(libusb_get_bus_number(pDevice)) + "-";
    for (int i = 0; i < nPorts; ++i)
        strPlace += (i > 0 ? "." : "") + std::to_string(arrPorts[static_cast<size_t>(i)]);
    return nPorts > 0 ? strPlace : std::string();
}

bool CLibusbSpcDriver::DeviceIoControl(spc::SPCHANDLE hDevice, std::uint32_t dwCode, std::span<const std::uint8_t> in,
                                       std::span<std::uint8_t> out, std::uint32_t& dwReturned)
{
    dwReturned = 0;
    // Counted for the driver's end, which waits until every call is out.
    class CCallGuard {
    public:
        explicit CCallGuard(CLibusbSpcDriver& driver) : m_driver(driver)
        {
            std::lock_guard lock(m_driver.m_mtxReads);
            m_bEntered = !m_driver.m_bStop.load();
            if (m_bEntered)
                ++m_driver.m_nCalls;
        }
        ~CCallGuard()
        {
            if (!m_bEntered)
                return;
            // Notified under the lock: once it is released the driver may end.
            std::lock_guard lock(m_driver.m_mtxReads);
            --m_driver.m_nCalls;
            m_driver.m_cvReads.notify_all();
        }
        CCallGuard(const CCallGuard&) = delete;
        CCallGuard& operator=(const CCallGuard&) = delete;
        bool Entered() const { return m_bEntered; }

    private:
        CLibusbSpcDriver& m_driver;
        bool m_bEntered = false;
    };
    const CCallGuard guard(*this);
    if (!guard.Entered())
        return false;
    HANDLEINFO info;
    {
        std::lock_guard lock(m_mtx);
        auto it = m_mapHandles.find(hDevice);
        if (it == m_mapHandles.end())
            return false;
        info = it->second;
    }
    const SPCUSBMAPPING* pMapping = FindSpcUsbMapping(dwCode);
    if (pMapping == nullptr || !info.pDevice || info.pDevice->Interface(info.bInterface) == nullptr)
        return false;
    CSpcUsbDevice& device = *info.pDevice;
    const SPCINTERFACE* pInterface = device.Interface(info.bInterface);
    libusb_device_handle* hUsb = device.Handle();

    switch (pMapping->eTransfer) {
    case ESpcUsbTransfer::ControlIn:
    case ESpcUsbTransfer::ClassRequest: {
        const auto setup = MakeSpcSetup(*pMapping, device.Numbers(), info.bInterface, in, out.size());
        if (!setup)
            return false;
        const bool bIn = (setup->bmRequestType & LIBUSB_ENDPOINT_IN) != 0;
        if (pMapping->eSetup == ESpcUsbSetup::Configuration) {
            std::vector<std::uint8_t> vecConfiguration(setup->wLength);
            const int n = libusb_control_transfer(hUsb, setup->bmRequestType, setup->bRequest, setup->wValue,
                                                  setup->wIndex, vecConfiguration.data(), setup->wLength,
                                                  kTransferTimeoutMs);
            device.NoteFailure(n);
            if (n < 0)
                return false;
            vecConfiguration.resize(static_cast<std::size_t>(n));
            const auto vecReply = ComposeSpcConfigurationReply(vecConfiguration, pInterface->bNumber);
            if (vecReply.empty())
                return false;
            const std::size_t nCopy = std::min(vecReply.size(), out.size());
            std::copy_n(vecReply.begin(), nCopy, out.begin());
            dwReturned = static_cast<std::uint32_t>(nCopy);
            return true;
        }
        const std::uint16_t wLength = setup->wLength;
        const int n = libusb_control_transfer(hUsb, setup->bmRequestType, setup->bRequest, setup->wValue,
                                              setup->wIndex, wLength != 0 ? out.data() : nullptr, wLength,
                                              kTransferTimeoutMs);
        device.NoteFailure(n);
        if (n < 0)
            return false;
        if (pMapping->eSetup == ESpcUsbSetup::InterfaceStatus) {
            // The output is not used; it holds the interface's status and zeros.
            std::fill(out.begin() + std::min<std::size_t>(static_cast<std::size_t>(n), out.size()), out.end(),
                      std::uint8_t{0});
            dwReturned = static_cast<std::uint32_t>(out.size());
            return true;
        }
        dwReturned = bIn ? static_cast<std::uint32_t>(n) : 0;
        return true;
    }
    case ESpcUsbTransfer::InterruptIn:
        return pInterface != nullptr && ReadInterrupt(device, info.bInterface, out, dwReturned);
    case ESpcUsbTransfer::PipeOut: {
        if (pInterface == nullptr || pInterface->bOut == 0 || out.size() > static_cast<std::size_t>(INT32_MAX))
            return false;
        int nDone = 0;
        const int nLength = static_cast<int>(out.size());
        const int n = pInterface->bOutIsInterrupt
                          ? libusb_interrupt_transfer(hUsb, pInterface->bOut, out.data(), nLength, &nDone,
                                                      kTransferTimeoutMs)
                          : libusb_bulk_transfer(hUsb, pInterface->bOut, out.data(), nLength, &nDone,
                                                 kTransferTimeoutMs);
        device.NoteFailure(n);
        // A refused block halts the pipe; the next block must find it open.
        if (n == LIBUSB_ERROR_PIPE)
            libusb_clear_halt(hUsb, pInterface->bOut);
        return n == LIBUSB_SUCCESS && nDone == nLength;
    }
    case ESpcUsbTransfer::PortReset: {
        device.tReset.store(Clock::now().time_since_epoch().count());
        device.bReadFailedAfterReset.store(false);
        device.bResetIssued.store(true);
        // A printer that comes back changed is another device (NOT_FOUND):
        // the reset itself happened.
        const int n = libusb_reset_device(hUsb);
        return n == LIBUSB_SUCCESS || n == LIBUSB_ERROR_NOT_FOUND;
    }
    case ESpcUsbTransfer::CancelReads:
        CancelReads(&device, info.bInterface);
        return true;
    }
    return false;
}

void CLibusbSpcDriver::OnReadDone(libusb_transfer* pTransfer)
{
    auto* pRead = static_cast<PENDINGREAD*>(pTransfer->user_data);
    CLibusbSpcDriver* pSelf = pRead->pDriver;
    {
        std::lock_guard lock(pSelf->m_mtxReads);
        pRead->bDone = true;
    }
    pSelf->m_cvReads.notify_all();
}

int CLibusbSpcDriver::ReadPacket(PENDINGREAD& read, std::uint8_t bEndpoint, std::span<std::uint8_t> packet,
                                  unsigned int nTimeoutMs, int& nActual)
{
    nActual = 0;
    libusb_transfer* pTransfer = libusb_alloc_transfer(0);
    if (pTransfer == nullptr)
        return LIBUSB_ERROR_NO_MEM;
    libusb_fill_interrupt_transfer(pTransfer, read.pDevice->Handle(), bEndpoint, packet.data(),
                                   static_cast<int>(packet.size()), &CLibusbSpcDriver::OnReadDone, &read, nTimeoutMs);
    int nResult = LIBUSB_TRANSFER_CANCELLED;
    {
        // Submitted under the lock, so a cancel either finds it or comes first and is seen here.
        std::unique_lock lock(m_mtxReads);
        if (!m_bStop.load() && !read.bCancelled) {
            read.bDone = false;
            const int nSubmit = libusb_submit_transfer(pTransfer);
            if (nSubmit == LIBUSB_SUCCESS) {
                read.pTransfer = pTransfer;
                m_cvReads.wait(lock, [&read] { return read.bDone; });
                read.pTransfer = nullptr;
                nResult = pTransfer->status;
                nActual = std::max(pTransfer->actual_length, 0);
            } else {
                nResult = nSubmit;
            }
        }
    }
    libusb_free_transfer(pTransfer);
    return nResult;
}

bool CLibusbSpcDriver::ReadInterrupt(CSpcUsbDevice& device, std::uint8_t bInterface, std::span<std::uint8_t> out,
                                     std::uint32_t& dwReturned)
{
    const SPCINTERFACE* pInterface = device.Interface(bInterface);
    const auto failAfterReset = [&device] {
        if (device.bResetIssued.load())
            device.bReadFailedAfterReset.store(true);
        return false;
    };
    if (pInterface == nullptr || pInterface->bInterruptIn == 0 || out.empty())
        return false;
    if (device.bGone.load())
        return failAfterReset();

    PENDINGREAD read;
    read.pDevice = &device;
    read.bInterface = bInterface;
    read.pDriver = this;
    {
        std::lock_guard lock(m_mtxReads);
        if (m_bStop.load())
            return false;
        m_setReads.insert(&read);
    }
    // Leaves the set of reads on every path; the driver's end waits for it.
    const auto unregister = [this, &read] {
        {
            std::lock_guard lock(m_mtxReads);
            m_setReads.erase(&read);
        }
        m_cvReads.notify_all();
    };

    // The message comes in packets of the endpoint's size; a read of one
    // packet at a time ends where the message ends, never in the next one.
    const std::size_t nPacket =
        pInterface->wInterruptPacket != 0 ? pInterface->wInterruptPacket : kDefaultInterruptPacket;
    std::vector<std::uint8_t> vecPacket(nPacket);
    std::vector<std::uint8_t> vecMessage;
    const auto tpGiveUp = Clock::now() + std::chrono::milliseconds(m_dwInterruptWaitMs);
    int nHaltClears = 0;
    bool bOk = true;
    for (;;) {
        // The wait for a message to begin is bounded by the caller's; a begun
        // one has its packets on the way.
        unsigned int nTimeoutMs = kTransferTimeoutMs;
        if (vecMessage.empty()) {
            const auto remaining =
                std::chrono::duration_cast<std::chrono::milliseconds>(tpGiveUp - Clock::now()).count();
            if (remaining <= 0)
                break;
            nTimeoutMs = static_cast<unsigned int>(remaining);
        }
        int nActual = 0;
        const int nStatus = ReadPacket(read, pInterface->bInterruptIn, vecPacket, nTimeoutMs, nActual);
        if (nStatus == LIBUSB_TRANSFER_COMPLETED) {
            // A zero-length packet first ends the message before: not one of ours.
            if (nActual == 0 && vecMessage.empty())
                continue;
            vecMessage.insert(vecMessage.end(), vecPacket.begin(), vecPacket.begin() + nActual);
            if (IsSpcInterruptMessageWhole(vecMessage, static_cast<std::size_t>(nActual), nPacket, out.size()))
                break;
            continue;
        }
        if (nStatus == LIBUSB_TRANSFER_TIMED_OUT)
            break; // the wait is over: what came (usually nothing) is the reply
        if (nStatus == LIBUSB_TRANSFER_STALL && ++nHaltClears <= kMaxHaltClears) {
            // A halted pipe stays halted until the host clears it; the part
            // of a message before the stall is lost with it.
            vecMessage.clear();
            const int nClear = libusb_clear_halt(device.Handle(), pInterface->bInterruptIn);
            device.NoteFailure(nClear);
            if (nClear == LIBUSB_SUCCESS)
                continue;
        }
        if (nStatus == LIBUSB_TRANSFER_NO_DEVICE || nStatus == LIBUSB_ERROR_NO_DEVICE)
            device.bGone.store(true);
        bOk = nStatus == LIBUSB_TRANSFER_CANCELLED ? false : failAfterReset();
        break;
    }
    unregister();
    if (!bOk)
        return false;
    const std::size_t nCopy = std::min(vecMessage.size(), out.size());
    std::copy_n(vecMessage.begin(), nCopy, out.begin());
    dwReturned = static_cast<std::uint32_t>(nCopy);
    return true;
}

void CLibusbSpcDriver::CancelReads(const CSpcUsbDevice* pDevice, int nInterface)
{
    std::lock_guard lock(m_mtxReads);
    for (PENDINGREAD* pRead : m_setReads)
        if (pDevice == nullptr || (pRead->pDevice == pDevice && pRead->bInterface == nInterface)) {
            pRead->bCancelled = true;
            if (pRead->pTransfer != nullptr)
                libusb_cancel_transfer(pRead->pTransfer);
        }
}

} // namespace velmora::platform
