/*
 * Each request function here hands its handle to the window's CFerrolink and passes the returned
 * flag through Checked, so callers only ever compare against RESULT_OK. Opening first resolves a
 * device record, from the bound run when upgrade::BoundRun() returns one and otherwise from the
 * combo's selection read under the window lock, then asks CFerrolink for a handle; CDeviceHandle
 * pairs that open with CloseDevice. GetState and GetStatus also range-check the device's reply and
 * rewrite it to the sentinel code before returning. ReadInterfaceString and StopDeviceWorker
 * combine these pieces with the window's log, boxes and transfer bookkeeping.
 */
#include "dfu_requests.h"

#include <mutex>

#include "../core/dfu_ui_wnd.h"
#include "../upgrade/upgrade_run.h"
#include "device_list.h"
#include "device_text.h"

namespace velmora::device {

namespace {

// Language ID sent with both string reads in GetStringDescriptor.
constexpr std::uint16_t kLanguageEnglishUs = 0x0409;
// Length of the first, short string read; GetStringDescriptor takes the minimum with the buffer
// size so first() stays inside a smaller span.
constexpr size_t kFirstStringRead = 4;
constexpr std::uint32_t kStringReadPauseMs = 100;
constexpr size_t kInterfaceStringBuffer = 150;

// The library's flag as a result code; a stall shows the box, if it has one.
std::uint32_t Checked(core::CDfuUIWnd& wnd, std::uint32_t dwDone, const char* pszStallBox)
{
    // Any nonzero library flag counts as success; zero becomes RESULT_STALLED, which is itself 0,
    // so a plain library failure and a stall look the same to callers.
    if (dwDone != 0)
        return RESULT_OK;
    if (pszStallBox != nullptr)
        wnd.MessageBox(pszStallBox, "Error");
    return RESULT_STALLED;
}

} // namespace

// ---- opening and closing ------------------------------------------------------

std::uint32_t OpenCurrentDevice(core::CDfuUIWnd& wnd, DFUHANDLE& hDevice, PDEVICEINFO* ppRecord)
{
    PDEVICEINFO pRecord;
    // The run path skips the combo and the window lock entirely and opens whatever single device
    // the list reports.
    if (upgrade::BoundRun() != nullptr) {
        // A run's current device is its own printer, never the combo's.
        if (!wnd.Devices().GetSingleSelectedDeviceQuiet(pRecord))
            return RESULT_NOT_PRESENT;
        if (ppRecord != nullptr)
            *ppRecord = pRecord;
        return OpenDevice(wnd, *pRecord, hDevice);
    }
    {
        // The lock covers only reading the selection and copying the record pointer; the open
        // below runs after the lock is released, so the window is not held during USB work.
        std::lock_guard lock(wnd.WindowLock());
        CDeviceListModel& model = wnd.DeviceListModel();
        const int nSel = model.GetCurSel();
        // A negative index means nothing is chosen; this returns before ppRecord is written, so
        // the caller's pointer keeps its old value in this case only.
        if (nSel < 0)
            return RESULT_NO_SELECTION;
        // An empty row leaves pRecord null, which becomes RESULT_NOT_PRESENT below.
        const auto row = model.GetRow(nSel);
        if (row)
            pRecord = row->pRecord;
    }
    // Written even when pRecord is null, so the caller's pointer is emptied rather than left
    // stale.
    if (ppRecord != nullptr)
        *ppRecord = pRecord;
    if (!pRecord)
        return RESULT_NOT_PRESENT;
    return OpenDevice(wnd, *pRecord, hDevice);
}

std::uint32_t OpenDevice(core::CDfuUIWnd& wnd, const DEVICEINFO* pDevice, DFUHANDLE& hDevice)
{
    if (pDevice == nullptr)
        return RESULT_NOT_PRESENT;
    return OpenDevice(wnd, *pDevice, hDevice);
}

std::uint32_t OpenDevice(core::CDfuUIWnd& wnd, const DEVICEINFO& device, DFUHANDLE& hDevice)
{
    // Reset first so a failed DFU_Open, whose return flag is ignored, shows up as the handle still
    // being invalid.
    hDevice = INVALID_DFU_HANDLE;
    wnd.Ferrolink().DFU_Open(device.strDevicePath, hDevice);
    return hDevice == INVALID_DFU_HANDLE ? RESULT_NOT_PRESENT : RESULT_OK;
}

std::uint32_t CloseDevice(core::CDfuUIWnd& wnd, DFUHANDLE hDevice)
{
    wnd.Ferrolink().DFU_Close(hDevice);
    return RESULT_OK;
}

void CDeviceHandle::Close()
{
    // A second call finds the invalid handle and does nothing, so an explicit Close followed by
    // the destructor closes only once.
    if (m_hDevice == INVALID_DFU_HANDLE)
        return;
    CloseDevice(m_wnd, m_hDevice);
    m_hDevice = INVALID_DFU_HANDLE;
}

// ---- requests ----------------------------------------------------------------------

std::uint32_t Detach(core::CDfuUIWnd& wnd, DFUHANDLE hDevice, std::uint16_t wTimeOut)
{
    return Checked(wnd, wnd.Ferrolink().DFU_Detach(hDevice, wTimeOut), "Command Detach Stalled.");
}

std::uint32_t Dnload(core::CDfuUIWnd& wnd, DFUHANDLE hDevice, std::span<std::uint8_t> buffer)
{
    return Checked(wnd, wnd.Ferrolink().DFU_Dnload(hDevice, buffer), nullptr);
}

std::uint32_t Upload(core::CDfuUIWnd& wnd, DFUHANDLE hDevice, std::span<std::uint8_t> buffer)
{
    return Checked(wnd, wnd.Ferrolink().DFU_Upload(hDevice, buffer), nullptr);
}

std::uint32_t GetState(core::CDfuUIWnd& wnd, DFUHANDLE hDevice, std::uint8_t& bState)
{
    // A failed read returns before the range check, leaving bState as the library left it.
    if (Checked(wnd, wnd.Ferrolink().DFU_Getstate(hDevice, bState), "Command Get State Stalled.") != RESULT_OK)
        return RESULT_STALLED;
    // Example: a reply of 0x0C is above 10, so the box shows 0xc, bState becomes 11 and
    // DfuStateText later prints the sentinel row for it.
    if (bState > DFU_STATE_dfuERROR) {
        wnd.MessageBox(FormatText("Received invalid state (0x%x) from device.\n", unsigned{bState}), "Error");
        bState = DFU_STATE_INVALID;
        return RESULT_INVALID_REPLY;
    }
    return RESULT_OK;
}

std::uint32_t GetStatus(core::CDfuUIWnd& wnd, DFUHANDLE hDevice, DFUSTATUS& status)
{
    // No box for a failed read; an out-of-range code below still raises one.
    if (Checked(wnd, wnd.Ferrolink().DFU_Getstatus(hDevice, status), nullptr) != RESULT_OK)
        return RESULT_STALLED;
    if (status.bStatus > DFU_STATUS_errSTALLEDPKT) {
        wnd.MessageBox(FormatText("Received invalid status (0x%x) from device.\n", unsigned{status.bStatus}), "Error");
        status.bStatus = DFU_STATUS_INVALID;
        return RESULT_INVALID_REPLY;
    }
    return RESULT_OK;
}

std::uint32_t ClrStatus(core::CDfuUIWnd& wnd, DFUHANDLE hDevice)
{
    return Checked(wnd, wnd.Ferrolink().DFU_Clrstatus(hDevice), "Command Clear Status Stalled.");
}

std::uint32_t Abort(core::CDfuUIWnd& wnd, DFUHANDLE hDevice)
{
    return Checked(wnd, wnd.Ferrolink().DFU_Abort(hDevice), "Command Abort Stalled.");
}

std::uint32_t DriverVersion(core::CDfuUIWnd& wnd, DFUHANDLE hDevice, _ZtUSB_DRIVER_VERSION& version)
{
    return Checked(wnd, wnd.Ferrolink().DFU_DriverVersion(hDevice, version), "Command driver version Stalled.");
}

std::uint32_t GetDeviceDescriptor(core::CDfuUIWnd& wnd, DFUHANDLE hDevice, USB_DEVICE_DESCRIPTOR& descriptor)
{
    return Checked(wnd, wnd.Ferrolink().DFU_GetDeviceDescriptor(hDevice, descriptor),
                   "Command Get Device Descriptor Stalled.");
}

std::uint32_t GetConfigDescriptor(core::CDfuUIWnd& wnd, DFUHANDLE hDevice, USB_CONFIGURATION_DESCRIPTOR& descriptor)
{
    return Checked(wnd, wnd.Ferrolink().DFU_GetConfigDescriptor(hDevice, descriptor),
                   "Command Get Config Descriptor Stalled.");
}

std::uint32_t GetInterfaceDescriptor(core::CDfuUIWnd& wnd, DFUHANDLE hDevice, USB_INTERFACE_DESCRIPTOR& descriptor)
{
    return Checked(wnd, wnd.Ferrolink().DFU_GetInterfaceDescriptor(hDevice, descriptor),
                   "Command Get Interface Descriptor Stalled.");
}

std::uint32_t GetDFUDescriptors(core::CDfuUIWnd& wnd, DFUHANDLE hDevice, _DFU_DESCRIPTORS& descriptors)
{
    return Checked(wnd, wnd.Ferrolink().DFU_GetDFUDescriptors(hDevice, descriptors),
                   "Command Get DFU Descriptors Stalled.");
}

std::uint32_t GetStringDescriptor(core::CDfuUIWnd& wnd, DFUHANDLE hDevice, std::uint8_t bIndex, std::span<char> buffer)
{
    CFerrolink& ferrolink = wnd.Ferrolink();
    // The first read is capped at 4 bytes, or at the buffer size if that is smaller, and its
    // result is ignored.
    ferrolink.DFU_GetStringDescriptor(hDevice, bIndex, kLanguageEnglishUs,
                                      buffer.first(std::min(kFirstStringRead, buffer.size())));
    wnd.Clock().Sleep(kStringReadPauseMs);
    // Only the second, full-length read decides the result, and its failure goes to the log, not a
    // box.
    if (ferrolink.DFU_GetStringDescriptor(hDevice, bIndex, kLanguageEnglishUs, buffer) == 0) {
        wnd.AppendLog("Command Get String Descriptor Stalled.");
        return RESULT_STALLED;
    }
    return RESULT_OK;
}

std::uint32_t USBResetPort(core::CDfuUIWnd& wnd, DFUHANDLE hDevice)
{
    return Checked(wnd, wnd.Ferrolink().DFU_USBResetPort(hDevice), nullptr);
}

std::uint32_t USBCyclePort(core::CDfuUIWnd& wnd, DFUHANDLE hDevice)
{
    return Checked(wnd, wnd.Ferrolink().DFU_USBCyclePort(hDevice), nullptr);
}

std::uint32_t TclOverUsbSend(core::CDfuUIWnd& wnd, DFUHANDLE hDevice, std::span<const std::uint8_t> buffer)
{
    return Checked(wnd, wnd.Ferrolink().DFU_TclOverUsbSend(hDevice, buffer), "Command TCLoverUSB send Stalled.");
}

std::uint32_t TclOverUsbRecv(core::CDfuUIWnd& wnd, DFUHANDLE hDevice, std::span<std::uint8_t> buffer)
{
    return Checked(wnd, wnd.Ferrolink().DFU_TclOverUsbRecv(hDevice, buffer), "Command TCLoverUSB recv Stalled.");
}

// ---- built on the requests ------------------------------------------------------

bool ReadInterfaceString(core::CDfuUIWnd& wnd, const DEVICEINFO* pDevice, std::string& strText)
{
    CDeviceHandle handle(wnd);
    // OpenCurrent opens the current selection; pDevice only supplies the string index and the name
    // shown in the failure box.
    if (pDevice == nullptr || handle.OpenCurrent() != RESULT_OK) {
        wnd.MessageBox("Device Not Present", "Error");
        return false;
    }
    const std::uint8_t bIndex = pDevice->DfuDescriptors.iInterface;
    char szBuffer[kInterfaceStringBuffer];
    // The array passes as a 150-byte span; CFerrolink writes at most 149 characters plus the
    // terminator.
    szBuffer[0] = '\0';
    if (GetStringDescriptor(wnd, handle.Get(), bIndex, szBuffer) != RESULT_OK) {
        wnd.MessageBox(FormatText("Failed to query string descriptor for device %s, Interface %d",
                                  pDevice->strPdoName.c_str(), int{bIndex}),
                       "Error");
        return false;
    }
    strText = szBuffer;
    wnd.AppendLog(strText);
    return true;
}

void StopDeviceWorker(core::CDfuUIWnd& wnd, DEVICEINFO& device)
{
    // No worker thread on the record means there is nothing to stop.
    const auto hWorker = device.GetThread();
    if (!hWorker)
        return;
    hWorker->RequestStop();
    // A worker already on its way out accounts its own end.
    if (!hWorker->ClaimEnd())
        return;
    // Reached only when ClaimEnd succeeded: this thread, not the worker, ends the transfer as
    // RESULT_STALLED and re-enables the request buttons.
    wnd.EndTransfer(device, RESULT_STALLED);
    wnd.EnableRequestButtons();
}

} // namespace velmora::device
