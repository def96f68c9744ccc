// The descriptor parser on what devices really send and on what they should
// not: truncated, lying, looping and misplaced descriptors.

#include <gtest/gtest.h>

#include <vector>

#include "plugin/device/descriptor_parser.h"

namespace velmora::device {
namespace {

using BYTES = std::vector<std::uint8_t>;

const BYTES kDevice = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x1d, 0x2f, 0x04, 0x02, 0x02, 0x00, 1, 2, 3, 1};

BYTES Config(std::initializer_list<BYTES> parts)
{
    // Every configuration starts from this 9-byte header; bytes 2 and 3 hold the total length and
    // are patched below once the parts are appended.
    BYTES vec{9, 2, 0, 0, 1, 1, 0, 0xC0, 50};
    for (const BYTES& p : parts)
        vec.insert(vec.end(), p.begin(), p.end());
    // The total length is written little-endian. For Config({kDfuIf0, kFunc}), 9 + 9 + 9 = 27
    // gives byte 2 = 27 and byte 3 = 0.
    vec[2] = static_cast<std::uint8_t>(vec.size() & 0xFF);
    vec[3] = static_cast<std::uint8_t>(vec.size() >> 8);
    return vec;
}

const BYTES kDfuIf0 = {9, 4, 0, 0, 0, 0xFE, 1, 2, 4};
const BYTES kFunc = {9, 0x21, 0x0B, 0x88, 0x13, 0x00, 0x04, 0x10, 0x01};

TEST(DescriptorParser, DeviceDescriptor)
{
    const auto d = ParseDeviceDescriptor(kDevice);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->idVendor, 0x2F1D);
    EXPECT_EQ(d->idProduct, 0x0204);
    EXPECT_EQ(d->bcdUSB, 0x0200);
    EXPECT_EQ(d->bMaxPacketSize0, 64);
    EXPECT_EQ(d->iSerialNumber, 3);
    // Every length short of the 18 bytes, including an empty span, must be rejected rather than
    // read past its end.
    for (size_t n : {0, 1, 8, 17})
        EXPECT_FALSE(ParseDeviceDescriptor(std::span(kDevice).first(n))) << "cut to " << n;
    BYTES vecWrongType = kDevice;
    vecWrongType[1] = 2;
    EXPECT_FALSE(ParseDeviceDescriptor(vecWrongType));
    BYTES vecShortLength = kDevice;
    // A descriptor whose own length byte claims fewer than 18 bytes is rejected even though the
    // full 18 bytes are present.
    vecShortLength[0] = 12;
    EXPECT_FALSE(ParseDeviceDescriptor(vecShortLength));
}

TEST(DescriptorParser, DfuInterfaceAndFunctionalDescriptor)
{
    // The second argument is the interface number asked for; the functional descriptor that
    // follows that interface is attached to it.
    const auto dfu = ParseDfuInterface(Config({kDfuIf0, kFunc}), 0);
    ASSERT_TRUE(dfu);
    ASSERT_TRUE(dfu->bHasFunctional);
    EXPECT_EQ(dfu->interface.bInterfaceClass, 0xFE);
    EXPECT_EQ(dfu->descriptors.iInterface, 4);
    EXPECT_EQ(dfu->descriptors.bInterfaceProtocol, 2);
    EXPECT_EQ(dfu->descriptors.bmAttributes, 0x0B);
    EXPECT_EQ(dfu->descriptors.wDetachTimeOut, 5000);
    EXPECT_EQ(dfu->descriptors.wTransferSize, 1024);
    EXPECT_EQ(dfu->descriptors.bcdDFUVersion, 0x0110);
    EXPECT_EQ(dfu->descriptors.bFunctionalLength, 9);
    EXPECT_EQ(dfu->descriptors.bFunctionalDescriptorType, 0x21);
}

TEST(DescriptorParser, TheInterfaceAskedForAmongOthers)
{
    const BYTES printer = {9, 4, 0, 0, 2, 7, 1, 2, 0};
    const BYTES endpoint = {7, 5, 0x81, 2, 64, 0, 0};
    const BYTES alt1 = {9, 4, 1, 1, 0, 0xFE, 1, 2, 9};
    const BYTES dfuIf1 = {9, 4, 1, 0, 0, 0xFE, 1, 1, 5};
    // Interface 1 has an alternate setting 1 listed before alternate 0. The parser has to pick
    // alternate 0 (iInterface 5), and it must take the functional descriptor after that alternate,
    // not the one after the printer interface.
    const auto dfu = ParseDfuInterface(Config({printer, endpoint, endpoint, kFunc, alt1, dfuIf1, kFunc}), 1);
    ASSERT_TRUE(dfu);
    EXPECT_EQ(dfu->descriptors.iInterface, 5) << "alternate 0 of interface 1";
    EXPECT_TRUE(dfu->bHasFunctional) << "a functional descriptor after another interface is not ours";
    // A functional descriptor alone does not make an interface 1, so a configuration without that
    // interface gives no result.
    EXPECT_FALSE(ParseDfuInterface(Config({printer, kFunc}), 1));
}

TEST(DescriptorParser, DfuOneZeroFunctionalDescriptorWithoutVersion)
{
    // A 7-byte functional descriptor stops before the version field. The parser still reads the
    // transfer size from it (0x00, 0x08 gives 2048) and falls back to version 0x0100.
    const auto dfu = ParseDfuInterface(Config({kDfuIf0, {7, 0x21, 0x03, 0xFF, 0x00, 0x00, 0x08}}), 0);
    ASSERT_TRUE(dfu);
    ASSERT_TRUE(dfu->bHasFunctional);
    EXPECT_EQ(dfu->descriptors.wTransferSize, 2048);
    EXPECT_EQ(dfu->descriptors.bcdDFUVersion, 0x0100);
}

TEST(DescriptorParser, LyingConfigurationsEndTheParseInsideTheBuffer)
{
    struct CASE {
        const char* pszWhat;
        BYTES config;
        bool bInterface, bFunctional;
    };
    BYTES vecCut = Config({kDfuIf0, kFunc});
    // Cutting 3 bytes leaves 24 of 27, so the functional descriptor declares 9 bytes but only 6
    // arrive. The interface is kept and the functional descriptor is dropped.
    vecCut.resize(vecCut.size() - 3);
    // Each case either runs a declared length past the buffer, gives a length too small to advance
    // (0 or 1, which could loop forever) or too small for the type, or puts the functional
    // descriptor before its interface. The parse must end inside the buffer and report only what
    // was read whole.
    const CASE cases[] = {
        {"functional cut short", vecCut, true, false},
        {"interface claims 240 bytes", Config({{240, 4, 0, 0, 0, 0xFE, 1, 2, 4}, kFunc}), false, false},
        {"zero length in front", Config({{0, 4, 0}, kDfuIf0, kFunc}), false, false},
        {"one-byte length", Config({{1, 4}, kDfuIf0, kFunc}), false, false},
        {"interface of 5 bytes", Config({{5, 4, 0, 0, 0}, kFunc}), false, false},
        {"functional of 4 bytes", Config({kDfuIf0, {4, 0x21, 3, 0}}), true, false},
        {"functional before the interface", Config({kFunc, kDfuIf0}), true, false},
        {"nothing after the header", Config({}), false, false},
        {"a lone byte", BYTES{9}, false, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        // Only interface 0 is asked for; the case table gives the expected result for each
        // configuration.
        const auto dfu = ParseDfuInterface(c.config, 0);
        EXPECT_EQ(dfu.has_value(), c.bInterface);
        if (dfu) {
            EXPECT_EQ(dfu->bHasFunctional, c.bFunctional);
        }
    }
}

TEST(DescriptorParser, StringDescriptors)
{
    EXPECT_EQ(ParseStringDescriptor(BYTES{8, 3, 'A', 0, 'B', 0, 'C', 0}), "ABC");
    EXPECT_EQ(ParseStringDescriptor(BYTES{2, 3}), "");
    // The declared length 200 is capped at the 4 payload bytes that arrived, giving two UTF-16
    // units.
    EXPECT_EQ(ParseStringDescriptor(BYTES{200, 3, 'A', 0, 'B', 0}), "AB") << "claims more than arrived";
    // A length of 5 leaves 3 payload bytes; only one whole 2-byte unit fits, so the result is "A".
    EXPECT_EQ(ParseStringDescriptor(BYTES{5, 3, 'A', 0, 'B', 0}), "A") << "an odd length drops the half unit";
    // Each unit contributes only its low byte, so 0x0478 becomes 'x'.
    EXPECT_EQ(ParseStringDescriptor(BYTES{6, 3, 0xE9, 0x00, 'x', 0x04}), "\xE9x") << "8-bit text: the low bytes";
    // Type 7 is not a string descriptor, and one- or zero-byte buffers cannot hold a header, so
    // all three give no value.
    EXPECT_FALSE(ParseStringDescriptor(BYTES{4, 7, 'A', 0}));
    EXPECT_FALSE(ParseStringDescriptor(BYTES{4}));
    EXPECT_FALSE(ParseStringDescriptor(BYTES{}));
}

} // namespace
} // namespace velmora::device
