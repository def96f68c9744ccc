/*
 * Builds the 10-byte class request and the framed message the host sends, and reads an interrupt
 * reply into an SPCINTERRUPT whose items ScanSpcState then walks for the download interface's
 * state. Each function works only on bytes the caller passes and returns its result by value.
 * ScanSpcState relies on the wPayloadLength and vecItems that ParseSpcInterrupt fills in.
 */
#include "spc_messages.h"

#include <algorithm>

namespace velmora::spc {

SPCREQUEST BuildSpcRequest(ESpcRequestKind eKind, std::uint16_t wInterface)
{
    SPCREQUEST request{};
    // Bytes 1 and 2 are the same for every kind; the switch only adds to them.
    request[1] = 2;
    request[2] = 1;
    switch (eKind) {
    case ESpcRequestKind::SendMessage:
        break;
    case ESpcRequestKind::AcknowledgeEvent:
        request[4] = 1;
        break;
    case ESpcRequestKind::KeepAlive:
        request[0] = 1;
        request[4] = 1;
        request[6] = 0xFF;
        // Keep-alive puts zero in bytes 8 and 9 whatever interface the caller passed.
        wInterface = 0;
        break;
    }
    // Low byte first: interface 0x0102 gives byte 8 = 0x02 and byte 9 = 0x01.
    request[8] = static_cast<std::uint8_t>(wInterface & 0xFF);
    request[9] = static_cast<std::uint8_t>(wInterface >> 8);
    return request;
}

std::optional<std::vector<std::uint8_t>> BuildSpcMessage(std::span<const std::uint8_t> payload)
{
    if (payload.size() > kSpcMaxPayload)
        return std::nullopt;
    // Bytes 0 to 3 stay zero; a 122-byte payload gives length bytes 0x7A, 0x00 and a 128-byte
    // message.
    std::vector<std::uint8_t> vecMessage(kSpcMessageHeaderSize, 0);
    vecMessage[4] = static_cast<std::uint8_t>(payload.size() & 0xFF);
    vecMessage[5] = static_cast<std::uint8_t>(payload.size() >> 8);
    vecMessage.insert(vecMessage.end(), payload.begin(), payload.end());
    return vecMessage;
}

std::optional<SPCINTERRUPT> ParseSpcInterrupt(std::span<const std::uint8_t> reply)
{
    constexpr std::size_t kItemsOffset = 8;
    if (reply.size() < kItemsOffset)
        return std::nullopt;
    SPCINTERRUPT message;
    message.bSequence = reply[1];
    message.wPayloadLength = static_cast<std::uint16_t>(reply[4] | (reply[5] << 8));
    message.bInterface = reply[6];
    message.bReportType = reply[7];
    // The payload length counts the interface number and report type too.
    const std::size_t nCovered = message.wPayloadLength >= 2 ? message.wPayloadLength - 2u : 0u;
    // A short reply is clipped: a length of 10 covers 8 item bytes, but a 12-byte reply holds only
    // 4.
    const std::size_t nHeld = std::min(nCovered, reply.size() - kItemsOffset);
    message.vecItems.assign(reply.begin() + kItemsOffset, reply.begin() + static_cast<std::ptrdiff_t>(kItemsOffset + nHeld));
    return message;
}

std::optional<std::int16_t> ScanSpcState(const SPCINTERRUPT& message)
{
    const std::vector<std::uint8_t>& vecItems = message.vecItems;
    // The payload length, not vecItems.size(), bounds the scan, and each item's own length byte
    // steps to the next one.
    std::size_t nRemaining = message.wPayloadLength >= 2 ? message.wPayloadLength - 2u : 0u;
    std::size_t nOffset = 0;
    while (nRemaining != 0) {
        // An item is a length byte and a 16-bit value.
        if (nOffset + 3 > vecItems.size())
            return std::nullopt;
        const std::uint8_t bLength = vecItems[nOffset];
        const auto wValue = static_cast<std::uint16_t>(vecItems[nOffset + 1] | (vecItems[nOffset + 2] << 8));
        if (wValue != kSpcFillerItem)
            return static_cast<std::int16_t>(wValue);
        // This runs after the value test, so a non-filler item is returned even when its length
        // byte is bad.
        if (bLength == 0 || bLength > nRemaining)
            return std::nullopt;
        nRemaining -= bLength;
        nOffset += bLength;
    }
    return std::nullopt;
}

} // namespace velmora::spc
