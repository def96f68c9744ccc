/*
 * Builds the header-plus-data request buffers for DFU block transfers. PacketSizeOf picks the data
 * size, and one CBlockBuffer is reused for every block. Fill or Prepare rewrites the header and
 * zeroes the rest, and Data reads back the area that the header's length names.
 */
#include "transfer_block.h"

#include <algorithm>
#include <cstring>

namespace velmora::transfer {

std::uint32_t PacketSizeOf(const device::DEVICEINFO& device)
{
    // A device whose wTransferSize is 0 still gets a nonzero size from bMaxPacketSize0; for
    // example, 0 and 64 give 64.
    return std::max<std::uint32_t>(device.DfuDescriptors.wTransferSize, device.DeviceDescriptor.bMaxPacketSize0);
}

CBlockBuffer::CBlockBuffer(std::uint32_t dwPacketSize)
    : m_dwPacketSize(dwPacketSize), m_vecBuffer(std::size_t{dwPacketSize} + kBlockSlack, 0)
{
}

namespace {

void PutHeader(std::vector<std::uint8_t>& vecBuffer, std::uint16_t wBlockNumber, std::uint16_t wLength)
{
    // Both fields are little-endian: block number 0x0102 is written as 0x02, 0x01.
    vecBuffer[0] = static_cast<std::uint8_t>(wBlockNumber & 0xFF);
    vecBuffer[1] = static_cast<std::uint8_t>(wBlockNumber >> 8);
    vecBuffer[2] = static_cast<std::uint8_t>(wLength & 0xFF);
    vecBuffer[3] = static_cast<std::uint8_t>(wLength >> 8);
}

} // namespace

void CBlockBuffer::Prepare(std::uint16_t wBlockNumber, std::uint16_t wLength)
{
    PutHeader(m_vecBuffer, wBlockNumber, wLength);
    std::fill(m_vecBuffer.begin() + kBlockHeaderSize, m_vecBuffer.end(), std::uint8_t{0});
}

void CBlockBuffer::Fill(std::uint16_t wBlockNumber, std::span<const std::uint8_t> data)
{
    const std::size_t nLength = std::min<std::size_t>(data.size(), m_dwPacketSize);
    PutHeader(m_vecBuffer, wBlockNumber, static_cast<std::uint16_t>(nLength));
    if (nLength != 0)
        std::memcpy(m_vecBuffer.data() + kBlockHeaderSize, data.data(), nLength);
    // Whatever lies past the data goes out as zeros.
    std::fill(m_vecBuffer.begin() + static_cast<std::ptrdiff_t>(kBlockHeaderSize + nLength), m_vecBuffer.end(),
              std::uint8_t{0});
}

std::uint16_t CBlockBuffer::GetLength() const
{
    return static_cast<std::uint16_t>(m_vecBuffer[2] | (m_vecBuffer[3] << 8));
}

std::span<const std::uint8_t> CBlockBuffer::Data() const
{
    // The header's length is clamped to the packet size, so a larger value never reads past the
    // data area.
    const std::size_t nLength = std::min<std::size_t>(GetLength(), m_dwPacketSize);
    return std::span<const std::uint8_t>(m_vecBuffer).subspan(kBlockHeaderSize, nLength);
}

} // namespace velmora::transfer
