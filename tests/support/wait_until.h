#pragma once
// Polls a condition that another thread makes true.

#include <chrono>
#include <functional>
#include <thread>

namespace velmora::test {

// Polls fnDone every millisecond (real time) until it holds or the limit
// passes; false at the limit.
inline bool WaitUntil(const std::function<bool()>& fnDone, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const auto tEnd = std::chrono::steady_clock::now() + limit;
    while (!fnDone()) {
        if (std::chrono::steady_clock::now() > tEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace velmora::test
