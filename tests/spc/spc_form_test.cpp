// The SPC form of the virtual printer and the virtual SPC driver port, seen
// from the driver's side.

#include <gtest/gtest.h>

#include "plugin/spc/spc_messages.h"
#include "plugin/spc/spc_protocol.h"
#include "sim/spc_port.h"
#include "spc_test_support.h"

namespace velmora::test {
namespace {

using namespace spc;
using BYTES = std::vector<std::uint8_t>;

// Drives the virtual port directly, the way the SPC driver would, with no window. Each helper
// opens one path, makes one control call and closes the path again.
struct PORTBENCH {
    sim::CSpcPort port{sim::SPCPORTOPTIONS{kSpcTestScale, 3000, 60000}};

    // Returns false both when the path does not open and when the control call fails. The handle
    // is closed after every call, so no helper leaves a handle open.
    bool Call(const std::string& strPath, std::uint32_t dwCode, std::span<const std::uint8_t> in,
              std::span<std::uint8_t> out, std::uint32_t& dwReturned)
    {
        const SPCHANDLE h = port.Open(strPath);
        if (h == INVALID_SPC_HANDLE)
            return false;
        const bool bOk = port.DeviceIoControl(h, dwCode, in, out, dwReturned);
        port.Close(h);
        return bOk;
    }
    bool Send(std::uint16_t wInterface, const BYTES& vecPayload)
    {
        // The star is applied without a check, so payloads must stay within what BuildSpcMessage
        // frames (122 bytes, per the records test). The request names the target interface, and
        // the framed message is passed as the call's buffer.
        auto message = *BuildSpcMessage(vecPayload);
        const auto request = BuildSpcRequest(ESpcRequestKind::SendMessage, wInterface);
        std::uint32_t dwReturned = 0;
        return Call("\\\\.\\vezar00", IOCTL_SPC_CLASS_REQUEST, request, message, dwReturned);
    }
    std::optional<SPCINTERRUPT> Read()
    {
        // The read asks with four zero bytes and offers a 128-byte buffer. Only the dwReturned
        // bytes are parsed, and a call that returns nothing counts as no message.
        std::array<std::uint8_t, 128> arr{};
        const std::uint8_t arrZero[4] = {};
        std::uint32_t dwReturned = 0;
        if (!Call("\\\\.\\vezar04", IOCTL_SPC_READ_INTERRUPT, arrZero, arr, dwReturned) || dwReturned == 0)
            return std::nullopt;
        return ParseSpcInterrupt(std::span<const std::uint8_t>(arr).first(dwReturned));
    }
    std::optional<std::int16_t> ReadState()
    {
        const auto message = Read();
        // Gives nullopt both when no message came and when the message holds no state item.
        return message ? ScanSpcState(*message) : std::nullopt;
    }
    bool Block(std::uint16_t wBlock, const BYTES& vecData)
    {
        // Builds the same frame as BuildSpcMessage around the payload 0x10, block low byte, block
        // high byte, data. The length byte therefore counts those three bytes plus the data. For
        // example, block 1 with 10 bytes gives {0,0,0,0,13,0,0x10,1,0} and then the data. The
        // tests here send at most 55 bytes.
        BYTES vec = {0, 0, 0, 0, static_cast<std::uint8_t>(vecData.size() + 3), 0, 0x10,
                     static_cast<std::uint8_t>(wBlock & 0xFF), static_cast<std::uint8_t>(wBlock >> 8)};
        vec.insert(vec.end(), vecData.begin(), vecData.end());
        const std::uint8_t arrZero[4] = {};
        std::uint32_t dwReturned = 0;
        // The block goes to interface 3, the same interface that Send targets.
        return Call("\\\\.\\vezar03", IOCTL_SPC_WRITE_BLOCK, arrZero, vec, dwReturned);
    }
};

// No path opens before Arrive. Afterwards only interfaces 0 and 4 open, and only in the "0" form
// with the full prefix. The final check shows that each Close released its handle.
TEST(SpcForm, NamesOpenOnlyInTheFormOfTheDriverAndForPresentInterfaces)
{
    PORTBENCH bench;
    EXPECT_EQ(bench.port.Open("\\\\.\\vezar00"), INVALID_SPC_HANDLE); // nothing plugged in
    // The last argument true starts the printer in run-time, as the next test's first state shows.
    bench.port.Arrive(sim::SPCIDENTITY{}, SpcProfile(), true);
    for (const char* pszPath : {"\\\\.\\vezar00", "\\\\.\\vezar04"}) {
        const SPCHANDLE h = bench.port.Open(pszPath);
        EXPECT_NE(h, INVALID_SPC_HANDLE) << pszPath;
        bench.port.Close(h);
    }
    // Interface 5 is not present. The "-" form is refused because this profile does not use it.
    // Other strings are refused for having too few characters or no prefix.
    for (const char* pszPath : {"\\\\.\\vezar05", "\\\\.\\vezar-0", "\\\\.\\vezar0", "vezar00"})
        EXPECT_EQ(bench.port.Open(pszPath), INVALID_SPC_HANDLE) << pszPath;
    EXPECT_EQ(bench.port.GetOpenHandles(), 0);
}

TEST(SpcForm, DownloadInterfaceWalksItsStates)
{
    PORTBENCH bench;
    bench.port.Arrive(sim::SPCIDENTITY{}, SpcProfile(), true);
    EXPECT_EQ(bench.ReadState(), SPC_STATE_RUNTIME);    // reported on arrival
    // Run-time takes no blocks; the state read before it consumed the arrival report.
    EXPECT_FALSE(bench.Block(0, BYTES(10, 1)));          // no blocks in run-time
    ASSERT_TRUE(bench.Send(3, {0x00, 0x00}));            // detach
    EXPECT_EQ(bench.ReadState(), SPC_STATE_WAIT_USB_RESET);
    std::uint32_t dwReturned = 0;
    // Empty in and out buffers; the reset itself must succeed.
    ASSERT_TRUE(bench.Call("\\\\.\\vezar00", IOCTL_SPC_RESET_DEVICE, {}, {}, dwReturned));
    // The reset fails the pending interrupt read, then the printer is away.
    const std::uint8_t arrZero[4] = {};
    std::array<std::uint8_t, 128> arr{};
    EXPECT_FALSE(bench.Call("\\\\.\\vezar04", IOCTL_SPC_READ_INTERRUPT, arrZero, arr, dwReturned));
    EXPECT_FALSE(bench.port.IsPresent());
    // The printer comes back on its own after the reset, now in its loader.
    ASSERT_TRUE(WaitUntil([&] { return bench.port.IsPresent(); }));
    EXPECT_EQ(bench.ReadState(), SPC_STATE_UPGRADE_IDLE); // its loader
    // Block 1 is refused while block 0 has not arrived.
    EXPECT_FALSE(bench.Block(1, BYTES(10, 1)));           // out of order
    // Each accepted block is answered with a BLOCK_DONE report. Reading that report clears it, so
    // the next ReadState sees the following report.
    ASSERT_TRUE(bench.Block(0, BYTES(55, 1)));
    EXPECT_EQ(bench.ReadState(), SPC_STATE_BLOCK_DONE);
    ASSERT_TRUE(bench.Block(1, BYTES(5, 2)));
    EXPECT_EQ(bench.ReadState(), SPC_STATE_BLOCK_DONE);
    ASSERT_TRUE(bench.Send(3, {0x01, 0x00}));            // download complete
    EXPECT_EQ(bench.ReadState(), SPC_STATE_MANIFEST_WAIT_RESET);
    // The expected image is the block data in block order without the three-byte block header: 55
    // ones, then 5 twos, 60 bytes in all.
    BYTES vecImage(55, 1);
    vecImage.insert(vecImage.end(), 5, 2);
    EXPECT_EQ(bench.port.Form()->Counters().vecImage, vecImage);
}

TEST(SpcForm, RejectsMessagesItCannotTake)
{
    PORTBENCH bench;
    bench.port.Arrive(sim::SPCIDENTITY{}, SpcProfile(), true);
    // Consumes the arrival status so that the next Read returns the answer to the send.
    ASSERT_TRUE(bench.Read().has_value()); // the arrival status
    // Interface 7 is not the download interface; the rejection report carries the single item
    // 0xFC.
    ASSERT_TRUE(bench.Send(7, {0x00, 0x00}));
    auto message = bench.Read();
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->bReportType, SPC_REPORT_COMMAND_REJECTED);
    EXPECT_EQ(message->vecItems, (BYTES{0xFC}));
    // Completing without any block is refused too, and the state stays run-time.
    ASSERT_TRUE(bench.Send(3, {0x01, 0x00})); // complete without a download
    message = bench.Read();
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->bReportType, SPC_REPORT_COMMAND_REJECTED);
    EXPECT_EQ(bench.port.Form()->GetState(), SPC_STATE_RUNTIME);
}

TEST(SpcForm, LoaderSwitchImageHandsThePrinterToTheDfuForm)
{
    PORTBENCH bench;
    int nHandoffs = 0;
    sim::SPCRESET lastReset;
    // Counts hand-offs and keeps the last reset, so the test can check there was exactly one and
    // where it led.
    bench.port.SetDfuHandoff([&](const sim::SPCIDENTITY&, const sim::SPCRESET& reset) {
        ++nHandoffs;
        lastReset = reset;
    });
    // false starts the printer in its loader, so blocks are taken at once.
    bench.port.Arrive(sim::SPCIDENTITY{}, SpcProfile(), false);
    std::string strImage = "....NVSDFU2DFU....";
    // With this image downloaded and completed, the reset hands the printer to the DFU form
    // instead of bringing it back on this port.
    ASSERT_TRUE(bench.Block(0, BYTES(strImage.begin(), strImage.end())));
    ASSERT_TRUE(bench.Send(3, {0x01, 0x00}));
    std::uint32_t dwReturned = 0;
    ASSERT_TRUE(bench.Call("\\\\.\\vezar00", IOCTL_SPC_RESET_DEVICE, {}, {}, dwReturned));
    ASSERT_TRUE(WaitUntil([&] { return !bench.port.IsPresent(); }));
    EXPECT_EQ(nHandoffs, 1);
    EXPECT_EQ(lastReset.eNext, sim::ESpcNext::DfuForm);
    // It does not come back to the SPC driver.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(bench.port.IsPresent());
}

// ApplySpcKey yields true for an accepted key, false with strError filled for a refused value, and
// no value at all for a key it does not handle, such as "pid".
TEST(SpcForm, ProfileKeysAreParsedAndUnknownValuesRefused)
{
    sim::SPCPROFILE profile;
    std::string strError;
    EXPECT_EQ(sim::ApplySpcKey("form", "spc", true, profile, strError), true);
    EXPECT_TRUE(profile.bSpcForm);
    EXPECT_EQ(sim::ApplySpcKey("spcstate", "idle", true, profile, strError), true);
    EXPECT_EQ(profile.eStartState, sim::ESpcStartState::Idle);
    EXPECT_EQ(sim::ApplySpcKey("config", "BOOT 2009-12-18", true, profile, strError), true);
    EXPECT_EQ(profile.strConfiguration, "BOOT 2009-12-18");
    // The value is read as a control code and lands in setStalledCodes; the test expects it to
    // equal IOCTL_SPC_GET_DEVICE_DESCRIPTOR.
    EXPECT_EQ(sim::ApplySpcKey("spcstall", "0x222004", true, profile, strError), true);
    EXPECT_EQ(profile.setStalledCodes.count(IOCTL_SPC_GET_DEVICE_DESCRIPTOR), 1u);
    EXPECT_EQ(sim::ApplySpcKey("spcstuck", "manifest", true, profile, strError), true);
    EXPECT_EQ(profile.eStuck, sim::ESpcStuck::Manifest);
    EXPECT_FALSE(sim::ApplySpcKey("pid", "0x203", true, profile, strError).has_value());
    for (const auto& [strKey, strValue] : std::vector<std::pair<std::string, std::string>>{
             {"form", "usb"}, {"spcstate", "busy"}, {"spcblock", "9"}, {"spcfault", "x"}, {"spcerror", "-1"}}) {
        // Clearing strError first makes each case prove that it filled the error itself.
        strError.clear();
        EXPECT_EQ(sim::ApplySpcKey(strKey, strValue, true, profile, strError), false) << strKey;
        EXPECT_FALSE(strError.empty()) << strKey;
    }
    // With the third argument false, this empty config value comes back false.
    EXPECT_EQ(sim::ApplySpcKey("config", "", false, profile, strError), false);
}

} // namespace
} // namespace velmora::test
