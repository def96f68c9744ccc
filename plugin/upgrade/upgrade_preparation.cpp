/*
 * Brings a printer from the mode it is in to its DFU BSP loader before a download, and waits for a
 * printer to be listed again after a restart. PrepareForDownload reads the current mode and hands
 * an SPC printer to PrepareSpcPrinter and any other to PrepareRunningPrinter. Each logs in the
 * chosen wording and returns false when it cannot go on. CBusyLamp turns the window's busy
 * indicator on in its constructor and off in its destructor.
 */
#include "upgrade_preparation.h"

#include "../core/dfu_ui_wnd.h"
#include "../core/time_probe.h"
#include "../device/device_list.h"
#include "building_blocks.h"
#include "device_query.h"

namespace velmora::upgrade {

using namespace device;

namespace {

// 30 polls 1000 ms apart give a countdown of 30000 ms, about 30 s before giving up.
constexpr int kPrinterPolls = 30;
constexpr std::uint32_t kPrinterPollMs = 1000;

// A boot loader has no loader form to switch: the switch would send its
// image to a DFU printer that is not there, and the download after it would
// fail on no printer at all. Said once, here.
void RefuseBootLoader(core::CDfuUIWnd& wnd, EPrepWording eWording)
{
    wnd.AppendLog(eWording == EPrepWording::Device ? "Device running BOOT code, please update BSP first..."
                                                   : "Printer running BOOT code, please update BSP first...");
    wnd.AppendLog("Cannot continue with download.");
}

} // namespace

CBusyLamp::CBusyLamp(core::CDfuUIWnd& wnd) : m_wnd(wnd) { m_wnd.SetBusyIndicator(true); }
CBusyLamp::~CBusyLamp() { m_wnd.SetBusyIndicator(false); }

bool WaitForPrinter(core::CDfuUIWnd& wnd, const std::atomic<bool>* pbStop)
{
    const core::CTimeSpan wait(core::ETimeSpent::PrinterWait);
    const core::CCountdown countdown(wnd.RunStatus(), kPrinterPolls * kPrinterPollMs);
    // Looks before each sleep, so the first look is immediate and the 30th miss is followed by one
    // last sleep before false. A false from Sleep, given pbStop, ends the wait at once with false.
    for (int n = 0; n < kPrinterPolls; ++n) {
        PDEVICEINFO pDevice;
        if (wnd.Devices().GetSingleSelectedDevice(pDevice))
            return true;
        if (!wnd.Clock().Sleep(kPrinterPollMs, pbStop))
            return false;
    }
    return false;
}

bool PrepareSpcPrinter(core::CDfuUIWnd& wnd, EPrepWording eWording, const std::atomic<bool>* pbStop)
{
    const bool bDevice = eWording == EPrepWording::Device;
    EDeviceMode eMode = CurrentDevice(wnd).eMode;
    wnd.AppendLog(bDevice ? "Device in SPC mode..." : "Printer in SPC mode...");
    if (eMode == DEVICE_MODE_SPC_RUN) {
        wnd.AppendLog(bDevice ? "Transitioning device to SDFU mode..." : "Transitioning printer to SDFU mode...");
        if (!FlushApplication(wnd, eMode, pbStop)) {
            wnd.AppendLog(eWording == EPrepWording::Erase ? "Error detaching printer..."
                          : bDevice ? "Error detaching device. download cannot continue..."
                                    : "Error detaching printer. download cannot continue...");
            return false;
        }
        wnd.Devices().ClearDeviceRows();
    }
    // Read again because the detach changed the mode, and the boot check and the switch must see
    // the new one.
    eMode = CurrentDevice(wnd).eMode;
    if (eMode == DEVICE_MODE_SPC_BOOT) {
        RefuseBootLoader(wnd, eWording);
        return false;
    }
    wnd.AppendLog("Sending Switch mode command...");
    // Where the switch failed, the download that follows finds the printer
    // in the wrong form and says so.
    SwitchLoader(wnd, eMode, pbStop);
    return true;
}

bool PrepareRunningPrinter(core::CDfuUIWnd& wnd, EPrepWording eWording, const std::atomic<bool>* pbStop)
{
    const DEVICEQUERY query = CurrentDevice(wnd);
    // With no printer, or one not in its application, there is nothing to leave: true, with no
    // line.
    if (!query.pDevice || !IsRunMode(*query.pDevice))
        return true;
    if (FlushApplication(wnd, query.eMode, pbStop))
        return true;
    wnd.AppendLog(eWording == EPrepWording::Erase    ? "Error detaching printer..."
                  : eWording == EPrepWording::Device ? "Error detaching device, download cannot continue..."
                                                     : "Error detaching printer, download cannot continue...");
    return false;
}

bool PrepareForDownload(core::CDfuUIWnd& wnd, EPrepWording eWording, const std::atomic<bool>* pbStop)
{
    if (IsSpcMode(CurrentDevice(wnd).eMode))
        return PrepareSpcPrinter(wnd, eWording, pbStop);
    return PrepareRunningPrinter(wnd, eWording, pbStop);
}

} // namespace velmora::upgrade
