// The records that cross the SPC driver: requests, framed messages,
// interrupt messages with their state items, descriptors, strings, dates.

#include <gtest/gtest.h>

#include "plugin/spc/spc_descriptors.h"
#include "plugin/spc/spc_messages.h"
#include "plugin/spc/spc_paths.h"

namespace velmora::test {
namespace {

using namespace spc;
using BYTES = std::vector<std::uint8_t>;

// MakeSpcPath joins the form character and the interface digit. CSpcPath starts at "0" form
// interface 0, Set switches both, and Reset returns to vezar00.
TEST(SpcRecords, PathsNameTheDeviceObjectsInBothForms)
{
    EXPECT_EQ(MakeSpcPath('0', 0), "\\\\.\\vezar00");
    EXPECT_EQ(MakeSpcPath('-', 7), "\\\\.\\vezar-7");
    CSpcPath path;
    EXPECT_EQ(path.Get(), "\\\\.\\vezar00");
    path.Set('-', 3);
    EXPECT_EQ(path.Get(), "\\\\.\\vezar-3");
    path.Reset();
    EXPECT_EQ(path.Get(), "\\\\.\\vezar00");
}

// The interface value fills the last two columns as low then high byte: 3 gives 3,0 and 0x0102
// gives 2,1. An acknowledgement also sets the fifth column to 1. A keep-alive shows none of its
// value 5 in those columns, and it has 1 first and 0xFF in the seventh.
TEST(SpcRecords, RequestsFollowTheirColumns)
{
    EXPECT_EQ(BuildSpcRequest(ESpcRequestKind::SendMessage, 3), (SPCREQUEST{0, 2, 1, 0, 0, 0, 0, 0, 3, 0}));
    EXPECT_EQ(BuildSpcRequest(ESpcRequestKind::AcknowledgeEvent, 0x0102),
              (SPCREQUEST{0, 2, 1, 0, 1, 0, 0, 0, 2, 1}));
    EXPECT_EQ(BuildSpcRequest(ESpcRequestKind::KeepAlive, 5), (SPCREQUEST{1, 2, 1, 0, 1, 0, 0xFF, 0, 0, 0}));
}

// Six header bytes carry the payload length at index 4, then the payload follows, so three bytes
// make a nine-byte message. The limit is 122 bytes, which with the header is 128.
TEST(SpcRecords, MessagesCarryTheirLengthAndRefuseLongPayloads)
{
    const BYTES payload = {0x10, 0x20, 0x30};
    EXPECT_EQ(BuildSpcMessage(payload), (BYTES{0, 0, 0, 0, 3, 0, 0x10, 0x20, 0x30}));
    EXPECT_EQ(BuildSpcMessage(BYTES{}), (BYTES{0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(BuildSpcMessage(BYTES(122, 1)).has_value());
    EXPECT_FALSE(BuildSpcMessage(BYTES(123, 1)).has_value());
}

// The header is eight bytes: sequence at index 1, length at index 4, interface at index 6, report
// type at index 7. The seven-byte reply is refused. In the second reply the length 5 counts the
// interface and type bytes plus three item bytes.
TEST(SpcRecords, InterruptMessageShorterThanItsHeaderIsNoMessage)
{
    EXPECT_FALSE(ParseSpcInterrupt(BYTES{0, 1, 0, 0, 5, 0, 3}).has_value());
    const auto message = ParseSpcInterrupt(BYTES{0, 9, 0, 0, 5, 0, 3, 0xFE, 3, 2, 0});
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->bSequence, 9);
    EXPECT_EQ(message->bInterface, 3);
    EXPECT_EQ(message->bReportType, 0xFE);
    EXPECT_EQ(message->vecItems, (BYTES{3, 2, 0}));
}

// Each case pairs a raw reply with the state the scan should find, or nullopt.
struct SCANCASE {
    const char* pszName;
    BYTES vecReply;
    std::optional<std::int16_t> nState;
};

// Items are a length byte that counts itself, then a little-endian value. {3,2,0} gives 2.
// 0xFF,0x7F (0x7FFF) is the filler and is skipped. {0x01,0x80} is 0x8001, read signed as -32767.
// The declared message length bounds the scan: length 1 leaves no items even though bytes follow.
TEST(SpcRecords, StateScanTakesTheFirstItemThatIsNoFiller)
{
    const SCANCASE arrCases[] = {
        {"plain", {0, 0, 0, 0, 5, 0, 3, 0xFE, 3, 2, 0}, std::int16_t{2}},
        {"filler first", {0, 0, 0, 0, 8, 0, 3, 0xFE, 3, 0xFF, 0x7F, 3, 4, 0}, std::int16_t{4}},
        {"error state", {0, 0, 0, 0, 5, 0, 3, 0xFE, 3, 0x01, 0x80}, std::int16_t{-32767}},
        {"only fillers", {0, 0, 0, 0, 8, 0, 3, 0xFE, 3, 0xFF, 0x7F, 3, 0xFF, 0x7F}, std::nullopt},
        // A zero-length filler would never move the scan on: it ends it.
        {"zero-length item", {0, 0, 0, 0, 8, 0, 3, 0xFE, 0, 0xFF, 0x7F, 3, 4, 0}, std::nullopt},
        // The length says more than arrived: never read past the reply.
        {"cut short", {0, 0, 0, 0, 20, 0, 3, 0xFE, 3, 0xFF, 0x7F, 3}, std::nullopt},
        {"item longer than the list", {0, 0, 0, 0, 5, 0, 3, 0xFE, 9, 0xFF, 0x7F}, std::nullopt},
        {"no items", {0, 0, 0, 0, 2, 0, 3, 0xFE}, std::nullopt},
        {"length below two", {0, 0, 0, 0, 1, 0, 3, 0xFE, 3, 2, 0}, std::nullopt},
    };
    for (const auto& scan : arrCases) {
        const auto message = ParseSpcInterrupt(scan.vecReply);
        // Every reply must parse, so each case tests the scan alone.
        ASSERT_TRUE(message.has_value()) << scan.pszName;
        EXPECT_EQ(ScanSpcState(*message), scan.nState) << scan.pszName;
    }
}

// Words are little-endian: bytes 8-9 (0x1D,0x2F) give 0x2F1D and bytes 10-11 give 0x0203. Dropping
// the last byte leaves 17 bytes and no descriptor.
TEST(SpcRecords, DeviceDescriptorNeedsAllEighteenBytes)
{
    BYTES vec = {18, 1, 0x00, 0x02, 0xFF, 0, 0, 64, 0x1D, 0x2F, 0x03, 0x02, 0x02, 0x00, 1, 2, 3, 1};
    const auto descriptor = ParseSpcDeviceDescriptor(vec);
    ASSERT_TRUE(descriptor.has_value());
    EXPECT_EQ(descriptor->idVendor, 0x2F1D);
    EXPECT_EQ(descriptor->idProduct, 0x0203);
    EXPECT_EQ(descriptor->bcdUSB, 0x0200);
    EXPECT_EQ(descriptor->iSerialNumber, 3);
    vec.pop_back();
    EXPECT_FALSE(ParseSpcDeviceDescriptor(vec).has_value());
}

BYTES InterfaceReply()
{
    // The reply is 36 bytes: a 9-byte configuration, a 9-byte interface, a 7-byte endpoint and an
    // 11-byte functional descriptor of type 0x41. The parse steps by each descriptor's first byte,
    // as the case that changes byte 0 shows.
    return {9,  2,    144, 0,    5, 1, 4, 0xC0, 50,            // configuration
            9,  4,    3,   0,    1, 0xFF, 1, 0, 8,             // interface 3
            7,  5,    0x84, 3,   64, 0, 10,                    // endpoint
            11, 0x41, 0x00, 0x01, 108, 0, 2, 0, 1, 0, 0};      // functional: feature 108
}

TEST(SpcRecords, InterfaceDescriptorsAreCopiedWhenPresent)
{
    SPCINTERFACERECORD record;
    ParseSpcInterfaceDescriptors(InterfaceReply(), record);
    EXPECT_EQ(record.Interface.bLength, 9);
    EXPECT_EQ(record.Interface.bInterfaceNumber, 3);
    EXPECT_EQ(record.Interface.iInterface, 8);
    EXPECT_EQ(record.Endpoint.bEndpointAddress, 0x84);
    EXPECT_EQ(record.Endpoint.wMaxPacketSize, 64);
    // Bytes 0x00,0x01 give 0x0100, and 108,0 give feature 108.
    EXPECT_EQ(record.Functional.bcdProtocolDoc, 0x0100);
    EXPECT_EQ(record.Functional.wFeature, 108);
    EXPECT_EQ(record.Functional.wSubFeature, 2);
    EXPECT_EQ(record.Functional.bNumFeatureDescriptors, 1);
}

TEST(SpcRecords, MissingOrCutDescriptorsStayAbsent)
{
    // No endpoint: the functional descriptor follows the interface.
    BYTES vecNoEndpoint = InterfaceReply();
    // Removes bytes 18 to 24, exactly the endpoint, so the functional descriptor follows the
    // interface.
    vecNoEndpoint.erase(vecNoEndpoint.begin() + 18, vecNoEndpoint.begin() + 25);
    SPCINTERFACERECORD record;
    ParseSpcInterfaceDescriptors(vecNoEndpoint, record);
    EXPECT_EQ(record.Endpoint.bLength, 0);
    EXPECT_EQ(record.Functional.wFeature, 108);

    // Cut inside the functional descriptor: what arrived is kept, the rest zero.
    BYTES vecCut = InterfaceReply();
    // The functional descriptor starts at byte 25, so 29 bytes leave it only its length, type and
    // version word.
    vecCut.resize(29);
    ParseSpcInterfaceDescriptors(vecCut, record);
    EXPECT_EQ(record.Endpoint.bLength, 7);
    EXPECT_EQ(record.Functional.bcdProtocolDoc, 0x0100);
    EXPECT_EQ(record.Functional.wFeature, 0);

    // A configuration length that points past the reply: nothing at all, and
    // stale values of an earlier parse are gone.
    BYTES vecBad = InterfaceReply();
    // The same record is reused, so every field set by the earlier parses must be cleared, not
    // just left alone.
    vecBad[0] = 250;
    ParseSpcInterfaceDescriptors(vecBad, record);
    EXPECT_EQ(record.Interface.bLength, 0);
    EXPECT_EQ(record.Endpoint.bLength, 0);
    EXPECT_EQ(record.Functional.bLength, 0);
    ParseSpcInterfaceDescriptors(BYTES{}, record);
    EXPECT_EQ(record.Interface.bLength, 0);
}

BYTES StringReply(std::string_view strText)
{
    // Length is 2 plus 2 per character, type 3, and each character is a low byte with a zero high
    // byte: "Norvane" gives length 16.
    BYTES vec = {static_cast<std::uint8_t>(2 + 2 * strText.size()), 3};
    for (char c : strText) {
        vec.push_back(static_cast<std::uint8_t>(c));
        vec.push_back(0);
    }
    return vec;
}

TEST(SpcRecords, StringsKeepTheLowBytesAndAreCutToFortyNine)
{
    EXPECT_EQ(SpcStringFromReply(StringReply("Norvane")), "Norvane");
    // Low bytes are kept as they are, so 0xA9 comes back unchanged.
    EXPECT_EQ(SpcStringFromReply(StringReply("\xA9VAZ2003 Events")), "\xA9VAZ2003 Events");
    const std::string strLong(60, 'x');
    EXPECT_EQ(SpcStringFromReply(StringReply(strLong)), std::string(49, 'x'));
    // An odd returned length ends with the last whole unit.
    BYTES vecOdd = StringReply("ab");
    // The added 'c' lies past the six bytes the first byte names, yet it is returned, so here the
    // bytes returned bound the text. A lone byte gives an empty string.
    vecOdd.push_back('c');
    EXPECT_EQ(SpcStringFromReply(vecOdd), "abc");
    EXPECT_EQ(SpcStringFromReply(BYTES{4}), "");
}

TEST(SpcRecords, LoaderDateRules)
{
    // Current means a date of 2010-04-27 or later, found with or without text around it. A date
    // needs a four-digit year before the first hyphen, a two-digit month from 01 to 12, and a day.
    // Of these cases only the BOOT text is marked as a boot loader.
    struct DATECASE {
        const char* pszConfiguration;
        bool bCurrent;
        bool bBootLoader;
    } arrCases[] = {
        {"BSP 2010-04-26", false, false},
        {"BSP 2010-04-27", true, false},
        {"2010-04-27", true, false},
        {"BSP 2011-01-01 rev 3", true, false},
        {"Norvane SPC BOOT 2009-12-18", false, true},
        {"no date at all", false, false},
        {"", false, false},
        {"v1-2010-04-27", false, false},   // the first hyphen has no year before it
        {"BSP 2010-4-27", false, false},   // not two-digit month
        {"BSP 2010-13-01", false, false},  // no such month
        {"BSP 2010-05", false, false},     // no day
    };
    for (const auto& date : arrCases) {
        EXPECT_EQ(SpcDateIsCurrent(date.pszConfiguration), date.bCurrent) << date.pszConfiguration;
        EXPECT_EQ(SpcMarksBootLoader(date.pszConfiguration), date.bBootLoader) << date.pszConfiguration;
    }
}

} // namespace
} // namespace velmora::test
