// Finding the SPC printer: present at start or arriving later, both naming
// forms, its descriptors and the descriptor dump.

#include <gtest/gtest.h>

#include "plugin/core/form_ids.h"
#include "spc_test_support.h"

namespace velmora::test {
namespace {

using namespace spc;

TEST(SpcDetection, PresentAtStartIsDescribedWithoutEnumerationPause)
{
    CSpcBench bench;
    // WaitReady is bounded. If it fails, the rest of the checks would read a half-detected
    // printer, so the test stops.
    ASSERT_TRUE(bench.WaitReady());
    auto& spc = bench.Spc();
    const auto lines = bench.Services().AllLines();
    EXPECT_TRUE(bench.Services().HasLine("SPC Class USB Device Detected ..."));
    // A printer that is already present at start is described at once, with no enumeration pause
    // line.
    EXPECT_FALSE(bench.Services().HasLine("SPC Class USB Device Detected.. Waiting For Enumeration"));
    EXPECT_TRUE(bench.Services().HasLine("SPC Class USB Device Functional # of Features: 5"));
    EXPECT_EQ(spc.nSpcInterfaces.load(), 5);
    // Feature 108 sits on interface 3, which becomes the download interface. The same index holds
    // the download path in the device data below.
    EXPECT_EQ(spc.nSpcDownloadInterface.load(), 3);
    EXPECT_EQ(spc.GetEventPath(), "\\\\.\\vezar04");
    const auto data = spc.GetDeviceData();
    EXPECT_EQ(data.DeviceDescriptor.idVendor, 0x2F1D);
    EXPECT_EQ(data.strManufacturer, "Norvane Global");
    EXPECT_EQ(data.strProduct, "Norvane Ticket Printer");
    EXPECT_EQ(data.strSerialNumber, "SPC0001");
    EXPECT_EQ(data.strConfiguration, "SPC BSP 2010-06-01");
    EXPECT_EQ(data.arrInterfaces[3].strInterface, "Norvane Download");
    EXPECT_EQ(data.arrInterfaces[3].strPath, "\\\\.\\vezar03");
    // After every detection the interface 1 gets its reset message.
    ASSERT_TRUE(WaitUntil([&] { return !bench.Form()->Counters().vecMessages.empty(); }));
    const auto message = bench.Form()->Counters().vecMessages.front();
    EXPECT_EQ(message.wInterface, 1);
    EXPECT_EQ(message.vecPayload, (std::vector<std::uint8_t>{0xFF, 0x00}));
    EXPECT_TRUE(bench.Services().Boxes().empty());
}

TEST(SpcDetection, ArrivalAfterStartWaitsForEnumeration)
{
    // Here the bench starts with no printer, and Plug brings it in later. The absent flag must be
    // seen first, so the arrival path is the one that runs.
    CSpcBench bench(SpcProfile(), true, true);
    // Nothing is logged while the driver has no device object.
    ASSERT_TRUE(WaitUntil([&] { return bench.Spc().bSpcWasAbsent.load(); }));
    // Lines are checked before Plug, so a log written while the printer was absent would fail
    // here.
    EXPECT_TRUE(bench.Services().AllLines().empty());
    bench.Plug();
    ASSERT_TRUE(bench.WaitReady());
    const auto lines = bench.Services().AllLines();
    const auto itDetected = std::find(lines.begin(), lines.end(), "SPC Class USB Device Detected ...");
    const auto itWaiting =
        std::find(lines.begin(), lines.end(), "SPC Class USB Device Detected.. Waiting For Enumeration");
    const auto itFunctional =
        std::find(lines.begin(), lines.end(), "SPC Class USB Device Functional # of Features: 5");
    ASSERT_NE(itDetected, lines.end());
    ASSERT_NE(itWaiting, lines.end());
    ASSERT_NE(itFunctional, lines.end());
    // The iterator comparisons fix the order of the three lines: detected, then waiting, then
    // functional.
    EXPECT_LT(itDetected, itWaiting);
    EXPECT_LT(itWaiting, itFunctional);
    // Once the printer is functional, the absent flag is cleared again.
    EXPECT_FALSE(bench.Spc().bSpcWasAbsent.load());
}

TEST(SpcDetection, DashNamingIsFoundAndUsedForBothPaths)
{
    CSpcBench bench(SpcProfile([](sim::SPCPROFILE& profile) { profile.bDashNaming = true; }));
    ASSERT_TRUE(bench.WaitReady());
    auto& spc = bench.Spc();
    EXPECT_EQ(spc.nSpcInterfaces.load(), 5);
    EXPECT_EQ(spc.GetEventPath(), "\\\\.\\vezar-4");
    // The command path's interface number is not fixed here, so only the prefix is compared.
    // "\\\\.\\vezar-" is 10 characters once unescaped: two backslashes, a dot, a backslash and
    // "vezar-".
    EXPECT_EQ(spc.GetCommandPath().substr(0, 10), "\\\\.\\vezar-");
    EXPECT_EQ(spc.GetDeviceData().arrInterfaces[3].strPath, "\\\\.\\vezar-3");
    // Commands reach the printer through the "-" form.
    const std::uint8_t arrPayload[] = {0x00, 0x00};
    EXPECT_TRUE(spc.SpcSendCommand(arrPayload));
    // The {0x00, 0x00} payload puts the interface in WAIT_USB_RESET. Reaching that state shows the
    // command travelled through the dash path.
    EXPECT_TRUE(WaitUntil([&] { return spc.GetSpcState() == SPC_STATE_WAIT_USB_RESET; }));
}

TEST(SpcDetection, WithoutFeature108ThereIsNoDownloadInterface)
{
    CSpcBench bench(SpcProfile([](sim::SPCPROFILE& profile) { profile.bNoDownloadFeature = true; }));
    // This test waits for the functional line instead of WaitReady, and then checks the download
    // interface index directly.
    ASSERT_TRUE(WaitUntil([&] { return bench.Services().HasLine("SPC Class USB Device Functional # of Features: 5"); }));
    auto& spc = bench.Spc();
    EXPECT_EQ(spc.nSpcDownloadInterface.load(), kSpcNoInterface);
    // The detach and the download each show their own "Download not found" box, so two are
    // expected.
    EXPECT_FALSE(spc.SpcDetach());
    EXPECT_FALSE(spc.SpcDownloadFile(bench.File("image.bin", Pattern(100))));
    EXPECT_EQ(bench.Services().BoxTexts(), (std::vector<std::string>{"Download not found", "Download not found"}));
}

TEST(SpcDetection, EventInterfaceIsTheOneWithTheMark)
{
    CSpcBench bench(SpcProfile([](sim::SPCPROFILE& profile) { profile.bNoEventInterface = true; }));
    ASSERT_TRUE(WaitUntil([&] { return bench.Services().HasLine("SPC Class USB Device Functional # of Features: 5"); }));
    // No interface carries the mark: the event path stays where it was, and
    // no message arrives there.
    EXPECT_EQ(bench.Spc().GetEventPath(), "\\\\.\\vezar00");
    EXPECT_FALSE(bench.Services().HasLine("Device in Normal Run time mode"));
}

TEST(SpcDetection, StalledDescriptorReadsAreBoxed)
{
    struct STALLCASE {
        std::uint32_t dwCode;
        const char* pszText;
        const char* pszCaption;
    } arrCases[] = {
        {IOCTL_SPC_GET_DEVICE_DESCRIPTOR, "Command Get Descriptor Stalled", "Error"},
        {IOCTL_SPC_GET_CONFIGURATION, "Command Get Configuration Stalled", "Control pipe Stall"},
    };
    for (const auto& stall : arrCases) {
        // The lambda captures the case by reference, and the profile is built before the bench
        // starts. Each case therefore stalls just one code.
        CSpcBench bench(SpcProfile([&](sim::SPCPROFILE& profile) { profile.setStalledCodes.insert(stall.dwCode); }));
        ASSERT_TRUE(WaitUntil([&] { return !bench.Services().Boxes().empty(); })) << stall.pszText;
        // Only the first box is compared, both its text and its caption. The two stalls differ in
        // caption as well as in text.
        const auto box = bench.Services().Boxes().front();
        EXPECT_EQ(box.strText, stall.pszText);
        EXPECT_EQ(box.strCaption, stall.pszCaption);
    }
}

TEST(SpcDetection, LongStringsAreCut)
{
    const std::string strLong = "SPC BSP 2010-06-01 with a rather long build description";
    CSpcBench bench(SpcProfile([&](sim::SPCPROFILE& profile) { profile.strConfiguration = strLong; }));
    ASSERT_TRUE(bench.WaitReady());
    // The configuration string is kept to its first 49 characters. The string given here is longer
    // than that, so the stored value is a strict prefix of it.
    EXPECT_EQ(bench.Spc().GetDeviceData().strConfiguration, strLong.substr(0, 49));
}

// This is the dump expected when no device has been read. Every heading is printed, every number
// is 0, and the string section ends in five empty lines.
std::vector<std::string> EmptyDump()
{
    return {"",
            "Device Descriptor",
            "-----------------------",
            "Length       = 0",
            "Product ID   = 0",
            "Vendor  ID   = 0",
            "Firmware Ver = 0",
            "USB Version  = 0",
            "",
            "Configuration Descriptor",
            "------------------------------",
            "Length            = 0",
            "Num Interfaces    = 0",
            "Total Length      = 0",
            "Device Attributes = 0",
            "Max Power         = 0",
            "Config Value      = 0",
            "",
            "String Descriptor",
            "--------------------------",
            "",
            "",
            "",
            "",
            ""};
}

TEST(SpcDetection, DescriptorDumpBeforeAnyDeviceShowsHeadingsAndZeros)
{
    CTestWindow window;
    // The dump is driven by the window command, with no printer behind it.
    window.Wnd().OnCommand(core::IDC_SPC_DESCRIPTOR);
    EXPECT_EQ(window.Services().Lines(), EmptyDump());
}

TEST(SpcDetection, DescriptorDumpShowsEveryInterface)
{
    CSpcBench bench;
    ASSERT_TRUE(bench.WaitReady());
    // The log is cleared after detection, so the counts below see the dump alone.
    bench.Services().Reset();
    bench.Wnd().OnCommand(core::IDC_SPC_DESCRIPTOR);
    const auto lines = bench.Services().Lines();
    auto count = [&](std::string_view strLine) { return std::count(lines.begin(), lines.end(), strLine); };
    // Each of the five interfaces prints its own interface, endpoint and functional headings, so
    // each heading appears 5 times. Device-wide values appear once.
    EXPECT_EQ(count("Interface Descriptor"), 5);
    EXPECT_EQ(count("EndPoint Descriptor"), 5);
    EXPECT_EQ(count("Functional Descriptor"), 5);
    EXPECT_EQ(count("Feature Num = 108"), 1);
    EXPECT_EQ(count("Inf Class      = 0xFF"), 5);
    EXPECT_EQ(count("Endpoint #    = 0x84"), 1);
    EXPECT_EQ(count("Protocol Doc Ver = 100"), 5);
    // IDs are printed in hex with no prefix. Product 0x203 prints as "203", and vendor 0x2F1D
    // prints as "2f1d" in lower case.
    EXPECT_EQ(count("Product ID   = 203"), 1);
    EXPECT_EQ(count("Vendor  ID   = 2f1d"), 1);
    EXPECT_EQ(count("USB Version  = 200"), 1);
    EXPECT_EQ(count("Num Interfaces    = 5"), 1);
    // Five replies of 36 bytes, each with its own 9-byte configuration descriptor.
    EXPECT_EQ(count("Total Length      = 144"), 1);
    EXPECT_EQ(count("Device Attributes = c0"), 1);
    ASSERT_GE(lines.size(), 5u);
    // The dump ends with the five interface strings. The last belongs to the marked interface, and
    // the first of the five, at size() - 5, is the "Norvane Ticket Engine" string.
    EXPECT_EQ(lines.back(), "\xA9VAZ2003 Event Interface");
    EXPECT_EQ(lines[lines.size() - 5], "Norvane Ticket Engine");
    EXPECT_EQ(count("SPC BSP 2010-06-01"), 1);
}

TEST(SpcDetection, VersionsComeFromTheConfigurationString)
{
    // Each row gives a configuration string and what it should mean. A BSP dated 2010-04-27 counts
    // as current while one dated a day earlier does not. A "BOOT" string marks the boot loader,
    // and a string with neither form is neither.
    struct VERSIONCASE {
        const char* pszConfiguration;
        bool bCurrent;
        bool bBootLoader;
    } arrCases[] = {
        {"Norvane SPC BSP 2010-04-26", false, false},
        {"Norvane SPC BSP 2010-04-27", true, false},
        {"Norvane SPC BOOT 2009-12-18", false, true},
        {"Norvane SPC loader", false, false},
    };
    for (const auto& version : arrCases) {
        // The second argument set to false starts the printer in upgrade idle, which is the state
        // the wait below asks for.
        CSpcBench bench(SpcProfile([&](sim::SPCPROFILE& profile) { profile.strConfiguration = version.pszConfiguration; }),
                        false);
        ASSERT_TRUE(bench.WaitReady(SPC_STATE_UPGRADE_IDLE)) << version.pszConfiguration;
        std::string strConfiguration;
        // The out-parameter receives the configuration string whether or not it counts as current.
        EXPECT_EQ(bench.Spc().SpcIsBspCurrent(strConfiguration), version.bCurrent) << version.pszConfiguration;
        EXPECT_EQ(strConfiguration, version.pszConfiguration);
        EXPECT_EQ(bench.Spc().SpcIsBootLoader(), version.bBootLoader) << version.pszConfiguration;
        // The log is cleared so that the nine lines read are the version string's alone. Indexes 0
        // to 3 hold the device strings, with the configuration at 3, and 4 to 8 hold the five
        // interface strings.
        bench.Services().Reset();
        EXPECT_EQ(bench.Spc().SpcGetVersionString(), version.pszConfiguration);
        const auto lines = bench.Services().Lines();
        ASSERT_EQ(lines.size(), 9u);
        EXPECT_EQ(lines[0], "Norvane Global");
        EXPECT_EQ(lines[3], version.pszConfiguration);
        EXPECT_EQ(lines[4], "Norvane Ticket Engine");
        EXPECT_EQ(lines[8], "\xA9VAZ2003 Event Interface");
    }
}

} // namespace
} // namespace velmora::test
