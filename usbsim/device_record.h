#pragma once
// The umockdev record of one USB device: its sysfs folder with the
// attributes libusb and udev read (busnum, devnum, dev, idVendor, idProduct,
// bcdDevice, bConfigurationValue, bNumConfigurations, speed, the binary
// descriptors, ...), its device node and its udev properties (DEVNAME,
// DEVTYPE=usb_device, BUSNUM, DEVNUM, ...).

#include <cstdint>
#include <span>
#include <string>

namespace velmora::usbsim {

// Where a device sits on the emulated bus.
struct USBPLACE {
    std::uint8_t bBusNumber = 1;
    std::uint8_t bDevNum = 0;
    std::uint8_t bPort = 0; // 0: the root hub itself
};

// sysfs path below /sys, e.g. "/devices/platform/velmora_usbsim.0/usb1/1-2".
std::string SysfsPath(const USBPLACE& place);
// Device node, e.g. "/dev/bus/usb/001/003".
std::string DevNodePath(const USBPLACE& place);

// The record for umockdev_testbed_add_from_string.
std::string BuildDeviceRecord(const USBPLACE& place, std::span<const std::uint8_t> descriptors);

} // namespace velmora::usbsim
