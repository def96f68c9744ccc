// The descriptor parsers on any bytes, directly and as a device would send
// them to the driver library: whatever a device returns, no read goes past
// what arrived and every string handed out is NUL-terminated in its buffer.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "plugin/device/descriptor_parser.h"
#include "plugin/device/ferrolink.h"

namespace {

using namespace velmora::device;

// A device that answers every request with the fuzzer's bytes (as much of
// them as the request asks for).
class CReplayConnection final : public IUsbConnection {
public:
    explicit CReplayConnection(std::span<const std::uint8_t> reply) : m_reply(reply) {}
    int ControlTransfer(const USBSETUP& setup, std::span<std::uint8_t> data, std::uint32_t) override
    {
        // The copy is the smallest of the fuzzer's bytes, the caller's buffer and the setup's
        // wLength. For example, 100 input bytes, a 64-byte buffer and wLength 18 copy and report
        // 18 bytes. A short input therefore acts as a device that sent less than was asked.
        const size_t n = std::min({m_reply.size(), data.size(), size_t{setup.wLength}});
        std::copy_n(m_reply.begin(), n, data.begin());
        return static_cast<int>(n);
    }
    // Only the first byte's low two bits are used, so the number is 0 to 3, and 0 for an empty
    // input.
    std::uint8_t GetInterfaceNumber() const override { return m_reply.empty() ? 0 : m_reply[0] & 3; }
    bool ResetPort() override { return true; }
    bool CyclePort() override { return true; }

private:
    std::span<const std::uint8_t> m_reply;
};

class CReplayTransport final : public IUsbTransport {
public:
    explicit CReplayTransport(std::span<const std::uint8_t> reply) : m_reply(reply) {}
    // This single interface path is the one opened through the driver library below.
    std::vector<USBINTERFACEINFO> EnumerateDfuInterfaces() override { return {{"usb-0-1-if0", "fuzz"}}; }
    std::unique_ptr<IUsbConnection> Open(std::string_view) override
    {
        return std::make_unique<CReplayConnection>(m_reply);
    }
    void SetEventSink(std::function<void(EUsbEvent, const std::string&)>) override {}

private:
    std::span<const std::uint8_t> m_reply;
};

// Aborting makes the fuzzer record the input as a crash whenever a stated property fails.
void Check(bool bHolds)
{
    if (!bHolds)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    const std::span<const std::uint8_t> data(pData, nSize);

    ParseDeviceDescriptor(data);
    ParseConfigurationDescriptor(data);
    // Interfaces 0 to 2 are tried. Any DFU interface returned must carry the number asked for and
    // a length of at least 9.
    for (std::uint8_t bInterface = 0; bInterface < 3; ++bInterface)
        if (const auto dfu = ParseDfuInterface(data, bInterface))
            Check(dfu->interface.bInterfaceNumber == bInterface && dfu->interface.bLength >= 9);
    // After the first two bytes, each character takes two bytes. A 7-byte input therefore allows
    // at most 2 characters.
    if (const auto str = ParseStringDescriptor(data))
        Check(nSize >= 2 && str->size() <= (nSize - 2) / 2);

    CReplayTransport transport(data);
    CFerrolink ferrolink(transport);
    // The calls below run whether or not the open or any earlier call succeeded.
    DFUHANDLE h = INVALID_DFU_HANDLE;
    ferrolink.DFU_Open("usb-0-1-if0", h);
    USB_DEVICE_DESCRIPTOR device;
    ferrolink.DFU_GetDeviceDescriptor(h, device);
    USB_CONFIGURATION_DESCRIPTOR config;
    ferrolink.DFU_GetConfigDescriptor(h, config);
    USB_INTERFACE_DESCRIPTOR itf;
    ferrolink.DFU_GetInterfaceDescriptor(h, itf);
    _DFU_DESCRIPTORS dfu;
    ferrolink.DFU_GetDFUDescriptors(h, dfu);
    // The buffers start filled with 'x', so any NUL found was written by the call. A 1-byte buffer
    // has room for nothing but the terminator.
    for (size_t nRoom : {size_t{1}, size_t{4}, size_t{50}, size_t{150}}) {
        std::vector<char> vecText(nRoom, 'x');
        if (ferrolink.DFU_GetStringDescriptor(h, 4, 0x0409, vecText))
            Check(std::memchr(vecText.data(), '\0', vecText.size()) != nullptr);
    }
    DFUSTATUS status;
    ferrolink.DFU_Getstatus(h, status);
    std::uint8_t bState = 0;
    ferrolink.DFU_Getstate(h, bState);
    // Bytes 2 and 3, read low byte first, hold 64 before the call. After a successful upload they
    // must still read no more than 64.
    std::vector<std::uint8_t> vecBlock(64 + 5, 0);
    vecBlock[2] = 64;
    if (ferrolink.DFU_Upload(h, vecBlock))
        Check((vecBlock[2] | (vecBlock[3] << 8)) <= 64);
    ferrolink.DFU_Close(h);
    return 0;
}
