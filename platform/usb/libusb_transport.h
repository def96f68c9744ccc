#pragma once
// The USB transport for real printers, over libusb-1.0. Thin on purpose: it
// finds DFU interfaces (class 0xFE, subclass 0x01), names them by where they
// sit on the bus, carries control transfers and resets, and reports arrival
// and removal. Request layout and descriptor parsing stay above the seam, in
// the driver library, where the virtual bus tests them.
//
// Paths: "usb-<bus>-<port chain>-if<interface>", e.g. "usb-1-3.2-if0", lower
// case and stable while the printer stays on its port, whatever mode it runs.
// Names in messages: "\Device\USBPDO-<bus>-<port chain>".
//
// Port cycle: Linux offers no unprivileged power cycle of one port, so it is
// a USB reset of the device (libusb_reset_device), like the port reset; a
// printer that changes its firmware on that reset leaves and arrives again.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plugin/device/usb_transport.h"

struct libusb_context;
struct libusb_device;

namespace velmora::platform {

// The path and name of one DFU interface of a device at bus/ports.
std::string UsbInterfacePath(unsigned nBus, const std::vector<unsigned>& vecPorts, unsigned nInterface);
std::string UsbPdoName(unsigned nBus, const std::vector<unsigned>& vecPorts);

class CLibusbTransport final : public device::IUsbTransport {
public:
    CLibusbTransport();
    ~CLibusbTransport() override; // every connection must be closed before
    CLibusbTransport(const CLibusbTransport&) = delete;
    CLibusbTransport& operator=(const CLibusbTransport&) = delete;

    // False when libusb could not start (no USB on this machine); the
    // transport then finds no devices.
    bool IsAvailable() const { return m_pContext != nullptr; }

    std::vector<device::USBINTERFACEINFO> EnumerateDfuInterfaces() override;
    std::unique_ptr<device::IUsbConnection> Open(std::string_view strPath) override;
    void SetEventSink(std::function<void(device::EUsbEvent, const std::string& strPath)> fnSink) override;

private:
    struct DFUINTERFACE {
        device::USBINTERFACEINFO info;
        std::uint8_t bInterfaceNumber = 0;
    };
    static std::vector<DFUINTERFACE> DfuInterfacesOf(libusb_device* pDevice);
    friend struct CHotplugThunk;
    void Run();
    void Deliver(device::EUsbEvent eEvent, const std::string& strPath);
    // Compares the present interfaces with the last known set and reports
    // the difference (used where hotplug is missing, and to settle queued
    // hotplug notices, which carry no descriptors on removal).
    void Rescan();
    // "path@bus.address" of every DFU interface present.
    std::set<std::string> ScanKeys();

    libusb_context* m_pContext = nullptr;
    int m_hHotplug = 0;
    bool m_bHotplug = false;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bChanged{false};

    std::mutex m_mtxSink; // held while the sink runs
    std::function<void(device::EUsbEvent, const std::string&)> m_fnSink;
    std::set<std::string> m_setKnown; // paths reported present, on the event thread only

    std::thread m_thread;
};

} // namespace velmora::platform
