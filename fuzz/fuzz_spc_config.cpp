// The configuration replies of an SPC interface, its string replies and the
// loader date of a configuration string: any bytes the driver may return.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "plugin/spc/spc_descriptors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    using namespace velmora::spc;
    const std::span<const std::uint8_t> reply(pData, nSize);
    (void)ParseSpcConfiguration(reply);
    (void)ParseSpcDeviceDescriptor(reply);
    SPCINTERFACERECORD record;
    ParseSpcInterfaceDescriptors(reply, record);
    // A descriptor shown as present was read from the reply as a whole.
    if (record.Interface.bLength != 0 && nSize < 9u + (nSize > 0 ? pData[0] : 0u))
        __builtin_trap();
    const std::string strText = SpcStringFromReply(reply);
    if (strText.size() > kSpcMaxStringChars)
        __builtin_trap();
    const std::string strRaw(reinterpret_cast<const char*>(pData), nSize);
    const auto date = ParseSpcLoaderDate(strRaw);
    if (date && (date->nMonth < 1 || date->nMonth > 12 || date->nDay < 1 || date->nDay > 31))
        __builtin_trap();
    (void)SpcDateIsCurrent(strRaw);
    (void)SpcMarksBootLoader(strRaw);
    return 0;
}
