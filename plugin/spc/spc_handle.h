#pragma once
// One opened SPC device object, closed when it goes out of scope, so every
// path out of a driver call closes its handle.

#include <cstdint>
#include <span>
#include <string_view>

#include "spc_driver.h"

namespace velmora::spc {

class CSpcHandle {
public:
    CSpcHandle(ISpcDriver& driver, std::string_view strPath) : m_driver(driver), m_hDevice(driver.Open(strPath)) {}
    ~CSpcHandle() { Close(); }
    CSpcHandle(const CSpcHandle&) = delete;
    CSpcHandle& operator=(const CSpcHandle&) = delete;

    bool IsOpen() const { return m_hDevice != INVALID_SPC_HANDLE; }
    void Close()
    {
        if (IsOpen())
            m_driver.Close(m_hDevice);
        m_hDevice = INVALID_SPC_HANDLE;
    }

    // One control call. False when the handle is not open or the driver
    // fails; dwReturned never exceeds out.size().
    bool Control(std::uint32_t dwCode, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                 std::uint32_t& dwReturned)
    {
        dwReturned = 0;
        if (!IsOpen())
            return false;
        const bool bOk = m_driver.DeviceIoControl(m_hDevice, dwCode, in, out, dwReturned);
        if (dwReturned > out.size())
            dwReturned = static_cast<std::uint32_t>(out.size());
        return bOk;
    }
    bool Control(std::uint32_t dwCode, std::span<const std::uint8_t> in, std::span<std::uint8_t> out)
    {
        std::uint32_t dwReturned = 0;
        return Control(dwCode, in, out, dwReturned);
    }

    // Where the opened device sits on the bus; empty when not open or unknown.
    std::string Place() const { return IsOpen() ? m_driver.GetDevicePlace(m_hDevice) : std::string(); }

private:
    ISpcDriver& m_driver;
    SPCHANDLE m_hDevice;
};

} // namespace velmora::spc
