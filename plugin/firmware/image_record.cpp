/*
 * Converts the 32-byte record header between bytes and IMAGERECORDHEADER, builds payload and
 * option records from it, and walks a chain of records in an IByteSource. Each built header stores
 * at offset 28 the RecordHeaderChecksum of bytes 0..27. The three option records are parsed from
 * the build's hex text once, on first call. ScanRecords steps from header to header by each
 * payload length until it meets the Morrel record or runs out of whole headers.
 */
#include "image_record.h"

#include "adler32.h"
#include "firmware_io.h"
#include "option_values_build.h"

namespace velmora::firmware {

namespace {

constexpr std::uint8_t HexDigit(char ch)
{
    // Digits map by subtracting '0'; for letters, OR 0x20 folds ASCII upper case to lower, so 'F'
    // and 'f' both give 15. Nothing is rejected here.
    return static_cast<std::uint8_t>(ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10);
}

// The configured values are checked to be 40 hex digits when configuring.
constexpr OPTIONVALUE ParseOptionValue(const char (&szHex)[41])
{
    OPTIONVALUE value{};
    for (std::size_t n = 0; n < value.size(); ++n)
        value[n] = static_cast<std::uint8_t>((HexDigit(szHex[2 * n]) << 4) | HexDigit(szHex[2 * n + 1]));
    return value;
}

} // namespace

IMAGERECORDHEADER ParseRecordHeader(std::span<const std::uint8_t, kRecordHeaderLength> bytes)
{
    IMAGERECORDHEADER header;
    header.dwMagic = GetLe32(bytes, 0);
    header.byFormat = bytes[4];
    header.byVersion = bytes[5];
    header.wType = GetLe16(bytes, 6);
    header.dwReserved = GetLe32(bytes, 8);
    header.dwPayloadLength = GetLe32(bytes, 12);
    header.dwPayloadChecksum = GetLe32(bytes, 16);
    header.dwVersion1 = GetLe32(bytes, 20);
    header.dwVersion2 = GetLe32(bytes, 24);
    header.dwHeaderChecksum = GetLe32(bytes, 28);
    return header;
}

RECORDBYTES BuildRecordHeader(const IMAGERECORDHEADER& header)
{
    RECORDBYTES bytes{};
    PutLe32(bytes, 0, header.dwMagic);
    bytes[4] = header.byFormat;
    bytes[5] = header.byVersion;
    PutLe16(bytes, 6, header.wType);
    PutLe32(bytes, 8, header.dwReserved);
    PutLe32(bytes, 12, header.dwPayloadLength);
    PutLe32(bytes, 16, header.dwPayloadChecksum);
    PutLe32(bytes, 20, header.dwVersion1);
    PutLe32(bytes, 24, header.dwVersion2);
    PutLe32(bytes, 28, RecordHeaderChecksum(std::span<const std::uint8_t>(bytes).first(28)));
    return bytes;
}

RECORDBYTES MakePayloadHeader(std::span<const std::uint8_t> payload)
{
    IMAGERECORDHEADER header;
    header.wType = kRecordImagePayload;
    header.dwPayloadLength = static_cast<std::uint32_t>(payload.size());
    header.dwPayloadChecksum = Adler32(payload);
    return BuildRecordHeader(header);
}

RECORDBYTES MakeOptionRecord(const OPTIONVALUE& value)
{
    RECORDBYTES bytes{};
    PutLe32(bytes, 0, kRecordMagic);
    bytes[4] = kFormatTavik;
    bytes[5] = kHeaderVersion;
    PutLe16(bytes, 6, kRecordOption);
    // The 20 value bytes fill offsets 8..27, where other headers keep reserved, length, checksum
    // and version fields; ParseRecordHeader would read them back as those fields.
    std::copy(value.begin(), value.end(), bytes.begin() + 8);
    PutLe32(bytes, 28, RecordHeaderChecksum(std::span<const std::uint8_t>(bytes).first(28)));
    return bytes;
}

bool OptionValuesArePlaceholders() { return kOptionValuesArePlaceholders; }

const RECORDBYTES& FlashChip0Record()
{
    // Built on the first call only, with thread-safe static initialization; later calls return the
    // same reference.
    static const RECORDBYTES record = MakeOptionRecord(ParseOptionValue(kOptionChip0Hex));
    return record;
}

const RECORDBYTES& FlashChip1Record()
{
    static const RECORDBYTES record = MakeOptionRecord(ParseOptionValue(kOptionChip1Hex));
    return record;
}

const RECORDBYTES& CreatedRecord()
{
    static const RECORDBYTES record = MakeOptionRecord(ParseOptionValue(kOptionCreatedHex));
    return record;
}

RECORDSCAN ScanRecords(IByteSource& source)
{
    RECORDSCAN scan;
    const std::uint64_t qwSize = source.Size();
    std::uint64_t qwOffset = 0;
    // The first test keeps the subtraction from wrapping after a payload length has jumped past
    // the end; the second stops before a partial header.
    while (qwOffset < qwSize && qwSize - qwOffset >= kRecordHeaderLength) {
        RECORDBYTES bytes{};
        if (!source.Read(qwOffset, bytes))
            break;
        ++scan.nRecords;
        const IMAGERECORDHEADER header = ParseRecordHeader(bytes);
        // The scan stops at the first Morrel record; the flags are only set here, so a chain
        // without one leaves both false.
        if (header.wType == kRecordMorrel) {
            scan.bMorrelRecord = true;
            scan.bV1 = header.dwVersion1 == 0 && header.dwVersion2 == 0;
            scan.qwOffset = qwOffset;
            break;
        }
        // For example a header at 0 with payload length 100 puts the next at 132; in 64 bits even
        // the largest 32-bit length cannot wrap.
        qwOffset += kRecordHeaderLength + std::uint64_t{header.dwPayloadLength};
    }
    return scan;
}

} // namespace velmora::firmware
