// The printer description syntax: what each key sets, how the modes' product
// ids follow from one, and that anything unknown or malformed is refused.

#include <gtest/gtest.h>

#include "sim/printer_profile.h"

namespace velmora::sim {
namespace {

// Parses a description that must be accepted. A refusal fails the calling test, yet the profile is
// still returned as the parser left it, so the checks that follow report against it instead of
// aborting.
PRINTERPROFILE Parse(std::string_view str)
{
    PRINTERPROFILE profile;
    std::string strError;
    EXPECT_TRUE(ParsePrinterProfile(str, profile, strError)) << str << ": " << strError;
    return profile;
}

// One row of the product-id table: the description, the mode the printer must start in, and the
// product id expected for each of its three modes.
struct MODECASE {
    const char* pszProfile;
    EPrinterMode eMode;
    std::uint16_t wApp, wLoader, wBoot;
};

class ModeFromProductId : public ::testing::TestWithParam<MODECASE> {};

// Traced from the rows: an empty description starts in Loader with app 0x0203 and loader and boot
// 0x0204. pid=0x0304 starts in Loader and sets app to 0x0303. pid=0x0503 starts in App and sets
// loader and boot to 0x0504.
TEST_P(ModeFromProductId, StartingModeAndTheOtherModesFollowFromOneProductId)
{
    const MODECASE& c = GetParam();
    const PRINTERPROFILE profile = Parse(c.pszProfile);
    EXPECT_EQ(profile.eMode, c.eMode);
    EXPECT_EQ(profile.app.idProduct, c.wApp);
    EXPECT_EQ(profile.loader.idProduct, c.wLoader);
    EXPECT_EQ(profile.boot.idProduct, c.wBoot);
}

// Rows are named by index because the descriptions hold '=', ',' and spaces, which a test name
// cannot. In the rows, mode=app turns the 0x0999 case from Loader into App and moves 0x0999 to the
// app's id. apppid overrides the app id alone. bootpid=4660 is decimal for 0x1234, so plain
// decimal is read too.
INSTANTIATE_TEST_SUITE_P(Table, ModeFromProductId,
                         ::testing::Values(MODECASE{"", EPrinterMode::Loader, 0x0203, 0x0204, 0x0204},
                                           MODECASE{"pid=0x0304", EPrinterMode::Loader, 0x0303, 0x0304, 0x0304},
                                           MODECASE{"pid=0x0503", EPrinterMode::App, 0x0503, 0x0504, 0x0504},
                                           MODECASE{"pid=0x0208", EPrinterMode::App, 0x0208, 0x0204, 0x0204},
                                           MODECASE{"pid=0x0999", EPrinterMode::Loader, 0x0903, 0x0999, 0x0999},
                                           MODECASE{"pid=0x0999,mode=app", EPrinterMode::App, 0x0999, 0x0904, 0x0904},
                                           MODECASE{"pid=0x0704,mode=boot,apppid=0x0708", EPrinterMode::Boot, 0x0708,
                                                    0x0704, 0x0704},
                                           MODECASE{"loaderpid=0x0404,bootpid=4660", EPrinterMode::Loader, 0x0203,
                                                    0x0404, 0x1234}),
                         [](const auto& param) { return "Case" + std::to_string(param.index); });

TEST(PrinterProfile, EveryKeyLandsInItsField)
{
    // The iface value holds spaces and parentheses and still arrives whole, so within a pair only
    // the comma ends a value.
    const PRINTERPROFILE s = Parse("vid=0x1234,bcd=3,transfer=32,maxpacket=16,attrs=0x0f,detach=250,dfuversion=0x100,"
                                "ifnum=2,poll=7,manifest=9,busy=3,reenum=40,latency=2,flash=/tmp/x.bin,size=4096,"
                                "fill=100,next=loader,iface=NORVANE DFU v09 (build 7),manufacturer=M,product=P,"
                                "serial=S1");
    EXPECT_EQ(s.idVendor, 0x1234);
    EXPECT_EQ(s.bcdDevice, 3);
    EXPECT_EQ(s.wTransferSize, 32);
    EXPECT_EQ(s.bMaxPacketSize0, 16);
    EXPECT_EQ(s.bmAttributes, 0x0F);
    EXPECT_EQ(s.wDetachTimeOut, 250);
    EXPECT_EQ(s.bcdDFUVersion, 0x100);
    EXPECT_EQ(s.bInterfaceNumber, 2);
    EXPECT_EQ(s.dwPollTimeoutMs, 7u);
    EXPECT_EQ(s.dwManifestTimeoutMs, 9u);
    EXPECT_EQ(s.dwBusyReplies, 3u);
    EXPECT_EQ(s.dwReenumerateMs, 40u);
    EXPECT_EQ(s.dwLatencyMs, 2u);
    EXPECT_EQ(s.strFlashPath, "/tmp/x.bin");
    EXPECT_EQ(s.dwFlashSize, 4096u);
    EXPECT_EQ(s.dwFill, 100u);
    EXPECT_EQ(s.eAfterManifest, EPrinterMode::Loader);
    // With no pid or mode the profile starts in Loader (first table row), so iface sets the
    // loader's interface string.
    EXPECT_EQ(s.loader.strInterface, "NORVANE DFU v09 (build 7)");
    EXPECT_EQ(s.app.strInterface, "Norvane Printer v10"); // only the starting mode's string changes
    EXPECT_EQ(s.strManufacturer, "M");
    EXPECT_EQ(s.strProduct, "P");
    EXPECT_EQ(s.strSerialNumber, "S1");
}

TEST(PrinterProfile, FaultKeys)
{
    // Repeated keys accumulate. Both stall entries are kept in the order given, and both
    // stallstring values go into one set. stuck and noreturn are bare flags with no value.
    const PRINTERPROFILE s = Parse("stall=getstate,stall=dnload:3,stallblock=4,stallupload=2,stallstring=2,stallstring=4,"
                                "error=3,errorblock=5,stuck,"
                                "busyforever=1,badstate=0x0b,badstatus=16,unplug=7,garbage=config,garbage=string,"
                                "noreturn");
    ASSERT_EQ(s.vecStalls.size(), 2u);
    EXPECT_EQ(s.vecStalls[0].eKind, ERequestKind::GetState);
    // A stall with no ":n" count is recorded with occurrence 0, while "dnload:3" records 3.
    EXPECT_EQ(s.vecStalls[0].dwOccurrence, 0u);
    EXPECT_EQ(s.vecStalls[1].eKind, ERequestKind::Dnload);
    EXPECT_EQ(s.vecStalls[1].dwOccurrence, 3u);
    EXPECT_EQ(s.dwStallBlock, 4u);
    EXPECT_EQ(s.dwStallUpload, 2u);
    EXPECT_EQ(s.setStallStrings, (std::set<std::uint8_t>{2, 4}));
    EXPECT_EQ(s.bErrorStatus, 3);
    EXPECT_EQ(s.dwErrorBlock, 5u);
    EXPECT_TRUE(s.bStuckInError);
    EXPECT_TRUE(s.bBusyForever);
    EXPECT_EQ(s.bBadState, 0x0B);
    EXPECT_EQ(s.bBadStatus, 16);
    EXPECT_EQ(s.dwUnplugAfter, 7u);
    EXPECT_EQ(s.setGarbage, (std::set<EGarbage>{EGarbage::Config, EGarbage::String}));
    EXPECT_TRUE(s.bNoReturn);
    // "all" fills the set with every garbage kind, five entries.
    EXPECT_EQ(Parse("garbage=all").setGarbage.size(), 5u);
}

// A description that must be refused, and text the error message must contain.
struct BADCASE {
    const char* pszProfile;
    const char* pszInError;
};

class RefusedProfile : public ::testing::TestWithParam<BADCASE> {};

TEST_P(RefusedProfile, IsAnErrorNamingTheProblem)
{
    PRINTERPROFILE profile;
    // 77 marks the profile before parsing. The last row sets bcd=2 before an unknown key, so if
    // the value were still 77 afterwards, nothing was written before the refusal.
    profile.bcdDevice = 77;
    std::string strError;
    EXPECT_FALSE(ParsePrinterProfile(GetParam().pszProfile, profile, strError));
    EXPECT_NE(strError.find(GetParam().pszInError), std::string::npos) << strError;
    EXPECT_EQ(profile.bcdDevice, 77) << "a refused description leaves the old one alone";
}

// What is refused: 0x10000 does not fit 16 bits, "12ab" and "0x" are not whole numbers, and bcd=-1
// is negative. maxpacket=4 and transfer=0 are refused values. A stall count of 0 is refused, and
// error=3 is accepted elsewhere while 0 and 16 are refused. stuck takes no such value, flash needs
// a non-empty value, and "=5" has no key.
INSTANTIATE_TEST_SUITE_P(Table, RefusedProfile,
                         ::testing::Values(BADCASE{"colour=red", "unknown key 'colour'"},
                                           BADCASE{"pid", "missing value for 'pid'"},
                                           BADCASE{"pid=0x10000", "'pid'"}, BADCASE{"pid=12ab", "'pid'"},
                                           BADCASE{"pid=0x", "'pid'"}, BADCASE{"bcd=-1", "'bcd'"},
                                           BADCASE{"maxpacket=4", "'maxpacket'"}, BADCASE{"transfer=0", "'transfer'"},
                                           BADCASE{"mode=spc", "'mode'"}, BADCASE{"next=run", "'next'"},
                                           BADCASE{"stall=bogus", "'stall'"}, BADCASE{"stall=getstate:0", "'stall'"},
                                           BADCASE{"error=0", "'error'"}, BADCASE{"error=16", "'error'"},
                                           BADCASE{"garbage=some", "'garbage'"}, BADCASE{"stuck=maybe", "'stuck'"},
                                           BADCASE{"flash=", "'flash'"}, BADCASE{"=5", "empty key"},
                                           BADCASE{"bcd=2,bogus=1", "unknown key 'bogus'"}),
                         [](const auto& param) { return "Case" + std::to_string(param.index); });

TEST(PrinterProfile, HelpListsEveryKey)
{
    const std::string strHelp = PrinterProfileHelp();
    // Keys that take a value are searched with their "=", bare flags without it, and a miss prints
    // the key that was not found.
    for (const char* pszKey :
         {"pid=", "apppid=", "vid=", "bcd=", "mode=", "iface=", "transfer=", "maxpacket=", "attrs=", "detach=", "ifnum=",
          "poll=", "manifest=", "busy=", "reenum=", "latency=", "flash=", "size=", "fill=", "next=", "stall=",
          "stallblock=", "stallupload=", "stallstring=", "error=", "stuck", "busyforever", "badstate=", "badstatus=", "unplug=",
          "garbage=", "noreturn"})
        EXPECT_NE(strHelp.find(pszKey), std::string::npos) << pszKey;
}

} // namespace
} // namespace velmora::sim
