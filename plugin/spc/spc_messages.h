#pragma once
// The records of the SPC class request and the messages that travel with it:
// the 10-byte request, the framed message the host sends, the interrupt
// message the event interface delivers and the state items of a status
// message. Building and reading only; nothing here talks to the driver.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "spc_protocol.h"

namespace velmora::spc {

enum class ESpcRequestKind { SendMessage, AcknowledgeEvent, KeepAlive };

using SPCREQUEST = std::array<std::uint8_t, kSpcRequestSize>;

// The input record of the class request; wInterface goes to bytes 8 and 9
// (the interface index, or the event's interface number; 0 for keep-alive).
SPCREQUEST BuildSpcRequest(ESpcRequestKind eKind, std::uint16_t wInterface);

// Header (four zero bytes), 16-bit payload length, payload. Null when the
// payload is longer than a message can carry (kSpcMaxPayload).
std::optional<std::vector<std::uint8_t>> BuildSpcMessage(std::span<const std::uint8_t> payload);

// One interrupt message of the event interface, as far as it was returned.
struct SPCINTERRUPT {
    std::uint8_t bSequence = 0;
    std::uint8_t bInterface = 0;
    std::uint8_t bReportType = 0;
    std::uint16_t wPayloadLength = 0;
    // The bytes from offset 8 that the payload length covers and the reply
    // holds (a reply cut short keeps only what arrived).
    std::vector<std::uint8_t> vecItems;
};

// Null when the reply is too short to hold the interface number and the
// report type (8 bytes).
std::optional<SPCINTERRUPT> ParseSpcInterrupt(std::span<const std::uint8_t> reply);

// The state a download-interface message carries: the first item whose value
// is not a filler. Null when the list holds none, when an item of length 0
// is met (it would never end the scan) or when an item runs past the bytes
// that arrived.
std::optional<std::int16_t> ScanSpcState(const SPCINTERRUPT& message);

} // namespace velmora::spc
