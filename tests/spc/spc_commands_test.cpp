// The class commands and their failures.

#include <gtest/gtest.h>

#include <algorithm>

#include "spc_test_support.h"

namespace velmora::test {
namespace {

using namespace spc;

// Cuts the replies of one control code to a few bytes, as a driver might.
class CShortReplyDriver final : public ISpcDriver {
public:
    // Wraps another driver by reference, so the inner driver must outlive the wrapper. In
    // ShortRepliesAreFailures the port is declared first, then this driver, then the window, so
    // they are destroyed in the reverse order.
    CShortReplyDriver(ISpcDriver& inner, std::uint32_t dwCode, std::uint32_t dwLimit)
        : m_inner(inner), m_dwCode(dwCode), m_dwLimit(dwLimit)
    {
    }
    // Open and Close pass straight through. Only DeviceIoControl changes what the code under test
    // sees.
    SPCHANDLE Open(std::string_view strPath) override { return m_inner.Open(strPath); }
    bool DeviceIoControl(SPCHANDLE hDevice, std::uint32_t dwCode, std::span<const std::uint8_t> in,
                         std::span<std::uint8_t> out, std::uint32_t& dwReturned) override
    {
        // The inner call always runs in full, and its success flag is returned unchanged. The
        // caller therefore sees a successful call that reports fewer bytes. For example, with
        // IOCTL_SPC_GET_FEATURE and a limit of 6, a longer feature reply reports 6 bytes, and the
        // code under test has to reject the short count on its own.
        const bool bOk = m_inner.DeviceIoControl(hDevice, dwCode, in, out, dwReturned);
        // Other codes are left alone. std::min also leaves a reply that is already at or under the
        // limit as it was.
        if (dwCode == m_dwCode)
            dwReturned = std::min(dwReturned, m_dwLimit);
        return bOk;
    }
    void Close(SPCHANDLE hDevice) override { m_inner.Close(hDevice); }

private:
    ISpcDriver& m_inner;
    const std::uint32_t m_dwCode;
    const std::uint32_t m_dwLimit;
};

// 123 bytes is one more than the 122 that the box allows. The refusal must happen before any
// message reaches the virtual form, which is why no recorded message may carry a 123-byte payload.
TEST(SpcCommands, PayloadLongerThanAMessageIsRefusedBeforeTheDevice)
{
    CSpcBench bench;
    ASSERT_TRUE(bench.WaitReady());
    const std::vector<std::uint8_t> vecPayload(123, 0x55);
    EXPECT_FALSE(bench.Spc().SpcSendCommand(vecPayload));
    EXPECT_EQ(bench.Services().BoxTexts(),
              (std::vector<std::string>{"SPC message payload too long (at most 122 bytes)"}));
    for (const auto& message : bench.Form()->Counters().vecMessages)
        EXPECT_NE(message.vecPayload.size(), 123u);
    // 122 bytes still go.
    EXPECT_TRUE(bench.Spc().SpcSendCommand(std::vector<std::uint8_t>(122, 0x55)));
}

TEST(SpcCommands, ClassRequestIsTriedFiveTimes)
{
    // Every class request stalls, so detection's own request already fails and shows this box. The
    // test waits for that box, then clears the boxes so that only the command's box is compared
    // afterwards.
    CSpcBench bench(SpcProfile([](sim::SPCPROFILE& profile) { profile.setStalledCodes.insert(IOCTL_SPC_CLASS_REQUEST); }));
    ASSERT_TRUE(WaitUntil([&] { return bench.Services().HasBox("SPC Class Request Failed"); }));
    bench.Services().Reset();
    // The stall count is taken after the reset. Only the increase is checked, because stalls from
    // before the command would otherwise count toward the five tries.
    const auto nBefore = bench.Form()->Counters().dwStalls;
    const std::uint8_t arrPayload[] = {0x00, 0x00};
    // The monitor's keep-alive goes through the same control code: count only
    // the command's attempts by its box and by the stalls it adds at least.
    EXPECT_FALSE(bench.Spc().SpcSendCommand(arrPayload));
    EXPECT_EQ(bench.Services().BoxTexts(), (std::vector<std::string>{"SPC Class Request Failed"}));
    EXPECT_GE(bench.Form()->Counters().dwStalls - nBefore, 5u);
}

// No printer is present here. The four commands each show "Device Not Present", while the detach
// shows "Device not found", with a different case. SpcTriggerBootUpdate and SpcResetDevice return
// nothing, so their boxes are the only sign that they were refused.
TEST(SpcCommands, CommandsNeedThePrinter)
{
    CTestWindow window;
    auto& spc = window.Wnd().Spc();
    const std::uint8_t arrPayload[] = {0x00, 0x00};
    EXPECT_FALSE(spc.SpcSendCommand(arrPayload));
    spc.SpcTriggerBootUpdate();
    spc.SpcResetDevice();
    EXPECT_FALSE(spc.SpcGetFeatureDescriptor(kSpcFeatureKindDescriptor, 3).has_value());
    EXPECT_FALSE(spc.SpcDetach());
    EXPECT_EQ(window.Services().BoxTexts(),
              (std::vector<std::string>{"Device Not Present", "Device Not Present", "Device Not Present",
                                        "Device Not Present", "Device not found"}));
}

TEST(SpcCommands, BootUpdateTriggerGoesToInterfaceTwo)
{
    CSpcBench bench;
    ASSERT_TRUE(bench.WaitReady());
    // The boot trigger is counted by the form itself. One call must add exactly one trigger.
    bench.Spc().SpcTriggerBootUpdate();
    EXPECT_EQ(bench.Form()->Counters().dwBootTriggers, 1u);
    // The detection's feature message may go out after the state that
    // WaitReady sees, so the trigger's message is looked for, not taken last.
    const std::vector<std::uint8_t> vecTrigger{0x01, 0x00};
    // A copy is taken, so the find and the count below look at the same list even if more messages
    // arrive meanwhile.
    const auto vecMessages = bench.Form()->Counters().vecMessages;
    const auto it = std::find_if(vecMessages.begin(), vecMessages.end(),
                                 [&](const auto& message) { return message.vecPayload == vecTrigger; });
    ASSERT_NE(it, vecMessages.end());
    EXPECT_EQ(it->wInterface, 2);
    // The payload must appear once, so a trigger that was sent twice would fail here even though
    // the find above passes.
    EXPECT_EQ(std::count_if(vecMessages.begin(), vecMessages.end(),
                            [&](const auto& message) { return message.vecPayload == vecTrigger; }),
              1);
}

TEST(SpcCommands, FeatureDescriptorGivesTheBlockSize)
{
    // The profile's block size is read back from the feature descriptor. Byte 5 is the low byte
    // and byte 6 the high byte: 0x23 | (0x01 << 8) = 0x0123.
    CSpcBench bench(SpcProfile([](sim::SPCPROFILE& profile) { profile.wBlockSize = 0x0123; }));
    ASSERT_TRUE(bench.WaitReady());
    const auto feature = bench.Spc().SpcGetFeatureDescriptor(kSpcFeatureKindDescriptor, 3);
    ASSERT_TRUE(feature.has_value());
    // Bit 0 of byte 2 must be set in the feature reply of the download interface.
    EXPECT_EQ((*feature)[2] & 1, 1);
    EXPECT_EQ((*feature)[5] | ((*feature)[6] << 8), 0x0123);
}

TEST(SpcCommands, ShortRepliesAreFailures)
{
    // Each case cuts one control code's reply just below the length its reader needs. A USB device
    // descriptor is 18 bytes and a configuration descriptor is 9. The feature descriptor is read
    // up to byte 6, as in FeatureDescriptorGivesTheBlockSize, so a 6-byte reply is one short.
    struct SHORTCASE {
        std::uint32_t dwCode;
        std::uint32_t dwLimit;
        const char* pszBox;
    } arrCases[] = {
        {IOCTL_SPC_GET_DEVICE_DESCRIPTOR, 17, "Command Get Descriptor Stalled"},
        {IOCTL_SPC_GET_CONFIGURATION, 8, "Command Get Configuration Stalled"},
        {IOCTL_SPC_GET_FEATURE, 6, "Command Get feature descriptor Stalled"},
    };
    for (const auto& cut : arrCases) {
        sim::CSpcPort port(sim::SPCPORTOPTIONS{kSpcTestScale, 3000, 60000});
        // The printer arrives before the window exists, so the window finds it present at start.
        port.Arrive(sim::SPCIDENTITY{}, SpcProfile(), true);
        CShortReplyDriver driver(port, cut.dwCode, cut.dwLimit);
        TESTWINDOWOPTIONS options;
        options.pSpcDriver = &driver;
        CTestWindow window(options);
        // The descriptor cuts box during detection on their own. The feature cut shows its box
        // only once a detach asks for the feature descriptor, so that case first waits for
        // run-time mode and then detaches.
        if (cut.dwCode == IOCTL_SPC_GET_FEATURE) {
            ASSERT_TRUE(WaitUntil([&] { return window.Wnd().Spc().GetSpcState() == 0 &&
                                             window.Services().HasLine("Device in Normal Run time mode"); }));
            EXPECT_FALSE(window.Wnd().Spc().SpcDetach());
        }
        // The wait is bounded. The message after the stream names the case whose box never came.
        ASSERT_TRUE(WaitUntil([&] { return !window.Services().Boxes().empty(); })) << cut.pszBox;
        EXPECT_EQ(window.Services().BoxTexts(), (std::vector<std::string>{cut.pszBox}));
        // Shutdown is called explicitly at the end of each iteration, while the driver and port
        // the window uses still exist.
        window.Wnd().Shutdown();
    }
}

} // namespace
} // namespace velmora::test
