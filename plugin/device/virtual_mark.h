#pragma once
// The mark of a virtual printer. Every virtual printer - on the in-process
// bus and on velmora-usbsim alike - answers a string descriptor at an index
// no printer of the field uses with a text no printer of the field sends.
// The program reads it only where it matters: before an image made for
// virtual printers could reach a printer, and where a support file is
// looked for (a virtual printer may take the synthetic set, a real one
// never). A printer that stalls the request, or answers anything else, is a
// real printer.

#include <cstdint>
#include <string_view>

namespace velmora::core { class CDfuUIWnd; }

namespace velmora::device {

struct DEVICEINFO;

// 0xDE: clear of the operating-system descriptor at 0xEE.
inline constexpr std::uint8_t kVirtualMarkStringIndex = 0xDE;
inline constexpr std::string_view kVirtualMarkText = "NORVANE VIRTUAL PRINTER (NOT FOR THE FIELD)";

// True when the printer of this record answers with the mark. Opens its own
// handle; no box, no log line.
bool DfuPrinterIsMarked(core::CDfuUIWnd& wnd, const DEVICEINFO& device);

// The printer the window works with: the current DFU row's printer, else the
// printer in the SPC form. False when there is none.
bool CurrentPrinterIsMarked(core::CDfuUIWnd& wnd);

} // namespace velmora::device
