// The "SPC Descriptor" button: what detection stored, line by line. No
// device I/O, so it also works (with zeros and empty strings) before any
// SPC device was seen.

#include <cstdio>

#include "../core/dfu_ui_wnd.h"
#include "spc_device.h"

namespace velmora::spc {

namespace {

class CDumpLog {
public:
    explicit CDumpLog(core::CDfuUIWnd& wnd) : m_wnd(wnd) {}
    void Line(std::string_view strText) { m_wnd.AppendLog(strText); }
    void Field(const char* pszFormat, unsigned nValue)
    {
        char szLine[96];
        std::snprintf(szLine, sizeof szLine, pszFormat, nValue);
        m_wnd.AppendLog(szLine);
    }
    void Heading(std::string_view strTitle, std::string_view strRule)
    {
        Line("");
        Line(strTitle);
        Line(strRule);
    }

private:
    core::CDfuUIWnd& m_wnd;
};

constexpr std::string_view kRule30 = "------------------------------";

} // namespace

void CSpcDevice::SpcShowDescriptors()
{
    const SPCDEVICEDATA data = GetDeviceData();
    CDumpLog log(m_wnd);

    const auto& device = data.DeviceDescriptor;
    log.Heading("Device Descriptor", "-----------------------");
    log.Field("Length       = %d", device.bLength);
    log.Field("Product ID   = %x", device.idProduct);
    log.Field("Vendor  ID   = %x", device.idVendor);
    log.Field("Firmware Ver = %x", device.bcdDevice);
    log.Field("USB Version  = %x", device.bcdUSB);

    const auto& configuration = data.Configuration;
    log.Heading("Configuration Descriptor", kRule30);
    log.Field("Length            = %d", configuration.bLength);
    log.Field("Num Interfaces    = %d", configuration.bNumInterfaces);
    log.Field("Total Length      = %d", configuration.wTotalLength);
    log.Field("Device Attributes = %x", configuration.bmAttributes);
    log.Field("Max Power         = %x", configuration.MaxPower);
    log.Field("Config Value      = %d", configuration.bConfigurationValue);

    const int nInterfaces = std::min(nSpcInterfaces.load(), kSpcMaxInterfaces);
    for (int n = 0; n < nInterfaces; ++n) {
        const SPCINTERFACERECORD& record = data.arrInterfaces[static_cast<size_t>(n)];
        const auto& iface = record.Interface;
        log.Heading("Interface Descriptor", kRule30);
        log.Field("Length         = %d", iface.bLength);
        log.Field("Interface #    = %d", iface.bInterfaceNumber);
        log.Field("Num Endpoints  = %d", iface.bNumEndpoints);
        log.Field("Inf Class      = 0x%X", iface.bInterfaceClass);
        log.Field("Inf SubClass   = %x", iface.bInterfaceSubClass);
        log.Field("Inf Protocol   = %x", iface.bInterfaceProtocol);
        if (record.Endpoint.bLength != 0) {
            const auto& endpoint = record.Endpoint;
            log.Heading("EndPoint Descriptor", kRule30);
            log.Field("Endpoint #    = 0x%X", endpoint.bEndpointAddress);
            log.Field("Endpoint Type = %d", endpoint.bmAttributes);
            log.Field("Packet Size   = %d", endpoint.wMaxPacketSize);
            log.Field("Polling Interval = %d", endpoint.bInterval);
        }
        if (record.Functional.bLength != 0) {
            const auto& functional = record.Functional;
            log.Heading("Functional Descriptor", kRule30);
            log.Field("Protocol Doc Ver = %X", functional.bcdProtocolDoc);
            log.Field("Feature Num = %d", functional.wFeature);
            log.Field("Sub Feature Num   = %d", functional.wSubFeature);
            log.Field("# of feature specific Descr = %d", functional.bNumFeatureDescriptors);
        }
    }

    log.Heading("String Descriptor", "--------------------------");
    log.Line(data.strManufacturer);
    log.Line(data.strProduct);
    log.Line(data.strSerialNumber);
    log.Line(data.strConfiguration);
    log.Line("");
    for (int n = 0; n < nInterfaces; ++n)
        log.Line(data.arrInterfaces[static_cast<size_t>(n)].strInterface);
}

} // namespace velmora::spc
