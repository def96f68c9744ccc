#pragma once
// A headless window with an SPC printer on the virtual SPC port, and small
// helpers to wait for what the SPC threads do (all at test speed).

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plugin/spc/spc_device.h"
#include "sim/spc_port.h"
#include "support/test_window.h"
#include "support/wait_until.h"

namespace velmora::test {

inline constexpr double kSpcTestScale = 1000.0;

inline sim::SPCPROFILE SpcProfile(const std::function<void(sim::SPCPROFILE&)>& fnChange = {})
{
    sim::SPCPROFILE profile;
    profile.bSpcForm = true;
    if (fnChange)
        fnChange(profile);
    return profile;
}

// The port's calls alone, as a driver that cannot tell arrivals offers them.
class CPollOnlySpcDriver final : public spc::ISpcDriver {
public:
    explicit CPollOnlySpcDriver(spc::ISpcDriver& driver) : m_driver(driver) {}
    spc::SPCHANDLE Open(std::string_view strPath) override { return m_driver.Open(strPath); }
    bool DeviceIoControl(spc::SPCHANDLE hDevice, std::uint32_t dwCode, std::span<const std::uint8_t> in,
                         std::span<std::uint8_t> out, std::uint32_t& dwReturned) override
    {
        return m_driver.DeviceIoControl(hDevice, dwCode, in, out, dwReturned);
    }
    void Close(spc::SPCHANDLE hDevice) override { m_driver.Close(hDevice); }

private:
    spc::ISpcDriver& m_driver;
};

// A window whose SPC driver is the virtual port; the printer is plugged in
// before the window starts unless bPlugLater. Unless bTellArrivals, the
// window sees the port's calls only, and polls for arrivals.
class CSpcBench {
public:
    explicit CSpcBench(const sim::SPCPROFILE& profile = SpcProfile(), bool bRuntime = true, bool bPlugLater = false,
                       double dScale = kSpcTestScale, bool bTellArrivals = true)
        : m_port(sim::SPCPORTOPTIONS{dScale, 3000, 60000}), m_pollOnly(m_port), m_profile(profile),
          m_bRuntime(bRuntime)
    {
        if (!bPlugLater)
            Plug();
        TESTWINDOWOPTIONS options;
        options.dTimeScale = dScale;
        options.pSpcDriver = bTellArrivals ? static_cast<spc::ISpcDriver*>(&m_port) : &m_pollOnly;
        m_pWindow = std::make_unique<CTestWindow>(options);
    }
    ~CSpcBench() { m_pWindow.reset(); }

    void Plug() { m_port.Arrive(sim::SPCIDENTITY{}, m_profile, m_bRuntime); }

    CTestWindow& Window() { return *m_pWindow; }
    core::CDfuUIWnd& Wnd() { return m_pWindow->Wnd(); }
    spc::CSpcDevice& Spc() { return Wnd().Spc(); }
    CRecordingServices& Services() { return m_pWindow->Services(); }
    sim::CSpcPort& Port() { return m_port; }
    std::shared_ptr<sim::CSpcForm> Form() { return m_port.Form(); }

    bool WaitForLine(std::string_view strLine)
    {
        return WaitUntil([&] { return Services().HasLine(strLine); });
    }
    // Detected, described and its first state read - up to the row that the
    // state report adds, which is logged last, so no line of the start-up
    // arrives after this returns.
    bool WaitReady(std::int16_t nState = spc::SPC_STATE_RUNTIME)
    {
        return WaitUntil([&] {
            return Spc().IsSpcPresent() && Spc().GetSpcState() == nState &&
                   Services().HasLine(nState == spc::SPC_STATE_RUNTIME ? "Device in Normal Run time mode"
                                                                       : "Device in Upgrade Idle mode") &&
                   HasLineStartingWith("Adding SPC device: ");
        });
    }
    bool HasLineStartingWith(std::string_view strPrefix) const
    {
        for (const auto& str : m_pWindow->Services().AllLines())
            if (str.starts_with(strPrefix))
                return true;
        return false;
    }
    int CountLines(std::string_view strLine) const
    {
        int n = 0;
        for (const auto& str : m_pWindow->Services().AllLines())
            n += str == strLine ? 1 : 0;
        return n;
    }
    std::string File(const std::string& strName, const std::vector<std::uint8_t>& vecData)
    {
        const auto path = m_folder.Path() / strName;
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(vecData.data()), static_cast<std::streamsize>(vecData.size()));
        return path.string();
    }

private:
    sim::CSpcPort m_port;
    CPollOnlySpcDriver m_pollOnly;
    sim::SPCPROFILE m_profile;
    bool m_bRuntime;
    CTempFolder m_folder;
    std::unique_ptr<CTestWindow> m_pWindow;
};

// Bytes 0, 1, 2, ... of the given length.
inline std::vector<std::uint8_t> Pattern(std::size_t nSize, std::uint8_t bSeed = 0)
{
    std::vector<std::uint8_t> vec(nSize);
    for (std::size_t n = 0; n < nSize; ++n)
        vec[n] = static_cast<std::uint8_t>(n * 7 + bSeed);
    return vec;
}

} // namespace velmora::test
