#pragma once
// Diagnostics of velmora-usbsim on stderr, each line prefixed with the tool's
// name so they stand apart from the output of the command it runs.

#include <string>

namespace velmora::usbsim {

// Every ioctl and transfer when on (--trace); off by default.
void SetTraceEnabled(bool bEnabled);
bool IsTraceEnabled();

void LogError(const std::string& strLine);
void LogTrace(const std::string& strLine);

// printf-style formatting into a std::string.
std::string Format(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

} // namespace velmora::usbsim
