// EraseSerialFlash: one erase command record sent as DFU block 0 to a
// printer in its DFU BSP loader, then the zero-length block and the
// manifestation that carries the erase out.

#include <array>
#include <cstring>

#include "../core/dfu_ui_wnd.h"
#include "../upgrade/upgrade_run.h"
#include "../core/time_probe.h"
#include "../device/device_list.h"
#include "../device/device_text.h"
#include "../device/dfu_requests.h"
#include "../device/dfu_texts.h"
#include "../transfer/check_block_status.h"
#include "device_query.h"
#include "run_steps.h"
#include "upgrade_preparation.h"
#include "upgrade_workers.h"

namespace velmora::upgrade {

using namespace device;

namespace {

// With 60 polls 1000 ms apart, FindPrinter waits about one minute before it reports no printer.
constexpr int kPrinterPolls = 60;
constexpr std::uint32_t kPrinterPollMs = 1000;
// Only the SPC path waits this long, 10 s, after its preparation and before dfuIDLE is requested.
constexpr std::uint32_t kPauseAfterSpcSwitchMs = 10000;
// The wait between sending the command block and polling the printer for its status.
constexpr std::uint32_t kPauseAfterCommandMs = 1000;

using ERASERECORD = std::array<std::uint8_t, 32>;
// Image record headers whose last four bytes are the header checksum over
// the first 28; the printer knows them by their type and option bytes.
constexpr ERASERECORD kEraseSerialFlash{0xC0, 0xDE, 0xFA, 0xDE, 0xA9, 0x01, 0x01, 0x00, 0x41, 0x20, 0xCD,
                                        0xDF, 0xC0, 0x07, 0x01, 0x00, 0,    0,    0,    0,    0,    0,
                                        0,    0,    0,    0,    0,    0,    0xF6, 0x06, 0xA5, 0x9C};
// The same layout as kEraseSerialFlash; sent instead of it when the user-settings erase flag is
// set.
constexpr ERASERECORD kEraseUserSettings{0xC0, 0xDE, 0xFA, 0xDE, 0xA9, 0x01, 0x01, 0x00, 0x41, 0x20, 0xCD,
                                         0xDF, 0xC0, 0x07, 0x0B, 0x00, 0,    0,    0,    0,    0,    0,
                                         0,    0,    0,    0,    0,    0,    0x00, 0x07, 0x31, 0x9D};

// Block number, length, a 32-byte record and one spare byte.
using ERASEBUFFER = std::array<std::uint8_t, 37>;

// Byte 3 and the spare last byte stay zero. With no record only the block number is written and
// the length byte stays 0, so Block(1, nullptr) starts 01 00 00: the zero-length block.
ERASEBUFFER Block(std::uint16_t wBlock, const ERASERECORD* pRecord)
{
    ERASEBUFFER buffer{};
    buffer[0] = static_cast<std::uint8_t>(wBlock & 0xFF);
    buffer[1] = static_cast<std::uint8_t>(wBlock >> 8);
    if (pRecord != nullptr) {
        buffer[2] = static_cast<std::uint8_t>(pRecord->size());
        std::memcpy(buffer.data() + 4, pRecord->data(), pRecord->size());
    }
    return buffer;
}

// Each round sleeps even when the printer was found, so a success still costs one poll interval.
// When Sleep returns false the search ends at once with false.
bool FindPrinter(core::CDfuUIWnd& wnd, const std::atomic<bool>* pbStop)
{
    const core::CTimeSpan wait(core::ETimeSpent::PrinterWait);
    for (int n = 0; n < kPrinterPolls; ++n) {
        PDEVICEINFO pDevice;
        const bool bFound = wnd.Devices().GetSingleSelectedDevice(pDevice);
        if (!wnd.Clock().Sleep(kPrinterPollMs, pbStop))
            return false;
        if (bFound)
            return true;
    }
    return false;
}

// Steps 10 to 14: the manifestation of the erase, and the port cycle the
// printer's attributes ask for.
bool Manifest(core::CDfuUIWnd& wnd, CDeviceHandle& handle, const DEVICEINFO& device, const std::atomic<bool>* pbStop)
{
    std::uint8_t bState = 0;
    // Step 10: after the zero-length block the printer must be in dfuMANIFEST_SYNC. Any other
    // state, or a failed request, fails the erase.
    if (GetState(wnd, handle.Get(), bState) != RESULT_OK) {
        wnd.AppendLog("Failed to get state");
        return false;
    }
    if (bState != DFU_STATE_dfuMANIFEST_SYNC) {
        wnd.AppendLog(FormatText("Expected state (dfuMANIFEST_SYNC) but got state (%s).", DfuStateText(bState)));
        return false;
    }
    DFUSTATUS status;
    // Under the DFU specification, GETSTATUS in dfuMANIFEST-SYNC starts the manifestation, so the
    // reply must carry OK status and state dfuMANIFEST.
    if (GetStatus(wnd, handle.Get(), status) != RESULT_OK) {
        wnd.AppendLog("Failed to get status");
        return false;
    }
    if (status.bStatus != DFU_STATUS_OK) {
        wnd.AppendLog(FormatText("Invalid Status (%s)", DfuStatusText(status.bStatus)));
        return false;
    }
    if (status.bState != DFU_STATE_dfuMANIFEST) {
        wnd.AppendLog(FormatText("invalid Status (%s)", DfuStatusText(status.bStatus)));
        return false;
    }
    // The poll timeout from that reply is waited out twice: here, and again after the handle is
    // closed. Neither Sleep result is checked.
    const std::uint32_t dwPollTimeout = status.PollTimeout();
    wnd.Clock().Sleep(dwPollTimeout, pbStop);
    const std::uint8_t bmAttributes = device.DfuDescriptors.bmAttributes;
    // A manifestation-tolerant printer must be back in dfuIDLE with OK status before its port is
    // cycled. One that neither tolerates manifestation nor detaches itself is cycled without that
    // check. One that detaches itself is not cycled.
    if (bmAttributes & DFU_ATTR_MANIFESTATION_TOLERANT) {
        DFUSTATUS after;
        if (GetStatus(wnd, handle.Get(), after) != RESULT_OK) {
            wnd.AppendLog("Failed to get status");
            return false;
        }
        if (after.bStatus != DFU_STATUS_OK) {
            wnd.AppendLog(FormatText("Invalid Status (%s)", DfuStatusText(after.bStatus)));
            return false;
        }
        if (after.bState != DFU_STATE_dfuIDLE) {
            wnd.AppendLog(FormatText("Invalid State (%s)", DfuStateText(after.bState)));
            return false;
        }
        USBCyclePort(wnd, handle.Get());
    } else if (!(bmAttributes & DFU_ATTR_WILL_DETACH)) {
        USBCyclePort(wnd, handle.Get());
    }
    handle.Close();
    // The log line reads the flag again instead of using the value EraseSerialFlash read at its
    // start.
    wnd.AppendLog(UserSettingsEraseFlag(wnd).load() ? "Successfully erased User Settings..."
                                                : "Successfully erased serial flash...");
    wnd.Clock().Sleep(dwPollTimeout, pbStop);
    return true;
}

} // namespace

// True after a finished erase, and also when a BOOT printer is skipped for a user-settings erase.
// False when any step fails, or when the search or a preparation returns false.
bool EraseSerialFlash(core::CDfuUIWnd& wnd, const std::atomic<bool>* pbStop)
{
    const bool bUserSettings = UserSettingsEraseFlag(wnd).load();
    // 1, 2. The printer.
    wnd.AppendLog(bUserSettings ? "Starting User Settings Erase..." : "Starting Serial Flash Erase...");
    if (!FindPrinter(wnd, pbStop)) {
        wnd.AppendLog("Unable to find a printer attached...");
        return false;
    }
    // 3. Into its DFU BSP loader; a boot loader keeps no user settings.
    DEVICEQUERY query;
    // With no selection the mode is asked for nullptr. The mode picks either the running-printer
    // preparation or the SPC preparation.
    const bool bSelected = wnd.Devices().GetSingleSelectedDevice(query.pDevice);
    query.eMode = wnd.Devices().GetDeviceMode(bSelected ? query.pDevice.get() : nullptr);
    if (!IsSpcMode(query.eMode)) {
        // A printer whose interface name contains BOOT is skipped only for the user-settings
        // erase, and that counts as success. A serial flash erase goes on to prepare it.
        if (query.pDevice && query.pDevice->strInterface.find("BOOT") != std::string::npos && bUserSettings) {
            wnd.AppendLog("Printer running BOOT code, skipping flash erase...");
            return true;
        }
        if (!PrepareRunningPrinter(wnd, EPrepWording::Erase, pbStop))
            return false;
    } else {
        if (!PrepareSpcPrinter(wnd, EPrepWording::Erase, pbStop))
            return false;
        wnd.Pause(kPauseAfterSpcSwitchMs, pbStop);
    }
    // 4. dfuIDLE.
    PDEVICEINFO pDevice;
    wnd.Devices().GetSingleSelectedDevice(pDevice);
    if (!wnd.Devices().ResetDfuState(pbStop)) {
        wnd.AppendLog("Cannot get dfuIDLE state from printer, aborting operation...");
        return false;
    }
    // 5 to 9. The command block and the zero-length block after it.
    wnd.AppendLog(bUserSettings ? "Sending Erase User Settings command, this might take a minute..."
                                : "Sending Flash Erase command, this might take a minute...");
    CDeviceHandle handle(wnd);
    PDEVICEINFO pCurrent;
    // A failed open, or a success that gives no device, both end the erase. pCurrent supplies the
    // attributes that the status check and the manifestation use.
    if (handle.OpenCurrent(&pCurrent) != RESULT_OK || !pCurrent) {
        wnd.AppendLog("Device not present");
        return false;
    }
    // The flag read at the start picks the record that block 0 carries.
    ERASEBUFFER command = Block(0, bUserSettings ? &kEraseUserSettings : &kEraseSerialFlash);
    if (Dnload(wnd, handle.Get(), command) != RESULT_OK) {
        wnd.AppendLog("Error sending command!");
        return false;
    }
    wnd.Pause(kPauseAfterCommandMs, pbStop);
    // The printer must report itself ready after block 0 before the zero-length block may follow.
    if (!transfer::CheckBlockStatus(wnd, handle.Get(), *pCurrent, 1, pbStop).bReady) {
        wnd.AppendLog("Error polling printer for status");
        return false;
    }
    // Under DFU, a zero-length download block ends the transfer and leads the printer toward
    // manifestation, which Manifest then checks.
    ERASEBUFFER zeroLength = Block(1, nullptr);
    if (Dnload(wnd, handle.Get(), zeroLength) != RESULT_OK) {
        wnd.AppendLog("Error sending 0-lenght packet!");
        return false;
    }
    return Manifest(wnd, handle, *pCurrent, pbStop);
}

void FlashEraseWorker(core::CDfuUIWnd& wnd, CUpgradeOutcome& outcome, const std::atomic<bool>* pbStop)
{
    PDEVICEINFO pDevice;
    wnd.Devices().GetSingleSelectedDevice(pDevice);
    // The step name follows the same flag that EraseSerialFlash reads, so the step shown matches
    // the erase performed.
    wnd.RunStatus().EnterStep((UserSettingsEraseFlag(wnd).load() ? kStepEraseSettings : kStepEraseFlash).pszName);
    if (EraseSerialFlash(wnd, pbStop)) {
        outcome.Complete();
        return;
    }
    // The error box appears only while EraseFromButtonFlag is clear. The outcome fails with
    // "erase" in both cases.
    if (!EraseFromButtonFlag(wnd).load())
        wnd.MessageBox("    Error erasing serial flash.\r\n\r\n    Please contact your local Norvane Global\r\n"
                       "    Representatives and they will be happy to assist.",
                       "Error", core::EMsgButtons::Ok, core::EMsgIcon::Error);
    outcome.Fail("erase");
}

} // namespace velmora::upgrade
