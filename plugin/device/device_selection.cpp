// Which devices the user selected, the current device, and the modes.

#include "../core/dfu_ui_wnd.h"
#include "../spc/spc_device.h"
#include "../upgrade/upgrade_run.h"
#include "device_list.h"
#include "device_text.h"

namespace velmora::device {

namespace {

// The SPC states that GetDeviceMode tells apart; any other state gives DEVICE_MODE_NONE.
constexpr std::int16_t kSpcStateRunning = 0;
constexpr std::int16_t kSpcStateUpgradeIdle = 2;

} // namespace

// The caller holds the window lock. The loop runs over a snapshot, so SetSelected can clear rows
// without disturbing it. A selected SPC row (null record) counts as a selection but adds nothing
// and keeps its selection, so selecting only the SPC row yields an empty list instead of every
// row. Returns true on every path.
bool CDeviceList::GetSelectedDevicesLocked(std::vector<PDEVICEINFO>& vecDevices)
{
    vecDevices.clear();
    const auto vecRows = m_model.Snapshot();
    // A bound run gets every row of its identity, which may be none, and no selection changes.
    if (const upgrade::CUpgradeRun* pRun = upgrade::BoundRun()) {
        for (const auto& row : vecRows)
            if (row.pRecord && row.pRecord->Identity.SameAs(pRun->Identity()))
                vecDevices.push_back(row.pRecord);
        return true;
    }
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
    // Used only when no row at all was selected: rows A, B and C with none selected yield A, B, C,
    // and the selection stays empty.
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
    // The list is empty when no record rows are listed, when a bound run's printer has no row, or
    // when only the SPC row was selected.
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
    // pDevice is cleared first, so every false return and the SPC return leave it null; with an
    // SPC device present the rows are not read and no selection is cleared.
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
    // Nothing to pick returns false without a box, unlike more than one device.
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

namespace {

std::string SpcPrinterName(const spc::SPCDEVICEDATA& data)
{
    // A known place is appended to a fixed device-path prefix; an empty place gives the fixed name
    // instead.
    return data.Identity.strPlace.empty() ? std::string("SPC printer") : "\\Device\\USBPDO-" + data.Identity.strPlace;
}

} // namespace

CDeviceList::ERunPrinter CDeviceList::FindRunPrinter(RUNPRINTER& printer)
{
    // Reset so that a None or Refused result carries no name or identity from an earlier call.
    printer = RUNPRINTER{};
    spc::CSpcDevice& spc = m_wnd.Spc();
    const bool bSpc = spc.IsSpcPresent();
    const spc::SPCDEVICEDATA spcData = bSpc ? spc.GetDeviceData() : spc::SPCDEVICEDATA{};
    int nSelected = 0;
    PDEVICEINFO pSelected;
    std::vector<PDEVICEINFO> vecListed;
    {
        std::lock_guard lock(m_wnd.WindowLock());
        // Only counts and collects: no selection is cleared and a bound run is not consulted. A
        // selected SPC row counts toward nSelected and leaves pSelected null.
        for (const auto& row : m_model.Snapshot()) {
            if (row.bSelected) {
                ++nSelected;
                pSelected = row.pRecord;
            }
            if (row.pRecord)
                vecListed.push_back(row.pRecord);
        }
    }
    const auto found = [&](const PDEVICEINFO& pDevice) {
        printer.pDevice = pDevice;
        printer.Identity = pDevice->Identity;
        printer.strName = pDevice->strPdoName;
        return ERunPrinter::Found;
    };
    const auto refuse = [&] {
        m_wnd.MessageBox("Only support one device at this time - Abort", "Error");
        return ERunPrinter::Refused;
    };
    if (nSelected > 1)
        return refuse();
    // A DFU row the technician selected is that printer, even beside an
    // SPC printer.
    if (nSelected == 1 && pSelected)
        return found(pSelected);
    // With no DFU row selected and an SPC device present, the SPC printer wins even beside listed
    // DFU rows, and pDevice stays null.
    if (bSpc) {
        printer.Identity = spcData.Identity;
        printer.strName = SpcPrinterName(spcData);
        return ERunPrinter::Found;
    }
    // A lone selected SPC row with no SPC device present gives None, as does an empty list. With
    // none selected, two listed DFU rows are Refused and a single one is Found.
    if (nSelected == 1 || vecListed.empty())
        return ERunPrinter::None;
    if (vecListed.size() > 1)
        return refuse();
    return found(vecListed.front());
}

void CDeviceList::ShowRunRows()
{
    // The SPC data is read even when no SPC device is present; only rows without a record use it.
    const spc::SPCDEVICEDATA spcData = m_wnd.Spc().GetDeviceData();
    std::lock_guard lock(m_wnd.WindowLock());
    const auto vecRows = m_model.Snapshot();
    for (size_t i = 0; i < vecRows.size(); ++i) {
        const PRINTERIDENTITY& identity = vecRows[i].pRecord ? vecRows[i].pRecord->Identity : spcData.Identity;
        // Only ever selects: rows whose printer is not busy keep whatever selection they had.
        if (m_wnd.Runs().IsBusy(identity))
            m_model.SetSelected(static_cast<int>(i), true);
    }
}

bool CDeviceList::IsPrinterListed(const PRINTERIDENTITY& identity)
{
    spc::CSpcDevice& spc = m_wnd.Spc();
    // The SPC check reads the presence flag directly, before the window lock is taken for the
    // rows.
    if (spc.bSpcPresent.load() && spc.GetDeviceData().Identity.SameAs(identity))
        return true;
    std::lock_guard lock(m_wnd.WindowLock());
    for (const auto& row : m_model.Snapshot())
        if (row.pRecord && row.pRecord->Identity.SameAs(identity))
            return true;
    return false;
}

std::string CDeviceList::FindPlaceOfSerial(const PRINTERIDENTITY& identity)
{
    // An empty serial returns at once, so two printers with no serial never match each other.
    if (identity.strSerial.empty())
        return {};
    spc::CSpcDevice& spc = m_wnd.Spc();
    if (spc.bSpcPresent.load()) {
        const PRINTERIDENTITY spcIdentity = spc.GetDeviceData().Identity;
        // A match needs the same serial at another place: serial S asked for at place 1-3 while
        // listed at 1-2 returns 1-2. The SPC printer is checked before the rows.
        if (spcIdentity.strSerial == identity.strSerial && spcIdentity.strPlace != identity.strPlace)
            return spcIdentity.strPlace;
    }
    std::lock_guard lock(m_wnd.WindowLock());
    for (const auto& row : m_model.Snapshot())
        if (row.pRecord && row.pRecord->Identity.strSerial == identity.strSerial &&
            row.pRecord->Identity.strPlace != identity.strPlace)
            return row.pRecord->Identity.strPlace;
    return {};
}

// Takes no window lock and changes no selection. A bound run is not consulted, and a selected SPC
// row enters as a null entry, so selecting only the SPC row returns false.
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
    // B alone selected among A and B gives B; none selected with only A listed gives A; none
    // selected with A and B listed gives false.
    const std::vector<PDEVICEINFO>& vecTaken = vecSelected.empty() ? vecAll : vecSelected;
    if (vecTaken.size() != 1 || !vecTaken.front())
        return false;
    pDevice = vecTaken.front();
    return true;
}

void CDeviceList::OnCurrentDeviceChanged()
{
    std::lock_guard lock(m_wnd.WindowLock());
    // The combo index is used as a row index, since the combo entries follow the rows' order.
    const int nSel = m_model.GetCurSel();
    if (nSel < 0) {
        m_wnd.MessageBox("Invalid device selection", "Error");
        return;
    }
    const auto row = m_model.GetRow(nSel);
    // The SPC row or an index past the rows ends quietly and leaves the buttons as they were.
    if (!row || !row->pRecord)
        return;
    m_wnd.EnableRequestButtons();
    // Abort is enabled only when the record runs no thread; it is not disabled here otherwise.
    if (!row->pRecord->HasThread())
        m_wnd.Form().Enable(core::IDC_ABORT, true);
    m_wnd.Form().SetText(core::IDC_DETACH_TIMEOUT, FormatText("%d", int{row->pRecord->DfuDescriptors.wDetachTimeOut}));
    m_wnd.Form().Enable(core::IDC_DETACH_TIMEOUT, true);
}

void CDeviceList::OnListSelectionChanged(int nRow, unsigned uOldState, unsigned uNewState)
{
    std::lock_guard lock(m_wnd.WindowLock());
    m_model.SetSelected(nRow, (uNewState & LIST_STATE_SELECTED) != 0);
    // A row becomes current only when it goes from no state bits to some bits, so a focus-only
    // change from 0 counts. Deselection, or a change from selected to focused, does not.
    if (uOldState == 0 && uNewState != 0) {
        m_model.SetCurSel(nRow);
        // OnCurrentDeviceChanged takes the window lock again on this thread while it is held here.
        OnCurrentDeviceChanged();
    }
}

void CDeviceList::OnComboSelChange(int nIndex)
{
    std::lock_guard lock(m_wnd.WindowLock());
    // SetCurSel turns an out-of-range index into -1, which makes OnCurrentDeviceChanged show the
    // invalid selection box.
    m_model.SetCurSel(nIndex);
    OnCurrentDeviceChanged();
}

EDeviceMode CDeviceList::GetDeviceMode(const DEVICEINFO* pDevice)
{
    spc::CSpcDevice& spc = m_wnd.Spc();
    // With an SPC device present, its state decides every call whatever pDevice is.
    if (spc.IsSpcPresent()) {
        switch (spc.GetSpcState()) {
        case kSpcStateRunning: return DEVICE_MODE_SPC_RUN;
        case kSpcStateUpgradeIdle: return spc.SpcIsBootLoader() ? DEVICE_MODE_SPC_BOOT : DEVICE_MODE_SPC_LOADER;
        default: return DEVICE_MODE_NONE;
        }
    }
    if (pDevice == nullptr)
        return DEVICE_MODE_NONE;
    // The family flag is read at each call; only family 0 can yield DFU_BOOT.
    return DfuDeviceMode(*pDevice, upgrade::FamilyFlag(m_wnd).load());
}

} // namespace velmora::device
