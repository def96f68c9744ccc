#pragma once
// "Send TCL" and "Receive TCL" of the main window: the printer command typed
// into edit 10259 goes to the selected printers (every listed one when none
// is selected), and a printer's response lands in edit 10260 (with several
// printers, the last one's). Both run on the calling thread and block it for
// the time of the requests; after each printer, any transfer worker still
// running on it is stopped.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace velmora::core { class CDfuUIWnd; }
namespace velmora::device { struct DEVICEINFO; }

namespace velmora::commands {

// The command buffer the driver takes: 16-bit 0, 16-bit packet length, packet.
inline constexpr std::size_t TCL_SEND_PREFIX = 4;
// The response buffer: 16-bit 0, 16-bit room, then the room itself.
inline constexpr std::size_t TCL_RECV_ROOM = 1024;
inline constexpr std::size_t TCL_RECV_BUFFER_SIZE = TCL_RECV_ROOM + 4;

// Called for each printer that answered, in list order, with its decoded text.
using TCLRESPONSESINK = std::function<void(const device::DEVICEINFO& device, const std::string& strResponse)>;

// Hooks both commands onto IDC_SEND_TCL and IDC_RECEIVE_TCL.
void RegisterTclButtons(core::CDfuUIWnd& wnd);

// Sends strCommand to the selected printers. True when every one of them
// took it; false after any box (nothing selected, a command too long for a
// packet, a printer that did not open, a stalled send).
bool SendTcl(core::CDfuUIWnd& wnd, std::string_view strCommand);

// Reads each selected printer's response into edit 10260 and hands it to
// fnResponse (may be empty). True when every printer answered.
bool ReceiveTcl(core::CDfuUIWnd& wnd, const TCLRESPONSESINK& fnResponse = {});

} // namespace velmora::commands
