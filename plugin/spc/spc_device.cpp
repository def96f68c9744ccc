#include "spc_device.h"

namespace velmora::spc {

CSpcDevice::CSpcDevice(core::CDfuUIWnd& wnd, ISpcDriver& driver) : m_wnd(wnd), m_driver(driver) {}
CSpcDevice::~CSpcDevice() = default;

void CSpcDevice::StartSpcMonitor() {}
void CSpcDevice::SpcOnTimer(int) {}
void CSpcDevice::SpcShutdown() {}

} // namespace velmora::spc
