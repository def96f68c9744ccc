// Detach and download through the download interface, with every wait and
// time-out (at test speed).

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "plugin/firmware/firmware_io.h"

#include "spc_test_support.h"

namespace velmora::test {
namespace {

using namespace spc;
using BYTES = std::vector<std::uint8_t>;

// The default block of the virtual printer: 64 bytes, 55 of them data.
constexpr std::size_t kData = 64 - 9;

// The helper keeps, in the order they were sent, the payloads that went to one interface.
// Interface 3 is the download interface, so PayloadsTo(..., 3) shows the detach, complete and
// reset messages.
std::vector<BYTES> PayloadsTo(const sim::SPCFORMCOUNTERS& counters, std::uint16_t wInterface)
{
    std::vector<BYTES> vec;
    for (const auto& message : counters.vecMessages)
        if (message.wInterface == wInterface)
            vec.push_back(message.vecPayload);
    return vec;
}

// These are payloads for the download interface. The same bytes mean other things on other
// interfaces: {0x01, 0x00} is the boot trigger on interface 2, and {0xFF, 0x00} is detection's
// message to interface 1.
const BYTES kDetach = {0x00, 0x00};
const BYTES kComplete = {0x01, 0x00};
const BYTES kReset = {0xFF, 0x00};

TEST(SpcDownload, DetachFromRunTimeReachesUpgradeIdleAfterTheReset)
{
    CSpcBench bench;
    ASSERT_TRUE(bench.WaitReady());
    // From run time, SpcDetach returns once WAIT_USB_RESET is reached. Upgrade idle comes only
    // after SpcResetDevice.
    EXPECT_TRUE(bench.Spc().SpcDetach());
    EXPECT_EQ(bench.Spc().GetSpcState(), SPC_STATE_WAIT_USB_RESET);
    EXPECT_TRUE(bench.Services().HasLine("Please wait for upgrade idle status from device"));
    EXPECT_EQ(PayloadsTo(bench.Form()->Counters(), 3), std::vector<BYTES>{kDetach});
    // The detach records the block size from the feature descriptor. The default is 64, of which
    // kData (55) is data.
    EXPECT_EQ(bench.Spc().nSpcMaxPacket.load(), 64);
    bench.Spc().SpcResetDevice();
    EXPECT_TRUE(bench.Spc().SpcWaitForState(SPC_STATE_UPGRADE_IDLE));
    EXPECT_EQ(bench.Spc().GetSpcState(), SPC_STATE_UPGRADE_IDLE);
    // The monitor logs the state just after storing it.
    EXPECT_TRUE(bench.WaitForLine("Device in Upgrade Idle mode"));
    EXPECT_TRUE(bench.Services().Boxes().empty());
}

TEST(SpcDownload, DetachInUpgradeIdleSendsNothing)
{
    CSpcBench bench(SpcProfile(), false);
    ASSERT_TRUE(bench.WaitReady(SPC_STATE_UPGRADE_IDLE));
    // In upgrade idle the detach is already done. It returns true with no message and no wait
    // line.
    EXPECT_TRUE(bench.Spc().SpcDetach());
    EXPECT_TRUE(PayloadsTo(bench.Form()->Counters(), 3).empty());
    EXPECT_FALSE(bench.Services().HasLine("Please wait for upgrade idle status from device"));
}

// Each case gives an image size and the block numbers the form must receive for it.
struct BLOCKCASE {
    const char* pszName;
    std::size_t nSize;
    std::vector<std::uint16_t> vecBlocks;
};

TEST(SpcDownload, BlocksOfAnIdleInterface)
{
    // The block count rounds up. 165 bytes makes 3 whole blocks. 120 bytes is 2 × 55 + 10, so 3
    // blocks. 1 byte makes block 0 alone. An empty file sends no block but still completes and
    // resets.
    const BLOCKCASE arrCases[] = {
        {"exactly three whole blocks", 3 * kData, {0, 1, 2}},
        {"two whole blocks and a short one", 2 * kData + 10, {0, 1, 2}},
        {"one short block", 1, {0}},
        {"empty file", 0, {}},
    };
    for (const auto& blocks : arrCases) {
        CSpcBench bench(SpcProfile(), false);
        ASSERT_TRUE(bench.WaitReady(SPC_STATE_UPGRADE_IDLE)) << blocks.pszName;
        const BYTES vecImage = Pattern(blocks.nSize);
        EXPECT_TRUE(bench.Spc().SpcDownloadFile(bench.File("image.bin", vecImage))) << blocks.pszName;
        const auto counters = bench.Form()->Counters();
        EXPECT_EQ(counters.vecBlocks, blocks.vecBlocks) << blocks.pszName;
        // The form reassembles the blocks, so the image it holds must match the file byte for
        // byte.
        EXPECT_EQ(counters.vecImage, vecImage) << blocks.pszName;
        // Not detached, not reset before the blocks; complete, then the reset.
        EXPECT_EQ(PayloadsTo(counters, 3), std::vector<BYTES>{kComplete}) << blocks.pszName;
        EXPECT_EQ(counters.dwResets, 1u) << blocks.pszName;
        const auto lines = bench.Services().AllLines();
        const auto itSwitch = std::find(lines.begin(), lines.end(), "Switch complete");
        const auto itDone = std::find(lines.begin(), lines.end(), "File downloaded");
        ASSERT_NE(itSwitch, lines.end()) << blocks.pszName;
        ASSERT_NE(itDone, lines.end()) << blocks.pszName;
        EXPECT_LT(itSwitch, itDone);
        // "Please Wait..." must be the line right after "File downloaded", not just somewhere
        // later in the log.
        ASSERT_NE(itDone + 1, lines.end());
        EXPECT_EQ(*(itDone + 1), "Please Wait...");
        // The downloading flag must be clear again once the call returns.
        EXPECT_FALSE(bench.Spc().bSpcDownloading.load());
        EXPECT_TRUE(bench.Services().Boxes().empty()) << blocks.pszName;
    }
}

TEST(SpcDownload, FromRunTimeDetachesResetsAndComesBackWithTheImage)
{
    CSpcBench bench;
    ASSERT_TRUE(bench.WaitReady());
    // The image is 4 × 55 + 3 = 223 bytes: four whole blocks and one of 3 bytes, so five blocks.
    const BYTES vecImage = Pattern(4 * kData + 3);
    EXPECT_TRUE(bench.Spc().SpcDownloadFile(bench.File("bsp.sha", vecImage)));
    const auto lines = bench.Services().AllLines();
    const std::vector<std::string> vecOrder = {"Flushed image. Waiting for status from device",
                                               "Please wait for upgrade idle status from device", "Switch complete",
                                               "File downloaded", "Please Wait..."};
    auto it = lines.begin();
    // Each search starts from the previous match. This checks the order of the lines without
    // requiring them to be adjacent.
    for (const auto& strLine : vecOrder) {
        it = std::find(it, lines.end(), strLine);
        ASSERT_NE(it, lines.end()) << strLine;
    }
    EXPECT_TRUE(bench.Services().HasLine("Device in Upgrade Idle mode"));
    // The form that took the blocks is the loader's, after the detach reset.
    const auto counters = bench.Form()->Counters();
    EXPECT_EQ(counters.vecImage, vecImage);
    EXPECT_EQ(counters.vecBlocks.size(), 5u);
    // After the final reset it comes back as its loader, idle again.
    ASSERT_TRUE(bench.Spc().SpcWaitForState(SPC_STATE_UPGRADE_IDLE));
    EXPECT_TRUE(bench.Services().Boxes().empty());
}

TEST(SpcDownload, ErrorStateEndsTheDownload)
{
    // The form answers block 1 with an error state. The download stops there, leaves a negative
    // state, and never sends the complete message.
    CSpcBench bench(SpcProfile([](sim::SPCPROFILE& profile) { profile.dwErrorBlock = 1; }), false);
    ASSERT_TRUE(bench.WaitReady(SPC_STATE_UPGRADE_IDLE));
    EXPECT_FALSE(bench.Spc().SpcDownloadFile(bench.File("image.bin", Pattern(3 * kData))));
    EXPECT_TRUE(bench.Services().HasLine("Download aborted due to an error"));
    EXPECT_FALSE(bench.Services().HasLine("Download aborted due to timeout"));
    EXPECT_FALSE(bench.Services().HasLine("File downloaded"));
    EXPECT_LT(bench.Spc().GetSpcState(), 0);
    EXPECT_TRUE(PayloadsTo(bench.Form()->Counters(), 3).empty());
    EXPECT_FALSE(bench.Spc().bSpcDownloading.load());
}

TEST(SpcDownload, UnansweredBlockTimesOut)
{
    // Block 1 gets no answer, so blocks 0 and 1 go out and the wait on block 1 times out before
    // block 2.
    CSpcBench bench(SpcProfile([](sim::SPCPROFILE& profile) { profile.dwSilentBlock = 1; }), false);
    ASSERT_TRUE(bench.WaitReady(SPC_STATE_UPGRADE_IDLE));
    EXPECT_FALSE(bench.Spc().SpcDownloadFile(bench.File("image.bin", Pattern(3 * kData))));
    EXPECT_TRUE(bench.Services().HasLine("Download aborted due to timeout"));
    EXPECT_FALSE(bench.Services().HasLine("Download aborted due to an error"));
    EXPECT_EQ(bench.Form()->Counters().vecBlocks, (std::vector<std::uint16_t>{0, 1}));
}

TEST(SpcDownload, StalledBlockWriteIsBoxed)
{
    CSpcBench bench(SpcProfile([](sim::SPCPROFILE& profile) { profile.setStalledCodes.insert(IOCTL_SPC_WRITE_BLOCK); }), false);
    ASSERT_TRUE(bench.WaitReady(SPC_STATE_UPGRADE_IDLE));
    EXPECT_FALSE(bench.Spc().SpcDownloadFile(bench.File("image.bin", Pattern(100))));
    // A stalled block write ends the download with a single box. The downloading flag is still
    // cleared.
    EXPECT_EQ(bench.Services().BoxTexts(), (std::vector<std::string>{"Unable to download the firmware block(s)"}));
    EXPECT_FALSE(bench.Spc().bSpcDownloading.load());
}

TEST(SpcDownload, NewDetachAbortsARunningDownload)
{
    CSpcBench bench(SpcProfile([](sim::SPCPROFILE& profile) { profile.dwSilentBlock = 1; }), false);
    ASSERT_TRUE(bench.WaitReady(SPC_STATE_UPGRADE_IDLE));
    bool bResult = true;
    // The download runs on its own thread so that the main thread can detach during it. bResult is
    // read only after join.
    std::thread download(
        [&] { bResult = bench.Spc().SpcDownloadFile(bench.File("image.bin", Pattern(3 * kData))); });
    // Two recorded blocks means the download is waiting on the unanswered block 1.
    ASSERT_TRUE(WaitUntil([&] { return bench.Form()->Counters().vecBlocks.size() == 2; }));
    EXPECT_FALSE(bench.Spc().SpcDetach());
    download.join();
    EXPECT_FALSE(bResult);
    const auto lines = bench.Services().AllLines();
    // "Switch complete" is logged twice in this run.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Switch complete"), 2);
    EXPECT_TRUE(bench.Services().HasLine("Download aborted by the user"));
    EXPECT_FALSE(bench.Services().HasLine("Download aborted due to timeout"));
    // After the abort, the only message on the download interface is the reset. No complete
    // message is sent.
    EXPECT_EQ(PayloadsTo(bench.Form()->Counters(), 3), std::vector<BYTES>{kReset});
    EXPECT_FALSE(bench.Spc().bSpcAbort.load());
    EXPECT_FALSE(bench.Spc().bSpcDownloading.load());
}

// Each case names which state the form never reaches, whether the bench starts in run time, and
// the box the time-out shows.
struct TIMEOUTCASE {
    const char* pszName;
    sim::ESpcStuck eStuck;
    bool bRuntime;
    const char* pszBox;
};

TEST(SpcDownload, EachWaitTimesOutWithItsBox)
{
    const TIMEOUTCASE arrCases[] = {
        {"no wait-for-reset", sim::ESpcStuck::WaitReset, true, "Time out on status WAIT_USB_RESET (0x0001)"},
        {"no upgrade idle", sim::ESpcStuck::Idle, true, "Time out on status UPGRADE_IDLE (0x0002)"},
        {"no manifest", sim::ESpcStuck::Manifest, false, "Time out waiting for device to come back (SPC)"},
    };
    for (const auto& timeout : arrCases) {
        // The run-time cases need a detach first. The manifest case starts idle, so it times out
        // only after its blocks.
        CSpcBench bench(SpcProfile([&](sim::SPCPROFILE& profile) { profile.eStuck = timeout.eStuck; }), timeout.bRuntime);
        ASSERT_TRUE(bench.WaitReady(timeout.bRuntime ? SPC_STATE_RUNTIME : SPC_STATE_UPGRADE_IDLE)) << timeout.pszName;
        EXPECT_FALSE(bench.Spc().SpcDownloadFile(bench.File("image.bin", Pattern(kData)))) << timeout.pszName;
        EXPECT_EQ(bench.Services().BoxTexts(), (std::vector<std::string>{timeout.pszBox})) << timeout.pszName;
        // The tick counter must have gone past 3600 by the time the download gives up.
        EXPECT_GT(bench.Spc().nSpcTicks50.load(), 3600u) << timeout.pszName;
    }
}

TEST(SpcDownload, DetachWaitTimesOut)
{
    CSpcBench bench(SpcProfile([](sim::SPCPROFILE& profile) { profile.eStuck = sim::ESpcStuck::WaitReset; }));
    ASSERT_TRUE(bench.WaitReady());
    // A detach that never reaches WAIT_USB_RESET returns false, and it does not log the line that
    // the reset state would lead to.
    EXPECT_FALSE(bench.Spc().SpcDetach()) << "a detach that never reached the reset state failed";
    EXPECT_EQ(bench.Services().BoxTexts(),
              (std::vector<std::string>{"Time out on status WAIT_USB_RESET (0x0001)"}));
    EXPECT_FALSE(bench.Services().HasLine("Please wait for upgrade idle status from device"));
}

TEST(SpcDownload, StateWaitsTimeOutWithTheReplugBox)
{
    CSpcBench bench;
    ASSERT_TRUE(bench.WaitReady());
    // The long wait shows its box, and a state that did not come meanwhile
    // is no success for the caller.
    EXPECT_FALSE(bench.Spc().SpcWaitForState(SPC_STATE_MANIFEST_WAIT_RESET));
    EXPECT_GT(bench.Spc().nSpcTicks1s.load(), 25u);
    EXPECT_FALSE(bench.Spc().SpcWaitForStateShort(SPC_STATE_MANIFEST_WAIT_RESET));
    EXPECT_GE(bench.Spc().nSpcTicks1s.load(), 11u);
    EXPECT_EQ(bench.Services().BoxTexts(),
              (std::vector<std::string>{"Please unplug and replug USB cable, then click OK",
                                        "Please unplug and replug USB cable, then click OK"}));
    // A state that already holds returns true at once and adds no box.
    EXPECT_TRUE(bench.Spc().SpcWaitForStateShort(SPC_STATE_RUNTIME));
    EXPECT_EQ(bench.Services().Boxes().size(), 2u);
}

TEST(SpcDownload, RefusedBeforeAnythingIsSent)
{
    CSpcBench bench(SpcProfile(), true);
    ASSERT_TRUE(bench.WaitReady());
    // More blocks than the 16-bit block number counts.
    const auto path = std::filesystem::path(bench.File("huge.bin", {}));
    // kData × 65536 + 1 = 3,604,481 bytes, which is 65,536 whole blocks plus one byte: 65,537
    // blocks. That is one more than a 16-bit block number can count.
    std::filesystem::resize_file(path, kData * 65536 + 1);
    EXPECT_FALSE(bench.Spc().SpcDownloadFile(path.string()));
    // A file that is not there.
    EXPECT_FALSE(bench.Spc().SpcDownloadFile((path.parent_path() / "missing.bin").string()));
    const auto boxes = bench.Services().BoxTexts();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "File too large for the SPC download: 65537 blocks of 55 bytes, at most 65536 - Abort");
    EXPECT_EQ(boxes[1], "Unable to allocate buffer for file downloading");
    // Both refusals happen before any detach, so nothing reaches interface 3 and the state stays
    // RUNTIME.
    EXPECT_TRUE(PayloadsTo(bench.Form()->Counters(), 3).empty());
    EXPECT_EQ(bench.Spc().GetSpcState(), SPC_STATE_RUNTIME);
}

TEST(SpcDownload, InterfaceThatCannotDownloadIsRefused)
{
    CSpcBench bench(SpcProfile([](sim::SPCPROFILE& profile) { profile.bCannotDownload = true; }));
    ASSERT_TRUE(bench.WaitReady());
    // An interface whose feature says it cannot download refuses the detach itself.
    EXPECT_FALSE(bench.Spc().SpcDetach());
    EXPECT_EQ(bench.Services().BoxTexts(), (std::vector<std::string>{"Device does not support download"}));
}

TEST(SpcDownload, InterfaceInAnotherStateIsRefused)
{
    CSpcBench bench;
    ASSERT_TRUE(bench.WaitReady());
    const std::uint8_t arrDetach[] = {0x00, 0x00};
    // {0x00, 0x00} on its own moves the interface to WAIT_USB_RESET. That state is neither run
    // time nor upgrade idle, so the download is refused.
    ASSERT_TRUE(bench.Spc().SpcSendCommand(arrDetach));
    ASSERT_TRUE(WaitUntil([&] { return bench.Spc().GetSpcState() == SPC_STATE_WAIT_USB_RESET; }));
    EXPECT_FALSE(bench.Spc().SpcDownloadFile(bench.File("image.bin", Pattern(10))));
    EXPECT_EQ(bench.Services().BoxTexts(),
              (std::vector<std::string>{"Download interface is not in Runtime or Upgrade Idle mode"}));
}

// Larger than any image of these printers, or no regular file: refused with
// the reader's box before a block goes out, and nothing is allocated for it.
TEST(SpcDownload, FilesTheReaderRefusesAreBoxedNotRead)
{
    // A block size of 65535 keeps the block-count limit out of the way, so the refusals here come
    // from the file reader alone.
    CSpcBench bench(SpcProfile([](sim::SPCPROFILE& profile) { profile.wBlockSize = 65535; }), false);
    ASSERT_TRUE(bench.WaitReady(SPC_STATE_UPGRADE_IDLE));
    const auto path = std::filesystem::path(bench.File("big.bin", {}));
    std::filesystem::resize_file(path, firmware::kMaxImageSize + 1); // sparse
    EXPECT_FALSE(bench.Spc().SpcDownloadFile(path.string()));
    EXPECT_FALSE(bench.Spc().SpcDownloadFile(path.parent_path().string())); // a folder
    EXPECT_EQ(bench.Services().BoxTexts(), (std::vector<std::string>{"Unable to allocate buffer for file downloading",
                                                                     "Unable to allocate buffer for file downloading"}));
    EXPECT_TRUE(bench.Form()->Counters().vecBlocks.empty());
}

// The block size checked before the download is the one its blocks use,
// whatever the shared word holds by the time the worker gets there.
TEST(SpcDownload, BlockSizeIsTakenOnceForTheWholeDownload)
{
    // Slow enough that the reset and the way back to upgrade idle take a while.
    CSpcBench bench(SpcProfile(), true, false, 50.0);
    ASSERT_TRUE(bench.WaitReady());
    const auto vecData = Pattern(3 * kData + 7);
    const std::string strFile = bench.File("image.bin", vecData);
    bool bResult = false;
    std::thread download([&] { bResult = bench.Spc().SpcDownloadFile(strFile); });
    ASSERT_TRUE(bench.WaitForLine("Flushed image. Waiting for status from device"));
    // The value is changed after the download has taken its block size. With 64 kept, 3 × 55 + 7 =
    // 172 bytes still makes 4 blocks and arrives whole.
    bench.Spc().nSpcMaxPacket.store(5); // what a detach on another thread could leave there
    download.join();
    EXPECT_TRUE(bResult);
    EXPECT_EQ(bench.Form()->Counters().vecBlocks.size(), 4u);
    EXPECT_EQ(bench.Form()->Counters().vecImage, vecData);
}

// A detach that came after the last block's answer left the abort flag set;
// the next download is not aborted by it.
TEST(SpcDownload, AnAbortLeftOverDoesNotAbortTheNextDownload)
{
    CSpcBench bench(SpcProfile(), false);
    ASSERT_TRUE(bench.WaitReady(SPC_STATE_UPGRADE_IDLE));
    // The abort flag is set before the download starts. The download must neither stop for it nor
    // leave it set.
    bench.Spc().bSpcAbort.store(true);
    const auto vecData = Pattern(2 * kData);
    EXPECT_TRUE(bench.Spc().SpcDownloadFile(bench.File("image.bin", vecData)));
    EXPECT_FALSE(bench.Services().HasLine("Download aborted by the user"));
    EXPECT_EQ(bench.Form()->Counters().vecImage, vecData);
    EXPECT_FALSE(bench.Spc().bSpcAbort.load());
}

} // namespace
} // namespace velmora::test
