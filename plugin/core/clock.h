#pragma once
// Every pause, poll and timer period of the procedures goes through CClock, so
// a test can run a 150-second wait in well under a second (NORVANE_TIME_SCALE).

#include <atomic>
#include <chrono>
#include <cstdint>

namespace velmora::core {

class CClock {
public:
    // nScale: how many times faster than real time pauses and timers run (>= 1).
    explicit CClock(double dScale = 1.0);

    // Reads NORVANE_TIME_SCALE (a number >= 1); anything else gives 1.
    static CClock FromEnvironment();

    double GetScale() const { return m_dScale; }

    // Real duration of a pause the procedures call dwMs milliseconds long.
    std::chrono::microseconds Scaled(std::uint32_t dwMs) const;

    // Sleeps a scaled dwMs. With pbStop, wakes early (within a few ms) once the
    // flag is set and returns false; returns true when the full pause elapsed.
    bool Sleep(std::uint32_t dwMs, const std::atomic<bool>* pbStop = nullptr) const;

    std::chrono::steady_clock::time_point Now() const { return std::chrono::steady_clock::now(); }

private:
    double m_dScale;
};

} // namespace velmora::core
