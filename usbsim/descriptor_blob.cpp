/*
 * Fetches a function's descriptors through standard GET_DESCRIPTOR control requests into one blob.
 * It also parses such a blob into the fields that requests are checked against. ReadDescriptorBlob
 * writes the blob, and ParseTopology only reads it, stopping at the first descriptor whose length
 * does not fit. Both read the two-byte little-endian fields of USB through Word.
 */
#include "descriptor_blob.h"

#include <algorithm>
#include <array>

#include "plugin/device/usb_descriptors.h"
#include "usb_function.h"

namespace velmora::usbsim {

namespace {

constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::size_t kDeviceDescriptorLength = 18;
constexpr std::size_t kConfigHeaderLength = 9;

int GetDescriptor(IUsbFunction& function, std::uint8_t bType, std::uint8_t bIndex, std::span<std::uint8_t> data)
{
    device::USBSETUP setup;
    // The request type is device-to-host, standard, to the device. wValue carries the descriptor
    // type in its high byte and the index in its low byte; type 2 with index 1 gives 0x0201.
    setup.bmRequestType = 0x80;
    setup.bRequest = kGetDescriptor;
    setup.wValue = static_cast<std::uint16_t>((bType << 8) | bIndex);
    setup.wIndex = 0;
    setup.wLength = static_cast<std::uint16_t>(data.size());
    return function.ControlTransfer(setup, data);
}

std::uint16_t Word(std::span<const std::uint8_t> bytes, std::size_t nOffset)
{
    // Little-endian: the bytes 0x34 0x12 give 0x1234. The caller keeps nOffset + 1 inside bytes.
    return static_cast<std::uint16_t>(bytes[nOffset] | (bytes[nOffset + 1] << 8));
}

} // namespace

bool ReadDescriptorBlob(IUsbFunction& function, std::vector<std::uint8_t>& vecBlob, std::string& strError)
{
    std::array<std::uint8_t, kDeviceDescriptorLength> arrDevice{};
    const int nDevice = GetDescriptor(function, device::USB_DEVICE_DESCRIPTOR_TYPE, 0, arrDevice);
    // The read must return exactly 18 bytes, and the descriptor's own header must say length 18
    // and the device type. Anything else stops enumeration.
    if (nDevice != static_cast<int>(kDeviceDescriptorLength) || arrDevice[0] != kDeviceDescriptorLength ||
        arrDevice[1] != device::USB_DEVICE_DESCRIPTOR_TYPE) {
        strError = "device descriptor read failed (" + std::to_string(nDevice) + ")";
        return false;
    }
    vecBlob.assign(arrDevice.begin(), arrDevice.end());

    // The number of configurations is the last byte of the device descriptor.
    const std::uint8_t bNumConfigurations = arrDevice[17];
    for (std::uint8_t bIndex = 0; bIndex < bNumConfigurations; ++bIndex) {
        std::array<std::uint8_t, kConfigHeaderLength> arrHeader{};
        const int nHeader = GetDescriptor(function, device::USB_CONFIGURATION_DESCRIPTOR_TYPE, bIndex, arrHeader);
        // Only the first configuration is required. A later one that fails ends the loop, but the
        // blob keeps what was read so far.
        if (nHeader < static_cast<int>(kConfigHeaderLength)) {
            if (bIndex == 0) {
                strError = "configuration descriptor read failed (" + std::to_string(nHeader) + ")";
                return false;
            }
            break;
        }
        // Raised to 9 so that a claimed wTotalLength below the header's own size still fetches the
        // header. A claimed 0 requests 9 bytes.
        const std::uint16_t wTotalLength = std::max<std::uint16_t>(Word(arrHeader, 2), kConfigHeaderLength);
        std::vector<std::uint8_t> vecConfig(wTotalLength);
        const int nConfig = GetDescriptor(function, device::USB_CONFIGURATION_DESCRIPTOR_TYPE, bIndex, vecConfig);
        if (nConfig < static_cast<int>(kConfigHeaderLength)) {
            if (bIndex == 0) {
                strError = "configuration descriptor read failed (" + std::to_string(nConfig) + ")";
                return false;
            }
            break;
        }
        // Only the bytes the function actually returned are appended, so a configuration shorter
        // than its wTotalLength is kept as far as it came.
        vecBlob.insert(vecBlob.end(), vecConfig.begin(), vecConfig.begin() + nConfig);
    }
    return true;
}

USBTOPOLOGY ParseTopology(std::span<const std::uint8_t> blob)
{
    USBTOPOLOGY topology;
    // A blob too short for a device descriptor yields the all-default topology.
    if (blob.size() < kDeviceDescriptorLength)
        return topology;
    topology.bDeviceClass = blob[4];
    topology.bDeviceSubClass = blob[5];
    topology.bDeviceProtocol = blob[6];
    topology.bMaxPacketSize0 = blob[7];
    topology.idVendor = Word(blob, 8);
    topology.idProduct = Word(blob, 10);
    topology.bcdDevice = Word(blob, 12);
    topology.bNumConfigurations = blob[17];

    // The first configuration is the active one; walk its descriptors.
    const std::span<const std::uint8_t> config = blob.subspan(kDeviceDescriptorLength);
    if (config.size() < kConfigHeaderLength || config[1] != device::USB_CONFIGURATION_DESCRIPTOR_TYPE)
        return topology;
    topology.bConfigurationValue = config[5];
    // The walk stops at wTotalLength or at the blob's end, whichever comes first, so a second
    // configuration is never read as part of the first.
    const std::size_t nEnd = std::min<std::size_t>(config.size(), Word(config, 2));
    // The walk starts just past the configuration header, using the header's own bLength.
    std::size_t nOffset = std::min<std::size_t>(config[0], nEnd);
    int nInterface = -1; // of alternate setting 0, whose endpoints count
    while (nOffset + 2 <= nEnd) {
        const std::uint8_t bLength = config[nOffset];
        // A length below 2 would never advance the offset, and one running past nEnd would read
        // outside the configuration, so either ends the walk.
        if (bLength < 2 || nOffset + bLength > nEnd)
            break;
        const std::uint8_t bType = config[nOffset + 1];
        if (bType == device::USB_INTERFACE_DESCRIPTOR_TYPE && bLength >= 4) {
            // Each interface descriptor counts one alternate setting for its interface number,
            // which is in byte 2.
            ++topology.mapAltSettings[config[nOffset + 2]];
            // Byte 3 is the alternate setting. A setting other than 0 turns endpoint recording off
            // until the next setting-0 interface descriptor.
            nInterface = config[nOffset + 3] == 0 ? config[nOffset + 2] : -1;
        } else if (bType == device::USB_ENDPOINT_DESCRIPTOR_TYPE && bLength >= 4 && nInterface >= 0) {
            // Byte 2 is the endpoint address and byte 3 is its bmAttributes. A later endpoint with
            // the same address overwrites the earlier entry.
            topology.mapEndpoints[config[nOffset + 2]] = {static_cast<std::uint8_t>(nInterface), config[nOffset + 3]};
        }
        nOffset += bLength;
    }
    return topology;
}

} // namespace velmora::usbsim
