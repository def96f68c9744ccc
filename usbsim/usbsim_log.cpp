/*
 * Writes diagnostic lines to stderr under one mutex, so lines from different threads never
 * interleave. Trace lines are dropped unless the atomic flag is set. Format measures the text
 * first, then writes it into a string of exactly that length.
 */
#include "usbsim_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace velmora::usbsim {

namespace {

std::atomic<bool> g_bTrace{false};
std::mutex g_mtxLog;

void Write(const std::string& strLine)
{
    std::lock_guard lock(g_mtxLog);
    std::fprintf(stderr, "velmora-usbsim: %s\n", strLine.c_str());
    std::fflush(stderr);
}

} // namespace

void SetTraceEnabled(bool bEnabled) { g_bTrace.store(bEnabled); }
bool IsTraceEnabled() { return g_bTrace.load(); }

void LogError(const std::string& strLine) { Write(strLine); }

void LogTrace(const std::string& strLine)
{
    if (g_bTrace.load())
        Write(strLine);
}

std::string Format(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    va_list argsCopy;
    va_copy(argsCopy, args);
    // A null buffer only measures the length; this pass uses up the copy, so args stays usable
    // below.
    const int nLength = std::vsnprintf(nullptr, 0, pszFormat, argsCopy);
    va_end(argsCopy);
    // A negative length means a formatting error and yields an empty string.
    std::string str(nLength > 0 ? static_cast<std::size_t>(nLength) : 0, '\0');
    if (nLength > 0)
        std::vsnprintf(str.data(), str.size() + 1, pszFormat, args);
    va_end(args);
    return str;
}

} // namespace velmora::usbsim
