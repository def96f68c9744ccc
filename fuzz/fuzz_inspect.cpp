// Classification of any bytes as each file type: marker reads, the SHA
// trailer with its bit count, the BIN reclassification.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "plugin/core/dfu_ui_wnd.h"
#include "plugin/firmware/firmware_inspect.h"
#include "plugin/firmware/firmware_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    using namespace velmora;
    firmware::CMemorySource source(std::span<const std::uint8_t>(pData, nSize));
    for (int nType : {core::FILE_TYPE_DFU, core::FILE_TYPE_SHA, core::FILE_TYPE_BIN}) {
        int nFileType = nType;
        const int nFormat = firmware::InspectImage(source, nFileType, "fuzz", [](std::string_view) {});
        if (nFormat < core::FILE_FORMAT_TAVIK || nFormat > core::FILE_FORMAT_MORREL_SHA)
            __builtin_trap();
        if (nFileType == core::FILE_TYPE_BIN)
            __builtin_trap();
    }
    return 0;
}
