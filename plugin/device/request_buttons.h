#pragma once
// The advanced-mode buttons that send single requests to the selected or the
// current device and dump its descriptors into the message log. They are
// registered on the window by id (CDfuUIWnd::RegisterCommand).

namespace velmora::core { class CDfuUIWnd; }

namespace velmora::device {

void RegisterRequestButtons(core::CDfuUIWnd& wnd);

// The DETACH button's procedure (also run by the waits when a printer comes
// back running its application): DFU_DETACH with the time-out of box 10193 to
// every selected device, and a port cycle where the device will not detach
// itself. False when the selection query or a device failed.
bool DetachSelectedDevices(core::CDfuUIWnd& wnd);

} // namespace velmora::device
