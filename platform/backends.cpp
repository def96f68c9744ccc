#include "backends.h"

#include <cstdio>
#include <cstdlib>

#include "plugin/core/clock.h"
#include "sim/printer_profile.h"
#include "sim/virtual_bus.h"
#ifdef VELMORA_HAVE_LIBUSB
#include "usb/libusb_spc_driver.h"
#include "usb/libusb_transport.h"
#endif

namespace velmora::platform {

namespace {

#ifndef VELMORA_HAVE_LIBUSB
// A build without libusb finds no real printers.
class CNoDevices final : public device::IUsbTransport {
public:
    std::vector<device::USBINTERFACEINFO> EnumerateDfuInterfaces() override { return {}; }
    std::unique_ptr<device::IUsbConnection> Open(std::string_view) override { return nullptr; }
    void SetEventSink(std::function<void(device::EUsbEvent, const std::string&)>) override {}
};
#endif

bool CreateVirtualBus(const std::vector<std::string>& vecSimulate, DEVICEBACKENDS& backends, std::string& strError)
{
    // The printers' own delays run as fast as the procedures' pauses.
    sim::BUSOPTIONS options;
    options.dTimeScale = core::CClock::FromEnvironment().GetScale();
    auto pBus = std::make_unique<sim::CVirtualBus>(options);
    for (const std::string& strProfile : vecSimulate) {
        std::string strWhy;
        if (pBus->AddPrinter(strProfile, strWhy) < 0) {
            strError = "bad printer description '" + strProfile + "': " + strWhy;
            return false;
        }
    }
    // Printers there from the start are found by the first enumeration, not
    // announced as arrivals to whoever listens later.
    pBus->WaitUntilIdle();
    // Printers in their SPC form are carried by the bus's SPC driver.
    backends.pSpcDriver = std::make_unique<sim::CSpcDriverHandle>(pBus->SharedSpcPort());
    backends.pTransport = std::move(pBus);
    return true;
}

} // namespace

bool CreateDeviceBackends(const std::vector<std::string>& vecSimulate, DEVICEBACKENDS& backends,
                          std::string& strError)
{
    if (!vecSimulate.empty())
        return CreateVirtualBus(vecSimulate, backends, strError);
#ifdef VELMORA_HAVE_LIBUSB
    backends.pTransport = std::make_unique<CLibusbTransport>();
    // Our own SPC class driver: this platform has none of the vendor's.
    // It serves Norvane's printers and the vendor ids a site adds in
    // NORVANE_SPC_VENDORS. Why it cannot open one goes to the message log
    // once the SPC device listens to it, to standard error before that.
    std::set<std::uint16_t> setVendorIds = {kNorvaneVendorId};
    if (const char* pszVendors = std::getenv("NORVANE_SPC_VENDORS"))
        setVendorIds.merge(ParseSpcVendorIds(pszVendors));
    backends.pSpcDriver = std::make_unique<CLibusbSpcDriver>(3000, std::move(setVendorIds), [](const std::string& strLine) {
        std::fprintf(stderr, "%s\n", strLine.c_str());
    });
#else
    backends.pTransport = std::make_unique<CNoDevices>();
    backends.pSpcDriver = std::make_unique<spc::CNoSpcDriver>();
#endif
    return true;
}

std::string SimulateKeysHelp() { return sim::PrinterProfileHelp(); }

std::vector<std::string> SimulateSpecsFromEnvironment()
{
    std::vector<std::string> vecSpecs;
    const char* psz = std::getenv("NORVANE_SIMULATE");
    if (psz == nullptr)
        return vecSpecs;
    std::string strAll(psz);
    size_t nStart = 0;
    while (nStart <= strAll.size()) {
        const size_t nEnd = strAll.find(';', nStart);
        std::string strOne = strAll.substr(nStart, nEnd == std::string::npos ? std::string::npos : nEnd - nStart);
        if (!strOne.empty())
            vecSpecs.push_back(std::move(strOne));
        if (nEnd == std::string::npos)
            break;
        nStart = nEnd + 1;
    }
    return vecSpecs;
}

} // namespace velmora::platform
