#include "libusb_transport.h"

#include <libusb.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>

namespace velmora::platform {

using namespace device;

namespace {

constexpr std::uint8_t kDfuClass = 0xFE;
constexpr std::uint8_t kDfuSubClass = 0x01;
// Without hotplug support the bus is looked at this often.
constexpr auto kRescanPeriod = std::chrono::milliseconds(1000);
// The sleep step in polling mode: it bounds how long the destructor waits for the thread to see
// m_bStop.
constexpr auto kStopCheck = std::chrono::milliseconds(50);

// Generated paths hold only lower-case letters, digits, '-' and '.', so lowering the wanted path
// makes Open's match case-insensitive.
std::string Lower(std::string_view str)
{
    std::string strOut(str);
    for (char& c : strOut)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return strOut;
}

// Ports {1,4,2} give "1.4.2". An empty chain, from a root device or a failed port read, gives "0".
std::string PortChain(const std::vector<unsigned>& vecPorts)
{
    std::string str;
    for (unsigned nPort : vecPorts) {
        if (!str.empty())
            str += '.';
        str += std::to_string(nPort);
    }
    return str.empty() ? "0" : str;
}

// Non-negative results never come here. NOT_FOUND joins NO_DEVICE, and every unlisted libusb error
// becomes USB_ERROR_IO.
int MapError(int nResult)
{
    switch (nResult) {
    case LIBUSB_ERROR_PIPE: return USB_ERROR_STALL;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND: return USB_ERROR_NO_DEVICE;
    case LIBUSB_ERROR_TIMEOUT: return USB_ERROR_TIMEOUT;
    default: return USB_ERROR_IO;
    }
}

// Owns the list libusb_get_device_list hands out.
class CDeviceListGuard {
public:
    // A null context or a failed or empty list call leaves the count at 0, so Devices() yields
    // nothing.
    explicit CDeviceListGuard(libusb_context* pContext)
    {
        if (pContext != nullptr) {
            const ssize_t n = libusb_get_device_list(pContext, &m_ppList);
            m_nCount = n > 0 ? static_cast<size_t>(n) : 0;
        }
    }
    ~CDeviceListGuard()
    {
        // Passing 1 unreferences each listed device, so device pointers are used only while the
        // guard lives; libusb_open takes its own reference for a handle.
        if (m_ppList != nullptr)
            libusb_free_device_list(m_ppList, 1);
    }
    CDeviceListGuard(const CDeviceListGuard&) = delete;
    CDeviceListGuard& operator=(const CDeviceListGuard&) = delete;
    std::span<libusb_device*> Devices() { return {m_ppList, m_nCount}; }

private:
    libusb_device** m_ppList = nullptr;
    size_t m_nCount = 0;
};

// A claimed DFU interface. Closing releases the interface, gives a kernel
// driver it had to detach its interface back, and closes the device.
class CLibusbConnection final : public IUsbConnection {
public:
    // Takes ownership of an open handle whose interface is already claimed; bReattach records that
    // a kernel driver was detached from it.
    CLibusbConnection(libusb_device_handle* hDevice, std::uint8_t bInterface, bool bReattach)
        : m_hDevice(hDevice), m_bInterface(bInterface), m_bReattach(bReattach)
    {
    }

    ~CLibusbConnection() override
    {
        // Release comes first, because a kernel driver can only be reattached to an unclaimed
        // interface; the handle is closed last.
        libusb_release_interface(m_hDevice, m_bInterface);
        if (m_bReattach)
            libusb_attach_kernel_driver(m_hDevice, m_bInterface);
        libusb_close(m_hDevice);
    }

    CLibusbConnection(const CLibusbConnection&) = delete;
    CLibusbConnection& operator=(const CLibusbConnection&) = delete;

    int ControlTransfer(const USBSETUP& setup, std::span<std::uint8_t> data, std::uint32_t dwTimeoutMs) override
    {
        // The length is clipped to the buffer, so libusb never runs past data: wLength 64 with a
        // 16-byte buffer sends 16. A zero length passes no buffer.
        const auto wLength = static_cast<std::uint16_t>(std::min<size_t>(setup.wLength, data.size()));
        const int n = libusb_control_transfer(m_hDevice, setup.bmRequestType, setup.bRequest, setup.wValue,
                                              setup.wIndex, wLength ? data.data() : nullptr, wLength, dwTimeoutMs);
        // A non-negative result is the byte count transferred.
        return n >= 0 ? n : MapError(n);
    }

    std::uint8_t GetInterfaceNumber() const override { return m_bInterface; }

    // A device whose descriptors change on the reset comes back as another
    // device (NOT_FOUND): the reset itself still happened.
    bool ResetPort() override
    {
        const int n = libusb_reset_device(m_hDevice);
        return n == 0 || n == LIBUSB_ERROR_NOT_FOUND;
    }

    // Here a port cycle is the same device reset.
    bool CyclePort() override { return ResetPort(); }

private:
    libusb_device_handle* const m_hDevice;
    const std::uint8_t m_bInterface;
    const bool m_bReattach;
};

} // namespace

struct CHotplugThunk {
    // Runs inside libusb's event handling on the event thread. Returning 0 keeps the callback
    // registered, and any event of any device only sets the flag.
    static int LIBUSB_CALL OnHotplug(libusb_context*, libusb_device*, libusb_hotplug_event, void* pUser)
    {
        // No device I/O here: the event thread looks at the bus once this returns.
        static_cast<CLibusbTransport*>(pUser)->m_bChanged.store(true);
        return 0;
    }
};

// Bus 3, ports {1,4} and interface 0 give "usb-3-1.4-if0".
std::string UsbInterfacePath(unsigned nBus, const std::vector<unsigned>& vecPorts, unsigned nInterface)
{
    return "usb-" + std::to_string(nBus) + "-" + PortChain(vecPorts) + "-if" + std::to_string(nInterface);
}

// Bus 3, ports {1,4} give \Device\USBPDO-3-1.4, the same for every interface of that device.
std::string UsbPdoName(unsigned nBus, const std::vector<unsigned>& vecPorts)
{
    return "\\Device\\USBPDO-" + std::to_string(nBus) + "-" + PortChain(vecPorts);
}

CLibusbTransport::CLibusbTransport()
{
    // With no context the thread never starts, every list is empty, and the destructor does
    // nothing.
    if (libusb_init(&m_pContext) != LIBUSB_SUCCESS) {
        m_pContext = nullptr;
        return;
    }
    // What is there already is no arrival.
    m_setKnown = ScanKeys();
    if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
        const int n = libusb_hotplug_register_callback(
            m_pContext,
            static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
            LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
            &CHotplugThunk::OnHotplug, this, &m_hHotplug);
        // If registration fails, Run falls back to polling.
        m_bHotplug = n == LIBUSB_SUCCESS;
    }
    // Started last, once the context, the known keys and the hotplug flag are settled.
    m_thread = std::thread([this] { Run(); });
}

CLibusbTransport::~CLibusbTransport()
{
    if (m_pContext == nullptr)
        return;
    m_bStop.store(true);
    // Wakes a pending libusb_handle_events wait so the thread sees m_bStop at once, not after its
    // 250 ms timeout.
    libusb_interrupt_event_handler(m_pContext);
    if (m_thread.joinable())
        m_thread.join();
    // Deregistered only after the join, when no event handling can call the callback any more.
    if (m_bHotplug)
        libusb_hotplug_deregister_callback(m_pContext, m_hHotplug);
    libusb_exit(m_pContext);
}

std::vector<CLibusbTransport::DFUINTERFACE> CLibusbTransport::DfuInterfacesOf(libusb_device* pDevice)
{
    std::vector<DFUINTERFACE> vec;
    libusb_config_descriptor* pConfig = nullptr;
    // Falls back to configuration 0 when the active one cannot be read; only alternate setting 0
    // of each interface is examined.
    if (libusb_get_active_config_descriptor(pDevice, &pConfig) != LIBUSB_SUCCESS &&
        libusb_get_config_descriptor(pDevice, 0, &pConfig) != LIBUSB_SUCCESS)
        return vec;
    std::array<std::uint8_t, 8> arrPorts{};
    const int nPorts = libusb_get_port_numbers(pDevice, arrPorts.data(), static_cast<int>(arrPorts.size()));
    // A negative port count, which is an error, is treated as no ports, so the path gets the "0"
    // chain.
    std::vector<unsigned> vecPorts(arrPorts.begin(), arrPorts.begin() + std::max(nPorts, 0));
    const unsigned nBus = libusb_get_bus_number(pDevice);
    for (int i = 0; i < pConfig->bNumInterfaces; ++i) {
        const libusb_interface& itf = pConfig->interface[i];
        if (itf.num_altsetting < 1)
            continue;
        const libusb_interface_descriptor& alt = itf.altsetting[0];
        if (alt.bInterfaceClass != kDfuClass || alt.bInterfaceSubClass != kDfuSubClass)
            continue;
        DFUINTERFACE dfu;
        dfu.bInterfaceNumber = alt.bInterfaceNumber;
        dfu.info.strPath = UsbInterfacePath(nBus, vecPorts, alt.bInterfaceNumber);
        dfu.info.strPdoName = UsbPdoName(nBus, vecPorts);
        vec.push_back(std::move(dfu));
    }
    libusb_free_config_descriptor(pConfig);
    return vec;
}

std::vector<USBINTERFACEINFO> CLibusbTransport::EnumerateDfuInterfaces()
{
    std::vector<USBINTERFACEINFO> vec;
    CDeviceListGuard list(m_pContext);
    for (libusb_device* pDevice : list.Devices())
        for (auto& dfu : DfuInterfacesOf(pDevice))
            vec.push_back(std::move(dfu.info));
    return vec;
}

// The first interface whose path matches is the only one tried: a failed open or claim returns
// null without looking further.
std::unique_ptr<IUsbConnection> CLibusbTransport::Open(std::string_view strPath)
{
    const std::string strWanted = Lower(strPath);
    CDeviceListGuard list(m_pContext);
    for (libusb_device* pDevice : list.Devices()) {
        for (const auto& dfu : DfuInterfacesOf(pDevice)) {
            if (dfu.info.strPath != strWanted)
                continue;
            libusb_device_handle* hDevice = nullptr;
            if (libusb_open(pDevice, &hDevice) != LIBUSB_SUCCESS)
                return nullptr;
            bool bReattach = false;
            // 1 means a kernel driver is bound; 0 or an error skips the detach.
            if (libusb_kernel_driver_active(hDevice, dfu.bInterfaceNumber) == 1)
                bReattach = libusb_detach_kernel_driver(hDevice, dfu.bInterfaceNumber) == LIBUSB_SUCCESS;
            if (libusb_claim_interface(hDevice, dfu.bInterfaceNumber) != LIBUSB_SUCCESS) {
                // On a failed claim the kernel driver is given back before the handle closes.
                if (bReattach)
                    libusb_attach_kernel_driver(hDevice, dfu.bInterfaceNumber);
                libusb_close(hDevice);
                return nullptr;
            }
            return std::make_unique<CLibusbConnection>(hDevice, dfu.bInterfaceNumber, bReattach);
        }
    }
    return nullptr;
}

void CLibusbTransport::SetEventSink(std::function<void(EUsbEvent, const std::string&)> fnSink)
{
    std::lock_guard lock(m_mtxSink);
    m_fnSink = std::move(fnSink);
}

void CLibusbTransport::Deliver(EUsbEvent eEvent, const std::string& strPath)
{
    // The sink runs under m_mtxSink, so SetEventSink waits for a running sink, and a sink must not
    // call SetEventSink itself.
    std::lock_guard lock(m_mtxSink);
    if (m_fnSink)
        m_fnSink(eEvent, strPath);
}

std::set<std::string> CLibusbTransport::ScanKeys()
{
    std::set<std::string> setKeys;
    CDeviceListGuard list(m_pContext);
    for (libusb_device* pDevice : list.Devices()) {
        // The device address changes with every enumeration: it tells a
        // printer that came back in another mode from one that never left.
        const std::string strAddress = std::to_string(libusb_get_bus_number(pDevice)) + "." +
                                       std::to_string(libusb_get_device_address(pDevice));
        for (const auto& dfu : DfuInterfacesOf(pDevice))
            setKeys.insert(dfu.info.strPath + "@" + strAddress);
    }
    return setKeys;
}

void CLibusbTransport::Rescan()
{
    std::set<std::string> setNow = ScanKeys();
    auto pathOf = [](const std::string& strKey) { return strKey.substr(0, strKey.find('@')); };
    for (const std::string& strKey : m_setKnown)
        if (!setNow.contains(strKey))
            Deliver(EUsbEvent::Removal, pathOf(strKey));
    for (const std::string& strKey : setNow)
        if (!m_setKnown.contains(strKey))
            Deliver(EUsbEvent::Arrival, pathOf(strKey));
    m_setKnown = std::move(setNow);
}

void CLibusbTransport::Run()
{
    auto tLastScan = std::chrono::steady_clock::now();
    while (!m_bStop.load()) {
        if (m_bHotplug) {
            timeval tv{0, 250000};
            // The 250 ms timeout bounds each wait; hotplug callbacks run inside this call.
            libusb_handle_events_timeout_completed(m_pContext, &tv, nullptr);
            // The flag is cleared before scanning, so a change that comes during the scan triggers
            // one more Rescan on the next pass.
            if (m_bChanged.exchange(false))
                Rescan();
        } else {
            std::this_thread::sleep_for(kStopCheck);
            // Without hotplug, the first rescan comes one period after the thread starts.
            if (std::chrono::steady_clock::now() - tLastScan >= kRescanPeriod) {
                Rescan();
                tLastScan = std::chrono::steady_clock::now();
            }
        }
    }
}

} // namespace velmora::platform
