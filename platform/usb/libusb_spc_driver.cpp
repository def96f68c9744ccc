#include "libusb_spc_driver.h"

#include <libusb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include "plugin/spc/spc_paths.h"
#include "plugin/spc/spc_protocol.h"
#include "spc_usb_mapping.h"

namespace velmora::platform {

namespace {

using namespace velmora::spc;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kVendorSpecificClass = 0xFF;
constexpr std::uint8_t kTransferTypeMask = 0x03;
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

// The interfaces of a device that make it an SPC class device: vendor
// specific, with a functional descriptor of type 0x41 among their own or
// their endpoints' class descriptors. Empty for any other device. No I/O:
// libusb has the descriptors from enumeration.
std::vector<SPCINTERFACE> SpcInterfacesOf(libusb_device* pDevice)
{
    std::vector<SPCINTERFACE> vec;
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
        bool bFunctional = HasFunctionalDescriptor(alt.extra, alt.extra_length);
        SPCINTERFACE spc;
        spc.bNumber = alt.bInterfaceNumber;
        for (int e = 0; e < alt.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& ep = alt.endpoint[e];
            bFunctional = bFunctional || HasFunctionalDescriptor(ep.extra, ep.extra_length);
            const std::uint8_t bType = ep.bmAttributes & kTransferTypeMask;
            const bool bIn = (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0;
            if (bIn && bType == LIBUSB_TRANSFER_TYPE_INTERRUPT && spc.bInterruptIn == 0)
                spc.bInterruptIn = ep.bEndpointAddress;
            if (!bIn && (bType == LIBUSB_TRANSFER_TYPE_BULK || bType == LIBUSB_TRANSFER_TYPE_INTERRUPT) &&
                spc.bOut == 0) {
                spc.bOut = ep.bEndpointAddress;
                spc.bOutIsInterrupt = bType == LIBUSB_TRANSFER_TYPE_INTERRUPT;
            }
        }
        if (bFunctional)
            vec.push_back(spc);
    }
    libusb_free_config_descriptor(pConfig);
    return vec;
}

} // namespace

// The printer as opened and claimed, for one stay on the bus.
class CLibusbSpcDriver::CSpcUsbDevice {
public:
    CSpcUsbDevice(libusb_device* pDevice, libusb_device_handle* hDevice, std::vector<SPCINTERFACE> vecInterfaces)
        : m_pDevice(libusb_ref_device(pDevice)), m_hDevice(hDevice), m_vecInterfaces(std::move(vecInterfaces))
    {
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
    const SPCINTERFACE* Interface(int nInterface) const
    {
        for (const SPCINTERFACE& spc : m_vecInterfaces)
            if (spc.bNumber == nInterface)
                return &spc;
        return nullptr;
    }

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
};

struct CSpcHotplugThunk {
    static int LIBUSB_CALL OnHotplug(libusb_context*, libusb_device* pDevice, libusb_hotplug_event eEvent, void* pUser)
    {
        if (eEvent == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT)
            static_cast<CLibusbSpcDriver*>(pUser)->OnDeviceLeft(pDevice);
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

CLibusbSpcDriver::CLibusbSpcDriver(std::uint32_t dwInterruptWaitMs) : m_dwInterruptWaitMs(dwInterruptWaitMs)
{
    if (libusb_init(&m_pContext) != LIBUSB_SUCCESS) {
        m_pContext = nullptr;
        return;
    }
    if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
        const int n = libusb_hotplug_register_callback(m_pContext, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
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
        // Claims of a printer that left are given up now, not at the next Open.
        std::lock_guard lock(m_mtx);
        SettleLocked();
    }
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

std::shared_ptr<CLibusbSpcDriver::CSpcUsbDevice> CLibusbSpcDriver::FindDevice()
{
    libusb_device** ppList = nullptr;
    const ssize_t nCount = libusb_get_device_list(m_pContext, &ppList);
    std::shared_ptr<CSpcUsbDevice> pFound;
    for (ssize_t i = 0; i < nCount && !pFound; ++i) {
        std::vector<SPCINTERFACE> vecInterfaces = SpcInterfacesOf(ppList[i]);
        if (vecInterfaces.empty())
            continue;
        libusb_device_handle* hDevice = nullptr;
        if (libusb_open(ppList[i], &hDevice) != LIBUSB_SUCCESS)
            continue;
        libusb_set_auto_detach_kernel_driver(hDevice, 1);
        std::size_t nClaimed = 0;
        while (nClaimed < vecInterfaces.size() &&
               libusb_claim_interface(hDevice, vecInterfaces[nClaimed].bNumber) == LIBUSB_SUCCESS)
            ++nClaimed;
        if (nClaimed < vecInterfaces.size()) {
            // Another program has it: not ours to serve.
            while (nClaimed > 0)
                libusb_release_interface(hDevice, vecInterfaces[--nClaimed].bNumber);
            libusb_close(hDevice);
            continue;
        }
        pFound = std::make_shared<CSpcUsbDevice>(ppList[i], hDevice, std::move(vecInterfaces));
        m_nDeviceOpens.fetch_add(1);
    }
    if (ppList != nullptr)
        libusb_free_device_list(ppList, 1);
    return pFound;
}

std::shared_ptr<CLibusbSpcDriver::CSpcUsbDevice> CLibusbSpcDriver::CurrentDevice()
{
    std::lock_guard lock(m_mtx);
    SettleLocked();
    if (!m_pDevice && m_pContext != nullptr && !m_bStop.load()) {
        m_bWatchedLeft.store(false);
        m_pDevice = FindDevice();
        m_pWatched.store(m_pDevice ? m_pDevice->Device() : nullptr);
    }
    return m_pDevice;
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
    if (pMapping == nullptr || !info.pDevice)
        return false;
    CSpcUsbDevice& device = *info.pDevice;
    const SPCINTERFACE* pInterface = device.Interface(info.bInterface);
    libusb_device_handle* hUsb = device.Handle();

    switch (pMapping->eTransfer) {
    case ESpcUsbTransfer::ControlIn:
    case ESpcUsbTransfer::ClassRequest: {
        const auto setup = MakeSpcSetup(*pMapping, info.bInterface, in, out.size());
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
            const auto vecReply = ComposeSpcConfigurationReply(vecConfiguration, info.bInterface);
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

bool CLibusbSpcDriver::ReadInterrupt(CSpcUsbDevice& device, std::uint8_t bInterface, std::span<std::uint8_t> out,
                                     std::uint32_t& dwReturned)
{
    const SPCINTERFACE* pInterface = device.Interface(bInterface);
    const auto failAfterReset = [&device] {
        if (device.bResetIssued.load())
            device.bReadFailedAfterReset.store(true);
        return false;
    };
    if (pInterface == nullptr || pInterface->bInterruptIn == 0 || out.size() > static_cast<std::size_t>(INT32_MAX))
        return false;
    if (device.bGone.load())
        return failAfterReset();

    libusb_transfer* pTransfer = libusb_alloc_transfer(0);
    if (pTransfer == nullptr)
        return false;
    PENDINGREAD read;
    read.pTransfer = pTransfer;
    read.pDevice = &device;
    read.bInterface = bInterface;
    read.pDriver = this;
    libusb_fill_interrupt_transfer(pTransfer, device.Handle(), pInterface->bInterruptIn, out.data(),
                                   static_cast<int>(out.size()), &CLibusbSpcDriver::OnReadDone, &read,
                                   m_dwInterruptWaitMs);
    int nSubmit = LIBUSB_SUCCESS;
    {
        // Submitted under the lock, so a cancel either finds it or comes first and is seen here.
        std::unique_lock lock(m_mtxReads);
        if (m_bStop.load()) {
            lock.unlock();
            libusb_free_transfer(pTransfer);
            return false;
        }
        nSubmit = libusb_submit_transfer(pTransfer);
        if (nSubmit == LIBUSB_SUCCESS) {
            m_setReads.insert(&read);
            m_cvReads.wait(lock, [&read] { return read.bDone; });
            m_setReads.erase(&read);
        }
    }
    m_cvReads.notify_all();
    if (nSubmit != LIBUSB_SUCCESS) {
        libusb_free_transfer(pTransfer);
        device.NoteFailure(nSubmit);
        return failAfterReset();
    }
    const libusb_transfer_status eStatus = pTransfer->status;
    const int nActual = pTransfer->actual_length;
    libusb_free_transfer(pTransfer);
    switch (eStatus) {
    case LIBUSB_TRANSFER_COMPLETED:
    case LIBUSB_TRANSFER_TIMED_OUT: // the wait is over: what came (usually nothing) is the reply
        dwReturned = static_cast<std::uint32_t>(std::max(nActual, 0));
        return true;
    case LIBUSB_TRANSFER_CANCELLED:
        return false;
    case LIBUSB_TRANSFER_NO_DEVICE:
        device.bGone.store(true);
        return failAfterReset();
    default:
        return failAfterReset();
    }
}

void CLibusbSpcDriver::CancelReads(const CSpcUsbDevice* pDevice, int nInterface)
{
    std::lock_guard lock(m_mtxReads);
    for (PENDINGREAD* pRead : m_setReads)
        if (pDevice == nullptr || (pRead->pDevice == pDevice && pRead->bInterface == nInterface))
            libusb_cancel_transfer(pRead->pTransfer);
}

} // namespace velmora::platform
