// The versions an SPC device carries: the loader date of its configuration
// string, and the strings it reports.

#include "../core/dfu_ui_wnd.h"
#include "spc_device.h"

namespace velmora::spc {

bool CSpcDevice::SpcIsBspCurrent(std::string& strConfiguration) const
{
    {
        std::lock_guard lock(m_mtxData);
        strConfiguration = m_data.strConfiguration;
    }
    return SpcDateIsCurrent(strConfiguration);
}

bool CSpcDevice::SpcIsBootLoader() const
{
    std::lock_guard lock(m_mtxData);
    return SpcMarksBootLoader(m_data.strConfiguration);
}

std::string CSpcDevice::SpcGetVersionString()
{
    const SPCDEVICEDATA data = GetDeviceData();
    m_wnd.AppendLog(data.strManufacturer);
    m_wnd.AppendLog(data.strProduct);
    m_wnd.AppendLog(data.strSerialNumber);
    m_wnd.AppendLog(data.strConfiguration);
    const int nInterfaces = std::min(nSpcInterfaces.load(), kSpcMaxInterfaces);
    for (int n = 0; n < nInterfaces; ++n)
        m_wnd.AppendLog(data.arrInterfaces[static_cast<size_t>(n)].strInterface);
    return data.strConfiguration;
}

} // namespace velmora::spc
