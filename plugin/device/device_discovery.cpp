// Enumeration of the DFU interfaces, the full rebuild of the list, and the
// reading of a new device's descriptors.

#include <algorithm>
#include <cctype>
#include <optional>

#include "../core/dfu_ui_wnd.h"
#include "device_list.h"
#include "device_text.h"
#include "dfu_requests.h"

namespace velmora::device {

namespace {

// What the list and the device-change handler compare: the lower-cased path.
std::string Lower(std::string_view str)
{
    std::string strOut(str);
    for (char& c : strOut)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return strOut;
}

constexpr size_t kNameStringBuffer = 50;

PDEVICEINFO NewRecord(const USBINTERFACEINFO& info)
{
    auto pRecord = std::make_shared<DEVICEINFO>();
    pRecord->strDevicePath = Lower(info.strPath);
    pRecord->strPdoName = info.strPdoName;
    pRecord->Identity = PRINTERIDENTITY{PlaceFromPath(info.strPath), info.strSerial};
    return pRecord;
}

} // namespace

bool CDeviceList::EnumerateDevices()
{
    const auto vecInterfaces = m_wnd.Ferrolink().GetTransport().EnumerateDfuInterfaces();
    std::lock_guard lock(m_wnd.WindowLock());
    m_mapDevices.clear();
    for (const auto& info : vecInterfaces) {
        PDEVICEINFO pRecord = NewRecord(info);
        m_mapDevices.emplace(pRecord->strDevicePath, std::move(pRecord)); // an old entry stays
    }
    return true;
}

bool CDeviceList::FindDeviceByPath(const std::string& strPath, PDEVICEINFO* ppNew)
{
    const auto vecInterfaces = m_wnd.Ferrolink().GetTransport().EnumerateDfuInterfaces();
    std::lock_guard lock(m_wnd.WindowLock());
    for (const auto& info : vecInterfaces) {
        if (Lower(info.strPath) != strPath)
            continue;
        PDEVICEINFO pRecord = NewRecord(info);
        const auto [it, bInserted] = m_mapDevices.emplace(pRecord->strDevicePath, pRecord);
        if (ppNew != nullptr)
            *ppNew = it->second;
        return true;
    }
    m_wnd.AppendLog("No Device Found.");
    return false;
}

CDeviceList::EDescribe CDeviceList::Describe(std::intptr_t hDevice, DEVICEINFO& device)
{
    device.DeviceDescriptor = {};
    if (GetDeviceDescriptor(m_wnd, hDevice, device.DeviceDescriptor) != RESULT_OK)
        return EDescribe::DeviceDescriptorFailed;
    device.DfuDescriptors = {};
    if (GetDFUDescriptors(m_wnd, hDevice, device.DfuDescriptors) != RESULT_OK)
        return EDescribe::DfuDescriptorsFailed;
    char szName[kNameStringBuffer];
    szName[0] = '\0';
    if (GetStringDescriptor(m_wnd, hDevice, device.DfuDescriptors.iInterface, szName) != RESULT_OK)
        return EDescribe::StringFailed;
    device.strInterface = szName;
    return EDescribe::Ok;
}

bool CDeviceList::BuildDeviceList()
{
    // Printers with a transfer running keep their record and row as they
    // are: a fresh record would have no worker, so Abort could not reach
    // it and a second transfer could start on the same printer. Nobody
    // opens them here either.
    std::map<std::string, PDEVICEINFO> mapBusy;
    {
        std::lock_guard lock(m_wnd.WindowLock());
        for (const auto& [strPath, pRecord] : m_mapDevices)
            if (pRecord->HasThread())
                mapBusy.emplace(strPath, pRecord);
    }

    // The opens and reads, with their USB time-outs and the string pause,
    // run without the window lock; the boxes wait for the end.
    std::vector<std::string> vecBoxes;
    std::vector<PDEVICEINFO> vecListed;
    const auto vecInterfaces = m_wnd.Ferrolink().GetTransport().EnumerateDfuInterfaces();
    for (const auto& info : vecInterfaces) {
        const std::string strPath = Lower(info.strPath);
        if (const auto it = mapBusy.find(strPath); it != mapBusy.end()) {
            vecListed.push_back(it->second);
            continue;
        }
        if (std::any_of(vecListed.begin(), vecListed.end(),
                        [&](const PDEVICEINFO& p) { return p->strDevicePath == strPath; }))
            continue;
        PDEVICEINFO pRecord = NewRecord(info);
        CDeviceHandle handle(m_wnd);
        if (handle.Open(*pRecord) != RESULT_OK) {
            vecBoxes.push_back("Device Not Present");
            continue;
        }
        // A device that cannot be described is left out; its reads end at
        // the first that fails.
        switch (Describe(handle.Get(), *pRecord)) {
        case EDescribe::DeviceDescriptorFailed: break;
        case EDescribe::DfuDescriptorsFailed:
            vecBoxes.push_back(FormatText("Failed to query DFU descriptors for device %s", pRecord->strPdoName.c_str()));
            break;
        case EDescribe::StringFailed:
            vecBoxes.push_back(FormatText("Failed to query string descriptor for device %s", pRecord->strPdoName.c_str()));
            break;
        case EDescribe::Ok: vecListed.push_back(std::move(pRecord)); break;
        }
    }
    // One that is away now (re-enumerating, or gone with its removal
    // deferred) keeps its row until its worker ends.
    for (const auto& [strPath, pRecord] : mapBusy)
        if (std::find(vecListed.begin(), vecListed.end(), pRecord) == vecListed.end())
            vecListed.push_back(pRecord);
    // Rows in the order of the map, by path, whatever order the bus lists.
    std::sort(vecListed.begin(), vecListed.end(),
              [](const PDEVICEINFO& a, const PDEVICEINFO& b) { return a->strDevicePath < b->strDevicePath; });

    std::size_t nCount = 0;
    {
        std::lock_guard lock(m_wnd.WindowLock());
        // The SPC printer's row has no record and stays what it is.
        std::optional<DEVICEROW> spcRow;
        for (const auto& row : m_model.Snapshot()) {
            if (row.pRecord)
                row.pRecord->wndProgress.SetChangeSink(nullptr);
            else
                spcRow = row;
        }
        m_model.ResetCombo();
        m_model.DeleteAllRows();
        nSpcRow.store(-1);

        std::map<std::string, PDEVICEINFO> mapDevices;
        for (const PDEVICEINFO& pRecord : vecListed) {
            mapDevices[pRecord->strDevicePath] = pRecord;
            const std::string strText = ComboText(*pRecord);
            const int nIndex = m_model.AddComboEntry(strText);
            InsertDeviceRow(strText, nIndex, pRecord, !mapBusy.contains(pRecord->strDevicePath));
        }
        m_mapDevices = std::move(mapDevices);
        if (spcRow)
            nSpcRow.store(m_model.InsertRow(m_model.GetRowCount(), std::move(*spcRow)));
        nCount = vecListed.size();
        if (!vecInterfaces.empty() || nCount > 0) {
            m_model.SetCurSel(0);
            OnCurrentDeviceChanged();
        }
    }
    for (const std::string& strBox : vecBoxes)
        m_wnd.MessageBox(strBox, "Error");
    if (nCount > 0)
        m_wnd.AppendLog(FormatText("%i device%s connected", static_cast<int>(nCount), nCount == 1 ? "" : "s"));
    return true;
}

} // namespace velmora::device
