#include "spc_descriptors.h"

#include <algorithm>

#include "../device/descriptor_parser.h"

namespace velmora::spc {

namespace {

std::uint16_t Word(std::span<const std::uint8_t> bytes, std::size_t nOffset)
{
    return static_cast<std::uint16_t>(bytes[nOffset] | (bytes[nOffset + 1] << 8));
}

constexpr std::size_t kInterfaceLength = 9;
constexpr std::size_t kEndpointLength = 7;
constexpr std::size_t kFunctionalLength = 11;

} // namespace

std::optional<device::USB_DEVICE_DESCRIPTOR> ParseSpcDeviceDescriptor(std::span<const std::uint8_t> reply)
{
    static_assert(kSpcDeviceDescriptorSize == 18);
    return device::ReadDeviceDescriptorLayout(reply);
}

std::optional<device::USB_CONFIGURATION_DESCRIPTOR> ParseSpcConfiguration(std::span<const std::uint8_t> reply)
{
    return device::ReadConfigurationLayout(reply);
}

void ParseSpcInterfaceDescriptors(std::span<const std::uint8_t> reply, SPCINTERFACERECORD& record)
{
    record.Interface = {};
    record.Endpoint = {};
    record.Functional = {};
    if (reply.empty())
        return;
    std::size_t nOffset = reply[0];
    if (nOffset + kInterfaceLength > reply.size())
        return;
    auto& iface = record.Interface;
    iface.bLength = reply[nOffset];
    iface.bDescriptorType = reply[nOffset + 1];
    iface.bInterfaceNumber = reply[nOffset + 2];
    iface.bAlternateSetting = reply[nOffset + 3];
    iface.bNumEndpoints = reply[nOffset + 4];
    iface.bInterfaceClass = reply[nOffset + 5];
    iface.bInterfaceSubClass = reply[nOffset + 6];
    iface.bInterfaceProtocol = reply[nOffset + 7];
    iface.iInterface = reply[nOffset + 8];
    nOffset += kInterfaceLength;

    if (nOffset + kEndpointLength <= reply.size() && reply[nOffset + 1] == device::USB_ENDPOINT_DESCRIPTOR_TYPE) {
        auto& endpoint = record.Endpoint;
        endpoint.bLength = reply[nOffset];
        endpoint.bDescriptorType = reply[nOffset + 1];
        endpoint.bEndpointAddress = reply[nOffset + 2];
        endpoint.bmAttributes = reply[nOffset + 3];
        endpoint.wMaxPacketSize = Word(reply, nOffset + 4);
        endpoint.bInterval = reply[nOffset + 6];
        nOffset += kEndpointLength;
    }

    if (nOffset + 2 <= reply.size() && reply[nOffset + 1] == SPC_FUNCTIONAL_DESCRIPTOR_TYPE) {
        // Copy what the descriptor says it holds, as far as it arrived; the
        // fields it does not reach stay zero.
        std::array<std::uint8_t, kFunctionalLength> arrBytes{};
        const std::size_t nCopy =
            std::min({static_cast<std::size_t>(reply[nOffset]), kFunctionalLength, reply.size() - nOffset});
        std::copy_n(reply.begin() + static_cast<std::ptrdiff_t>(nOffset), nCopy, arrBytes.begin());
        auto& functional = record.Functional;
        functional.bLength = arrBytes[0];
        functional.bDescriptorType = arrBytes[1];
        functional.bcdProtocolDoc = Word(arrBytes, 2);
        functional.wFeature = Word(arrBytes, 4);
        functional.wSubFeature = Word(arrBytes, 6);
        functional.bNumFeatureDescriptors = arrBytes[8];
        functional.arrReserved = {arrBytes[9], arrBytes[10]};
    }
}

std::string SpcStringFromReply(std::span<const std::uint8_t> reply)
{
    std::string strText;
    for (std::size_t n = 2; n < reply.size() && strText.size() < kSpcMaxStringChars; n += 2) {
        if (reply[n] == 0)
            break;
        strText += static_cast<char>(reply[n]);
    }
    return strText;
}

std::optional<SPCDATE> ParseSpcLoaderDate(std::string_view strConfiguration)
{
    const std::size_t nHyphen = strConfiguration.find('-');
    if (nHyphen == std::string_view::npos || nHyphen < 4 || nHyphen + 6 > strConfiguration.size())
        return std::nullopt;
    auto number = [&](std::size_t nStart, std::size_t nCount) -> int {
        int nValue = 0;
        for (std::size_t n = nStart; n < nStart + nCount; ++n) {
            const char c = strConfiguration[n];
            if (c < '0' || c > '9')
                return -1;
            nValue = nValue * 10 + (c - '0');
        }
        return nValue;
    };
    SPCDATE date{number(nHyphen - 4, 4), number(nHyphen + 1, 2), number(nHyphen + 4, 2)};
    if (date.nYear < 0 || date.nMonth < 1 || date.nMonth > 12 || date.nDay < 1 || date.nDay > 31)
        return std::nullopt;
    return date;
}

bool SpcDateIsCurrent(std::string_view strConfiguration)
{
    const auto date = ParseSpcLoaderDate(strConfiguration);
    return date.has_value() && *date >= kSpcCurrentBspDate;
}

bool SpcMarksBootLoader(std::string_view strConfiguration)
{
    return strConfiguration.find(kSpcBootLoaderDate) != std::string_view::npos;
}

} // namespace velmora::spc
