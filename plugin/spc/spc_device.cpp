#include "spc_device.h"

namespace velmora::spc {

// Skeleton until the SPC class device is built: no SPC printer is ever seen.
CSpcDevice::CSpcDevice(core::CDfuUIWnd& wnd, ISpcDriver& driver) : m_wnd(wnd), m_driver(driver) {}
CSpcDevice::~CSpcDevice() = default;

void CSpcDevice::StartSpcMonitor() {}
void CSpcDevice::SpcOnTimer(int) {}
void CSpcDevice::SpcShutdown() {}
bool CSpcDevice::IsSpcPresent() const { return false; }
std::int16_t CSpcDevice::GetSpcState() const { return 0; }
bool CSpcDevice::SpcIsBootLoader() const { return false; }
device::USB_DEVICE_DESCRIPTOR CSpcDevice::SpcGetDeviceDescriptor() const { return {}; }

} // namespace velmora::spc
