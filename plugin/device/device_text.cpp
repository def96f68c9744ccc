/*
 * Formats printf-style into a std::string. A first vsnprintf on a copy of the arguments measures
 * the length, and a second writes into a buffer one byte larger. A zero length or an error gives
 * an empty string.
 */
#include "device_text.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace velmora::device {

std::string FormatText(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, pszFormat, copy);
    va_end(copy);
    std::string str;
    if (n > 0) {
        std::vector<char> vec(static_cast<size_t>(n) + 1);
        std::vsnprintf(vec.data(), vec.size(), pszFormat, args);
        str.assign(vec.data(), static_cast<size_t>(n));
    }
    va_end(args);
    return str;
}

} // namespace velmora::device
