#pragma once
// The system keeps its text as 8-bit strings: paths (UTF-8 on this
// platform) beside strings read from printers, whose bytes are Latin-1 (the
// low bytes of USB string descriptors, the SPC event interface's mark that
// begins with byte 0xA9). Shown to a person, each must read as meant.

#include <string>
#include <string_view>

namespace velmora::core {

// The text as UTF-8: unchanged when it already is valid UTF-8, else every
// byte taken as the Latin-1 character of that code ("\xA9" becomes "©").
std::string DisplayText(std::string_view strText);

} // namespace velmora::core
