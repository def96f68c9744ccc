// The class commands of the SPC device: messages through the class request,
// the feature descriptor, the device reset.

#include "../core/dfu_ui_wnd.h"
#include "spc_device.h"
#include "spc_messages.h"

namespace velmora::spc {

namespace {

constexpr int kClassRequestAttempts = 5;
constexpr std::uint32_t kClassRequestRetryMs = 500;
// The feature descriptor's reply must reach its block size (bytes 5 and 6).
constexpr std::uint32_t kFeatureReplyMinimum = 7;

} // namespace

bool CSpcDevice::SendClassMessage(CSpcHandle& hDevice, std::span<const std::uint8_t> payload, std::uint16_t wInterface)
{
    auto message = BuildSpcMessage(payload);
    if (!message) {
        m_wnd.MessageBox("SPC message payload too long (at most 122 bytes)");
        return false;
    }
    const SPCREQUEST request = BuildSpcRequest(ESpcRequestKind::SendMessage, wInterface);
    for (int nAttempt = 1; nAttempt <= kClassRequestAttempts; ++nAttempt) {
        if (hDevice.Control(IOCTL_SPC_CLASS_REQUEST, request, *message))
            return true;
        if (nAttempt < kClassRequestAttempts && !Pause(kClassRequestRetryMs))
            return false; // shutting down
    }
    m_wnd.MessageBox("SPC Class Request Failed");
    return false;
}

bool CSpcDevice::SpcSendCommand(std::span<const std::uint8_t> payload)
{
    // Refused before the device is touched: nothing of it would be sent.
    if (payload.size() > kSpcMaxPayload) {
        m_wnd.MessageBox("SPC message payload too long (at most 122 bytes)");
        return false;
    }
    if (!ServesBoundRun("SPC command"))
        return false;
    if (!bSpcPresent.load()) {
        m_wnd.MessageBox("Device Not Present");
        return false;
    }
    CSpcHandle hCommand(m_driver, m_pathCommand.Get());
    if (!hCommand.IsOpen()) {
        m_wnd.MessageBox("Device Not Present");
        return false;
    }
    return SendClassMessage(hCommand, payload, nSpcDownloadInterface.load());
}

void CSpcDevice::SpcSendFeatureMessage(std::uint8_t bCode, int nInstance)
{
    if (!ServesBoundRun("SPC feature message"))
        return;
    if (!bSpcPresent.load()) {
        m_wnd.MessageBox("Device Not Present");
        return;
    }
    m_pathCommand.SetInstance(nInstance);
    CSpcHandle hCommand(m_driver, m_pathCommand.Get());
    if (!hCommand.IsOpen()) {
        m_wnd.MessageBox("Device Not Present");
        return;
    }
    const std::uint8_t arrPayload[] = {bCode, 0x00};
    SendClassMessage(hCommand, arrPayload, static_cast<std::uint16_t>(nInstance));
}

bool CSpcDevice::SpcTriggerBootUpdate()
{
    if (!ServesBoundRun("Boot update trigger"))
        return false;
    if (!bSpcPresent.load()) {
        m_wnd.MessageBox("Device Not Present");
        return false;
    }
    CSpcHandle hCommand(m_driver, m_pathCommand.Get());
    if (!hCommand.IsOpen()) {
        m_wnd.MessageBox("Device Not Present");
        return false;
    }
    constexpr std::uint16_t kBootUpdateInterface = 2;
    const std::uint8_t arrPayload[] = {0x01, 0x00};
    return SendClassMessage(hCommand, arrPayload, kBootUpdateInterface);
}

void CSpcDevice::SpcResetDevice()
{
    if (!ServesBoundRun("SPC reset"))
        return;
    CSpcHandle hCommand(m_driver, m_pathCommand.Get());
    if (!hCommand.IsOpen()) {
        m_wnd.MessageBox("Device Not Present");
        return;
    }
    bSpcResetIssued.store(true);
    hCommand.Control(IOCTL_SPC_RESET_DEVICE, {}, {});
}

std::optional<std::array<std::uint8_t, kSpcFeatureReplySize>> CSpcDevice::SpcGetFeatureDescriptor(
    std::uint8_t bKind, std::uint16_t wInterface)
{
    CSpcHandle hCommand(m_driver, m_pathCommand.Get());
    if (!hCommand.IsOpen()) {
        m_wnd.MessageBox("Device Not Present");
        return std::nullopt;
    }
    const std::uint8_t arrRequest[4] = {bKind, 0, static_cast<std::uint8_t>(wInterface & 0xFF),
                                        static_cast<std::uint8_t>(wInterface >> 8)};
    std::array<std::uint8_t, kSpcFeatureReplySize> arrReply{};
    std::uint32_t dwReturned = 0;
    if (!hCommand.Control(IOCTL_SPC_GET_FEATURE, arrRequest, arrReply, dwReturned) ||
        dwReturned < kFeatureReplyMinimum) {
        m_wnd.MessageBox("Command Get feature descriptor Stalled");
        return std::nullopt;
    }
    return arrReply;
}

} // namespace velmora::spc
