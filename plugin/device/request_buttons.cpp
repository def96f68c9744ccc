// Get State, Get Status, Clear Status, Abort, USB Reset Port, USB Cycle Port
// and DETACH.

#include "request_buttons.h"

#include <charconv>
#include <functional>

#include "../core/dfu_ui_wnd.h"
#include "descriptor_dumps.h"
#include "device_list.h"
#include "device_text.h"
#include "dfu_requests.h"

namespace velmora::device {

namespace {

// The value bStatus holds before GetStatus fills it.
constexpr std::uint8_t kStatusUnread = 0xDD;

void OnGetState(core::CDfuUIWnd& wnd)
{
    CDeviceHandle handle(wnd);
    if (handle.OpenCurrent() != RESULT_OK) {
        wnd.MessageBox("Device Not Present", "Error");
        return;
    }
    std::uint8_t bState = 0;
    const std::uint32_t dwResult = GetState(wnd, handle.Get(), bState);
    // Closed before the result is checked, so a failed request does not leave the handle open.
    handle.Close();
    if (dwResult != RESULT_OK)
        return;
    // Two hex digits, e.g. state 2 shows as "0x02".
    wnd.Form().SetText(core::IDC_STATE_RESULT, FormatText("0x%02x", unsigned{bState}));
    wnd.Form().Enable(core::IDC_STATE_RESULT, true);
}

void OnGetStatus(core::CDfuUIWnd& wnd)
{
    CDeviceHandle handle(wnd);
    if (handle.OpenCurrent() != RESULT_OK) {
        wnd.MessageBox("Device Not Present", "Error");
        return;
    }
    DFUSTATUS status;
    status.bStatus = kStatusUnread;
    const std::uint32_t dwResult = GetStatus(wnd, handle.Get(), status);
    handle.Close();
    if (dwResult != RESULT_OK)
        return;
    wnd.Form().SetText(core::IDC_STATUS_RESULT, FormatText("0x%02x", unsigned{status.bStatus}));
    wnd.Form().Enable(core::IDC_STATUS_RESULT, true);
}

void OnClearStatus(core::CDfuUIWnd& wnd)
{
    CDeviceHandle handle(wnd);
    if (handle.OpenCurrent() != RESULT_OK) {
        wnd.MessageBox("Device Not Present", "Error");
        return;
    }
    if (ClrStatus(wnd, handle.Get()) != RESULT_OK)
        return;
    handle.Close();
    core::CFormModel& form = wnd.Form();
    // Both boxes are emptied, so readings taken before the clear are not left on show.
    for (int nId : {core::IDC_STATE_RESULT, core::IDC_STATUS_RESULT}) {
        form.SetText(nId, "");
        form.Enable(nId, true);
    }
    PDEVICEINFO pRecord;
    {
        // The selection is read under the window lock and only the record pointer is kept, so the
        // lock is released before the progress bar is touched.
        std::lock_guard lock(wnd.WindowLock());
        CDeviceListModel& model = wnd.DeviceListModel();
        const int nSel = model.GetCurSel();
        if (nSel < 0) {
            wnd.MessageBox("Invalid device selection", "Error");
            return;
        }
        if (const auto row = model.GetRow(nSel))
            pRecord = row->pRecord;
    }
    if (!pRecord) {
        wnd.MessageBox("Could Not find device related information", "Error");
        return;
    }
    // The bar is reset only while it is shown.
    if (pRecord->bProgressVisible.load())
        pRecord->wndProgress.SetPos(0);
}

// The loop of Abort, USB Reset Port and USB Cycle Port over the selected
// devices; fnRequest names and sends the request on an open handle.
void ForEachSelected(core::CDfuUIWnd& wnd, const char* pszVerb,
                     const std::function<void(DFUHANDLE)>& fnRequest)
{
    std::vector<PDEVICEINFO> vecDevices;
    // A failed selection query ends the loop silently, with no box.
    if (!wnd.Devices().GetSelectedDevicesForRequest(vecDevices))
        return;
    for (const PDEVICEINFO& pDevice : vecDevices) {
        // The worker is told first: it ends at its next request as stopped,
        // instead of meeting the printer's answer to the request below as
        // a failed block.
        if (const auto hWorker = pDevice->GetThread())
            hWorker->RequestStop();
        CDeviceHandle handle(wnd);
        // A device that cannot be opened ends the loop; the devices after it in the selection get
        // no request.
        if (handle.Open(*pDevice) != RESULT_OK) {
            wnd.MessageBox("Device Not Present", "Error");
            return;
        }
        wnd.AppendLog(std::string(pszVerb) + pDevice->strPdoName);
        fnRequest(handle.Get());
        handle.Close();
        // The worker, only asked to stop above, is stopped after the handle is closed.
        StopDeviceWorker(wnd, *pDevice);
    }
}

// Box 10193 read as an unsigned decimal; 65536 or more is written back as
// "65535" and sent as 0xFFFF.
std::uint16_t DetachTimeOut(core::CDfuUIWnd& wnd)
{
    const std::string strText = wnd.Form().GetText(core::IDC_DETACH_TIMEOUT);
    size_t nStart = 0;
    // from_chars accepts no leading white space, so spaces and tabs are skipped first.
    while (nStart < strText.size() && (strText[nStart] == ' ' || strText[nStart] == '\t'))
        ++nStart;
    std::uint64_t qwValue = 0;
    // Reading stops at the first non-digit: "12ab" gives 12; a leading sign or no digit gives
    // invalid_argument.
    const auto [pEnd, ec] = std::from_chars(strText.data() + nStart, strText.data() + strText.size(), qwValue);
    // An overlong number is clamped so it takes the 65535 path below; any other parse error sends
    // 0.
    if (ec == std::errc::result_out_of_range)
        qwValue = UINT64_MAX;
    else if (ec != std::errc())
        qwValue = 0;
    // E.g. "70000" rewrites the box as "65535" and sends 0xFFFF.
    if (qwValue >= 0x10000) {
        wnd.Form().SetText(core::IDC_DETACH_TIMEOUT, FormatText("%05d", 65535));
        return 0xFFFF;
    }
    return static_cast<std::uint16_t>(qwValue);
}

} // namespace

bool DetachSelectedDevices(core::CDfuUIWnd& wnd)
{
    // Read once before the loop, so every device gets the same time-out, and the box is clamped
    // even when the selection query fails.
    const std::uint16_t wTimeOut = DetachTimeOut(wnd);
    std::vector<PDEVICEINFO> vecDevices;
    if (!wnd.Devices().GetSelectedDevicesForRequest(vecDevices))
        return false;
    for (const PDEVICEINFO& pDevice : vecDevices) {
        CDeviceHandle handle(wnd);
        // The first device that will not open ends the run with false; devices already detached
        // stay detached.
        if (handle.Open(*pDevice) != RESULT_OK) {
            wnd.MessageBox("Device Not Present", "Error");
            return false;
        }
        wnd.AppendLog("Detaching Device " + pDevice->strPdoName);
        // A failed DETACH also stops the loop, leaving the remaining devices untouched.
        if (Detach(wnd, handle.Get(), wTimeOut) != RESULT_OK)
            return false;
        // A device that will not leave the bus by itself gets the reset that
        // takes it into its loader.
        if (!(pDevice->DfuDescriptors.bmAttributes & DFU_ATTR_WILL_DETACH))
            USBCyclePort(wnd, handle.Get());
    }
    return true;
}

void RegisterRequestButtons(core::CDfuUIWnd& wnd)
{
    // Every handler captures wnd by reference, so the window must outlive its registered commands.
    wnd.RegisterCommand(core::IDC_GET_STATE, [&wnd] { OnGetState(wnd); });
    wnd.RegisterCommand(core::IDC_GET_STATUS, [&wnd] { OnGetStatus(wnd); });
    wnd.RegisterCommand(core::IDC_CLEAR_STATUS, [&wnd] { OnClearStatus(wnd); });
    wnd.RegisterCommand(core::IDC_ABORT, [&wnd] {
        ForEachSelected(wnd, "Aborting Device ", [&wnd](DFUHANDLE h) { Abort(wnd, h); });
    });
    wnd.RegisterCommand(core::IDC_USB_RESET_PORT, [&wnd] {
        ForEachSelected(wnd, "Resetting Device ", [&wnd](DFUHANDLE h) { USBResetPort(wnd, h); });
    });
    wnd.RegisterCommand(core::IDC_USB_CYCLE_PORT, [&wnd] {
        ForEachSelected(wnd, "Cycling Device ", [&wnd](DFUHANDLE h) { USBCyclePort(wnd, h); });
    });
    wnd.RegisterCommand(core::IDC_DETACH, [&wnd] { DetachSelectedDevices(wnd); });
    // The descriptor dump buttons are registered along with these.
    RegisterDescriptorDumps(wnd);
}

} // namespace velmora::device
