#pragma once
// CSpcDevice: the printer in its SPC class form, behind the SPC driver.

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

private:
    core::CDfuUIWnd& m_wnd;
    ISpcDriver& m_driver;
};

} // namespace velmora::spc
