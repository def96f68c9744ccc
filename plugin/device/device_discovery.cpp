// Enumeration of the DFU interfaces, the full rebuild of the list, and the
// reading of a new device's descriptors.

#include <algorithm>
#include <cctype>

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
    std::lock_guard lock(m_wnd.WindowLock());
    m_model.ResetCombo();
    for (const auto& row : m_model.Snapshot())
        if (row.pRecord)
            row.pRecord->wndProgress.SetChangeSink(nullptr);
    m_model.DeleteAllRows();
    nSpcRow.store(-1);

    if (!EnumerateDevices()) {
        m_wnd.MessageBox("Failed to query list of devices (registery)", "Error");
        return false;
    }
    if (m_mapDevices.empty())
        return true;

    std::vector<std::string> vecDrop;
    // A copy: the reads below leave the map alone, but boxes let other work run.
    const auto mapDevices = m_mapDevices;
    for (const auto& [strPath, pRecord] : mapDevices) {
        CDeviceHandle handle(m_wnd);
        if (handle.Open(*pRecord) != RESULT_OK) {
            m_wnd.MessageBox("Device Not Present", "Error");
            vecDrop.push_back(strPath);
            continue;
        }
        // A device that cannot be described is left out; its reads end at
        // the first that fails.
        switch (Describe(handle.Get(), *pRecord)) {
        case EDescribe::DeviceDescriptorFailed: vecDrop.push_back(strPath); break;
        case EDescribe::DfuDescriptorsFailed:
            m_wnd.MessageBox(FormatText("Failed to query DFU descriptors for device %s", pRecord->strPdoName.c_str()),
                             "Error");
            vecDrop.push_back(strPath);
            break;
        case EDescribe::StringFailed:
            m_wnd.MessageBox(
                FormatText("Failed to query string descriptor for device %s", pRecord->strPdoName.c_str()), "Error");
            vecDrop.push_back(strPath);
            break;
        case EDescribe::Ok: {
            const std::string strText = ComboText(*pRecord);
            const int nIndex = m_model.AddComboEntry(strText);
            InsertDeviceRow(strText, nIndex, pRecord);
            break;
        }
        }
    }
    for (const std::string& strPath : vecDrop)
        m_mapDevices.erase(strPath);

    m_model.SetCurSel(0);
    OnCurrentDeviceChanged();
    if (!m_mapDevices.empty()) {
        const auto nCount = static_cast<int>(m_mapDevices.size());
        m_wnd.AppendLog(FormatText("%i device%s connected", nCount, nCount == 1 ? "" : "s"));
    }
    return true;
}

} // namespace velmora::device
