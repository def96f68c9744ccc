#pragma once
// Helpers for the virtual printer suites: raw DFU requests through the driver
// library, as the request layer sends them.

#include <cstdint>
#include <span>
#include <vector>

#include "plugin/device/ferrolink.h"
#include "plugin/core/clock.h"
#include "sim/virtual_bus.h"

namespace velmora::test {

// A bus at test speed with the driver library over it.
struct SIMBENCH {
    sim::CVirtualBus bus{sim::BUSOPTIONS{1000.0, 0}};
    device::CFerrolink ferrolink{bus};

    device::DFUHANDLE Open(int nPrinter)
    {
        device::DFUHANDLE h = device::INVALID_DFU_HANDLE;
        ferrolink.DFU_Open(bus.GetPath(nPrinter), h);
        return h;
    }
    // One DFU_DNLOAD of data as block wBlock, with the buffer layout of the
    // download engine (packet size + 5).
    std::uint32_t Dnload(device::DFUHANDLE h, std::uint16_t wBlock, std::span<const std::uint8_t> data,
                         size_t nPacket = 0)
    {
        std::vector<std::uint8_t> vec(std::max(nPacket, data.size()) + 5, 0);
        vec[0] = static_cast<std::uint8_t>(wBlock & 0xFF);
        vec[1] = static_cast<std::uint8_t>(wBlock >> 8);
        vec[2] = static_cast<std::uint8_t>(data.size() & 0xFF);
        vec[3] = static_cast<std::uint8_t>(data.size() >> 8);
        std::copy(data.begin(), data.end(), vec.begin() + 4);
        return ferrolink.DFU_Dnload(h, vec);
    }
    // What a host does after a busy reply: waits its bwPollTimeout (on the
    // bus's time scale) before it asks again, as a strict printer requires.
    void WaitPollTimeout(const device::DFUSTATUS& s) const { core::CClock(1000.0).Sleep(s.PollTimeout()); }
    // One DFU_UPLOAD of up to nRoom bytes; empty optional when it failed.
    std::optional<std::vector<std::uint8_t>> Upload(device::DFUHANDLE h, std::uint16_t wBlock, size_t nRoom)
    {
        std::vector<std::uint8_t> vec(nRoom + 5, 0);
        vec[0] = static_cast<std::uint8_t>(wBlock & 0xFF);
        vec[1] = static_cast<std::uint8_t>(wBlock >> 8);
        vec[2] = static_cast<std::uint8_t>(nRoom & 0xFF);
        vec[3] = static_cast<std::uint8_t>(nRoom >> 8);
        if (!ferrolink.DFU_Upload(h, vec))
            return std::nullopt;
        const size_t n = vec[2] | (vec[3] << 8);
        return std::vector<std::uint8_t>(vec.begin() + 4, vec.begin() + 4 + static_cast<std::ptrdiff_t>(n));
    }
    std::uint8_t State(device::DFUHANDLE h)
    {
        std::uint8_t b = 0xEE;
        return ferrolink.DFU_Getstate(h, b) ? b : 0xEE;
    }
    device::DFUSTATUS Status(device::DFUHANDLE h)
    {
        device::DFUSTATUS s;
        s.bState = 0xEE;
        ferrolink.DFU_Getstatus(h, s);
        return s;
    }
};

inline std::vector<std::uint8_t> Pattern(size_t n, std::uint8_t bSeed = 1)
{
    std::vector<std::uint8_t> vec(n);
    for (size_t i = 0; i < n; ++i)
        vec[i] = static_cast<std::uint8_t>(i * 31 + bSeed);
    return vec;
}

} // namespace velmora::test
