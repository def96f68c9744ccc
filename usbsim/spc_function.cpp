/*
 * Presents the SPC printer model as a USB device by turning each wire request into a
 * DeviceIoControl on a handle that Call opens and closes for that one request. The constructor
 * reads the profile's options, then BuildConfiguration assembles the configuration descriptor once
 * from each interface's own reply, renumbering the interfaces through NumberOf and recording which
 * interface owns each endpoint. ControlTransfer sends standard requests to Standard and vendor
 * requests to an interface to Vendor. DataTransfer writes OUT blocks directly and feeds interrupt
 * IN reads through ReadPackets, whose per-endpoint state in m_mapInPipes lasts across URBs until
 * ClearHalt or DiscardPending change it.
 */
#include "spc_function.h"

#include <algorithm>
#include <array>

#include "plugin/device/usb_descriptors.h"
#include "plugin/spc/spc_paths.h"
#include "plugin/spc/spc_protocol.h"
#include "sim/spc_port.h"

namespace velmora::usbsim {

namespace {

using namespace velmora::spc;

constexpr std::uint8_t kGetStatus = 0;
constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kSetConfiguration = 9;
constexpr std::uint8_t kTypeStandard = 0;
constexpr std::uint8_t kTypeVendor = 2;
constexpr std::uint8_t kRecipientDevice = 0;
constexpr std::uint8_t kRecipientInterface = 1;
constexpr std::size_t kConfigHeader = 9;
constexpr std::size_t kInterfaceLength = 9;
constexpr std::size_t kEndpointLength = 7;
constexpr std::uint8_t kBulk = 0x02;
constexpr std::uint8_t kEndpointIn = 0x80;
constexpr std::uint8_t kBulkPacket = 64;

// Truncates to the host's buffer and returns the bytes copied.
int CopyOut(std::span<const std::uint8_t> source, std::span<std::uint8_t> data)
{
    const std::size_t n = std::min(source.size(), data.size());
    std::copy_n(source.begin(), n, data.begin());
    return static_cast<int>(n);
}

} // namespace

CSpcFunction::CSpcFunction(std::shared_ptr<sim::CSpcPort> pPort) : m_pPort(std::move(pPort))
{
    // Without a form the defaults stay ('0' naming, 64-byte packets, zero-length packets, no
    // stall, no renumbering), and BuildConfiguration leaves the configuration empty, so requests
    // for it or to set it stall.
    if (auto pForm = m_pPort->Form()) {
        const sim::SPCPROFILE& profile = pForm->Profile();
        m_cForm = profile.bDashNaming ? kSpcFormDash : kSpcFormZero;
        // At least 1, because with a packet size of 0 ReadPackets would never advance nSent.
        m_nPacket = std::max<std::size_t>(profile.wInterruptPacket, 1);
        m_bZlp = profile.bIntZlp;
        // 0 never matches, as the message counter is raised before each comparison and so is at
        // least 1 there.
        m_dwStallMessage = profile.dwStallMessage.value_or(0);
        m_bVendorInterfaceZero = profile.bVendorInterfaceZero;
        m_nGapBefore = profile.bGapBefore ? *profile.bGapBefore : -1;
    }
    BuildConfiguration();
}

// Shifts by one when the vendor interface takes number 0, and by one more for every index at or
// after the gap; with both and a gap before 2, indices 0, 1, 2 become 1, 2, 4.
std::uint8_t CSpcFunction::NumberOf(int nIndex) const
{
    int nNumber = nIndex + (m_bVendorInterfaceZero ? 1 : 0);
    if (m_nGapBefore >= 0 && nIndex >= m_nGapBefore)
        ++nNumber;
    return static_cast<std::uint8_t>(nNumber);
}

// Inverts NumberOf by trying every index; the gap's number and the vendor interface 0 give -1, so
// requests to them stall.
int CSpcFunction::IndexOf(std::uint16_t wNumber) const
{
    for (int n = 0; n < kSpcMaxInterfaces; ++n)
        if (NumberOf(n) == wNumber)
            return n;
    return -1;
}

void CSpcFunction::BuildConfiguration()
{
    auto pForm = m_pPort->Form();
    if (!pForm)
        return;
    const int nInterfaces = pForm->GetInterfaceCount();
    const std::uint16_t wDownload = pForm->GetDownloadInterface();
    std::vector<std::uint8_t> vecBody;
    std::vector<std::uint8_t> vecHeader;
    // Each reply is read as a configuration header, an interface descriptor, then an endpoint and
    // a functional descriptor if their type bytes match; a failed call (negative) or a reply under
    // 18 bytes skips that interface.
    for (int n = 0; n < nInterfaces; ++n) {
        std::array<std::uint8_t, kSpcConfigurationReplySize> arrReply{};
        const int nReply = Call(n, IOCTL_SPC_GET_CONFIGURATION, {}, arrReply);
        if (nReply < static_cast<int>(kConfigHeader + kInterfaceLength))
            continue;
        const std::span<const std::uint8_t> reply(arrReply.data(), static_cast<std::size_t>(nReply));
        // The header comes from the first usable reply; its total length is rewritten at the end.
        if (vecHeader.empty())
            vecHeader.assign(reply.begin(), reply.begin() + kConfigHeader);
        std::size_t nOffset = kConfigHeader;
        std::vector<std::uint8_t> vecInterface(reply.begin() + nOffset, reply.begin() + nOffset + kInterfaceLength);
        // Byte 2 is bInterfaceNumber, set to the number the wire uses.
        vecInterface[2] = NumberOf(n);
        nOffset += kInterfaceLength;
        std::vector<std::uint8_t> vecEndpoints;
        if (nOffset + kEndpointLength <= reply.size() && reply[nOffset + 1] == device::USB_ENDPOINT_DESCRIPTOR_TYPE) {
            vecEndpoints.assign(reply.begin() + nOffset, reply.begin() + nOffset + kEndpointLength);
            // Recording the endpoint address lets DataTransfer find the interface that owns it.
            m_mapEndpointInterface[reply[nOffset + 2]] = n;
            nOffset += kEndpointLength;
        }
        std::vector<std::uint8_t> vecFunctional;
        // The functional descriptor's length is its own bLength, cut off at the end of the reply.
        if (nOffset + 2 <= reply.size() && reply[nOffset + 1] == SPC_FUNCTIONAL_DESCRIPTOR_TYPE)
            vecFunctional.assign(reply.begin() + nOffset,
                                 reply.begin() + std::min<std::size_t>(reply.size(), nOffset + reply[nOffset]));
        if (n == wDownload && vecEndpoints.size() == kEndpointLength) {
            // The blocks' pipe: OUT, with the number of the interface's IN
            // endpoint; its packet size is the bulk one, whatever the
            // interrupt endpoint's.
            const auto bOut = static_cast<std::uint8_t>(vecEndpoints[2] & 0x0F);
            vecEndpoints.insert(vecEndpoints.end(), {7, device::USB_ENDPOINT_DESCRIPTOR_TYPE, bOut, kBulk,
                                                     kBulkPacket, 0, 0});
            m_mapEndpointInterface[bOut] = n;
        }
        // What the wire lists is what the interface descriptor counts.
        vecInterface[4] = static_cast<std::uint8_t>(vecEndpoints.size() / kEndpointLength);
        // Class descriptors follow their interface, before its endpoints.
        vecBody.insert(vecBody.end(), vecInterface.begin(), vecInterface.end());
        vecBody.insert(vecBody.end(), vecFunctional.begin(), vecFunctional.end());
        vecBody.insert(vecBody.end(), vecEndpoints.begin(), vecEndpoints.end());
    }
    if (vecHeader.empty())
        return;
    // The extra interface goes in front as number 0 with no endpoints, and bNumInterfaces at byte
    // 4 of the header rises by one.
    if (m_bVendorInterfaceZero) {
        // Something else of the printer's, vendor specific but no SPC interface.
        vecBody.insert(vecBody.begin(), {9, device::USB_INTERFACE_DESCRIPTOR_TYPE, 0, 0, 0, 0xFF, 0x00, 0x00, 0});
        ++vecHeader[4];
    }
    m_vecConfiguration = vecHeader;
    m_vecConfiguration.insert(m_vecConfiguration.end(), vecBody.begin(), vecBody.end());
    // Written little-endian; two interfaces with one endpoint each and no functional descriptor
    // give 9 + 16 + 16 = 41, stored as 0x29, 0x00.
    const auto wTotal = static_cast<std::uint16_t>(m_vecConfiguration.size());
    m_vecConfiguration[2] = static_cast<std::uint8_t>(wTotal & 0xFF);
    m_vecConfiguration[3] = static_cast<std::uint8_t>(wTotal >> 8);
}

int CSpcFunction::Call(int nInterface, std::uint32_t dwCode, std::span<const std::uint8_t> in,
                       std::span<std::uint8_t> out)
{
    // The path is built from the naming form and the model's interface index.
    const spc::SPCHANDLE hDevice = m_pPort->Open(MakeSpcPath(m_cForm, nInterface));
    if (hDevice == INVALID_SPC_HANDLE)
        return device::USB_ERROR_NO_DEVICE;
    std::uint32_t dwReturned = 0;
    const bool bOk = m_pPort->DeviceIoControl(hDevice, dwCode, in, out, dwReturned);
    m_pPort->Close(hDevice);
    // A refusal while the printer is still there stalls; a failure after it has gone reports
    // NO_DEVICE.
    if (!bOk)
        return m_pPort->IsPresent() ? device::USB_ERROR_STALL : device::USB_ERROR_NO_DEVICE;
    return static_cast<int>(std::min<std::size_t>(dwReturned, out.size()));
}

int CSpcFunction::ControlTransfer(const device::USBSETUP& setup, std::span<std::uint8_t> data)
{
    // Bits 5-6 give the type; class requests, and vendor requests to anything but an interface,
    // stall.
    const auto bType = static_cast<std::uint8_t>((setup.bmRequestType >> 5) & 0x03);
    if (bType == kTypeStandard)
        return Standard(setup, data);
    if (bType == kTypeVendor && (setup.bmRequestType & 0x1F) == kRecipientInterface)
        return Vendor(setup, data);
    return device::USB_ERROR_STALL;
}

int CSpcFunction::Standard(const device::USBSETUP& setup, std::span<std::uint8_t> data)
{
    const bool bIn = (setup.bmRequestType & kEndpointIn) != 0;
    const std::uint8_t bRecipient = setup.bmRequestType & 0x1F;
    const auto bDescriptor = static_cast<std::uint8_t>(setup.wValue >> 8);
    const auto bIndex = static_cast<std::uint8_t>(setup.wValue & 0xFF);
    if (bIn && setup.bRequest == kGetDescriptor && bRecipient == kRecipientDevice) {
        if (bDescriptor == device::USB_DEVICE_DESCRIPTOR_TYPE) {
            std::array<std::uint8_t, kSpcDeviceDescriptorSize> arr{};
            // The device descriptor is asked of interface 0 on every request, so a failure comes
            // back as its negative code.
            const int n = Call(0, IOCTL_SPC_GET_DEVICE_DESCRIPTOR, {}, arr);
            return n < 0 ? n : CopyOut(std::span(arr).first(static_cast<std::size_t>(n)), data);
        }
        if (bDescriptor == device::USB_CONFIGURATION_DESCRIPTOR_TYPE && bIndex == 0 && !m_vecConfiguration.empty())
            return m_pPort->IsPresent() ? CopyOut(m_vecConfiguration, data) : device::USB_ERROR_NO_DEVICE;
        if (bDescriptor == device::USB_STRING_DESCRIPTOR_TYPE) {
            if (bIndex == 0) // the languages: US English only
                return CopyOut(std::array<std::uint8_t, 4>{4, device::USB_STRING_DESCRIPTOR_TYPE, 0x09, 0x04}, data);
            // The record is the string index, a zero, then the language ID from wIndex, low byte
            // first.
            const std::uint8_t arrRequest[4] = {bIndex, 0, static_cast<std::uint8_t>(setup.wIndex & 0xFF),
                                                static_cast<std::uint8_t>(setup.wIndex >> 8)};
            std::array<std::uint8_t, kSpcStringReplySize> arr{};
            const int n = Call(0, IOCTL_SPC_GET_STRING, arrRequest, arr);
            return n < 0 ? n : CopyOut(std::span(arr).first(static_cast<std::size_t>(n)), data);
        }
        return device::USB_ERROR_STALL;
    }
    if (bIn && setup.bRequest == kGetDescriptor && bRecipient == kRecipientInterface) {
        // A class descriptor of an interface: the feature descriptor.
        const int nInterface = IndexOf(setup.wIndex);
        if (nInterface < 0)
            return device::USB_ERROR_STALL;
        // The record carries the descriptor type, its index and the model's interface index
        // instead of the USB number.
        const std::uint8_t arrRequest[4] = {bDescriptor, bIndex, static_cast<std::uint8_t>(nInterface), 0};
        std::array<std::uint8_t, kSpcFeatureReplySize> arr{};
        const int n = Call(nInterface, IOCTL_SPC_GET_FEATURE, arrRequest, arr);
        return n < 0 ? n : CopyOut(std::span(arr).first(static_cast<std::size_t>(n)), data);
    }
    if (bIn && setup.bRequest == kGetStatus) {
        // GET_STATUS to a known interface first primes a read on the model and passes a failure
        // on; any other GET_STATUS just answers two zero bytes.
        if (bRecipient == kRecipientInterface && IndexOf(setup.wIndex) >= 0) {
            std::array<std::uint8_t, kSpcPrimeReadSize> arr{};
            const int n = Call(IndexOf(setup.wIndex), IOCTL_SPC_PRIME_READ, {}, arr);
            if (n < 0)
                return n;
        }
        return CopyOut(std::array<std::uint8_t, 2>{0, 0}, data);
    }
    // Only the bConfigurationValue at byte 5 of the built configuration is accepted.
    if (!bIn && setup.bRequest == kSetConfiguration && m_vecConfiguration.size() > 5 &&
        setup.wValue == m_vecConfiguration[5])
        return 0;
    return device::USB_ERROR_STALL;
}

int CSpcFunction::Vendor(const device::USBSETUP& setup, std::span<std::uint8_t> data)
{
    // The model takes the class message with its request record: the
    // record is what the setup packet says.
    const bool bIn = (setup.bmRequestType & kEndpointIn) != 0;
    // The model names its interfaces by their place among the SPC ones.
    const int nIndex = IndexOf(setup.wIndex);
    if (nIndex < 0)
        return device::USB_ERROR_STALL;
    // The record holds the direction, vendor type, interface recipient, bRequest, wValue low byte
    // first, and the model's interface index where the wire had the USB number.
    const std::uint8_t arrRequest[kSpcRequestSize] = {
        static_cast<std::uint8_t>(bIn ? 1 : 0), kTypeVendor, kRecipientInterface, 0, setup.bRequest, 0,
        static_cast<std::uint8_t>(setup.wValue & 0xFF), static_cast<std::uint8_t>(setup.wValue >> 8),
        static_cast<std::uint8_t>(nIndex), 0};
    // data is the out buffer in both directions.
    const int n = Call(nIndex, IOCTL_SPC_CLASS_REQUEST, arrRequest, data);
    if (n < 0)
        return n;
    // An OUT request reports its whole data stage as moved, whatever the call returned.
    return bIn ? n : static_cast<int>(data.size());
}

int CSpcFunction::DataTransfer(std::uint8_t bEndpoint, std::span<std::uint8_t> data)
{
    // An unknown endpoint stalls; bit 7 of the address picks the read path.
    auto it = m_mapEndpointInterface.find(bEndpoint);
    if (it == m_mapEndpointInterface.end())
        return device::USB_ERROR_STALL;
    if ((bEndpoint & kEndpointIn) != 0)
        return ReadPackets(bEndpoint, it->second, data);
    const std::uint8_t arrZero[4] = {};
    // A block goes out with a zero 4-byte input record and counts as wholly sent once the model
    // takes it.
    const int n = Call(it->second, IOCTL_SPC_WRITE_BLOCK, arrZero, data);
    return n < 0 ? n : static_cast<int>(data.size());
}

int CSpcFunction::ReadPackets(std::uint8_t bEndpoint, int nInterface, std::span<std::uint8_t> data)
{
    // The pipe's state is created on the first read of the endpoint; complete hands back the bytes
    // gathered and starts the next URB empty.
    INPIPE& pipe = m_mapInPipes[bEndpoint];
    const auto complete = [&pipe] {
        const auto n = static_cast<int>(pipe.nUrbFilled);
        pipe.nUrbFilled = 0;
        return n;
    };
    for (;;) {
        // The URB's bytes are dropped, but nSent is left as it is, so the message goes out once
        // ClearHalt lifts the halt.
        if (pipe.bHalted) {
            pipe.nUrbFilled = 0;
            return device::USB_ERROR_STALL;
        }
        // A new message is fetched only after the last one is fully sent and any zero-length
        // packet it owed has ended a URB.
        if (pipe.nSent == pipe.vecMessage.size()) {
            if (pipe.bZlpOwed) {
                // The zero-length packet: short, so it ends the URB.
                pipe.bZlpOwed = false;
                return complete();
            }
            std::array<std::uint8_t, kSpcInterruptSize> arrMessage{};
            const std::uint8_t arrZero[4] = {};
            const int n = Call(nInterface, IOCTL_SPC_READ_INTERRUPT, arrZero, arrMessage);
            if (n < 0) {
                pipe.nUrbFilled = 0;
                return n;
            }
            // Nothing to send: the device NAKs, the URB waits with what it holds.
            if (n == 0)
                return kUsbTransferPending;
            pipe.vecMessage.assign(arrMessage.begin(), arrMessage.begin() + n);
            pipe.nSent = 0;
            // The counter counts messages fetched on any IN pipe of this function; on a match the
            // pipe halts before sending a byte, and continue reaches the halt branch.
            if (++m_dwMessages == m_dwStallMessage) {
                pipe.bHalted = true;
                continue;
            }
        }
        // With 64-byte packets a 150-byte message into a 512-byte buffer goes as 64, 64, 22, and
        // the short third packet ends the URB with 150; into a 100-byte buffer the second packet
        // finds 36 bytes of room and overflows.
        const std::size_t nPacket = std::min(m_nPacket, pipe.vecMessage.size() - pipe.nSent);
        const std::size_t nRoom = data.size() - pipe.nUrbFilled;
        const std::size_t nTaken = std::min(nPacket, nRoom);
        std::copy_n(pipe.vecMessage.begin() + static_cast<std::ptrdiff_t>(pipe.nSent), nTaken,
                    data.begin() + static_cast<std::ptrdiff_t>(pipe.nUrbFilled));
        // nSent moves by the whole packet even when it did not fit, so an overflowing packet's
        // bytes are lost.
        pipe.nSent += nPacket;
        pipe.nUrbFilled += nTaken;
        if (nPacket > nRoom) {
            pipe.nUrbFilled = 0;
            return kUsbTransferOverflow; // babble: the packet is gone, the URB with it
        }
        const bool bShort = nPacket < m_nPacket;
        // A 128-byte message in 64-byte packets into a 512-byte buffer ends on a full packet; the
        // loop comes round, finds the zero-length packet owed and completes with 128.
        if (pipe.nSent == pipe.vecMessage.size())
            pipe.bZlpOwed = !bShort && m_bZlp;
        if (bShort || pipe.nUrbFilled == data.size())
            return complete();
        // A full packet with room left: the URB takes the next one.
    }
}

// Leaves the message and nSent as they are, so the halted message goes out on the next read.
void CSpcFunction::ClearHalt(std::uint8_t bEndpoint)
{
    auto it = m_mapInPipes.find(bEndpoint);
    if (it != m_mapInPipes.end())
        it->second.bHalted = false;
}

// Only the bytes of the kept URB are dropped; a message partly sent goes on from nSent.
void CSpcFunction::DiscardPending(std::uint8_t bEndpoint)
{
    auto it = m_mapInPipes.find(bEndpoint);
    if (it != m_mapInPipes.end())
        it->second.nUrbFilled = 0;
}

bool CSpcFunction::ResetPort()
{
    // The model decides what the reset makes of the printer; it stays on
    // the port until its pending interrupt read has seen the reset.
    Call(0, IOCTL_SPC_RESET_DEVICE, {}, std::span<std::uint8_t>());
    // False tells the node the printer left the bus with the reset; the result of the reset call
    // itself is ignored.
    return m_pPort->IsPresent();
}

} // namespace velmora::usbsim
