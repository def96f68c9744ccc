#include "device_list.h"

#include <algorithm>
#include <cctype>

#include "../core/dfu_ui_wnd.h"
#include "../spc/spc_device.h"
#include "../upgrade/printer_family.h"
#include "../upgrade/upgrade_run.h"
#include "device_text.h"
#include "dfu_requests.h"
#include "request_buttons.h"

namespace velmora::device {

namespace {

std::string Lower(std::string_view str)
{
    std::string strOut(str);
    for (char& c : strOut)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return strOut;
}

} // namespace

CDeviceList::CDeviceList(core::CDfuUIWnd& wnd) : m_wnd(wnd) { RegisterRequestButtons(wnd); }

CDeviceList::~CDeviceList()
{
    // No event of the transport reaches this list any more once the sink is gone.
    m_wnd.Ferrolink().GetTransport().SetEventSink(nullptr);
    m_pAlive.reset();
    std::lock_guard lock(m_wnd.WindowLock());
    for (const auto& [strPath, pRecord] : m_mapDevices)
        pRecord->wndProgress.SetChangeSink(nullptr);
    m_mapDevices.clear();
}

bool CDeviceList::RegisterForEvents()
{
    std::weak_ptr<int> pAlive = m_pAlive;
    m_wnd.Ferrolink().GetTransport().SetEventSink([this, pAlive](EUsbEvent eEvent, const std::string& strPath) {
        if (pAlive.expired())
            return;
        // The window's thread handles arrival and removal, one at a time.
        m_wnd.Services().PostToUiThread([this, pAlive, eEvent, strName = Lower(strPath)] {
            if (!pAlive.expired())
                OnTransportEvent(eEvent, strName);
        });
    });
    return true;
}

void CDeviceList::OnTransportEvent(EUsbEvent eEvent, const std::string& strPath)
{
    if (eEvent == EUsbEvent::Arrival)
        OnDeviceArrival(strPath);
    else
        OnDeviceRemoval(strPath);
}

std::vector<PDEVICEINFO> CDeviceList::MapSnapshot() const
{
    std::lock_guard lock(m_wnd.WindowLock());
    std::vector<PDEVICEINFO> vec;
    for (const auto& [strPath, pRecord] : m_mapDevices)
        vec.push_back(pRecord);
    return vec;
}

std::string CDeviceList::ComboText(const DEVICEINFO& device) const
{
    return device.strInterface + " is functional (" + device.strPdoName + ")";
}

// ---- arrival and removal ------------------------------------------------------------

void CDeviceList::OnDeviceArrival(const std::string& strPath)
{
    // Raised once the arrival has been handled, on every way out: whoever
    // waits for an arrival (the update loop) then finds the printer listed,
    // and no longer the row it had before it left. A printer that gets its
    // row raises it with the row, below.
    struct CArrivedOnExit {
        core::CDfuUIWnd& wnd;
        PRINTERIDENTITY identity;
        bool bRaise = true;
        ~CArrivedOnExit()
        {
            if (!bRaise)
                return;
            wnd.bDeviceArrived.store(true);
            wnd.Runs().NotifyArrival(identity);
        }
    } arrivedOnExit{m_wnd, PRINTERIDENTITY{PlaceFromPath(strPath), {}}};
    if (FindDeviceRow(strPath) >= 0) {
        // A row is still there for this path: the device left and came back.
        OnDeviceRemoval(strPath);
    }
    {
        std::lock_guard lock(m_wnd.WindowLock());
        const auto it = m_mapDevices.find(strPath);
        if (it != m_mapDevices.end()) {
            // The old entry of a printer whose worker still ran: its row goes
            // when the worker has ended, and this arrival is handled again
            // then. Raised now, the loop would look for a row that is about
            // to go.
            if (it->second->bRemovePending.load()) {
                it->second->bArrivedWhilePending.store(true);
                arrivedOnExit.bRaise = false;
            }
            return;
        }
    }
    PDEVICEINFO pRecord;
    if (!FindDeviceByPath(strPath, &pRecord)) {
        m_wnd.MessageBox("Failed to query list of devices from registery", "Error");
        return;
    }
    {
        std::lock_guard lock(m_wnd.WindowLock());
        if (m_mapDevices.empty()) {
            m_wnd.AppendLog("No device !! " + strPath);
            return;
        }
    }
    // The reads run without the window lock (USB time-outs, the string
    // pause); the row goes in under it.
    CDeviceHandle handle(m_wnd);
    if (handle.Open(*pRecord) != RESULT_OK) {
        m_wnd.MessageBox("Device Not Present", "Error");
        return;
    }
    const EDescribe eDescribed = Describe(handle.Get(), *pRecord);
    handle.Close();
    switch (eDescribed) {
    case EDescribe::DeviceDescriptorFailed: break;
    case EDescribe::DfuDescriptorsFailed:
        m_wnd.MessageBox(FormatText("Failed to query DFU descriptors for device %s", pRecord->strPdoName.c_str()),
                         "Error");
        return;
    case EDescribe::StringFailed:
        m_wnd.MessageBox(FormatText("Failed to query string descriptor for device %s", pRecord->strPdoName.c_str()),
                         "Error");
        return;
    case EDescribe::Ok: {
        std::lock_guard lock(m_wnd.WindowLock());
        // A rebuild in between may have put a record of its own there.
        const auto it = m_mapDevices.find(strPath);
        if (it == m_mapDevices.end() || it->second != pRecord || FindDeviceRow(strPath) >= 0)
            return;
        // The SPC row of a printer whose SPC form left on a reset stays for
        // its return; a printer that comes back in its DFU form instead
        // (a loader switch) would leave it listed beside its DFU row, and
        // the two rows would hide the single printer from the procedures.
        if (!m_wnd.Spc().IsSpcPresent())
            ClearDeviceRows();
        const std::string strText = ComboText(*pRecord);
        const int nIndex = m_model.AddComboEntry(strText);
        if (m_model.GetComboCount() == 1)
            m_model.SetCurSel(0);
        InsertDeviceRow(strText, nIndex, pRecord);
        // Raised in the same hold of the lock as the row goes in: a wait
        // that saw the row has seen the arrival too, and the update loop,
        // which clears the flag after such a wait, is not overtaken by a
        // late raise of an arrival it already took.
        m_wnd.bDeviceArrived.store(true);
        m_wnd.Runs().NotifyArrival(pRecord->Identity);
        arrivedOnExit.bRaise = false;
        break;
    }
    }
    OnCurrentDeviceChanged();
}

void CDeviceList::OnDeviceRemoval(const std::string& strPath)
{
    std::lock_guard lock(m_wnd.WindowLock());
    PDEVICEINFO pRecord;
    if (FindDeviceRow(strPath, &pRecord) < 0 || !pRecord) {
        // A device whose arrival failed half-way stays in the map without a
        // row, so that a repeated notice does not repeat its boxes; once it
        // has left, its next arrival is a new device again.
        const auto it = m_mapDevices.find(strPath);
        if (it != m_mapDevices.end() && !it->second->HasThread())
            m_mapDevices.erase(it);
        return;
    }
    pRecord->wndProgress.SetChangeSink(nullptr);
    pRecord->bProgressVisible.store(false);
    m_model.RowChanged(FindDeviceRow(strPath));
    if (pRecord->HasThread()) {
        // The download's starter removes the row once its worker has ended.
        pRecord->bRemovePending.store(true);
        return;
    }
    RemoveDeviceRow(pRecord);
}

// ---- rows ---------------------------------------------------------------------------

int CDeviceList::FindDeviceRow(const std::string& strPath, PDEVICEINFO* ppRecord) const
{
    std::lock_guard lock(m_wnd.WindowLock());
    const auto vecRows = m_model.Snapshot();
    for (size_t i = 0; i < vecRows.size(); ++i) {
        if (vecRows[i].pRecord && vecRows[i].pRecord->strDevicePath == strPath) {
            if (ppRecord != nullptr)
                *ppRecord = vecRows[i].pRecord;
            return static_cast<int>(i);
        }
    }
    return -1;
}

void CDeviceList::InsertDeviceRow(const std::string& strText, int nRow, const PDEVICEINFO& pRecord, bool bFresh)
{
    std::lock_guard lock(m_wnd.WindowLock());
    core::CFormModel& form = m_wnd.Form();
    const bool bAdvanced = m_wnd.bAdvancedMode.load();
    const int nFamily = upgrade::FamilyOf(pRecord->DeviceDescriptor.idProduct, pRecord->DeviceDescriptor.bcdDevice);
    if (nFamily != upgrade::FAMILY_TAVIK) {
        form.Show(core::IDC_APPLICATION_ONLY, false);
        if (bAdvanced) {
            form.Show(core::IDC_FLASH_ERASE, true);
            form.Show(core::IDC_ERASE_USER_SETTINGS_BUTTON, true);
        } else {
            form.Show(core::IDC_ERASE_USER_SETTINGS_CHECK, true);
            form.Show(core::IDC_DRAVO_CHECK, nFamily != upgrade::FAMILY_DRAVO);
        }
        m_wnd.bNonTavikListed.store(true);
    } else {
        form.Show(core::IDC_APPLICATION_ONLY, !bAdvanced);
        for (int nId : {core::IDC_FLASH_ERASE, core::IDC_ERASE_USER_SETTINGS_CHECK, core::IDC_ERASE_USER_SETTINGS_BUTTON,
                        core::IDC_DRAVO_CHECK})
            form.Show(nId, false);
        m_wnd.bNonTavikListed.store(false);
    }

    const USB_DEVICE_DESCRIPTOR& d = pRecord->DeviceDescriptor;
    DEVICEROW row;
    row.arrTexts = {strText, IsDfuMode(*pRecord) ? "DFU" : "RUN", FormatText("0x%x", unsigned{d.idVendor}),
                    FormatText("0x%x", unsigned{d.idProduct}), FormatText("%u", unsigned{d.bcdDevice})};
    row.pRecord = pRecord;
    // The row of a printer a run is bound to stays shown selected across
    // the printer's restarts.
    row.bSelected = m_wnd.Runs().IsBusy(pRecord->Identity);
    if (bFresh) {
        pRecord->wndProgress.SetRange(0, 100);
        pRecord->wndProgress.SetPos(0);
    } else if (pRecord->bRemovePending.load()) {
        // Gone with its worker still ending: a row without its bar.
        m_model.InsertRow(nRow, std::move(row));
        return;
    }
    pRecord->bProgressVisible.store(true);
    // The bar's moves reach the view as row changes.
    CDeviceListModel* pModel = &m_model;
    pRecord->wndProgress.SetChangeSink([pModel] { pModel->RowChanged(-1); });
    m_model.InsertRow(nRow, std::move(row));
}

void CDeviceList::RemoveDeviceRow(const PDEVICEINFO& pRecord)
{
    if (!pRecord)
        return;
    bool bMayBeBack = false;
    {
        std::lock_guard lock(m_wnd.WindowLock());
        int nRow = -1;
        const auto vecRows = m_model.Snapshot();
        for (size_t i = 0; i < vecRows.size(); ++i)
            if (vecRows[i].pRecord == pRecord) {
                nRow = static_cast<int>(i);
                break;
            }
        if (nRow < 0)
            return;
        m_model.DeleteComboEntry(nRow);
        if (m_model.GetComboCount() == 0) {
            m_model.ResetCombo();
            for (int nId : {core::IDC_DETACH, core::IDC_GET_STATE, core::IDC_GET_STATUS, core::IDC_CLEAR_STATUS,
                            core::IDC_ABORT, core::IDC_DOWNLOAD, core::IDC_UPLOAD})
                m_wnd.Form().Enable(nId, true);
        } else if (m_model.GetCurSel() < 0) {
            m_model.SetCurSel(m_model.GetComboCount() - 1);
            OnCurrentDeviceChanged();
        }
        pRecord->wndProgress.SetChangeSink(nullptr);
        pRecord->bProgressVisible.store(false);
        m_model.DeleteRow(nRow);

        const auto it = m_mapDevices.find(pRecord->strDevicePath);
        if (it == m_mapDevices.end() || it->second != pRecord) {
            m_wnd.AppendLog("Failed to remove an entry from Map for: " + pRecord->strPdoName);
        } else {
            m_mapDevices.erase(it);
        }
        // A removal deferred while a worker ran, and the printer came back
        // under the same path meanwhile: its arrival found the old entry.
        // Without that, its notice is still to come and is handled as any,
        // and a look now would list the printer twice over, the second time
        // by taking its fresh row out and in again.
        bMayBeBack = pRecord->bRemovePending.load() && pRecord->bArrivedWhilePending.load();
    }
    if (!bMayBeBack)
        return;
    // The bus is asked on the window's thread, without the window lock the
    // callers hold here.
    std::weak_ptr<int> pAlive = m_pAlive;
    m_wnd.Services().PostToUiThread([this, pAlive, strPath = pRecord->strDevicePath] {
        if (pAlive.expired())
            return;
        for (const auto& info : m_wnd.Ferrolink().GetTransport().EnumerateDfuInterfaces())
            if (Lower(info.strPath) == strPath) {
                OnDeviceArrival(strPath);
                return;
            }
    });
}

} // namespace velmora::device
