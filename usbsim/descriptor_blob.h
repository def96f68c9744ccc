#pragma once
// The descriptors of a device as the kernel keeps them after enumeration and
// shows them in sysfs ("descriptors"): the device descriptor followed by
// every configuration in full, each as the device sent it.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace velmora::usbsim {

class IUsbFunction;

// Reads them the way the kernel enumerates: the device descriptor, then each
// configuration's first 9 bytes and then wTotalLength bytes. A device whose
// device descriptor or first configuration cannot be read is not enumerated
// (false, with the reason); a configuration shorter than it claims is kept
// as far as it came.
bool ReadDescriptorBlob(IUsbFunction& function, std::vector<std::uint8_t>& vecBlob, std::string& strError);

// What the ioctls check requests against.
struct USBTOPOLOGY {
    std::uint16_t idVendor = 0;
    std::uint16_t idProduct = 0;
    std::uint16_t bcdDevice = 0;
    std::uint8_t bDeviceClass = 0;
    std::uint8_t bDeviceSubClass = 0;
    std::uint8_t bDeviceProtocol = 0;
    std::uint8_t bMaxPacketSize0 = 0;
    std::uint8_t bNumConfigurations = 0;
    std::uint8_t bConfigurationValue = 0; // of the first configuration, the active one
    std::map<std::uint8_t, std::uint8_t> mapAltSettings; // interface number -> number of alternate settings
    struct ENDPOINT {
        std::uint8_t bInterface = 0;
        std::uint8_t bmAttributes = 0;
    };
    std::map<std::uint8_t, ENDPOINT> mapEndpoints; // endpoint address -> its interface and type (alternate setting 0)
};

// Never reads past the blob; what cannot be parsed is left out.
USBTOPOLOGY ParseTopology(std::span<const std::uint8_t> blob);

} // namespace velmora::usbsim
