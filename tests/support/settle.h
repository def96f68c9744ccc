#pragma once
// Lets a virtual bus and the window's thread come to rest: arrivals and
// removals on their way, and whatever their handling posts in turn (a removal
// of a busy printer posts a later look at the bus, which may open the printer).

#include <chrono>

#include "recording_services.h"
#include "sim/virtual_bus.h"

namespace velmora::test {

inline void SettleBusAndUi(sim::CVirtualBus& bus, CRecordingServices& services)
{
    // Bounded, so that a test whose window keeps posting fails on its own
    // checks instead of hanging here.
    for (int nRound = 0; nRound < 100; ++nRound) {
        bus.WaitUntilIdle();
        const auto qwPosted = services.PostedCount();
        services.FlushUi();
        if (services.PostedCount() == qwPosted && bus.WaitUntilIdle(std::chrono::milliseconds(0)))
            return;
    }
}

} // namespace velmora::test
