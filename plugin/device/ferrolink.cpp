/*
 * Implements the DFU driver-library calls on top of an IUsbTransport. DFU_Open claims a connection
 * for a device path and issues an integer handle; each later call looks the handle up under m_mtx
 * and turns its operation into a USB control transfer: class requests for DFU, vendor requests for
 * the TCL pipe, and standard GET_DESCRIPTOR reads handed to the descriptor parser. The open map
 * holds connections by shared_ptr, while m_mapClaims keeps weak references keyed by lowercased
 * path so a second open of the same printer can share the live connection. Each call returns 1 on
 * success and 0 on failure.
 */
#include "ferrolink.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <thread>
#include <vector>

#include "descriptor_parser.h"

namespace velmora::device {

namespace {

// Timeout given to every control transfer made in this file.
constexpr std::uint32_t kTimeoutMs = 5000;
// How long a claim whose last handle has closed may take to let go.
constexpr int kReleaseAttempts = 20;
// The first attempt never sleeps, so a releasing claim gets at most 19 waits of 5 ms, about 95 ms,
// before Connect gives up.
constexpr auto kReleaseWait = std::chrono::milliseconds(5);
constexpr std::uint8_t kClassOut = 0x21;  // host-to-device, class, interface
constexpr std::uint8_t kClassIn = 0xA1;   // device-to-host, class, interface
constexpr std::uint8_t kVendorOut = 0x41; // host-to-device, vendor, interface
constexpr std::uint8_t kVendorIn = 0xC1;  // device-to-host, vendor, interface
// Device-to-host, standard, device recipient: the request type GET_DESCRIPTOR needs.
constexpr std::uint8_t kStandardIn = 0x80;
constexpr std::uint8_t kGetDescriptor = 6;
// Longest configuration we read whole; real printers send well under 100 bytes.
constexpr std::uint16_t kMaxConfiguration = 4096;

// Little-endian read: bytes 0x34, 0x12 give 0x1234; the caller must keep nOffset + 1 inside the
// buffer.
std::uint16_t Le16(std::span<const std::uint8_t> buffer, size_t nOffset)
{
    return static_cast<std::uint16_t>(buffer[nOffset] | (buffer[nOffset + 1] << 8));
}

void PutLe16(std::span<std::uint8_t> buffer, size_t nOffset, std::uint16_t wValue)
{
    buffer[nOffset] = static_cast<std::uint8_t>(wValue & 0xFF);
    buffer[nOffset + 1] = static_cast<std::uint8_t>(wValue >> 8);
}

// wIndex carries the connection's interface number and wLength the span size capped at 0xFFFF; the
// data span is cut to that length so the transfer never exceeds what the setup announces. Callers
// treat a negative return as failure and otherwise as the byte count moved.
int ClassRequest(IUsbConnection& c, std::uint8_t bmRequestType, std::uint8_t bRequest, std::uint16_t wValue,
                 std::span<std::uint8_t> data)
{
    USBSETUP setup{bmRequestType, bRequest, wValue, c.GetInterfaceNumber(),
                   static_cast<std::uint16_t>(std::min<size_t>(data.size(), 0xFFFF))};
    return c.ControlTransfer(setup, data.first(setup.wLength), kTimeoutMs);
}

int GetDescriptor(IUsbConnection& c, std::uint8_t bType, std::uint8_t bIndex, std::uint16_t wLanguage,
                  std::span<std::uint8_t> data)
{
    // wValue packs the type in the high byte and the index in the low byte, so string index 3
    // gives 0x0303; wIndex carries the language, 0 for non-string descriptors.
    USBSETUP setup{kStandardIn, kGetDescriptor, static_cast<std::uint16_t>((bType << 8) | bIndex), wLanguage,
                   static_cast<std::uint16_t>(std::min<size_t>(data.size(), 0xFFFF))};
    return c.ControlTransfer(setup, data.first(setup.wLength), kTimeoutMs);
}

// A standard descriptor of N bytes at most, as fnParse reads it.
template <std::size_t N, typename PARSE>
auto ReadParsedDescriptor(IUsbConnection& c, std::uint8_t bType, PARSE fnParse)
    -> decltype(fnParse(std::span<const std::uint8_t>()))
{
    std::array<std::uint8_t, N> reply{};
    const int n = GetDescriptor(c, bType, 0, 0, reply);
    if (n < 0)
        return std::nullopt;
    // The parser sees only the n bytes actually received, so it can reject a short reply instead
    // of reading the zero fill.
    return fnParse(std::span<const std::uint8_t>(reply).first(static_cast<size_t>(n)));
}

// The whole configuration: its header first for wTotalLength, then all of it.
std::optional<std::vector<std::uint8_t>> ReadConfiguration(IUsbConnection& c)
{
    const auto config = ReadParsedDescriptor<9>(c, USB_CONFIGURATION_DESCRIPTOR_TYPE, ParseConfigurationDescriptor);
    if (!config)
        return std::nullopt;
    // Example: a wTotalLength of 32 allocates 32 bytes; a header claiming 5 gets 9 and one
    // claiming 60000 gets 4096.
    std::vector<std::uint8_t> vecAll(std::clamp<std::uint16_t>(config->wTotalLength, 9, kMaxConfiguration));
    const int nAll = GetDescriptor(c, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, vecAll);
    if (nAll < 0)
        return std::nullopt;
    // Trimmed to what arrived so parsing never walks into unfilled bytes.
    vecAll.resize(static_cast<size_t>(nAll));
    return vecAll;
}

} // namespace

CFerrolink::CFerrolink(IUsbTransport& transport) : m_transport(transport) {}

CFerrolink::~CFerrolink() = default;

std::shared_ptr<IUsbConnection> CFerrolink::Find(DFUHANDLE hDevice)
{
    // Returns a shared_ptr copy, so a concurrent DFU_Close cannot destroy the connection while the
    // caller is still using it.
    std::lock_guard lock(m_mtx);
    auto it = m_mapOpen.find(hDevice);
    return it == m_mapOpen.end() ? nullptr : it->second;
}

std::shared_ptr<IUsbConnection> CFerrolink::Connect(std::string_view strPath)
{
    // Claims are keyed by the lowercased path, so two spellings differing only in case find the
    // same claim.
    std::string strKey(strPath);
    for (char& c : strKey)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // m_mtxConnect serialises whole connect attempts, sleeps included, and is separate from m_mtx,
    // so handle lookups by other threads go on during a retry.
    std::lock_guard lock(m_mtxConnect);
    // A fresh claim first: it succeeds when nobody holds the printer, and
    // also when the printer came back as a new device while a handle of
    // its old self is still open. A claim of ours whose last handle has just
    // closed may still be letting go on the closing thread: it is given a
    // moment, then the claim is tried again.
    bool bReleasing = false;
    for (int nAttempt = 0; nAttempt < kReleaseAttempts; ++nAttempt) {
        if (bReleasing)
            std::this_thread::sleep_for(kReleaseWait);
        if (std::shared_ptr<IUsbConnection> pConnection = m_transport.Open(strPath)) {
            // Overwrites any earlier expired claim for this path with the new connection.
            m_mapClaims[strKey] = pConnection;
            return pConnection;
        }
        const auto it = m_mapClaims.find(strKey);
        // No claim of ours for this path: the refusal came from elsewhere, so fail at once without
        // retrying.
        if (it == m_mapClaims.end())
            return nullptr;
        std::shared_ptr<IUsbConnection> pShared = it->second.lock();
        if (!pShared) {
            bReleasing = true;
            continue;
        }
        // Refused while we hold it: share ours, if the printer is still there.
        for (const USBINTERFACEINFO& info : m_transport.EnumerateDfuInterfaces())
            if (info.strPath == strKey)
                return pShared;
        // The printer is no longer enumerated under this key: fail, leaving the claim record in
        // place.
        return nullptr;
    }
    // Somebody else holds it (another program): forget our old claim, so
    // the next open is refused without waiting.
    m_mapClaims.erase(strKey);
    return nullptr;
}

std::uint32_t CFerrolink::DFU_Open(std::string_view strPath, DFUHANDLE& hDevice)
{
    std::shared_ptr<IUsbConnection> pConnection = Connect(strPath);
    if (!pConnection)
        return 0;
    std::lock_guard lock(m_mtx);
    // Handles are numbered from an increasing counter; when a connection is shared, several
    // handles map to the same connection.
    hDevice = m_hNext++;
    m_mapOpen.emplace(hDevice, std::move(pConnection));
    return 1;
}

std::uint32_t CFerrolink::DFU_Close(DFUHANDLE hDevice)
{
    std::shared_ptr<IUsbConnection> pConnection;
    {
        std::lock_guard lock(m_mtx);
        auto it = m_mapOpen.find(hDevice);
        if (it == m_mapOpen.end())
            return 0;
        // Moved out so the last reference drops after the lock is released, keeping the interface
        // release off m_mtx.
        pConnection = std::move(it->second);
        m_mapOpen.erase(it);
    }
    return 1; // the connection releases its interface as it goes
}

std::uint32_t CFerrolink::DFU_Detach(DFUHANDLE hDevice, std::uint16_t wTimeOut)
{
    auto p = Find(hDevice);
    // The detach timeout travels in wValue, with no data stage.
    return p && ClassRequest(*p, kClassOut, DFU_DETACH, wTimeOut, {}) >= 0;
}

std::uint32_t CFerrolink::DFU_Dnload(DFUHANDLE hDevice, std::span<std::uint8_t> buffer)
{
    auto p = Find(hDevice);
    if (!p || buffer.size() < 4)
        return 0;
    // The buffer starts with a 4-byte header, block number then payload length, both
    // little-endian; example: 01 00 10 00 followed by 16 bytes sends block 1 with 16 bytes.
    const std::uint16_t wBlock = Le16(buffer, 0);
    const size_t nLength = Le16(buffer, 2);
    // A header length beyond the bytes actually present fails the request instead of being
    // clamped.
    if (nLength > buffer.size() - 4)
        return 0;
    const int n = ClassRequest(*p, kClassOut, DFU_DNLOAD, wBlock, buffer.subspan(4, nLength));
    // Success requires the device to take every byte announced in the header.
    return n >= 0 && static_cast<size_t>(n) == nLength;
}

std::uint32_t CFerrolink::DFU_Upload(DFUHANDLE hDevice, std::span<std::uint8_t> buffer)
{
    auto p = Find(hDevice);
    if (!p || buffer.size() < 4)
        return 0;
    const std::uint16_t wBlock = Le16(buffer, 0);
    // Room is the smaller of the header's requested length and the space after the header.
    const size_t nRoom = std::min<size_t>(Le16(buffer, 2), buffer.size() - 4);
    const int n = ClassRequest(*p, kClassIn, DFU_UPLOAD, wBlock, buffer.subspan(4, nRoom));
    if (n < 0)
        return 0;
    // The length field is rewritten with the received count so the caller learns how much arrived;
    // the block number is left as sent.
    PutLe16(buffer, 2, static_cast<std::uint16_t>(n));
    return 1;
}

std::uint32_t CFerrolink::DFU_Getstatus(DFUHANDLE hDevice, DFUSTATUS& status)
{
    auto p = Find(hDevice);
    if (!p)
        return 0;
    std::array<std::uint8_t, 6> reply{};
    // A short reply leaves fields unknown: treat it as a failed request.
    if (ClassRequest(*p, kClassIn, DFU_GETSTATUS, 0, reply) != 6)
        return 0;
    // Copied in wire order; PollTimeout later assembles the three timeout bytes little-endian.
    status.bStatus = reply[0];
    status.bwPollTimeout[0] = reply[1];
    status.bwPollTimeout[1] = reply[2];
    status.bwPollTimeout[2] = reply[3];
    status.bState = reply[4];
    status.iString = reply[5];
    return 1;
}

std::uint32_t CFerrolink::DFU_Getstate(DFUHANDLE hDevice, std::uint8_t& bState)
{
    auto p = Find(hDevice);
    if (!p)
        return 0;
    std::array<std::uint8_t, 1> reply{};
    // Anything but exactly one byte counts as failure.
    if (ClassRequest(*p, kClassIn, DFU_GETSTATE, 0, reply) != 1)
        return 0;
    bState = reply[0];
    return 1;
}

std::uint32_t CFerrolink::DFU_Clrstatus(DFUHANDLE hDevice)
{
    auto p = Find(hDevice);
    return p && ClassRequest(*p, kClassOut, DFU_CLRSTATUS, 0, {}) >= 0;
}

std::uint32_t CFerrolink::DFU_Abort(DFUHANDLE hDevice)
{
    auto p = Find(hDevice);
    return p && ClassRequest(*p, kClassOut, DFU_ABORT, 0, {}) >= 0;
}

std::uint32_t CFerrolink::DFU_GetDeviceDescriptor(DFUHANDLE hDevice, USB_DEVICE_DESCRIPTOR& descriptor)
{
    auto p = Find(hDevice);
    if (!p)
        return 0;
    const auto parsed = ReadParsedDescriptor<18>(*p, USB_DEVICE_DESCRIPTOR_TYPE, ParseDeviceDescriptor);
    if (!parsed)
        return 0;
    descriptor = *parsed;
    return 1;
}

std::uint32_t CFerrolink::DFU_GetConfigDescriptor(DFUHANDLE hDevice, USB_CONFIGURATION_DESCRIPTOR& descriptor)
{
    auto p = Find(hDevice);
    if (!p)
        return 0;
    const auto parsed = ReadParsedDescriptor<9>(*p, USB_CONFIGURATION_DESCRIPTOR_TYPE, ParseConfigurationDescriptor);
    if (!parsed)
        return 0;
    descriptor = *parsed;
    return 1;
}

std::uint32_t CFerrolink::DFU_GetInterfaceDescriptor(DFUHANDLE hDevice, USB_INTERFACE_DESCRIPTOR& descriptor)
{
    auto p = Find(hDevice);
    if (!p)
        return 0;
    const auto vecConfig = ReadConfiguration(*p);
    if (!vecConfig)
        return 0;
    // The DFU interface is chosen by the connection's own interface number, not the first one
    // found.
    const auto dfu = ParseDfuInterface(*vecConfig, p->GetInterfaceNumber());
    if (!dfu)
        return 0;
    descriptor = dfu->interface;
    return 1;
}

std::uint32_t CFerrolink::DFU_GetDFUDescriptors(DFUHANDLE hDevice, _DFU_DESCRIPTORS& descriptors)
{
    auto p = Find(hDevice);
    if (!p)
        return 0;
    const auto vecConfig = ReadConfiguration(*p);
    if (!vecConfig)
        return 0;
    const auto dfu = ParseDfuInterface(*vecConfig, p->GetInterfaceNumber());
    // Fails when the interface lacks a DFU functional descriptor, even if the interface itself
    // parsed.
    if (!dfu || !dfu->bHasFunctional)
        return 0;
    descriptors = dfu->descriptors;
    return 1;
}

std::uint32_t CFerrolink::DFU_GetStringDescriptor(DFUHANDLE hDevice, std::uint8_t bIndex, std::uint16_t wLanguageId,
                                                  std::span<char> buffer)
{
    auto p = Find(hDevice);
    if (!p || buffer.empty())
        return 0;
    // Ask for as much as the caller's text can hold (two bytes a character
    // plus the header), never more than a descriptor can be.
    std::vector<std::uint8_t> vecReply(std::min<size_t>(2 + 2 * buffer.size(), 255));
    const int n = GetDescriptor(*p, USB_STRING_DESCRIPTOR_TYPE, bIndex, wLanguageId, vecReply);
    if (n < 0)
        return 0;
    const auto strText = ParseStringDescriptor(std::span(vecReply).first(static_cast<size_t>(n)));
    if (!strText)
        return 0;
    // One byte is kept for the terminator and longer text is cut off; example: a 4-byte buffer
    // receives at most 3 characters.
    const size_t nCopy = std::min(strText->size(), buffer.size() - 1);
    std::copy_n(strText->begin(), nCopy, buffer.begin());
    buffer[nCopy] = '\0';
    return 1;
}

std::uint32_t CFerrolink::DFU_DriverVersion(DFUHANDLE hDevice, _ZtUSB_DRIVER_VERSION& version)
{
    if (!Find(hDevice))
        return 0;
    // Reports the constant kFerrolinkVersion for any open handle without asking the device.
    version = kFerrolinkVersion;
    return 1;
}

std::uint32_t CFerrolink::DFU_USBResetPort(DFUHANDLE hDevice)
{
    auto p = Find(hDevice);
    return p && p->ResetPort();
}

std::uint32_t CFerrolink::DFU_USBCyclePort(DFUHANDLE hDevice)
{
    auto p = Find(hDevice);
    return p && p->CyclePort();
}

std::uint32_t CFerrolink::DFU_TclOverUsbSend(DFUHANDLE hDevice, std::span<const std::uint8_t> buffer)
{
    auto p = Find(hDevice);
    if (!p || buffer.size() < 4)
        return 0;
    // Same header as DFU_Dnload, but an overlong length is clamped rather than refused; the
    // payload is copied because ClassRequest takes a mutable span and the caller's is const.
    const size_t nLength = std::min<size_t>(Le16(buffer, 2), buffer.size() - 4);
    std::vector<std::uint8_t> vecData(buffer.begin() + 4, buffer.begin() + 4 + static_cast<std::ptrdiff_t>(nLength));
    const int n = ClassRequest(*p, kVendorOut, TCL_SEND_REQUEST, 0, vecData);
    return n >= 0 && static_cast<size_t>(n) == nLength;
}

std::uint32_t CFerrolink::DFU_TclOverUsbRecv(DFUHANDLE hDevice, std::span<std::uint8_t> buffer)
{
    auto p = Find(hDevice);
    if (!p || buffer.size() < 4)
        return 0;
    const size_t nRoom = std::min<size_t>(Le16(buffer, 2), buffer.size() - 4);
    // Sent with wValue 0; the received count replaces the header's length field, as in DFU_Upload.
    const int n = ClassRequest(*p, kVendorIn, TCL_RECV_REQUEST, 0, buffer.subspan(4, nRoom));
    if (n < 0)
        return 0;
    PutLe16(buffer, 2, static_cast<std::uint16_t>(n));
    return 1;
}

std::uint32_t CFerrolink::DFU_EnumGetNumberOfDevices(std::uint8_t& bCount)
{
    // The count saturates at 255 to fit the byte; every call reports success.
    bCount = static_cast<std::uint8_t>(std::min<size_t>(m_transport.EnumerateDfuInterfaces().size(), 255));
    return 1;
}

} // namespace velmora::device
