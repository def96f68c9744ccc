#pragma once
// A headless main window for tests: recording services, a private working
// folder, a fast clock, and the transport and SPC driver the test gives.

#include <filesystem>
#include <memory>
#include <string>

#include "platform/posix/posix_platform.h"
#include "plugin/core/dfu_ui_wnd.h"
#include "plugin/device/usb_transport.h"
#include "plugin/spc/spc_driver.h"
#include "recording_services.h"

namespace velmora::test {

// A transport with no devices at all.
class CEmptyTransport : public device::IUsbTransport {
public:
    std::vector<device::USBINTERFACEINFO> EnumerateDfuInterfaces() override { return {}; }
    std::unique_ptr<device::IUsbConnection> Open(std::string_view) override { return nullptr; }
    void SetEventSink(std::function<void(device::EUsbEvent, const std::string&)>) override {}
};

// A fresh folder under the system's temporary folder, removed at the end.
class CTempFolder {
public:
    CTempFolder();
    ~CTempFolder();
    const std::filesystem::path& Path() const { return m_path; }
    std::string Str() const { return m_path.string() + "/"; }

private:
    std::filesystem::path m_path;
};

struct TESTWINDOWOPTIONS {
    double dTimeScale = 1000.0;
    device::IUsbTransport* pTransport = nullptr; // null: no devices
    spc::ISpcDriver* pSpcDriver = nullptr;       // null: no SPC driver
    bool bInit = true;                           // run OnInitDialog
};

class CTestWindow {
public:
    explicit CTestWindow(TESTWINDOWOPTIONS options = {});
    ~CTestWindow(); // shuts the window down before its services go

    core::CDfuUIWnd& Wnd() { return *m_pWnd; }
    CRecordingServices& Services() { return m_services; }
    platform::CPosixPlatform& Platform() { return m_platform; }
    const CTempFolder& AppData() const { return m_appData; }

private:
    CTempFolder m_appData;
    platform::CPosixPlatform m_platform;
    CRecordingServices m_services;
    CEmptyTransport m_emptyTransport;
    spc::CNoSpcDriver m_noSpc;
    std::unique_ptr<core::CDfuUIWnd> m_pWnd;
};

} // namespace velmora::test
