// The virtual printer's DFU 1.1 state machine, driven through the driver
// library over the virtual bus as the transfer engines drive it.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <thread>

#include "sim_test_support.h"

namespace velmora::test {
namespace {

using namespace device;

// Each test adds printers to the bench's virtual bus and drives them through the driver library,
// the way the transfer engines do.
class DfuPrinter : public ::testing::Test {
protected:
    // The profile is a comma-separated list of settings; a negative index means the bus rejected
    // it, and strError says why.
    int Add(std::string_view strProfile)
    {
        std::string strError;
        const int n = b.bus.AddPrinter(strProfile, strError);
        EXPECT_GE(n, 0) << strError;
        return n;
    }
    // A whole download of image in blocks of nPacket, each polled until
    // dfuDNLOAD-IDLE; returns the busy replies seen.
    int Download(DFUHANDLE h, std::span<const std::uint8_t> image, size_t nPacket)
    {
        int nBusy = 0;
        std::uint16_t wBlock = 0;
        // For example, 209 bytes in packets of 64 give blocks 0 to 3 of 64, 64, 64 and 17 bytes,
        // and then block 4 with no data.
        for (size_t nOffset = 0; nOffset < image.size(); nOffset += nPacket, ++wBlock) {
            const auto chunk = image.subspan(nOffset, std::min(nPacket, image.size() - nOffset));
            EXPECT_TRUE(b.Dnload(h, wBlock, chunk, nPacket));
            DFUSTATUS s = b.Status(h);
            // Each busy reply must carry a nonzero poll timeout, and the loop waits that long
            // before asking again.
            while (s.bState == DFU_STATE_dfuDNBUSY) {
                EXPECT_GT(s.PollTimeout(), 0u);
                ++nBusy;
                b.WaitPollTimeout(s);
                s = b.Status(h);
            }
            EXPECT_EQ(s.bState, DFU_STATE_dfuDNLOAD_IDLE);
            EXPECT_EQ(s.bStatus, DFU_STATUS_OK);
        }
        EXPECT_TRUE(b.Dnload(h, wBlock, {}, nPacket));
        return nBusy;
    }

    SIMBENCH b;
};

TEST_F(DfuPrinter, DownloadManifestAndResetBringsTheApplicationBackWithTheImage)
{
    // With busy=2, each data block answers busy twice before it is idle; manifest=30 becomes the
    // poll timeout reported during manifestation.
    const int n = Add("pid=0x0304,bcd=3,busy=2,manifest=30,transfer=64");
    const DFUHANDLE h = b.Open(n);
    ASSERT_NE(h, INVALID_DFU_HANDLE);
    EXPECT_EQ(b.State(h), DFU_STATE_dfuIDLE);
    const auto image = Pattern(64 * 3 + 17);
    // 209 bytes make four data blocks, so 4 × 2 = 8 busy replies.
    EXPECT_EQ(Download(h, image, 64), 4 * 2) << "two busy replies for each of the four blocks";

    // After the zero-length block the state is dfuMANIFEST-SYNC; the status request then moves it
    // to dfuMANIFEST, and by then the flash holds the image.
    EXPECT_EQ(b.State(h), DFU_STATE_dfuMANIFEST_SYNC);
    const DFUSTATUS s = b.Status(h);
    EXPECT_EQ(s.bState, DFU_STATE_dfuMANIFEST);
    EXPECT_EQ(s.PollTimeout(), 30u);
    EXPECT_EQ(b.bus.Printer(n).Flash(), image);
    // Not manifestation tolerant: it waits for a reset.
    EXPECT_EQ(b.State(h), DFU_STATE_dfuMANIFEST_WAIT_RESET);

    // Cycling the port detaches the printer, so the state request on the old handle fails with
    // 0xEE.
    EXPECT_TRUE(b.ferrolink.DFU_USBCyclePort(h));
    EXPECT_FALSE(b.bus.IsAttached(n));
    EXPECT_EQ(b.State(h), 0xEE) << "the old handle is dead once the printer left";
    // Waits until the printer has come back onto the bus.
    ASSERT_TRUE(b.bus.WaitUntilIdle());
    EXPECT_TRUE(b.bus.IsAttached(n));
    EXPECT_EQ(b.bus.Printer(n).GetMode(), sim::EPrinterMode::App);
    b.ferrolink.DFU_Close(h);

    const DFUHANDLE h2 = b.Open(n);
    USB_DEVICE_DESCRIPTOR d;
    ASSERT_TRUE(b.ferrolink.DFU_GetDeviceDescriptor(h2, d));
    // Started as a loader with product 0x0304, the printer comes back as the application with
    // 0x0303.
    EXPECT_EQ(d.idProduct, 0x0303);
    EXPECT_EQ(d.bcdDevice, 3);
    EXPECT_EQ(b.State(h2), DFU_STATE_appIDLE);
    b.ferrolink.DFU_Close(h2);
    EXPECT_EQ(b.bus.GetOpenConnections(), 0);

    const auto counters = b.bus.Printer(n).Counters();
    // Five blocks were recorded: four with data and the zero-length end marker numbered 4.
    ASSERT_EQ(counters.vecBlocks.size(), 5u);
    EXPECT_EQ(counters.vecBlocks[3].wLength, 17);
    EXPECT_EQ(counters.vecBlocks[4].wBlockNum, 4);
    EXPECT_EQ(counters.vecBlocks[4].wLength, 0);
    EXPECT_EQ(counters.dwManifestations, 1u);
}

TEST_F(DfuPrinter, StrictPrinterAnswersAStatusAskedBeforeItsPollTimeOutBusyAgain)
{
    // 1000 s of the printer's time is 1 s on this bus.
    const int n = Add("strictpoll,poll=1000000,busy=1,transfer=64");
    const DFUHANDLE h = b.Open(n);
    ASSERT_NE(h, INVALID_DFU_HANDLE);
    const auto image = Pattern(64);
    ASSERT_TRUE(b.Dnload(h, 0, image, 64));
    const DFUSTATUS busy = b.Status(h);
    ASSERT_EQ(busy.bState, DFU_STATE_dfuDNBUSY);
    EXPECT_EQ(busy.PollTimeout(), 1000000u);
    // At once: still at work.
    const DFUSTATUS early = b.Status(h);
    EXPECT_EQ(early.bState, DFU_STATE_dfuDNBUSY);
    EXPECT_EQ(early.PollTimeout(), 1000000u);
    EXPECT_EQ(b.bus.Printer(n).Counters().dwEarlyPolls, 1u);
    // After the poll time-out the block is done.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(b.Status(h).bState, DFU_STATE_dfuDNLOAD_IDLE);
    EXPECT_EQ(b.bus.Printer(n).Counters().dwEarlyPolls, 1u);
    b.ferrolink.DFU_Close(h);
}

TEST_F(DfuPrinter, ManifestationTolerantPrinterReturnsToDfuIdle)
{
    // attrs=0x07 sets can-download, can-upload and manifestation-tolerant.
    const int n = Add("attrs=0x07,busy=0");
    const DFUHANDLE h = b.Open(n);
    Download(h, Pattern(100), 1024);
    // The first status starts manifestation; because the printer is tolerant, the next one finds
    // it back in dfuIDLE without a reset.
    EXPECT_EQ(b.Status(h).bState, DFU_STATE_dfuMANIFEST);
    EXPECT_EQ(b.Status(h).bState, DFU_STATE_dfuIDLE);
    EXPECT_EQ(b.State(h), DFU_STATE_dfuIDLE);
    b.ferrolink.DFU_Close(h);
}

TEST_F(DfuPrinter, WillDetachPrinterRestartsItselfAfterManifestation)
{
    // attrs=0x09 sets can-download and will-detach, so the printer leaves and returns by itself
    // after manifestation.
    const int n = Add("attrs=0x09,busy=0,reenum=10");
    const DFUHANDLE h = b.Open(n);
    Download(h, Pattern(10), 1024);
    EXPECT_EQ(b.Status(h).bState, DFU_STATE_dfuMANIFEST);
    ASSERT_TRUE(b.bus.WaitUntilIdle());
    EXPECT_EQ(b.bus.Printer(n).GetMode(), sim::EPrinterMode::App);
    EXPECT_TRUE(b.bus.IsAttached(n));
    // The return needed no port cycle or reset from the host.
    EXPECT_EQ(b.bus.GetPortCycles(n) + b.bus.GetPortResets(n), 0u);
    b.ferrolink.DFU_Close(h);
}

TEST_F(DfuPrinter, UploadReadsTheFlashAndEndsWithAShortFrame)
{
    // fill=150 gives 150 bytes of flash; 64-byte uploads return 64, 64 and then 22 bytes, and the
    // 22-byte frame ends the upload.
    const int n = Add("fill=150");
    const DFUHANDLE h = b.Open(n);
    std::vector<std::uint8_t> vecAll;
    for (std::uint16_t w = 0;; ++w) {
        const auto block = b.Upload(h, w, 64);
        ASSERT_TRUE(block);
        vecAll.insert(vecAll.end(), block->begin(), block->end());
        if (block->size() < 64)
            break;
        EXPECT_EQ(b.State(h), DFU_STATE_dfuUPLOAD_IDLE);
    }
    EXPECT_EQ(vecAll, b.bus.Printer(n).Flash());
    EXPECT_EQ(vecAll.size(), 150u);
    // The short frame ends the upload and returns the printer to dfuIDLE.
    EXPECT_EQ(b.State(h), DFU_STATE_dfuIDLE);
    b.ferrolink.DFU_Close(h);
}

TEST_F(DfuPrinter, RequestsOutOfStateStallIntoDfuErrorAndClrStatusClearsIt)
{
    const int n = Add("");
    const DFUHANDLE h = b.Open(n);
    // DFU 1.1 allows a zero-length DNLOAD only during a download; in dfuIDLE it stalls and the
    // state becomes dfuERROR with errSTALLEDPKT.
    EXPECT_FALSE(b.Dnload(h, 0, {})) << "a zero-length block in dfuIDLE";
    DFUSTATUS s = b.Status(h);
    EXPECT_EQ(s.bState, DFU_STATE_dfuERROR);
    EXPECT_EQ(s.bStatus, DFU_STATUS_errSTALLEDPKT);
    EXPECT_FALSE(b.ferrolink.DFU_Abort(h)) << "dfuERROR takes only CLRSTATUS";
    EXPECT_TRUE(b.ferrolink.DFU_Clrstatus(h));
    EXPECT_EQ(b.State(h), DFU_STATE_dfuIDLE);
    // The refused CLRSTATUS is itself a stall, and it puts the printer back in dfuERROR.
    EXPECT_FALSE(b.ferrolink.DFU_Clrstatus(h)) << "CLRSTATUS outside dfuERROR is refused";
    EXPECT_EQ(b.State(h), DFU_STATE_dfuERROR);
    b.ferrolink.DFU_Close(h);
}

TEST_F(DfuPrinter, AbortLeavesDownloadAndUpload)
{
    // busy=0 makes each block idle on the first status; fill=4096 gives the upload something to
    // read.
    const int n = Add("busy=0,fill=4096");
    const DFUHANDLE h = b.Open(n);
    ASSERT_TRUE(b.Dnload(h, 0, Pattern(10)));
    EXPECT_EQ(b.Status(h).bState, DFU_STATE_dfuDNLOAD_IDLE);
    EXPECT_TRUE(b.ferrolink.DFU_Abort(h));
    EXPECT_EQ(b.State(h), DFU_STATE_dfuIDLE);
    ASSERT_TRUE(b.Upload(h, 0, 64));
    EXPECT_EQ(b.State(h), DFU_STATE_dfuUPLOAD_IDLE);
    EXPECT_TRUE(b.ferrolink.DFU_Abort(h));
    EXPECT_EQ(b.State(h), DFU_STATE_dfuIDLE);
    // The 4096 bytes of fill are unchanged, so the aborted download wrote nothing to flash.
    EXPECT_EQ(b.bus.Printer(n).Flash().size(), 4096u) << "an aborted download writes nothing";
    b.ferrolink.DFU_Close(h);
}

TEST_F(DfuPrinter, DetachAndResetBringTheLoader)
{
    // The printer starts in application mode; a DETACH followed by a port reset brings up the
    // loader, with product id one higher, protocol 2 and its own interface string.
    const int n = Add("pid=0x0503,iface=Norvane App v12");
    const DFUHANDLE h = b.Open(n);
    EXPECT_EQ(b.State(h), DFU_STATE_appIDLE);
    _DFU_DESCRIPTORS dfu;
    ASSERT_TRUE(b.ferrolink.DFU_GetDFUDescriptors(h, dfu));
    EXPECT_EQ(dfu.bInterfaceProtocol, 1);
    EXPECT_TRUE(b.ferrolink.DFU_Detach(h, 1000));
    EXPECT_EQ(b.State(h), DFU_STATE_appDETACH);
    EXPECT_TRUE(b.ferrolink.DFU_USBResetPort(h));
    ASSERT_TRUE(b.bus.WaitUntilIdle());
    b.ferrolink.DFU_Close(h);

    const DFUHANDLE h2 = b.Open(n);
    ASSERT_NE(h2, INVALID_DFU_HANDLE);
    USB_DEVICE_DESCRIPTOR d;
    ASSERT_TRUE(b.ferrolink.DFU_GetDeviceDescriptor(h2, d));
    EXPECT_EQ(d.idProduct, 0x0504);
    ASSERT_TRUE(b.ferrolink.DFU_GetDFUDescriptors(h2, dfu));
    EXPECT_EQ(dfu.bInterfaceProtocol, 2);
    char sz[64] = {};
    ASSERT_TRUE(b.ferrolink.DFU_GetStringDescriptor(h2, dfu.iInterface, 0x0409, sz));
    EXPECT_STREQ(sz, "NORVANE DFU v10");
    EXPECT_EQ(b.State(h2), DFU_STATE_dfuIDLE);
    b.ferrolink.DFU_Close(h2);
}

TEST_F(DfuPrinter, DetachWithoutResetRevertsToTheApplicationAfterTheTimeOut)
{
    const int n = Add("pid=0x0203,detach=100");
    const DFUHANDLE h = b.Open(n);
    // No reset follows the DETACH, so once the bus settles the printer is back in appIDLE and
    // still attached.
    EXPECT_TRUE(b.ferrolink.DFU_Detach(h, 65535));
    EXPECT_EQ(b.State(h), DFU_STATE_appDETACH);
    ASSERT_TRUE(b.bus.WaitUntilIdle());
    EXPECT_EQ(b.State(h), DFU_STATE_appIDLE);
    EXPECT_TRUE(b.bus.IsAttached(n));
    b.ferrolink.DFU_Close(h);
}

TEST_F(DfuPrinter, WillDetachPrinterLeavesByItselfAndNoReturnNeverComesBack)
{
    // attrs=0x0b includes will-detach, so DETACH alone sends this printer to its loader; the
    // noreturn printer never reattaches after its port cycle.
    const int nSelf = Add("pid=0x0203,attrs=0x0b,reenum=5");
    const int nGone = Add("pid=0x0203,noreturn");
    const DFUHANDLE h1 = b.Open(nSelf);
    const DFUHANDLE h2 = b.Open(nGone);
    EXPECT_TRUE(b.ferrolink.DFU_Detach(h1, 1000));
    EXPECT_TRUE(b.ferrolink.DFU_Detach(h2, 1000));
    EXPECT_TRUE(b.ferrolink.DFU_USBCyclePort(h2));
    ASSERT_TRUE(b.bus.WaitUntilIdle());
    EXPECT_TRUE(b.bus.IsAttached(nSelf));
    EXPECT_EQ(b.bus.Printer(nSelf).GetMode(), sim::EPrinterMode::Loader);
    EXPECT_FALSE(b.bus.IsAttached(nGone));
    b.ferrolink.DFU_Close(h1);
    b.ferrolink.DFU_Close(h2);
    // Closing both handles, including the one whose printer is gone, leaves no open connections.
    EXPECT_EQ(b.bus.GetOpenConnections(), 0);
}

TEST_F(DfuPrinter, InjectedFaults)
{
    {
        // Only the second GETSTATE stalls, and the failed read shows as 0xEE; the third succeeds
        // again.
        const int n = Add("stall=getstate:2");
        const DFUHANDLE h = b.Open(n);
        EXPECT_EQ(b.State(h), DFU_STATE_dfuIDLE);
        EXPECT_EQ(b.State(h), 0xEE) << "the second GETSTATE stalls";
        EXPECT_EQ(b.State(h), DFU_STATE_dfuIDLE);
        b.ferrolink.DFU_Close(h);
    }
    {
        const int n = Add("stallblock=1,busy=0");
        const DFUHANDLE h = b.Open(n);
        EXPECT_TRUE(b.Dnload(h, 0, Pattern(8)));
        // The status poll moves block 0 to dfuDNLOAD-IDLE, so block 1 reaches the stall in a valid
        // state.
        b.Status(h);
        EXPECT_FALSE(b.Dnload(h, 1, Pattern(8)));
        EXPECT_EQ(b.State(h), DFU_STATE_dfuERROR);
        b.ferrolink.DFU_Close(h);
    }
    {
        // error=3 is errWRITE in DFU 1.1: block 1 is accepted, and its status reports the error
        // and dfuERROR.
        const int n = Add("error=3,errorblock=1,busy=0");
        const DFUHANDLE h = b.Open(n);
        EXPECT_TRUE(b.Dnload(h, 0, Pattern(8)));
        EXPECT_EQ(b.Status(h).bStatus, DFU_STATUS_OK);
        EXPECT_TRUE(b.Dnload(h, 1, Pattern(8)));
        const DFUSTATUS s = b.Status(h);
        EXPECT_EQ(s.bStatus, DFU_STATUS_errWRITE);
        EXPECT_EQ(s.bState, DFU_STATE_dfuERROR);
        b.ferrolink.DFU_Close(h);
    }
    {
        // A stuck printer accepts CLRSTATUS but stays in dfuERROR.
        const int n = Add("stuck");
        const DFUHANDLE h = b.Open(n);
        EXPECT_EQ(b.State(h), DFU_STATE_dfuERROR);
        EXPECT_TRUE(b.ferrolink.DFU_Clrstatus(h));
        EXPECT_EQ(b.State(h), DFU_STATE_dfuERROR);
        b.ferrolink.DFU_Close(h);
    }
    {
        // With a 1 ms poll timeout, fifty quick polls all still find it busy.
        const int n = Add("busyforever,poll=1");
        const DFUHANDLE h = b.Open(n);
        EXPECT_TRUE(b.Dnload(h, 0, Pattern(8)));
        for (int i = 0; i < 50; ++i)
            EXPECT_EQ(b.Status(h).bState, DFU_STATE_dfuDNBUSY);
        b.ferrolink.DFU_Close(h);
    }
    {
        // 0x0B is past the last DFU 1.1 state, and 0x10 is past the last status; both are passed
        // through unchanged.
        const int n = Add("badstate=0x0b,badstatus=0x10");
        const DFUHANDLE h = b.Open(n);
        EXPECT_EQ(b.State(h), 0x0B);
        const DFUSTATUS s = b.Status(h);
        EXPECT_EQ(s.bState, 0x0B);
        EXPECT_EQ(s.bStatus, 0x10);
        b.ferrolink.DFU_Close(h);
    }
}

TEST_F(DfuPrinter, UnplugMidTransferLeavesTheBusAndFailsTheNextRequests)
{
    // With unplug=2, the printer leaves the bus when block 2 arrives, so that DNLOAD fails and
    // every request after it fails too.
    const int n = Add("unplug=2,busy=0");
    const DFUHANDLE h = b.Open(n);
    EXPECT_TRUE(b.Dnload(h, 0, Pattern(8)));
    b.Status(h);
    EXPECT_TRUE(b.Dnload(h, 1, Pattern(8)));
    b.Status(h);
    EXPECT_FALSE(b.Dnload(h, 2, Pattern(8)));
    EXPECT_FALSE(b.bus.IsAttached(n));
    EXPECT_EQ(b.State(h), 0xEE);
    EXPECT_FALSE(b.ferrolink.DFU_USBCyclePort(h));
    b.ferrolink.DFU_Close(h);
    EXPECT_EQ(b.bus.GetOpenConnections(), 0);
    // While the printer is unplugged, it cannot be opened.
    EXPECT_EQ(b.Open(n), INVALID_DFU_HANDLE);

    b.bus.Replug(n);
    ASSERT_TRUE(b.bus.WaitUntilIdle());
    const DFUHANDLE h2 = b.Open(n);
    EXPECT_EQ(b.State(h2), DFU_STATE_dfuIDLE);
    b.ferrolink.DFU_Close(h2);
}

TEST_F(DfuPrinter, GarbageDescriptorsFailTheReadsWithoutHarm)
{
    // Each flag says whether the device, DFU-descriptor or string-descriptor read should still
    // succeed; each garbage profile breaks one area.
    struct CASE {
        const char* pszProfile;
        bool bDevice, bDfu, bString;
    };
    for (const CASE& c : {CASE{"garbage=device", false, true, true}, CASE{"garbage=config", true, false, true},
                          CASE{"garbage=nofunc", true, false, true}, CASE{"garbage=string", true, true, false},
                          CASE{"garbage=zerolen", true, false, true}}) {
        SCOPED_TRACE(c.pszProfile);
        const int n = Add(c.pszProfile);
        const DFUHANDLE h = b.Open(n);
        USB_DEVICE_DESCRIPTOR d;
        _DFU_DESCRIPTORS dfu;
        char sz[50];
        EXPECT_EQ(b.ferrolink.DFU_GetDeviceDescriptor(h, d) != 0, c.bDevice);
        EXPECT_EQ(b.ferrolink.DFU_GetDFUDescriptors(h, dfu) != 0, c.bDfu);
        // This reads string index 4 with language id 0x0409 (US English).
        EXPECT_EQ(b.ferrolink.DFU_GetStringDescriptor(h, 4, 0x0409, sz) != 0, c.bString);
        b.ferrolink.DFU_Close(h);
    }
}

TEST_F(DfuPrinter, FlashFileIsReadAtStartAndWrittenWhenADownloadCompletes)
{
    const std::string strPath = ::testing::TempDir() + "/velmora-sim-flash.bin";
    {
        std::ofstream f(strPath, std::ios::binary | std::ios::trunc);
        f << "OLD";
    }
    // The flash file is loaded when the printer is added, so its three bytes show up before any
    // transfer.
    const int n = Add("busy=0,flash=" + strPath);
    EXPECT_EQ(b.bus.Printer(n).Flash(), (std::vector<std::uint8_t>{'O', 'L', 'D'}));
    const DFUHANDLE h = b.Open(n);
    const auto image = Pattern(3000);
    // 3000 bytes go as 1024, 1024 and 952 bytes, then the zero-length end block.
    Download(h, image, 1024);
    // This status starts manifestation, and that is when the flash file is rewritten with the
    // image.
    b.Status(h);
    b.ferrolink.DFU_Close(h);
    std::ifstream f(strPath, std::ios::binary);
    const std::vector<std::uint8_t> vecFile{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    EXPECT_EQ(vecFile, image);
    std::remove(strPath.c_str());
}

TEST_F(DfuPrinter, ClassRequestsReachOnlyTheDfuInterface)
{
    const int n = Add("ifnum=1");
    // A raw bus connection sends control requests that bypass the driver library.
    auto pConnection = b.bus.Open(b.bus.GetPath(n));
    ASSERT_TRUE(pConnection);
    EXPECT_EQ(pConnection->GetInterfaceNumber(), 1);
    std::array<std::uint8_t, 1> state{};
    // bmRequestType 0xA1 is a device-to-host class request addressed to an interface, and wIndex
    // selects the interface.
    USBSETUP setup{0xA1, DFU_GETSTATE, 0, 0, 1};
    EXPECT_EQ(pConnection->ControlTransfer(setup, state, 100), USB_ERROR_STALL) << "interface 0 is a printer interface";
    setup.wIndex = 1;
    // Addressed to interface 1, the request returns its single state byte.
    EXPECT_EQ(pConnection->ControlTransfer(setup, state, 100), 1);
    EXPECT_EQ(state[0], DFU_STATE_dfuIDLE);
    pConnection.reset();

    const DFUHANDLE h = b.Open(n);
    USB_INTERFACE_DESCRIPTOR i;
    ASSERT_TRUE(b.ferrolink.DFU_GetInterfaceDescriptor(h, i));
    EXPECT_EQ(i.bInterfaceNumber, 1);
    // Class 0xFE with subclass 0x01 marks the DFU interface.
    EXPECT_EQ(i.bInterfaceClass, 0xFE);
    EXPECT_EQ(i.bInterfaceSubClass, 0x01);
    b.ferrolink.DFU_Close(h);
}

} // namespace
} // namespace velmora::test
