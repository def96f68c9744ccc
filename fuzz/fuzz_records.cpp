// The walk along a chain of image records: lengths that point past the end
// or wrap a 32-bit offset must end the walk, never loop or read outside.

#include <cstddef>
#include <cstdint>
#include <span>

#include "plugin/firmware/firmware_io.h"
#include "plugin/firmware/image_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    using namespace velmora::firmware;
    CMemorySource source(std::span<const std::uint8_t>(pData, nSize));
    const RECORDSCAN scan = ScanRecords(source);
    // Every header read lies inside the data, one after the other.
    if (scan.nRecords > nSize / kRecordHeaderLength)
        __builtin_trap();
    if (scan.bMorrelRecord && scan.qwOffset + kRecordHeaderLength > nSize)
        __builtin_trap();
    if (nSize >= kRecordHeaderLength) {
        const auto header = ParseRecordHeader(std::span<const std::uint8_t, kRecordHeaderLength>(pData, kRecordHeaderLength));
        const RECORDBYTES rebuilt = BuildRecordHeader(header);
        // Everything but the checksum round-trips.
        for (std::size_t n = 0; n < 28; ++n)
            if (rebuilt[n] != pData[n])
                __builtin_trap();
    }
    return 0;
}
