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

// What a driver that watches the bus may tell besides the contract's calls.
// Called on the driver's own threads (or a caller's, for a notice met while
// opening), never under a lock the driver's calls take.
class ISpcDriverEvents {
public:
    virtual ~ISpcDriverEvents() = default;
    // A printer the driver may serve came onto the bus: a look now finds it.
    virtual void OnSpcArrival() = 0;
    // Why a printer the driver would serve cannot be opened, said once per
    // printer and reason, not at every look.
    virtual void OnSpcNotice(std::string_view strLine) = 0;
};

// Optional, beside the contract: offered by drivers that see printers come
// (libusb hotplug, the virtual bus); found with dynamic_cast. Where a driver
// lacks it, or cannot tell arrivals, detection polls.
class ISpcDriverEventSource {
public:
    virtual ~ISpcDriverEventSource() = default;
    // Arrivals are told (hotplug works here); notices may be told without.
    virtual bool TellsArrivals() const = 0;
    // pSink (nullptr: none); once it returns, the previous one is not called.
    virtual void SetSpcEventSink(ISpcDriverEvents* pSink) = 0;
};

} // namespace velmora::spc
