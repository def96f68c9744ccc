#pragma once
// The 32-byte image record header of DFU images (little-endian), the option
// records built from it, and the scan along a chain of records.

#include <array>
#include <cstdint>
#include <span>

namespace velmora::firmware {

class IByteSource;

inline constexpr std::size_t kRecordHeaderLength = 32;
inline constexpr std::uint32_t kRecordMagic = 0xDEFADEC0;
inline constexpr std::uint8_t kFormatTavik = 0xF9;
inline constexpr std::uint8_t kFormatMorrel = 0xA9;
inline constexpr std::uint8_t kHeaderVersion = 1;
inline constexpr std::uint16_t kRecordOption = 0x0001;
inline constexpr std::uint16_t kRecordImagePayload = 0x002C;
inline constexpr std::uint16_t kRecordMorrel = 0x00AC;
// Byte of a file that names its format (the header's format marker).
inline constexpr std::size_t kFormatMarkerOffset = 4;

using RECORDBYTES = std::array<std::uint8_t, kRecordHeaderLength>;
using OPTIONVALUE = std::array<std::uint8_t, 20>;

struct IMAGERECORDHEADER {
    std::uint32_t dwMagic = kRecordMagic;
    std::uint8_t byFormat = kFormatTavik;
    std::uint8_t byVersion = kHeaderVersion;
    std::uint16_t wType = 0;
    std::uint32_t dwReserved = 0;
    std::uint32_t dwPayloadLength = 0;
    std::uint32_t dwPayloadChecksum = 0;
    std::uint32_t dwVersion1 = 0;
    std::uint32_t dwVersion2 = 0;
    std::uint32_t dwHeaderChecksum = 0;
};

IMAGERECORDHEADER ParseRecordHeader(std::span<const std::uint8_t, kRecordHeaderLength> bytes);
// The header's bytes with its header checksum computed over bytes 0..27
// (the dwHeaderChecksum field given is ignored).
RECORDBYTES BuildRecordHeader(const IMAGERECORDHEADER& header);

// The header of an image payload as EncapsulateSha writes it.
RECORDBYTES MakePayloadHeader(std::span<const std::uint8_t> payload);

// An option record: C0 DE FA DE F9 01 01 00, the 20-byte value, the checksum.
RECORDBYTES MakeOptionRecord(const OPTIONVALUE& value);

// The option records of the build (values fixed at configure time).
const RECORDBYTES& FlashChip0Record();
const RECORDBYTES& FlashChip1Record();
const RECORDBYTES& CreatedRecord();
// True when the build was configured without the site's values.
bool OptionValuesArePlaceholders();

// The walk along the record chain from offset 0 until the Morrel record
// (type 0x00AC). Offsets are 64-bit: a payload length can neither wrap
// nor point backwards, so every step moves at least one header forward.
struct RECORDSCAN {
    bool bMorrelRecord = false; // a 0x00AC record was met
    bool bV1 = false;           // ... and both its version words are 0
    std::uint64_t qwOffset = 0; // where that record starts
    std::uint32_t nRecords = 0; // headers read
};
RECORDSCAN ScanRecords(IByteSource& source);

} // namespace velmora::firmware
