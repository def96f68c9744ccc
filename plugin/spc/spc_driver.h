#pragma once
// The SPC class kernel driver's contract: open a device object by name, one
// synchronous control call, close. The virtual bus serves it; where no SPC
// driver exists, CNoSpcDriver opens nothing.
//
// Conventions: Open returns INVALID_SPC_HANDLE when the object is not there;
// DeviceIoControl returns false on failure and sets dwReturned to the bytes
// written into out (never more than out.size()).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmora::spc {

using SPCHANDLE = std::intptr_t;
inline constexpr SPCHANDLE INVALID_SPC_HANDLE = -1;

class ISpcDriver {
public:
    virtual ~ISpcDriver() = default;
    virtual SPCHANDLE Open(std::string_view strPath) = 0;
    virtual bool DeviceIoControl(SPCHANDLE hDevice, std::uint32_t dwCode, std::span<const std::uint8_t> in,
                                 std::span<std::uint8_t> out, std::uint32_t& dwReturned) = 0;
    virtual void Close(SPCHANDLE hDevice) = 0;
    // Where the device behind an open handle sits on the bus, "<bus>-<port
    // chain>" as the DFU interface paths carry it: what ties the printer's
    // SPC form to its DFU form. Empty when the driver cannot tell.
    virtual std::string GetDevicePlace(SPCHANDLE) { return {}; }
};

class CNoSpcDriver final : public ISpcDriver {
public:
    SPCHANDLE Open(std::string_view) override { return INVALID_SPC_HANDLE; }
    bool DeviceIoControl(SPCHANDLE, std::uint32_t, std::span<const std::uint8_t>, std::span<std::uint8_t>,
                         std::uint32_t& dwReturned) override
    {
        dwReturned = 0;
        return false;
    }
    void Close(SPCHANDLE) override {}
};

} // namespace velmora::spc
