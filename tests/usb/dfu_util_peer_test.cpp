// dfu-util, a DFU 1.1 host nobody here wrote, against the virtual printers
// over the emulated bus: the independent check that the printers speak DFU
// 1.1 as the rest of the world understands it.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/test_window.h"
#include "usb_harness.h"

namespace velmora::test {
namespace {

// dfu-util writes its progress bars with CR; its result lines stand alone.
bool HasLineContaining(const RUNRESULT& result, const std::string& strPart)
{
    const auto vec = result.OutLines();
    const auto vecErr = RUNRESULT{0, false, result.strErr, {}}.OutLines();
    auto has = [&](const std::string& str) { return str.find(strPart) != std::string::npos; };
    return std::any_of(vec.begin(), vec.end(), has) || std::any_of(vecErr.begin(), vecErr.end(), has);
}

class DfuUtilPeer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CUsbBus::Available()); }
    CUsbBus m_bus;
    CTempFolder m_folder;
};

TEST_F(DfuUtilPeer, ListsLoaderAndApplicationPrinters)
{
    ASSERT_EQ(m_bus.Plug("pid=0x0204"), 1);
    ASSERT_EQ(m_bus.Plug("pid=0x0208,serial=APP42"), 2);
    const RUNRESULT result = RunProgram({"dfu-util", "-l"});
    ASSERT_EQ(result.nExit, 0) << result.strErr;
    EXPECT_TRUE(result.HasOutLine("Found DFU: [2f1d:0204] ver=0002, devnum=2, cfg=1, intf=0, path=\"1-1\", alt=0, "
                                  "name=\"NORVANE DFU v10\", serial=\"VP000001\""))
        << result.strOut;
    EXPECT_TRUE(result.HasOutLine("Found Runtime: [2f1d:0208] ver=0002, devnum=3, cfg=1, intf=0, path=\"1-2\", "
                                  "alt=0, name=\"Norvane Printer v10\", serial=\"APP42\""))
        << result.strOut;
}

// The flash must hold the image without its suffix, whatever the printer's
// manifestation attributes. dfu-util's exit status depends on them, for
// reasons of its own (see the cases).
struct DOWNLOADCASE {
    const char* pszName;
    const char* pszAttrs;
    bool bWithSuffix;
    std::size_t nSize;
    int nDfuUtilExit;
    const char* pszLine;    // a line dfu-util prints on the way
    bool bBootsApplication; // the printer leaves after the download and comes back running its application
};

class DfuUtilDownload : public DfuUtilPeer, public ::testing::WithParamInterface<DOWNLOADCASE> {};

TEST_P(DfuUtilDownload, FlashHoldsTheImageWithoutItsSuffix)
{
    const DOWNLOADCASE& c = GetParam();
    const auto pathFlash = m_folder.Path() / "flash.bin";
    const auto pathImage = m_folder.Path() / "image.dfu";
    const std::vector<std::uint8_t> vecImage = PatternBytes(c.nSize, 6);
    WriteFile(pathImage, vecImage);
    if (c.bWithSuffix) {
        ASSERT_EQ(RunProgram({"dfu-suffix", "-v", "2f1d", "-p", "0204", "-a", pathImage.string()}).nExit, 0);
    }
    ASSERT_EQ(m_bus.Plug(std::string("pid=0x0204,attrs=") + c.pszAttrs + ",flash=" + pathFlash.string()), 1);

    const RUNRESULT result = RunProgram({"dfu-util", "-D", pathImage.string()});
    EXPECT_EQ(result.nExit, c.nDfuUtilExit) << result.strOut << result.strErr;
    EXPECT_TRUE(HasLineContaining(result, c.pszLine)) << result.strOut << result.strErr;
    EXPECT_TRUE(ReadFile(pathFlash) == vecImage) << "flash is not the image without its suffix";
    // Its return is announced to every program on the bus: it must not come
    // while this one is ending, or the announcement meets a listener that is
    // closing, which the test bed does not survive.
    if (c.bBootsApplication)
        EXPECT_TRUE(m_bus.WaitProduct(1, 0x0203)) << "the printer did not come back running its application";
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, DfuUtilDownload,
    ::testing::Values(
        // Not tolerant, no will-detach: dfuMANIFEST-WAIT-RESET, and dfu-util
        // resets it. The printer then boots its application with other
        // descriptors, so the reset ends as the kernel ends it when the firmware
        // changed: ENODEV, LIBUSB_ERROR_NOT_FOUND. dfu-util 0.11 accepts that,
        // prints "Done!" - and returns the value anyway: exit 74 (EX_IOERR).
        DOWNLOADCASE{"WaitsForReset", "0x03", true, 100000, 74,
                     "DFU state(8) = dfuMANIFEST-WAIT-RESET, status(0) = No error condition is present", true},
        DOWNLOADCASE{"ResetThenDone", "0x03", true, 2048, 74, "Done!", true},
        // Manifestation tolerant: back in dfuIDLE after the manifestation.
        DOWNLOADCASE{"Tolerant", "0x07", true, 65536, 0,
                     "DFU state(2) = dfuIDLE, status(0) = No error condition is present", false},
        DOWNLOADCASE{"TolerantWithoutSuffix", "0x07", false, 4097, 0, "Done!", false},
        // Will-detach without tolerance: as DFU 1.1 has it, the printer leaves
        // the bus by itself once manifested; dfu-util 0.11 asks for the status
        // again 1 s later and finds it gone. The download itself is complete.
        DOWNLOADCASE{"WillDetach", "0x0b", true, 10000, 74,
                     "unable to read DFU status after completion (LIBUSB_ERROR_NO_DEVICE)", true}),
    [](const ::testing::TestParamInfo<DOWNLOADCASE>& testInfo) { return std::string(testInfo.param.pszName); });

TEST_F(DfuUtilPeer, UploadReadsTheFlashBackByteForByte)
{
    // Not a multiple of the transfer size, so the last block is short.
    const auto pathFlash = m_folder.Path() / "flash.bin";
    const auto pathOut = m_folder.Path() / "upload.bin";
    const std::vector<std::uint8_t> vecFlash = PatternBytes(3 * 1024 + 17, 7);
    WriteFile(pathFlash, vecFlash);
    ASSERT_EQ(m_bus.Plug("pid=0x0204,flash=" + pathFlash.string()), 1);

    const RUNRESULT result = RunProgram({"dfu-util", "-U", pathOut.string()});
    ASSERT_EQ(result.nExit, 0) << result.strOut << result.strErr;
    EXPECT_TRUE(HasLineContaining(result, "Received a total of 3089 bytes")) << result.strOut;
    EXPECT_TRUE(ReadFile(pathOut) == vecFlash);
}

struct DETACHCASE {
    const char* pszName;
    const char* pszAttrs;
    const char* pszHow; // dfu-util's line on how the printer gets to its loader
};

class DfuUtilDetach : public DfuUtilPeer, public ::testing::WithParamInterface<DETACHCASE> {};

TEST_P(DfuUtilDetach, ApplicationComesBackAsItsLoader)
{
    const DETACHCASE& c = GetParam();
    // dfu-util ends right after the detach. The printer's return is announced
    // to every program on the bus, and an announcement that meets dfu-util's
    // listener while it closes is not survived by the test bed (seen in CI:
    // 'uevent_sender sendmsg_one: sendmsg failed: Connection refused'). So the
    // printer takes its time to come back, as a real one may: 100 s of its
    // own time, about 2 s at the test bed's time scale.
    ASSERT_EQ(m_bus.Plug(std::string("pid=0x0203,reenum=100000,attrs=") + c.pszAttrs), 1);
    const std::string strDevNumBefore = CUsbBus::Attribute(1, "devnum");

    const RUNRESULT result = RunProgram({"dfu-util", "-e"});
    ASSERT_EQ(result.nExit, 0) << result.strOut << result.strErr;
    EXPECT_TRUE(HasLineContaining(result, c.pszHow)) << result.strOut;
    ASSERT_TRUE(m_bus.WaitProduct(1, 0x0204));
    EXPECT_NE(CUsbBus::Attribute(1, "devnum"), strDevNumBefore) << "a re-enumeration gives a new address";

    const RUNRESULT list = RunProgram({"dfu-util", "-l"});
    EXPECT_TRUE(HasLineContaining(list, "Found DFU: [2f1d:0204]")) << list.strOut;
    EXPECT_TRUE(HasLineContaining(list, "name=\"NORVANE DFU v10\"")) << list.strOut;
}

INSTANTIATE_TEST_SUITE_P(Attributes, DfuUtilDetach,
                         ::testing::Values(DETACHCASE{"HostResets", "0x03", "Resetting USB..."},
                                           DETACHCASE{"WillDetach", "0x0b", "Device will detach and reattach..."}),
                         [](const ::testing::TestParamInfo<DETACHCASE>& testInfo) { return std::string(testInfo.param.pszName); });

// Faults the printer injects reach dfu-util as a real device's would.
struct FAULTCASE {
    const char* pszName;
    const char* pszKeys;
    const char* pszMessage;
};

class DfuUtilFault : public DfuUtilPeer, public ::testing::WithParamInterface<FAULTCASE> {};

TEST_P(DfuUtilFault, DownloadFailsWithTheFault)
{
    const FAULTCASE& c = GetParam();
    const auto pathImage = m_folder.Path() / "image.bin";
    WriteFile(pathImage, PatternBytes(40 * 1024, 8));
    ASSERT_EQ(m_bus.Plug(std::string("pid=0x0204,") + c.pszKeys), 1);
    const RUNRESULT result = RunProgram({"dfu-util", "-D", pathImage.string()});
    EXPECT_NE(result.nExit, 0);
    EXPECT_FALSE(result.bTimedOut);
    EXPECT_TRUE(HasLineContaining(result, c.pszMessage)) << result.strOut << result.strErr;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DfuUtilFault,
    ::testing::Values(FAULTCASE{"StalledBlock", "stallblock=5", "Error during download (LIBUSB_ERROR_PIPE)"},
                      FAULTCASE{"RemovedMidTransfer", "unplug=12", "Error during download (LIBUSB_ERROR_NO_DEVICE)"},
                      FAULTCASE{"ErrorStatus", "error=3,errorblock=4",
                                "status(3) = Device is unable to write memory"}),
    [](const ::testing::TestParamInfo<FAULTCASE>& testInfo) { return std::string(testInfo.param.pszName); });

} // namespace
} // namespace velmora::test
