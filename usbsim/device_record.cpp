/*
 * Turns a device's place on the emulated bus, plus its descriptor blob, into a umockdev text
 * record. The record holds the sysfs path, the device node, udev properties, sysfs attributes and
 * the whole blob in hex. Vendor, product and class values come from ParseTopology, so they match
 * whatever the blob holds. The place supplies the bus, device and port numbers, and from them the
 * minor number.
 */
#include "device_record.h"

#include "descriptor_blob.h"
#include "usbsim_log.h"

namespace velmora::usbsim {

namespace {

// usbfs device nodes: major 189, one block of 128 minors per bus.
constexpr unsigned int kUsbDeviceMajor = 189;

// Each bus gets 128 minors, indexed by device number minus one. Bus 1 device 3 gives minor 2, and
// bus 2 device 1 gives 128.
unsigned int MinorOf(const USBPLACE& place) { return (place.bBusNumber - 1u) * 128u + (place.bDevNum - 1u); }

std::string Attribute(const std::string& strName, const std::string& strValue)
{
    // sysfs attributes end in a line feed; the record writes it as \n.
    return "A: " + strName + "=" + strValue + "\\n\n";
}

std::string Property(const std::string& strName, const std::string& strValue)
{
    return "E: " + strName + "=" + strValue + "\n";
}

std::string Hex(std::span<const std::uint8_t> bytes)
{
    // Lower-case, two digits per byte: {0x12, 0xAB} gives "12ab".
    static const char kDigits[] = "0123456789abcdef";
    std::string str;
    str.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        str += kDigits[b >> 4];
        str += kDigits[b & 0x0F];
    }
    return str;
}

} // namespace

std::string SysfsPath(const USBPLACE& place)
{
    std::string str = "/devices/platform/velmora_usbsim.0/usb" + std::to_string(place.bBusNumber);
    // Port 0 is the root hub and keeps the bus folder itself. Port 2 on bus 1 gives
    // ".../usb1/1-2".
    if (place.bPort != 0)
        str += "/" + std::to_string(place.bBusNumber) + "-" + std::to_string(place.bPort);
    return str;
}

std::string DevNodePath(const USBPLACE& place)
{
    // Both numbers are zero-padded to three digits.
    return Format("/dev/bus/usb/%03u/%03u", place.bBusNumber, place.bDevNum);
}

std::string BuildDeviceRecord(const USBPLACE& place, std::span<const std::uint8_t> descriptors)
{
    const USBTOPOLOGY topology = ParseTopology(descriptors);
    const unsigned int nMinor = MinorOf(place);
    const std::string strNode = DevNodePath(place);

    std::string str = "P: " + SysfsPath(place) + "\n";
    // The N: line takes the node path without its "/dev/" prefix, e.g. "bus/usb/001/003".
    str += "N: " + strNode.substr(std::string("/dev/").size()) + "\n";
    str += Property("SUBSYSTEM", "usb");
    str += Property("DEVTYPE", "usb_device");
    str += Property("DRIVER", "usb");
    str += Property("DEVNAME", strNode);
    str += Property("BUSNUM", Format("%03u", place.bBusNumber));
    str += Property("DEVNUM", Format("%03u", place.bDevNum));
    str += Property("MAJOR", std::to_string(kUsbDeviceMajor));
    str += Property("MINOR", std::to_string(nMinor));
    // PRODUCT uses unpadded hex, while the idVendor attribute below pads to four digits. Vendor
    // 0x04b8 gives "4b8" here and "04b8" there.
    str += Property("PRODUCT", Format("%x/%x/%x", topology.idVendor, topology.idProduct, topology.bcdDevice));
    str += Property("TYPE", Format("%u/%u/%u", topology.bDeviceClass, topology.bDeviceSubClass,
                                   topology.bDeviceProtocol));

    str += Attribute("busnum", std::to_string(place.bBusNumber));
    str += Attribute("devnum", std::to_string(place.bDevNum));
    // devpath is the port number alone, so the root hub gets "0".
    str += Attribute("devpath", std::to_string(place.bPort));
    str += Attribute("dev", Format("%u:%u", kUsbDeviceMajor, nMinor));
    str += Attribute("idVendor", Format("%04x", topology.idVendor));
    str += Attribute("idProduct", Format("%04x", topology.idProduct));
    str += Attribute("bcdDevice", Format("%04x", topology.bcdDevice));
    str += Attribute("bDeviceClass", Format("%02x", topology.bDeviceClass));
    str += Attribute("bDeviceSubClass", Format("%02x", topology.bDeviceSubClass));
    str += Attribute("bDeviceProtocol", Format("%02x", topology.bDeviceProtocol));
    str += Attribute("bMaxPacketSize0", std::to_string(topology.bMaxPacketSize0));
    str += Attribute("bNumConfigurations", std::to_string(topology.bNumConfigurations));
    str += Attribute("bConfigurationValue", std::to_string(topology.bConfigurationValue));
    // Speed, version and maxchild are the same for every device: 480, " 2.00" and no child ports.
    str += Attribute("speed", "480");
    str += Attribute("version", " 2.00");
    str += Attribute("maxchild", "0");
    // The descriptors go in exactly as read, as the whole blob in hex, not re-encoded from the
    // parsed topology.
    str += "H: descriptors=" + Hex(descriptors) + "\n";
    return str;
}

} // namespace velmora::usbsim
