// The libusb transport's own parts that run without a printer: the names it
// gives interfaces, and that it starts and stops cleanly whether or not this
// machine has USB at all.

#include <gtest/gtest.h>

#include "platform/usb/libusb_transport.h"

namespace velmora::platform {
namespace {

TEST(LibusbTransport, PathsAndNames)
{
    EXPECT_EQ(UsbInterfacePath(1, {3}, 0), "usb-1-3-if0");
    EXPECT_EQ(UsbInterfacePath(2, {1, 4, 2}, 1), "usb-2-1.4.2-if1");
    EXPECT_EQ(UsbInterfacePath(3, {}, 0), "usb-3-0-if0");
    EXPECT_EQ(UsbPdoName(1, {3, 2}), "\\Device\\USBPDO-1-3.2");
}

TEST(LibusbTransport, StartsEnumeratesAndStops)
{
    for (int i = 0; i < 3; ++i) {
        CLibusbTransport transport;
        transport.SetEventSink([](device::EUsbEvent, const std::string&) {});
        const auto vec = transport.EnumerateDfuInterfaces();
        for (const auto& info : vec) {
            EXPECT_EQ(info.strPath.rfind("usb-", 0), 0u);
            EXPECT_NE(info.strPdoName.find("USBPDO-"), std::string::npos);
        }
        EXPECT_FALSE(transport.Open("usb-99-9.9.9-if7"));
        EXPECT_FALSE(transport.Open(""));
        transport.SetEventSink(nullptr);
    }
}

} // namespace
} // namespace velmora::platform
