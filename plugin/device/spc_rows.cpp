// The row of the SPC printer in the device list: added when its download
// interface reports run-time or upgrade idle, taken out when it leaves. It
// holds no record and no progress bar.

#include <algorithm>
#include <cstdio>

#include "../core/dfu_ui_wnd.h"
#include "../core/form_ids.h"
#include "../spc/spc_device.h"
#include "../upgrade/printer_family.h"
#include "../upgrade/upgrade_run.h"
#include "device_list.h"

namespace velmora::device {

namespace {

std::string Hex(std::uint16_t wValue)
{
    char sz[16];
    std::snprintf(sz, sizeof sz, "0x%x", wValue);
    return sz;
}

} // namespace

void CDeviceList::AddSpcDeviceRow()
{
    spc::CSpcDevice& spc = m_wnd.Spc();
    const USB_DEVICE_DESCRIPTOR descriptor = spc.SpcGetDeviceDescriptor();
    const std::string strVersion = spc.SpcGetVersionString();
    const std::string strVid = Hex(descriptor.idVendor);
    const std::string strPid = Hex(descriptor.idProduct);
    const std::string strBcd = std::to_string(descriptor.bcdDevice);
    const PRINTERIDENTITY identity = spc.GetDeviceData().Identity;

    std::lock_guard lock(m_wnd.WindowLock());
    core::CFormModel& form = m_wnd.Form();
    if (upgrade::FamilyOf(descriptor.idProduct, descriptor.bcdDevice) != upgrade::FAMILY_TAVIK) {
        form.Show(core::IDC_APPLICATION_ONLY, false);
        m_wnd.bNonTavikListed.store(true);
    } else {
        if (!m_wnd.bAdvancedMode.load()) {
            form.Show(core::IDC_APPLICATION_ONLY, true);
            form.Show(core::IDC_ERASE_USER_SETTINGS_CHECK, false);
            form.Show(core::IDC_DRAVO_CHECK, false);
        }
        m_wnd.bNonTavikListed.store(false);
    }
    m_wnd.SetAdvancedMode(m_wnd.bAdvancedMode.load());

    const std::string strMode = GetDeviceMode(nullptr) == DEVICE_MODE_SPC_RUN ? "RUN" : "DFU";
    char szLine[512];
    std::snprintf(szLine, sizeof szLine, "Adding SPC device: %s, %s, %s, %s, %s", strVersion.c_str(), strMode.c_str(),
                  strVid.c_str(), strPid.c_str(), strBcd.c_str());
    m_wnd.AppendLog(szLine);

    // One SPC printer at a time: a row it had already is replaced, so a
    // repeated state report does not add a second one.
    ClearDeviceRows();
    DEVICEROW row;
    row.arrTexts = {strVersion, strMode, strVid, strPid, strBcd};
    row.bSelected = m_wnd.Runs().IsBusy(identity);
    nSpcRow.store(m_model.InsertRow(m_model.GetRowCount(), std::move(row)));
    // The SPC printer's arrival, as the DFU arrival's is raised once its row
    // is in: a printer whose application runs in its SPC form comes back
    // there after a download, and the update loop waits for that. A repeated
    // state report raises it again, which the loop allows for: it clears the
    // flag just before its download, when the printer is on the DFU side.
    m_wnd.bDeviceArrived.store(true);
    m_wnd.Runs().NotifyArrival(identity);
}

void CDeviceList::ClearDeviceRows()
{
    std::lock_guard lock(m_wnd.WindowLock());
    for (;;) {
        const auto vecRows = m_model.Snapshot();
        const auto it = std::find_if(vecRows.begin(), vecRows.end(), [](const DEVICEROW& row) { return !row.pRecord; });
        if (it == vecRows.end())
            break;
        m_model.DeleteRow(static_cast<int>(it - vecRows.begin()));
    }
    nSpcRow.store(-1);
}

} // namespace velmora::device
