#pragma once
// The request layer: one wrapper per driver-library operation. Each turns the
// library's success flag into a result code, checks the state and status
// codes a device returns, and tells the user once when a request stalls (a
// box, or a log line for the string read; GetStatus, Dnload, Upload and the
// port resets stay silent: the transfer engines word those failures).
//
// All wrappers may run on any thread; a box raised on a worker blocks that
// worker until it is answered. Each thread uses its own handle.

#include <cstdint>
#include <span>
#include <string>

#include "device_info.h"
#include "dfu_texts.h"
#include "dfu_types.h"
#include "ferrolink.h"

namespace velmora::core { class CDfuUIWnd; }

namespace velmora::device {

// ---- opening and closing ------------------------------------------------------
// The current device: the record behind the combo's selection.
// RESULT_NO_SELECTION, RESULT_NOT_PRESENT (no record, or the open failed) or
// RESULT_OK; ppRecord receives the record when one is there.
std::uint32_t OpenCurrentDevice(core::CDfuUIWnd& wnd, DFUHANDLE& hDevice, PDEVICEINFO* ppRecord = nullptr);
std::uint32_t OpenDevice(core::CDfuUIWnd& wnd, const DEVICEINFO* pDevice, DFUHANDLE& hDevice);
std::uint32_t OpenDevice(core::CDfuUIWnd& wnd, const DEVICEINFO& device, DFUHANDLE& hDevice);
// Always RESULT_OK.
std::uint32_t CloseDevice(core::CDfuUIWnd& wnd, DFUHANDLE hDevice);

// A handle closed on every path out of the scope that opened it.
class CDeviceHandle {
public:
    explicit CDeviceHandle(core::CDfuUIWnd& wnd) : m_wnd(wnd) {}
    ~CDeviceHandle() { Close(); }
    CDeviceHandle(const CDeviceHandle&) = delete;
    CDeviceHandle& operator=(const CDeviceHandle&) = delete;

    std::uint32_t OpenCurrent(PDEVICEINFO* ppRecord = nullptr) { return OpenCurrentDevice(m_wnd, m_hDevice, ppRecord); }
    std::uint32_t Open(const DEVICEINFO& device) { return OpenDevice(m_wnd, device, m_hDevice); }
    void Close();
    DFUHANDLE Get() const { return m_hDevice; }

private:
    core::CDfuUIWnd& m_wnd;
    DFUHANDLE m_hDevice = INVALID_DFU_HANDLE;
};

// ---- requests ----------------------------------------------------------------------
std::uint32_t Detach(core::CDfuUIWnd& wnd, DFUHANDLE hDevice, std::uint16_t wTimeOut);
std::uint32_t Dnload(core::CDfuUIWnd& wnd, DFUHANDLE hDevice, std::span<std::uint8_t> buffer);
std::uint32_t Upload(core::CDfuUIWnd& wnd, DFUHANDLE hDevice, std::span<std::uint8_t> buffer);
// A state above 10 is reported and clamped to 11 (RESULT_INVALID_REPLY).
std::uint32_t GetState(core::CDfuUIWnd& wnd, DFUHANDLE hDevice, std::uint8_t& bState);
// A status above 15 is reported and clamped to 16 (RESULT_INVALID_REPLY).
std::uint32_t GetStatus(core::CDfuUIWnd& wnd, DFUHANDLE hDevice, DFUSTATUS& status);
std::uint32_t ClrStatus(core::CDfuUIWnd& wnd, DFUHANDLE hDevice);
std::uint32_t Abort(core::CDfuUIWnd& wnd, DFUHANDLE hDevice);
std::uint32_t DriverVersion(core::CDfuUIWnd& wnd, DFUHANDLE hDevice, _ZtUSB_DRIVER_VERSION& version);
std::uint32_t GetDeviceDescriptor(core::CDfuUIWnd& wnd, DFUHANDLE hDevice, USB_DEVICE_DESCRIPTOR& descriptor);
std::uint32_t GetConfigDescriptor(core::CDfuUIWnd& wnd, DFUHANDLE hDevice, USB_CONFIGURATION_DESCRIPTOR& descriptor);
std::uint32_t GetInterfaceDescriptor(core::CDfuUIWnd& wnd, DFUHANDLE hDevice, USB_INTERFACE_DESCRIPTOR& descriptor);
std::uint32_t GetDFUDescriptors(core::CDfuUIWnd& wnd, DFUHANDLE hDevice, _DFU_DESCRIPTORS& descriptors);
// The two-step read: a 4-byte read first (its result ignored), 100 ms, then
// the whole buffer; only the second counts. Language 0x0409.
std::uint32_t GetStringDescriptor(core::CDfuUIWnd& wnd, DFUHANDLE hDevice, std::uint8_t bIndex, std::span<char> buffer);
std::uint32_t USBResetPort(core::CDfuUIWnd& wnd, DFUHANDLE hDevice);
std::uint32_t USBCyclePort(core::CDfuUIWnd& wnd, DFUHANDLE hDevice);
std::uint32_t TclOverUsbSend(core::CDfuUIWnd& wnd, DFUHANDLE hDevice, std::span<const std::uint8_t> buffer);
std::uint32_t TclOverUsbRecv(core::CDfuUIWnd& wnd, DFUHANDLE hDevice, std::span<std::uint8_t> buffer);

// The interface string of the current device (index from the record), with
// its boxes; logs the string on success.
bool ReadInterfaceString(core::CDfuUIWnd& wnd, const DEVICEINFO* pDevice, std::string& strText);

// Stops the transfer worker running on the device, if any: the worker ends at
// its next request with its handle closed; the record, the counters and the
// request buttons are put right here at once.
void StopDeviceWorker(core::CDfuUIWnd& wnd, DEVICEINFO& device);

} // namespace velmora::device
