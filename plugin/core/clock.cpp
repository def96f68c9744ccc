/*
 * Scales every requested duration down by a factor fixed at construction and clamped to at least
 * 1, so a pause asked as dwMs lasts dwMs / scale real milliseconds. Sleep with a stop flag wakes
 * in slices of at most 5 ms to test it.
 */
#include "clock.h"

#include <cstdlib>
#include <string>
#include <thread>

#include "time_probe.h"

namespace velmora::core {

CClock::CClock(double dScale) : m_dScale(dScale >= 1.0 ? dScale : 1.0) {}

CClock CClock::FromEnvironment()
{
    const char* pszScale = std::getenv("NORVANE_TIME_SCALE");
    if (pszScale == nullptr || *pszScale == '\0')
        return CClock(1.0);
    char* pEnd = nullptr;
    const double dScale = std::strtod(pszScale, &pEnd);
    // Rejects trailing text, values below 1 and NaN: "10x", "0.5" and "nan" all give scale 1.
    if (pEnd == pszScale || *pEnd != '\0' || !(dScale >= 1.0))
        return CClock(1.0);
    return CClock(dScale);
}

std::chrono::microseconds CClock::Scaled(std::uint32_t dwMs) const
{
    // 150000 ms at scale 1000 becomes 150000 µs; fractions are truncated, so 1 ms at scale 3 gives
    // 333 µs.
    const double dMicro = static_cast<double>(dwMs) * 1000.0 / m_dScale;
    return std::chrono::microseconds(static_cast<std::int64_t>(dMicro));
}

bool CClock::Sleep(std::uint32_t dwMs, const std::atomic<bool>* pbStop) const
{
    const CTimeSpan span(ETimeSpent::Pause, dwMs);
    const auto tEnd = Now() + Scaled(dwMs);
    if (pbStop == nullptr) {
        std::this_thread::sleep_until(tEnd);
        return true;
    }
    // Slice the pause so that a stop request ends it promptly.
    constexpr auto kSlice = std::chrono::milliseconds(5);
    while (!pbStop->load()) {
        const auto tNow = Now();
        if (tNow >= tEnd)
            return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kSlice, tEnd - tNow));
    }
    return false;
}

} // namespace velmora::core
