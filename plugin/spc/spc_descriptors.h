#pragma once
// What the SPC device tells about itself: its device and configuration
// descriptors, per interface the interface, endpoint and functional
// (feature) descriptors, and its strings. Pure parsing of the driver's
// replies; every reader stops at the bytes that arrived.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "../device/usb_descriptors.h"
#include "spc_protocol.h"

namespace velmora::spc {

struct SPC_ENDPOINT_DESCRIPTOR {
    std::uint8_t bLength = 0; // 0: absent
    std::uint8_t bDescriptorType = 0;
    std::uint8_t bEndpointAddress = 0;
    std::uint8_t bmAttributes = 0;
    std::uint16_t wMaxPacketSize = 0;
    std::uint8_t bInterval = 0;
};

struct SPC_FUNCTIONAL_DESCRIPTOR {
    std::uint8_t bLength = 0; // 0: absent
    std::uint8_t bDescriptorType = 0;
    std::uint16_t bcdProtocolDoc = 0;
    std::uint16_t wFeature = 0;
    std::uint16_t wSubFeature = 0;
    std::uint8_t bNumFeatureDescriptors = 0;
    std::array<std::uint8_t, 2> arrReserved{};
};

inline constexpr char kSpcDefaultInterfaceString[] = "@VAZ2003";
// The event interface's string begins with these 8 bytes.
inline constexpr char kSpcEventInterfaceMark[] = "\xA9VAZ2003";

// One entry of the interface table, index = interface instance.
struct SPCINTERFACERECORD {
    std::string strPath;
    std::string strInterface = kSpcDefaultInterfaceString;
    device::USB_INTERFACE_DESCRIPTOR Interface; // bLength 0: absent
    SPC_ENDPOINT_DESCRIPTOR Endpoint;
    SPC_FUNCTIONAL_DESCRIPTOR Functional;
};

// The standard 18-byte layout; null when fewer bytes arrived.
std::optional<device::USB_DEVICE_DESCRIPTOR> ParseSpcDeviceDescriptor(std::span<const std::uint8_t> reply);

// The 9-byte configuration descriptor at the start of a configuration reply.
std::optional<device::USB_CONFIGURATION_DESCRIPTOR> ParseSpcConfiguration(std::span<const std::uint8_t> reply);

// The descriptors of the opened interface in a configuration reply: skip the
// configuration descriptor (its first byte is its length), 9 bytes of
// interface descriptor, then an endpoint descriptor (type 5) when one
// follows, then a functional descriptor (type 0x41) when one follows. What
// is missing or does not fit in the reply stays absent (length 0).
void ParseSpcInterfaceDescriptors(std::span<const std::uint8_t> reply, SPCINTERFACERECORD& record);

// The 8-bit text of a string descriptor reply: the low byte of each UTF-16
// unit from byte 2, ended by the first zero, cut to 49 characters.
std::string SpcStringFromReply(std::span<const std::uint8_t> reply);

// The loader's date in a configuration string: the 4 characters before its
// first "-" are the year, the 2 after it the month, the 2 starting 4 after it
// the day. Null when there is no such date (too short, not digits, a month or
// day out of range).
struct SPCDATE {
    int nYear = 0;
    int nMonth = 0;
    int nDay = 0;
    auto operator<=>(const SPCDATE&) const = default;
};
std::optional<SPCDATE> ParseSpcLoaderDate(std::string_view strConfiguration);

// The first BSP that can switch its loader to the DFU form.
inline constexpr SPCDATE kSpcCurrentBspDate{2010, 4, 27};
// The configuration string of the boot loader holds this date.
inline constexpr char kSpcBootLoaderDate[] = "2009-12-18";

bool SpcDateIsCurrent(std::string_view strConfiguration);
bool SpcMarksBootLoader(std::string_view strConfiguration);

} // namespace velmora::spc
