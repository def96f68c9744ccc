#pragma once
// Discovery and the device list: the device map, arrival and removal, the
// selection queries, the device modes and the wait operations.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device_info.h"
#include "device_list_model.h"

namespace velmora::core { class CDfuUIWnd; }

namespace velmora::device {

class CDeviceList {
public:
    explicit CDeviceList(core::CDfuUIWnd& wnd);
    ~CDeviceList();

    CDeviceListModel& Model() { return m_model; }

    // Hooks the transport's arrival and removal onto the UI thread.
    bool RegisterForEvents();
    bool BuildDeviceList();

private:
    core::CDfuUIWnd& m_wnd;
    CDeviceListModel m_model;
    std::map<std::string, PDEVICEINFO> m_mapDevices; // under the window lock
};

} // namespace velmora::device
