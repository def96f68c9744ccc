#pragma once
// CFerrolink: DFU class requests and descriptor reads to one device opened by
// its interface path. Every operation returns nonzero on success and 0 on
// failure ("stalled"); the first argument of all but DFU_Open is the handle
// DFU_Open gave. Shared by all threads without a lock: each thread opens its
// own handle, and the handle table inside is guarded.
//
// One printer, one claim: USB lets one connection hold a printer's
// interface, so every handle opened on the same printer shares one
// connection, which is released when the last of them closes. A transfer
// holding a printer thus leaves Abort, Get State and the dumps free to open
// it too.
//
// The TCL pair is a vendor request pair on the DFU interface:
//   send: bmRequestType 0x41 (host-to-device, vendor, interface), bRequest 0xA0, wValue 0
//   recv: bmRequestType 0xC1 (device-to-host, vendor, interface), bRequest 0xA1, wValue 0

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "dfu_types.h"
#include "usb_transport.h"

namespace velmora::device {

using DFUHANDLE = std::intptr_t;
inline constexpr DFUHANDLE INVALID_DFU_HANDLE = -1;

inline constexpr std::uint8_t TCL_SEND_REQUEST = 0xA0;
inline constexpr std::uint8_t TCL_RECV_REQUEST = 0xA1;

// This library's own version, reported by DFU_DriverVersion.
inline constexpr _ZtUSB_DRIVER_VERSION kFerrolinkVersion{2, 3, 1};

class CFerrolink {
public:
    explicit CFerrolink(IUsbTransport& transport);
    ~CFerrolink();
    CFerrolink(const CFerrolink&) = delete;
    CFerrolink& operator=(const CFerrolink&) = delete;

    IUsbTransport& GetTransport() { return m_transport; }

    // hDevice must be preset to INVALID_DFU_HANDLE; it stays so on failure.
    std::uint32_t DFU_Open(std::string_view strPath, DFUHANDLE& hDevice);
    std::uint32_t DFU_Close(DFUHANDLE hDevice);

    std::uint32_t DFU_Detach(DFUHANDLE hDevice, std::uint16_t wTimeOut);
    // buffer: 16-bit block number, 16-bit data length, data; its size is the
    // packet size + 5 whatever the data length.
    std::uint32_t DFU_Dnload(DFUHANDLE hDevice, std::span<std::uint8_t> buffer);
    // Same layout; the length field asks for up to that many bytes and is
    // replaced with the count received.
    std::uint32_t DFU_Upload(DFUHANDLE hDevice, std::span<std::uint8_t> buffer);
    std::uint32_t DFU_Getstatus(DFUHANDLE hDevice, DFUSTATUS& status);
    std::uint32_t DFU_Getstate(DFUHANDLE hDevice, std::uint8_t& bState);
    std::uint32_t DFU_Clrstatus(DFUHANDLE hDevice);
    std::uint32_t DFU_Abort(DFUHANDLE hDevice);

    std::uint32_t DFU_GetDeviceDescriptor(DFUHANDLE hDevice, USB_DEVICE_DESCRIPTOR& descriptor);
    std::uint32_t DFU_GetConfigDescriptor(DFUHANDLE hDevice, USB_CONFIGURATION_DESCRIPTOR& descriptor);
    std::uint32_t DFU_GetInterfaceDescriptor(DFUHANDLE hDevice, USB_INTERFACE_DESCRIPTOR& descriptor);
    std::uint32_t DFU_GetDFUDescriptors(DFUHANDLE hDevice, _DFU_DESCRIPTORS& descriptors);
    // Writes the string as NUL-terminated 8-bit text into buffer.
    std::uint32_t DFU_GetStringDescriptor(DFUHANDLE hDevice, std::uint8_t bIndex, std::uint16_t wLanguageId,
                                          std::span<char> buffer);
    std::uint32_t DFU_DriverVersion(DFUHANDLE hDevice, _ZtUSB_DRIVER_VERSION& version);
    std::uint32_t DFU_USBResetPort(DFUHANDLE hDevice);
    std::uint32_t DFU_USBCyclePort(DFUHANDLE hDevice);
    std::uint32_t DFU_TclOverUsbSend(DFUHANDLE hDevice, std::span<const std::uint8_t> buffer);
    // buffer: 16-bit 0, 16-bit room, room bytes; the second field receives
    // the length received and the data lands from byte 4.
    std::uint32_t DFU_TclOverUsbRecv(DFUHANDLE hDevice, std::span<std::uint8_t> buffer);
    std::uint32_t DFU_EnumGetNumberOfDevices(std::uint8_t& bCount);

private:
    std::shared_ptr<IUsbConnection> Find(DFUHANDLE hDevice);
    std::shared_ptr<IUsbConnection> Connect(std::string_view strPath);

    IUsbTransport& m_transport;
    std::mutex m_mtxConnect; // one open at a time: a claim and its sharing are one step
    std::map<std::string, std::weak_ptr<IUsbConnection>> m_mapClaims; // by lower-case path; under m_mtxConnect
    std::mutex m_mtx;
    std::map<DFUHANDLE, std::shared_ptr<IUsbConnection>> m_mapOpen;
    DFUHANDLE m_hNext = 1;
};

} // namespace velmora::device
