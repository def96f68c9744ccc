#include "device_list.h"

#include "../core/dfu_ui_wnd.h"

namespace velmora::device {

CDeviceList::CDeviceList(core::CDfuUIWnd& wnd) : m_wnd(wnd) {}
CDeviceList::~CDeviceList() = default;

bool CDeviceList::RegisterForEvents() { return true; }
bool CDeviceList::BuildDeviceList() { return true; }

} // namespace velmora::device
