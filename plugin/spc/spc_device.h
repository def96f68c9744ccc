#pragma once
// CSpcDevice: the printer in its SPC class form, behind the SPC driver.

#include <cstdint>

#include "../device/usb_descriptors.h"
#include "spc_driver.h"

namespace velmora::core { class CDfuUIWnd; }

namespace velmora::spc {

class CSpcDevice {
public:
    CSpcDevice(core::CDfuUIWnd& wnd, ISpcDriver& driver);
    ~CSpcDevice();

    void StartSpcMonitor();
    void SpcOnTimer(int nId);
    void SpcShutdown();

    // What the device list and the family dispatch read.
    bool IsSpcPresent() const;
    std::int16_t GetSpcState() const;
    bool SpcIsBootLoader() const;
    device::USB_DEVICE_DESCRIPTOR SpcGetDeviceDescriptor() const;

private:
    core::CDfuUIWnd& m_wnd;
    ISpcDriver& m_driver;
};

} // namespace velmora::spc
