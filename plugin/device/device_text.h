#pragma once
// printf-style formatting for the device messages, whose formats are fixed
// texts ("Received invalid state (0x%x) from device.\n").

#include <string>

namespace velmora::device {

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string FormatText(const char* pszFormat, ...);

} // namespace velmora::device
