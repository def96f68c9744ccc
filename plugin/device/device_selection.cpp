// Which devices the user selected, the current device, and the modes.

#include "../core/dfu_ui_wnd.h"
#include "../spc/spc_device.h"
#include "device_list.h"
#include "device_text.h"

namespace velmora::device {

namespace {

constexpr std::int16_t kSpcStateRunning = 0;
constexpr std::int16_t kSpcStateUpgradeIdle = 2;

} // namespace

bool CDeviceList::GetSelectedDevicesLocked(std::vector<PDEVICEINFO>& vecDevices)
{
    vecDevices.clear();
    const auto vecRows = m_model.Snapshot();
    bool bAnySelected = false;
    for (size_t i = 0; i < vecRows.size(); ++i) {
        if (!vecRows[i].bSelected)
            continue;
        bAnySelected = true;
        if (!vecRows[i].pRecord)
            continue;
        vecDevices.push_back(vecRows[i].pRecord);
        m_model.SetSelected(static_cast<int>(i), false);
    }
    if (!bAnySelected)
        for (const auto& row : vecRows)
            if (row.pRecord)
                vecDevices.push_back(row.pRecord);
    return true;
}

bool CDeviceList::GetSelectedDevices(std::vector<PDEVICEINFO>& vecDevices)
{
    std::lock_guard lock(m_wnd.WindowLock());
    return GetSelectedDevicesLocked(vecDevices);
}

bool CDeviceList::GetSelectedDevicesForRequest(std::vector<PDEVICEINFO>& vecDevices)
{
    if (!GetSelectedDevices(vecDevices)) {
        m_wnd.MessageBox("Failed to query the list of selected devices - Abort", core::kDefaultCaption);
        return false;
    }
    if (vecDevices.empty()) {
        m_wnd.MessageBox("No Device is selected. Please select one or more devices from the device box. Use Ctrl and "
                         "Mouse to select more than one device.",
                         core::kDefaultCaption);
        return false;
    }
    return true;
}

bool CDeviceList::GetSingleSelectedDevice(PDEVICEINFO& pDevice)
{
    pDevice.reset();
    if (m_wnd.Spc().IsSpcPresent())
        return true;
    std::vector<PDEVICEINFO> vecDevices;
    bool bQueried;
    {
        std::lock_guard lock(m_wnd.WindowLock());
        bQueried = GetSelectedDevicesLocked(vecDevices);
    }
    if (!bQueried) {
        m_wnd.MessageBox("Failed to query the list of selected devices - Abort", core::kDefaultCaption);
        return false;
    }
    if (vecDevices.empty())
        return false;
    if (vecDevices.size() > 1) {
        m_wnd.MessageBox("Only support one device at this time - Abort", "Error");
        return false;
    }
    pDevice = vecDevices.front();
    return true;
}

bool CDeviceList::GetSingleSelectedDeviceQuiet(PDEVICEINFO& pDevice)
{
    pDevice.reset();
    std::vector<PDEVICEINFO> vecDevices;
    // The lock keeps the rows from changing under the query; the waits that
    // call this poll from worker threads while arrival runs on the UI thread.
    if (!GetSelectedDevices(vecDevices) || vecDevices.size() != 1 || !vecDevices.front())
        return false;
    pDevice = vecDevices.front();
    return true;
}

bool CDeviceList::PeekSingleSelectedDevice(PDEVICEINFO& pDevice) const
{
    pDevice.reset();
    std::vector<PDEVICEINFO> vecSelected, vecAll;
    for (const auto& row : m_model.Snapshot()) {
        if (row.bSelected)
            vecSelected.push_back(row.pRecord);
        if (row.pRecord)
            vecAll.push_back(row.pRecord);
    }
    const std::vector<PDEVICEINFO>& vecTaken = vecSelected.empty() ? vecAll : vecSelected;
    if (vecTaken.size() != 1 || !vecTaken.front())
        return false;
    pDevice = vecTaken.front();
    return true;
}

void CDeviceList::OnCurrentDeviceChanged()
{
    std::lock_guard lock(m_wnd.WindowLock());
    const int nSel = m_model.GetCurSel();
    if (nSel < 0) {
        m_wnd.MessageBox("Invalid device selection", "Error");
        return;
    }
    const auto row = m_model.GetRow(nSel);
    if (!row || !row->pRecord)
        return;
    m_wnd.EnableRequestButtons();
    if (!row->pRecord->HasThread())
        m_wnd.Form().Enable(core::IDC_ABORT, true);
    m_wnd.Form().SetText(core::IDC_DETACH_TIMEOUT, FormatText("%d", int{row->pRecord->DfuDescriptors.wDetachTimeOut}));
    m_wnd.Form().Enable(core::IDC_DETACH_TIMEOUT, true);
}

void CDeviceList::OnListSelectionChanged(int nRow, unsigned uOldState, unsigned uNewState)
{
    std::lock_guard lock(m_wnd.WindowLock());
    m_model.SetSelected(nRow, (uNewState & LIST_STATE_SELECTED) != 0);
    if (uOldState == 0 && uNewState != 0) {
        m_model.SetCurSel(nRow);
        OnCurrentDeviceChanged();
    }
}

void CDeviceList::OnComboSelChange(int nIndex)
{
    std::lock_guard lock(m_wnd.WindowLock());
    m_model.SetCurSel(nIndex);
    OnCurrentDeviceChanged();
}

EDeviceMode CDeviceList::GetDeviceMode(const DEVICEINFO* pDevice)
{
    spc::CSpcDevice& spc = m_wnd.Spc();
    if (spc.IsSpcPresent()) {
        switch (spc.GetSpcState()) {
        case kSpcStateRunning: return DEVICE_MODE_SPC_RUN;
        case kSpcStateUpgradeIdle: return spc.SpcIsBootLoader() ? DEVICE_MODE_SPC_BOOT : DEVICE_MODE_SPC_LOADER;
        default: return DEVICE_MODE_NONE;
        }
    }
    if (pDevice == nullptr)
        return DEVICE_MODE_NONE;
    return DfuDeviceMode(*pDevice, m_wnd.nFamily.load());
}

} // namespace velmora::device
