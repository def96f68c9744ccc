#include "tcl_buttons.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "../core/dfu_ui_wnd.h"
#include "../device/device_list.h"
#include "../device/dfu_requests.h"
#include "tcl_over_usb.h"

namespace velmora::commands {

namespace {

constexpr std::string_view kNoDeviceSelected =
    "No Device is selected. Please select one or more devices from the device box. Use Ctrl and Mouse to select "
    "more than one device.";

void PutLe16(std::span<std::uint8_t> buffer, std::size_t nOffset, std::size_t nValue)
{
    buffer[nOffset] = static_cast<std::uint8_t>(nValue & 0xFF);
    buffer[nOffset + 1] = static_cast<std::uint8_t>((nValue >> 8) & 0xFF);
}

std::size_t Le16(std::span<const std::uint8_t> buffer, std::size_t nOffset)
{
    return buffer[nOffset] | (buffer[nOffset + 1] << 8);
}

// The printers a command goes to, with the two boxes of an empty answer;
// strWho names the command in the first.
bool SelectedDevices(core::CDfuUIWnd& wnd, std::string_view strWho, std::vector<device::PDEVICEINFO>& vecDevices)
{
    if (!wnd.Devices().GetSelectedDevices(vecDevices)) {
        wnd.MessageBox("Failed to query the list of selected devices - " + std::string(strWho), core::kDefaultCaption);
        return false;
    }
    if (vecDevices.empty()) {
        wnd.MessageBox(kNoDeviceSelected, core::kDefaultCaption);
        return false;
    }
    return true;
}

// The driver's send buffer around an encoded packet.
std::vector<std::uint8_t> SendBuffer(std::span<const std::uint8_t> packet)
{
    std::vector<std::uint8_t> vecBuffer(TCL_SEND_PREFIX + packet.size(), 0);
    PutLe16(vecBuffer, 2, packet.size());
    std::ranges::copy(packet, vecBuffer.begin() + TCL_SEND_PREFIX);
    return vecBuffer;
}

} // namespace

void RegisterTclButtons(core::CDfuUIWnd& wnd)
{
    wnd.RegisterCommand(core::IDC_SEND_TCL, [&wnd] { SendTcl(wnd, wnd.Form().GetText(core::IDC_TCL_COMMAND)); });
    wnd.RegisterCommand(core::IDC_RECEIVE_TCL, [&wnd] { ReceiveTcl(wnd); });
}

namespace {

// Serves the printers in list order, each through a handle of its own, and
// stops any transfer still running on a printer once it was served. A printer
// that does not open ends the whole command: false.
template <typename FN>
bool ForEachPrinter(core::CDfuUIWnd& wnd, const std::vector<device::PDEVICEINFO>& vecDevices, FN&& fnServe)
{
    for (const device::PDEVICEINFO& pDevice : vecDevices) {
        device::CDeviceHandle handle(wnd);
        if (handle.Open(*pDevice) != device::RESULT_OK) {
            wnd.MessageBox("Device Not Present", "Error");
            return false;
        }
        fnServe(*pDevice, handle);
        handle.Close();
        device::StopDeviceWorker(wnd, *pDevice);
    }
    return true;
}

} // namespace

bool SendTcl(core::CDfuUIWnd& wnd, std::string_view strCommand)
{
    // Refused before the selection is read, so the rows stay selected for a
    // shorter command.
    if (strCommand.size() > TCL_MAX_COMMAND_LENGTH) {
        char szText[160];
        std::snprintf(szText, sizeof szText, "The TCL command is too long: %zu characters, at most %zu can be sent.",
                      strCommand.size(), TCL_MAX_COMMAND_LENGTH);
        wnd.MessageBox(szText, "Error");
        return false;
    }

    std::vector<device::PDEVICEINFO> vecDevices;
    if (!SelectedDevices(wnd, "TclOverUsbSend", vecDevices))
        return false;

    const CTclOverUsb codec;
    bool bAllServed = true;
    const bool bAllOpened =
        ForEachPrinter(wnd, vecDevices, [&](const device::DEVICEINFO& printer, device::CDeviceHandle& handle) {
            wnd.AppendLog("Sending TCLoverUSB command " + std::string(strCommand) + " to " + printer.strPdoName);
            // Each printer gets a packet with keys of its own. The length was
            // checked above, so there always is one.
            const auto packet = codec.EncodeTclPacket(strCommand);
            if (!packet || device::TclOverUsbSend(wnd, handle.Get(), SendBuffer(*packet)) != device::RESULT_OK)
                bAllServed = false;
        });
    return bAllOpened && bAllServed;
}

bool ReceiveTcl(core::CDfuUIWnd& wnd, const TCLRESPONSESINK& fnResponse)
{
    std::vector<device::PDEVICEINFO> vecDevices;
    if (!SelectedDevices(wnd, "TclOverUsbRecv", vecDevices))
        return false;

    const CTclOverUsb codec;
    bool bAllServed = true;
    const bool bAllOpened =
        ForEachPrinter(wnd, vecDevices, [&](const device::DEVICEINFO& printer, device::CDeviceHandle& handle) {
            wnd.AppendLog("Receiving TCLoverUSB response from " + printer.strPdoName);
            std::array<std::uint8_t, TCL_RECV_BUFFER_SIZE> arrBuffer{};
            PutLe16(arrBuffer, 2, TCL_RECV_ROOM);
            if (device::TclOverUsbRecv(wnd, handle.Get(), arrBuffer) == device::RESULT_OK) {
                // A driver that claims more than the room it was given is not
                // believed past the room.
                const std::size_t nLength = std::min(Le16(arrBuffer, 2), TCL_RECV_ROOM);
                const std::string strResponse =
                    codec.DecodeTclPacket(std::span<const std::uint8_t>(arrBuffer).subspan(4, nLength));
                wnd.Form().SetText(core::IDC_TCL_RESPONSE, strResponse);
                if (fnResponse)
                    fnResponse(printer, strResponse);
            } else {
                bAllServed = false;
            }
        });
    return bAllOpened && bAllServed;
}

} // namespace velmora::commands
