#include "backends.h"

#include <cstdlib>

namespace velmora::platform {

namespace {

// Until the virtual bus and the libusb transport are linked in: no devices.
class CNoDevices final : public device::IUsbTransport {
public:
    std::vector<device::USBINTERFACEINFO> EnumerateDfuInterfaces() override { return {}; }
    std::unique_ptr<device::IUsbConnection> Open(std::string_view) override { return nullptr; }
    void SetEventSink(std::function<void(device::EUsbEvent, const std::string&)>) override {}
};

} // namespace

bool CreateDeviceBackends(const std::vector<std::string>& vecSimulate, DEVICEBACKENDS& backends,
                          std::string& strError)
{
    if (!vecSimulate.empty()) {
        strError = "printer simulation is not available in this build";
        return false;
    }
    backends.pTransport = std::make_unique<CNoDevices>();
    backends.pSpcDriver = std::make_unique<spc::CNoSpcDriver>();
    return true;
}

std::string SimulateKeysHelp()
{
    return "  (printer simulation is not available in this build)";
}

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
