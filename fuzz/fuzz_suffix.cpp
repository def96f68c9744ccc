// The DFU suffix check on any bytes: the file's tail and the image may be
// as short as nothing, and the image may differ from the file.

#include <cstddef>
#include <cstdint>
#include <span>

#include "plugin/firmware/dfu_suffix.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    using namespace velmora::firmware;
    const std::span<const std::uint8_t> file(pData, nSize);
    const auto tail = file.last(nSize < kSuffixLength ? nSize : kSuffixLength);
    EvaluateDfuSuffix(tail, file);
    EvaluateDfuSuffix(tail, file.first(nSize / 2));
    EvaluateDfuSuffix(file.first(nSize / 3), file);
    return 0;
}
