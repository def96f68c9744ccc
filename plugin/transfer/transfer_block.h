#pragma once
// The block buffer the driver library's DFU_Dnload and DFU_Upload take:
// a 16-bit block number, a 16-bit data length, then room for one packet,
// plus one spare byte. One buffer serves a whole transfer.

#include <cstdint>
#include <span>
#include <vector>

#include "../device/device_info.h"

namespace velmora::transfer {

inline constexpr std::uint32_t kBlockHeaderSize = 4;
// The buffer handed to the library is always the packet size plus this.
inline constexpr std::uint32_t kBlockSlack = 5;
// Block numbers wrap at 0xFFFF, not 0x10000: block index 65535 is number 0.
inline constexpr std::uint32_t kBlockNumberModulus = 0xFFFF;

constexpr std::uint16_t BlockNumber(std::uint32_t dwIndex)
{
    return static_cast<std::uint16_t>(dwIndex % kBlockNumberModulus);
}

// The larger of the functional descriptor's wTransferSize and the device
// descriptor's bMaxPacketSize0.
std::uint32_t PacketSizeOf(const device::DEVICEINFO& device);

class CBlockBuffer {
public:
    explicit CBlockBuffer(std::uint32_t dwPacketSize);

    // Header of the next request; the data area is zeroed.
    void Prepare(std::uint16_t wBlockNumber, std::uint16_t wLength);
    // Prepare, then copy data into the data area (data.size() <= packet size).
    void Fill(std::uint16_t wBlockNumber, std::span<const std::uint8_t> data);

    std::uint16_t GetLength() const;
    std::span<std::uint8_t> Whole() { return m_vecBuffer; }
    std::span<const std::uint8_t> Data() const;
    std::uint32_t GetPacketSize() const { return m_dwPacketSize; }

private:
    std::uint32_t m_dwPacketSize;
    std::vector<std::uint8_t> m_vecBuffer;
};

} // namespace velmora::transfer
