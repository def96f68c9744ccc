/*
 * Simulates a printer's SPC form behind device I/O control codes. Control takes the mutex, logs
 * each code in the counters and dispatches it: descriptor codes build their bytes on demand, class
 * requests carry keep-alives, acknowledgments or framed messages, and block writes feed the
 * download image. Commands to the download interface and accepted blocks move m_nState, and each
 * SetState queues a status report that a caller collects, one per IOCTL_SPC_READ_INTERRUPT, on the
 * event interface. IOCTL_SPC_RESET_DEVICE works out what a USB reset leads to, from the firmware
 * object when one was given or else from the image's mark, and TakeReset hands that outcome over
 * once.
 */
#include "spc_form.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "image_marks.h"
#include "plugin/device/virtual_mark.h"
#include "plugin/spc/spc_protocol.h"

namespace velmora::sim {

namespace {

using namespace velmora::spc;

// String descriptor indices 1 to 4 are fixed and interface names follow from 5, so interface n's
// name is string 5+n.
constexpr std::uint8_t kManufacturerIndex = 1;
constexpr std::uint8_t kProductIndex = 2;
constexpr std::uint8_t kSerialIndex = 3;
constexpr std::uint8_t kConfigurationIndex = 4;
constexpr std::uint8_t kFirstInterfaceIndex = 5;
// These match positions 1 and 2 of the list the constructor builds.
constexpr std::uint16_t kStatusInterface = 1;
constexpr std::uint16_t kBootUpdateInterface = 2;
// Reason bytes carried by a command-rejected report.
constexpr std::uint8_t kRejectInvalidInterface = 0xFC;
constexpr std::uint8_t kRejectLengthMismatch = 0xFB;
constexpr std::uint8_t kRejectWrongContext = 0xF4;
// Bytes per interface in the configuration: 9 for the interface, 7 for its endpoint, 11 for the
// functional descriptor; five interfaces give wTotalLength 9+5*27 = 144.
constexpr std::size_t kDescriptorsPerInterface = 9 + 7 + 11;
// Position of the event interface in the constructor's list.
constexpr int kEventInterface = 4;

// Appends w little-endian: 0x0204 becomes 04 02.
void Put16(std::vector<std::uint8_t>& vec, std::uint16_t w)
{
    vec.push_back(static_cast<std::uint8_t>(w & 0xFF));
    vec.push_back(static_cast<std::uint8_t>(w >> 8));
}

// No bounds check: every caller has checked the size of bytes first.
std::uint16_t Get16(std::span<const std::uint8_t> bytes, std::size_t nOffset)
{
    return static_cast<std::uint16_t>(bytes[nOffset] | (bytes[nOffset + 1] << 8));
}

// Truncates the reply to the caller's buffer and returns the count copied.
std::uint32_t CopyOut(std::span<const std::uint8_t> reply, std::span<std::uint8_t> out)
{
    const std::size_t n = std::min(reply.size(), out.size());
    std::copy_n(reply.begin(), n, out.begin());
    return static_cast<std::uint32_t>(n);
}

} // namespace

// The list order fixes interface numbers: entry i is interface i. Only with the download feature
// does entry 3 carry kSpcDownloadFeature and become m_wDownload; without it entry 3 carries 109
// and m_wDownload keeps its initial value.
CSpcForm::CSpcForm(SPCIDENTITY identity, SPCPROFILE profile, bool bRuntime, ISpcFirmware* pFirmware)
    : m_identity(std::move(identity)), m_profile(std::move(profile)), m_pFirmware(pFirmware),
      m_nState(bRuntime ? SPC_STATE_RUNTIME : SPC_STATE_UPGRADE_IDLE)
{
    const std::string strEvent = m_profile.bNoEventInterface ? "Norvane Event Interface"
                                                          : std::string(kSpcEventMark) + " Event Interface";
    m_vecInterfaces = {
        {110, "Norvane Ticket Engine"},
        {101, "Norvane Printer Status"},
        {102, "Norvane Boot Update"},
        {m_profile.bNoDownloadFeature ? std::uint16_t{109} : kSpcDownloadFeature, "Norvane Download"},
        {100, strEvent},
    };
    if (!m_profile.bNoDownloadFeature)
        m_wDownload = 3;
    // A printer reports its download interface's state when it arrives.
    if (m_wDownload != 0xFFFF)
        QueueStatus();
}

int CSpcForm::GetInterfaceCount() const { return static_cast<int>(m_vecInterfaces.size()); }
std::uint16_t CSpcForm::GetDownloadInterface() const { return m_wDownload; }

// With -1 no range-checked interface matches, so every interrupt read fails.
int CSpcForm::GetEventInterface() const { return m_profile.bNoEventInterface ? -1 : kEventInterface; }

std::int16_t CSpcForm::GetState() const
{
    std::lock_guard lock(m_mtx);
    return m_nState;
}

SPCFORMCOUNTERS CSpcForm::Counters() const
{
    std::lock_guard lock(m_mtx);
    return m_counters;
}

std::size_t CSpcForm::PendingMessages() const
{
    std::lock_guard lock(m_mtx);
    return m_queMessages.size();
}

// One-shot: the outcome is moved out and cleared, so later calls give nullopt until a reset
// request or a boot trigger sets one again.
std::optional<SPCRESET> CSpcForm::TakeReset()
{
    std::lock_guard lock(m_mtx);
    auto reset = std::move(m_reset);
    m_reset.reset();
    return reset;
}

// Returns the unplug flag and clears it in the same step.
bool CSpcForm::TakeUnplug()
{
    std::lock_guard lock(m_mtx);
    return std::exchange(m_bUnplug, false);
}

// Takes the lock itself because Queue does not.
void CSpcForm::PushEvent(std::uint8_t bInterface, std::span<const std::uint8_t> data)
{
    std::lock_guard lock(m_mtx);
    Queue(bInterface, SPC_REPORT_EVENT, data);
}

// Callers hold m_mtx. Frame: a zero byte, a sequence byte, two zero bytes, a 16-bit length that
// counts the interface and report-type bytes plus the payload, then those bytes. A status with one
// 3-byte item gives a length of 5 and an 11-byte message.
void CSpcForm::Queue(std::uint8_t bInterface, std::uint8_t bReportType, std::span<const std::uint8_t> payload)
{
    std::vector<std::uint8_t> vecMessage = {0, m_bSequence++, 0, 0};
    Put16(vecMessage, static_cast<std::uint16_t>(payload.size() + 2));
    vecMessage.push_back(bInterface);
    vecMessage.push_back(bReportType);
    vecMessage.insert(vecMessage.end(), payload.begin(), payload.end());
    // A cut message keeps the length field of the full one.
    vecMessage.resize(std::min(vecMessage.size(), kSpcInterruptSize));
    m_queMessages.push_back(std::move(vecMessage));
}

// Each item is a 3 followed by a 16-bit value; the optional filler comes first and the state last.
// A negative state travels as its 16-bit two's complement, so -1 gives FF FF.
void CSpcForm::QueueStatus()
{
    std::vector<std::uint8_t> vecItems;
    if (m_profile.bFillerItem) {
        vecItems.push_back(3);
        Put16(vecItems, kSpcFillerItem);
    }
    vecItems.push_back(3);
    Put16(vecItems, static_cast<std::uint16_t>(m_nState));
    Queue(static_cast<std::uint8_t>(m_wDownload), SPC_REPORT_STATUS, vecItems);
}

void CSpcForm::QueueRejected(std::uint8_t bInterface, std::uint8_t bReason)
{
    const std::uint8_t arrReason[] = {bReason};
    Queue(bInterface, SPC_REPORT_COMMAND_REJECTED, arrReason);
}

// Queues a report on every call, even when the state is unchanged.
void CSpcForm::SetState(std::int16_t nState)
{
    m_nState = nState;
    QueueStatus();
}

// nInterface is not checked here because Control range-checks it first. wTotalLength counts every
// interface, while the reply holds only the requested one.
std::vector<std::uint8_t> CSpcForm::ConfigurationReply(int nInterface) const
{
    const auto& iface = m_vecInterfaces[static_cast<std::size_t>(nInterface)];
    std::vector<std::uint8_t> vec = {9, 2};
    Put16(vec, static_cast<std::uint16_t>(9 + m_vecInterfaces.size() * kDescriptorsPerInterface));
    vec.insert(vec.end(), {static_cast<std::uint8_t>(m_vecInterfaces.size()), 1, kConfigurationIndex, 0xC0, 50});
    // The download interface has a second endpoint, the OUT pipe its blocks
    // take on USB; the reply holds the first one only.
    const std::uint8_t bEndpoints = nInterface == m_wDownload ? 2 : 1;
    // Vendor-class interface, subclass 1, whose name is string 5+n.
    vec.insert(vec.end(), {9, 4, static_cast<std::uint8_t>(nInterface), 0, bEndpoints, 0xFF, 0x01, 0x00,
                           static_cast<std::uint8_t>(kFirstInterfaceIndex + nInterface)});
    // Interrupt IN endpoint 0x81+n with the profile's packet size and an interval of 10.
    vec.insert(vec.end(), {7, 5, static_cast<std::uint8_t>(0x81 + nInterface), 3,
                           static_cast<std::uint8_t>(m_profile.wInterruptPacket & 0xFF),
                           static_cast<std::uint8_t>(m_profile.wInterruptPacket >> 8), 10});
    // When the profile names this interface, the reply ends after the endpoint at 25 bytes instead
    // of 36.
    if (m_profile.bNoFunctional == nInterface)
        return vec;
    // Eleven bytes: length, type, 0x00 0x01, this interface's feature code, a zero 16-bit field
    // and three zero bytes.
    vec.insert(vec.end(), {11, SPC_FUNCTIONAL_DESCRIPTOR_TYPE, 0x00, 0x01});
    Put16(vec, iface.wFeature);
    Put16(vec, 0);
    vec.insert(vec.end(), {0, 0, 0});
    return vec;
}

std::vector<std::uint8_t> CSpcForm::StringReply(std::uint8_t bIndex) const
{
    // Checks run in order, so a fixed index wins over an interface name; an unknown index gives an
    // empty reply, which Control turns into a failure.
    std::string strText;
    if (bIndex == kManufacturerIndex)
        strText = m_identity.strManufacturer;
    else if (bIndex == kProductIndex)
        strText = m_identity.strProduct;
    else if (bIndex == kSerialIndex)
        strText = m_identity.strSerialNumber;
    else if (bIndex == kConfigurationIndex)
        strText = m_profile.strConfiguration;
    else if (bIndex == device::kVirtualMarkStringIndex && !m_identity.bUnmarked)
        strText = std::string(device::kVirtualMarkText);
    else if (bIndex >= kFirstInterfaceIndex && bIndex - kFirstInterfaceIndex < GetInterfaceCount())
        strText = m_vecInterfaces[static_cast<std::size_t>(bIndex - kFirstInterfaceIndex)].strName;
    else
        return {};
    // 126 characters keep bLength at most 2+2*126 = 254, within one byte. Each byte becomes one
    // 16-bit unit with a zero high byte.
    strText.resize(std::min<std::size_t>(strText.size(), 126));
    std::vector<std::uint8_t> vec = {static_cast<std::uint8_t>(2 + 2 * strText.size()), 3};
    for (char c : strText) {
        vec.push_back(static_cast<std::uint8_t>(c));
        vec.push_back(0);
    }
    return vec;
}

bool CSpcForm::Control(int nInterface, std::uint32_t dwCode, std::span<const std::uint8_t> in,
                       std::span<std::uint8_t> out, std::uint32_t& dwReturned)
{
    // Every code is logged before any check, stalled ones included.
    std::lock_guard lock(m_mtx);
    dwReturned = 0;
    m_counters.vecCodes.push_back(dwCode);
    // Only these stalls and unknown codes count in dwStalls; the other false returns below do not.
    if (m_profile.setStalledCodes.count(dwCode) != 0 || nInterface < 0 || nInterface >= GetInterfaceCount()) {
        ++m_counters.dwStalls;
        return false;
    }
    switch (dwCode) {
    case IOCTL_SPC_PRIME_READ:
        // Zeroes the whole buffer but reports at most kSpcPrimeReadSize bytes.
        std::fill(out.begin(), out.end(), std::uint8_t{0});
        dwReturned = static_cast<std::uint32_t>(std::min(out.size(), kSpcPrimeReadSize));
        return true;
    case IOCTL_SPC_GET_DEVICE_DESCRIPTOR: {
        // 18 bytes: USB 2.0, vendor class, a 64-byte control endpoint, string indices 1 to 3 and
        // one configuration.
        std::vector<std::uint8_t> vec = {18, 1};
        Put16(vec, 0x0200);
        vec.insert(vec.end(), {0xFF, 0, 0, 64});
        Put16(vec, m_identity.idVendor);
        Put16(vec, m_identity.idProduct);
        Put16(vec, m_identity.bcdDevice);
        vec.insert(vec.end(), {kManufacturerIndex, kProductIndex, kSerialIndex, 1});
        dwReturned = CopyOut(vec, out);
        return true;
    }
    case IOCTL_SPC_GET_CONFIGURATION:
        dwReturned = CopyOut(ConfigurationReply(nInterface), out);
        return true;
    case IOCTL_SPC_GET_STRING: {
        // The index is in[0], yet four input bytes are required.
        if (in.size() < 4)
            return false;
        const auto vec = StringReply(in[0]);
        if (vec.empty())
            return false;
        dwReturned = CopyOut(vec, out);
        return true;
    }
    case IOCTL_SPC_GET_FEATURE: {
        // The kind is in in[0] and the interface in bytes 2-3; interfaces other than the download
        // one get an all-zero body.
        if (in.size() < 4 || in[0] != kSpcFeatureKindDescriptor)
            return false;
        const std::uint16_t wInterface = Get16(in, 2);
        if (wInterface >= GetInterfaceCount())
            return false;
        std::vector<std::uint8_t> vec(kSpcFeatureReplySize, 0);
        vec[0] = static_cast<std::uint8_t>(kSpcFeatureReplySize);
        vec[1] = kSpcFeatureKindDescriptor;
        if (wInterface == m_wDownload) {
            vec[2] = m_profile.bCannotDownload ? 0 : 1;
            vec[5] = static_cast<std::uint8_t>(m_profile.wBlockSize & 0xFF);
            vec[6] = static_cast<std::uint8_t>(m_profile.wBlockSize >> 8);
        }
        dwReturned = CopyOut(vec, out);
        return true;
    }
    case IOCTL_SPC_READ_INTERRUPT:
        // Messages of every interface arrive on the event interface's pipe.
        if (nInterface != GetEventInterface())
            return false;
        // One message per read. An empty queue still succeeds with 0 bytes, so the caller polls.
        if (!m_queMessages.empty()) {
            dwReturned = CopyOut(m_queMessages.front(), out);
            m_queMessages.pop_front();
        }
        return true;
    case IOCTL_SPC_WRITE_BLOCK:
        return OnBlock(nInterface, out);
    case IOCTL_SPC_CLASS_REQUEST:
        return OnClassRequest(in, out, dwReturned);
    case IOCTL_SPC_RESET_DEVICE:
        ++m_counters.dwResets;
        // Computed now from the current state and image, replacing any outcome not yet taken.
        m_reset = ResetOutcome();
        return true;
    case IOCTL_SPC_CANCEL_READ:
        ++m_counters.dwCancels;
        return true;
    default:
        ++m_counters.dwStalls;
        return false;
    }
}

bool CSpcForm::OnClassRequest(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::uint32_t& dwReturned)
{
    // in carries the request's fields and must be exactly kSpcRequestSize; out carries the framed
    // message.
    if (in.size() != kSpcRequestSize)
        return false;
    // A keep-alive is in[0] == 1 with 0x00FF in bytes 6-7; it gets a zeroed reply.
    if (in[0] == 1 && Get16(in, 6) == 0x00FF) {
        ++m_counters.dwKeepAlives;
        std::fill(out.begin(), out.end(), std::uint8_t{0});
        dwReturned = static_cast<std::uint32_t>(std::min(out.size(), kSpcKeepAliveReplySize));
        return true;
    }
    // A framed message: header, payload length, payload.
    if (out.size() < kSpcMessageHeaderSize)
        return false;
    // The payload length comes from the message's bytes 4-5, the target interface from the
    // request's bytes 8-9.
    const std::uint16_t wLength = Get16(out, 4);
    const std::uint16_t wInterface = Get16(in, 8);
    // A bad length is answered with a rejection report while the request itself succeeds.
    if (wLength > kSpcMaxPayload || kSpcMessageHeaderSize + wLength > out.size()) {
        QueueRejected(static_cast<std::uint8_t>(wInterface), kRejectLengthMismatch);
        return true;
    }
    const auto payload = std::span<const std::uint8_t>(out).subspan(kSpcMessageHeaderSize, wLength);
    // in[4] == 1 marks an acknowledgment: only its first payload byte is recorded, and it is
    // neither logged as a message nor dispatched.
    if (in[4] == 1) {
        if (wLength >= 1)
            m_counters.vecAcks.push_back(payload[0]);
        return true;
    }
    m_counters.vecMessages.push_back(SPCMESSAGESENT{wInterface, {payload.begin(), payload.end()}});
    return OnMessage(wInterface, payload);
}

bool CSpcForm::OnMessage(std::uint16_t wInterface, std::span<const std::uint8_t> payload)
{
    if (wInterface >= GetInterfaceCount()) {
        QueueRejected(static_cast<std::uint8_t>(wInterface), kRejectInvalidInterface);
        return true;
    }
    // An empty payload reads as 0xFF, so on the download interface it acts as the reset command.
    const std::uint8_t bCommand = payload.empty() ? 0xFF : payload[0];
    if (wInterface == m_wDownload) {
        switch (bCommand) {
        case 0x00: // detach
            // From run-time, unless stuck in WaitReset, a detach waits for a USB reset; when stuck
            // it is ignored, as it is in upgrade idle, and any other state rejects it.
            if (m_nState == SPC_STATE_RUNTIME && m_profile.eStuck != ESpcStuck::WaitReset)
                SetState(SPC_STATE_WAIT_USB_RESET);
            else if (m_nState != SPC_STATE_RUNTIME && m_nState != SPC_STATE_UPGRADE_IDLE)
                QueueRejected(static_cast<std::uint8_t>(wInterface), kRejectWrongContext);
            return true;
        case 0x01: // download complete
            // Allowed after zero or more blocks; stuck in Manifest, the state and queue stay as
            // they are.
            if (m_nState == SPC_STATE_UPGRADE_IDLE || m_nState == SPC_STATE_BLOCK_DONE) {
                if (m_profile.eStuck != ESpcStuck::Manifest)
                    SetState(SPC_STATE_MANIFEST_WAIT_RESET);
            } else {
                QueueRejected(static_cast<std::uint8_t>(wInterface), kRejectWrongContext);
            }
            return true;
        case 0xFF: // reset: a running download is dropped
            // Only block-done or any negative state drops the image and restarts the block count;
            // elsewhere nothing changes and no status is queued.
            if (m_nState == SPC_STATE_BLOCK_DONE || m_nState < 0) {
                m_counters.vecImage.clear();
                m_dwNextBlock = 0;
                SetState(SPC_STATE_UPGRADE_IDLE);
            }
            return true;
        default:
            QueueRejected(static_cast<std::uint8_t>(wInterface), kRejectWrongContext);
            return true;
        }
    }
    // The firmware's outcome is taken only when none is pending, so an earlier reset wins.
    if (wInterface == kBootUpdateInterface && bCommand == 0x01) {
        ++m_counters.dwBootTriggers;
        if (m_pFirmware && !m_reset)
            if (auto restart = m_pFirmware->OnSpcBootTrigger())
                m_reset = std::move(restart);
    }
    (void)kStatusInterface; // interface 1 takes its reset after each detection and has nothing to say
    return true;
}

bool CSpcForm::OnBlock(int nInterface, std::span<const std::uint8_t> block)
{
    // Layout: length in bytes 4-5, command in byte 6, block number in bytes 7-8, data from
    // kSpcBlockOverhead on.
    if (nInterface != m_wDownload || block.size() < kSpcBlockOverhead)
        return false;
    const std::uint16_t wLength = Get16(block, 4);
    const std::uint16_t wBlock = Get16(block, 7);
    // A length of at least 3 covers the command and block number; header plus length must equal
    // the block's size, and the whole block, header included, must fit wBlockSize.
    if (block[6] != kSpcBlockCommand || wLength < 3 || kSpcMessageHeaderSize + wLength != block.size() ||
        block.size() > m_profile.wBlockSize)
        return false;
    if (m_nState != SPC_STATE_UPGRADE_IDLE && m_nState != SPC_STATE_BLOCK_DONE)
        return false;
    // The first block must be 0; a repeated or skipped number fails with the state unchanged.
    if (wBlock != m_dwNextBlock)
        return false;
    // The unplugging block is neither stored nor counted.
    if (m_profile.dwUnplugBlock && *m_profile.dwUnplugBlock == wBlock) {
        m_bUnplug = true;
        return false;
    }
    // The failing block is not stored and the next number is not advanced.
    if (m_profile.dwErrorBlock && *m_profile.dwErrorBlock == wBlock) {
        SetState(kSpcSimErrorState);
        return true;
    }
    m_counters.vecBlocks.push_back(wBlock);
    m_counters.vecImage.insert(m_counters.vecImage.end(), block.begin() + kSpcBlockOverhead, block.end());
    ++m_dwNextBlock;
    // Stored and counted but with no state change, so no status report follows.
    if (m_profile.dwSilentBlock && *m_profile.dwSilentBlock == wBlock)
        return true;
    SetState(SPC_STATE_BLOCK_DONE);
    return true;
}

SPCRESET CSpcForm::ResetOutcome() const
{
    SPCRESET reset;
    reset.strConfiguration = m_profile.strConfiguration;
    // Being stuck in Idle takes precedence even over a firmware object.
    if (m_nState == SPC_STATE_WAIT_USB_RESET && m_profile.eStuck == ESpcStuck::Idle) {
        reset.eNext = ESpcNext::None;
        return reset;
    }
    const std::span<const std::uint8_t> image(m_counters.vecImage);
    // The firmware sees the image only when a download was completed; in any other state it gets
    // an empty span.
    if (m_pFirmware)
        return m_pFirmware->OnSpcReset(m_nState, m_nState == SPC_STATE_MANIFEST_WAIT_RESET
                                                     ? image
                                                     : std::span<const std::uint8_t>{});
    switch (m_nState) {
    case SPC_STATE_WAIT_USB_RESET:
        reset.eNext = ESpcNext::SpcIdle;
        break;
    case SPC_STATE_MANIFEST_WAIT_RESET: {
        // The image's mark picks what comes back and with which configuration string.
        switch (ReadImageMark(image).eKind) {
        case EImageKind::LoaderToDfu: reset.eNext = ESpcNext::DfuForm; break;
        case EImageKind::BootUpgrade: reset.eNext = ESpcNext::SpcRuntime; break;
        case EImageKind::FlushBsp:
            reset.eNext = ESpcNext::SpcIdle;
            reset.strConfiguration = kSpcBootLoaderConfiguration;
            break;
        default:
            // A BSP image: the loader comes back current.
            reset.eNext = ESpcNext::SpcIdle;
            reset.strConfiguration = kSpcCurrentBspConfiguration;
            break;
        }
        break;
    }
    default:
        reset.eNext = ESpcNext::Same;
        break;
    }
    return reset;
}

} // namespace velmora::sim
