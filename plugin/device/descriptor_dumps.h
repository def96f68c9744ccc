#pragma once
// Driver Version and the descriptor dumps of the current device into the
// message log (Device, Config, Interface, DFU and String Descriptor buttons).

namespace velmora::core { class CDfuUIWnd; }

namespace velmora::device {

void RegisterDescriptorDumps(core::CDfuUIWnd& wnd);

} // namespace velmora::device
