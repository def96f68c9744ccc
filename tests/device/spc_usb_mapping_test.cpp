// How the SPC driver of this platform lays the driver contract onto USB:
// the setup packets the control codes become, the 10-byte request's bytes in
// the setup packet, and the configuration reply cut to one interface.

#include <gtest/gtest.h>

#include <set>

#include "platform/usb/libusb_spc_driver.h"
#include "platform/usb/spc_usb_mapping.h"
#include "plugin/spc/spc_messages.h"
#include "plugin/spc/spc_protocol.h"

namespace velmora::platform {
namespace {

using BYTES = std::vector<std::uint8_t>;

TEST(SpcUsbMapping, EveryControlCodeHasOneEntryWithItsReason)
{
    const std::uint32_t arrCodes[] = {spc::IOCTL_SPC_PRIME_READ,     spc::IOCTL_SPC_GET_DEVICE_DESCRIPTOR,
                                      spc::IOCTL_SPC_GET_CONFIGURATION, spc::IOCTL_SPC_RESET_DEVICE,
                                      spc::IOCTL_SPC_CANCEL_READ,    spc::IOCTL_SPC_GET_STRING,
                                      spc::IOCTL_SPC_GET_FEATURE,    spc::IOCTL_SPC_READ_INTERRUPT,
                                      spc::IOCTL_SPC_WRITE_BLOCK,    spc::IOCTL_SPC_CLASS_REQUEST};
    std::set<std::uint32_t> setSeen;
    for (const SPCUSBMAPPING& mapping : SpcUsbMappings()) {
        EXPECT_TRUE(setSeen.insert(mapping.dwCode).second) << std::hex << mapping.dwCode;
        EXPECT_GT(mapping.strReason.size(), 20u) << mapping.strName;
    }
    EXPECT_EQ(setSeen.size(), std::size(arrCodes));
    for (std::uint32_t dwCode : arrCodes)
        EXPECT_NE(FindSpcUsbMapping(dwCode), nullptr) << std::hex << dwCode;
    EXPECT_EQ(FindSpcUsbMapping(0x222050), nullptr);
}

struct SETUPCASE {
    const char* pszName;
    std::uint32_t dwCode;
    std::uint8_t bInterface;
    BYTES vecIn;
    std::size_t nOut;
    bool bValid;
    device::USBSETUP setup; // when valid
};

class SpcSetups : public ::testing::TestWithParam<SETUPCASE> {};

TEST_P(SpcSetups, BecomeThisSetupPacket)
{
    const SETUPCASE& c = GetParam();
    const SPCUSBMAPPING* pMapping = FindSpcUsbMapping(c.dwCode);
    ASSERT_NE(pMapping, nullptr);
    // Interfaces numbered as their instances.
    const std::uint8_t arrNumbers[] = {0, 1, 2, 3, 4, 5, 6, 7};
    const auto setup = MakeSpcSetup(*pMapping, arrNumbers, c.bInterface, c.vecIn, c.nOut);
    ASSERT_EQ(setup.has_value(), c.bValid);
    if (!setup)
        return;
    EXPECT_EQ(setup->bmRequestType, c.setup.bmRequestType);
    EXPECT_EQ(setup->bRequest, c.setup.bRequest);
    EXPECT_EQ(setup->wValue, c.setup.wValue);
    EXPECT_EQ(setup->wIndex, c.setup.wIndex);
    EXPECT_EQ(setup->wLength, c.setup.wLength);
}

std::vector<std::uint8_t> Request(spc::ESpcRequestKind eKind, std::uint16_t wInterface)
{
    const spc::SPCREQUEST request = spc::BuildSpcRequest(eKind, wInterface);
    return {request.begin(), request.end()};
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, SpcSetups,
    ::testing::Values(
        // The three requests the system sends, as it builds them.
        SETUPCASE{"SendMessage", spc::IOCTL_SPC_CLASS_REQUEST, 0, Request(spc::ESpcRequestKind::SendMessage, 3), 8,
                  true, {0x41, 0x00, 0x0000, 0x0003, 8}},
        SETUPCASE{"AcknowledgeEvent", spc::IOCTL_SPC_CLASS_REQUEST, 4,
                  Request(spc::ESpcRequestKind::AcknowledgeEvent, 2), 7, true, {0x41, 0x01, 0x0000, 0x0002, 7}},
        SETUPCASE{"KeepAlive", spc::IOCTL_SPC_CLASS_REQUEST, 4, Request(spc::ESpcRequestKind::KeepAlive, 9), 32,
                  true, {0xC1, 0x01, 0x00FF, 0x0000, 32}},
        // Each byte to its field: direction, type, recipient, request, value, index.
        SETUPCASE{"EveryField", spc::IOCTL_SPC_CLASS_REQUEST, 0, {1, 1, 2, 0, 0x7A, 0, 0x34, 0x12, 0x78, 0x56}, 300,
                  true, {0xA2, 0x7A, 0x1234, 0x5678, 300}},
        SETUPCASE{"StandardToDevice", spc::IOCTL_SPC_CLASS_REQUEST, 0, {0, 0, 0, 0, 9, 0, 1, 0, 0, 0}, 0, true,
                  {0x00, 0x09, 0x0001, 0x0000, 0}},
        // The reserved bytes reach no field.
        SETUPCASE{"ReservedBytesIgnored", spc::IOCTL_SPC_CLASS_REQUEST, 0, {0, 2, 1, 0xEE, 5, 0xDD, 0, 0, 1, 0}, 6,
                  true, {0x41, 0x05, 0x0000, 0x0001, 6}},
        // Values that do not fit their field would send another request.
        SETUPCASE{"DirectionTooLarge", spc::IOCTL_SPC_CLASS_REQUEST, 0, {2, 2, 1, 0, 0, 0, 0, 0, 0, 0}, 6, false, {}},
        SETUPCASE{"ReservedType", spc::IOCTL_SPC_CLASS_REQUEST, 0, {0, 3, 1, 0, 0, 0, 0, 0, 0, 0}, 6, false, {}},
        SETUPCASE{"RecipientTooLarge", spc::IOCTL_SPC_CLASS_REQUEST, 0, {0, 2, 4, 0, 0, 0, 0, 0, 0, 0}, 6, false, {}},
        SETUPCASE{"RequestTooShort", spc::IOCTL_SPC_CLASS_REQUEST, 0, {0, 2, 1, 0, 0, 0, 0, 0, 0}, 6, false, {}},
        SETUPCASE{"RequestTooLong", spc::IOCTL_SPC_CLASS_REQUEST, 0, {0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0}, 6, false, {}},
        // The data stage never claims more than a setup packet can say.
        SETUPCASE{"LongBufferClamped", spc::IOCTL_SPC_CLASS_REQUEST, 0, {0, 2, 1, 0, 0, 0, 0, 0, 0, 0}, 70000, true,
                  {0x41, 0x00, 0x0000, 0x0000, 0xFFFF}},
        // Descriptors and status.
        SETUPCASE{"DeviceDescriptor", spc::IOCTL_SPC_GET_DEVICE_DESCRIPTOR, 2, {}, 18, true,
                  {0x80, 0x06, 0x0100, 0x0000, 18}},
        SETUPCASE{"Configuration", spc::IOCTL_SPC_GET_CONFIGURATION, 3, {}, 256, true,
                  {0x80, 0x06, 0x0200, 0x0000, kSpcConfigurationReadSize}},
        SETUPCASE{"String", spc::IOCTL_SPC_GET_STRING, 0, {5, 0, 0x09, 0x04}, 255, true,
                  {0x80, 0x06, 0x0305, 0x0409, 255}},
        SETUPCASE{"StringShortInput", spc::IOCTL_SPC_GET_STRING, 0, {5, 0, 0x09}, 255, false, {}},
        SETUPCASE{"Feature", spc::IOCTL_SPC_GET_FEATURE, 0, {0x42, 0, 3, 0}, 64, true,
                  {0x81, 0x06, 0x4200, 0x0003, 64}},
        SETUPCASE{"FeatureShortInput", spc::IOCTL_SPC_GET_FEATURE, 0, {0x42, 0}, 64, false, {}},
        SETUPCASE{"PrimeRead", spc::IOCTL_SPC_PRIME_READ, 3, {}, 128, true, {0x81, 0x00, 0x0000, 0x0003, 2}},
        // Not control transfers.
        SETUPCASE{"InterruptRead", spc::IOCTL_SPC_READ_INTERRUPT, 4, {0, 0, 0, 0}, 128, false, {}},
        SETUPCASE{"BlockWrite", spc::IOCTL_SPC_WRITE_BLOCK, 3, {0, 0, 0, 0}, 64, false, {}},
        SETUPCASE{"Reset", spc::IOCTL_SPC_RESET_DEVICE, 0, {}, 0, false, {}},
        SETUPCASE{"Cancel", spc::IOCTL_SPC_CANCEL_READ, 4, {0, 0, 0, 0}, 0, false, {}}),
    [](const ::testing::TestParamInfo<SETUPCASE>& info) { return std::string(info.param.pszName); });

// A printer with a vendor interface 0 of another kind and a gap after its
// third SPC interface: instances 0 to 4 are interfaces 1, 2, 3, 5 and 6.
// Every interface a request names reaches the device by its own number.
TEST(SpcUsbMapping, InterfacesReachTheDeviceByTheirNumbers)
{
    const std::uint8_t arrNumbers[] = {1, 2, 3, 5, 6};
    const auto setup = [&](std::uint32_t dwCode, std::uint8_t bInstance, const BYTES& vecIn) {
        const auto result = MakeSpcSetup(*FindSpcUsbMapping(dwCode), arrNumbers, bInstance, vecIn, 8);
        return result ? static_cast<int>(result->wIndex) : -1;
    };
    EXPECT_EQ(setup(spc::IOCTL_SPC_CLASS_REQUEST, 4, Request(spc::ESpcRequestKind::SendMessage, 3)), 5);
    EXPECT_EQ(setup(spc::IOCTL_SPC_CLASS_REQUEST, 4, Request(spc::ESpcRequestKind::AcknowledgeEvent, 0)), 1);
    EXPECT_EQ(setup(spc::IOCTL_SPC_GET_FEATURE, 0, {0x42, 0, 4, 0}), 6);
    EXPECT_EQ(setup(spc::IOCTL_SPC_PRIME_READ, 3, {}), 5);
    // An instance the printer lacks goes as it is; the device answers for it.
    EXPECT_EQ(setup(spc::IOCTL_SPC_CLASS_REQUEST, 4, Request(spc::ESpcRequestKind::SendMessage, 7)), 7);
    // A request to an endpoint or the device names no interface.
    EXPECT_EQ(setup(spc::IOCTL_SPC_CLASS_REQUEST, 0, {0, 2, 2, 0, 0, 0, 0, 0, 3, 0}), 3);
    EXPECT_EQ(setup(spc::IOCTL_SPC_CLASS_REQUEST, 0, {0, 2, 0, 0, 0, 0, 0, 0, 3, 0}), 3);
}

struct VENDORLISTCASE {
    const char* pszList;
    std::set<std::uint16_t> setIds;
};

TEST(SpcUsbMapping, SiteVendorListsGiveTheirIds)
{
    const VENDORLISTCASE arrCases[] = {
        {"", {}},
        {"0x1234", {0x1234}},
        {"0x1234,0X00ab; 4660  0xFFFF", {0x1234, 0x00AB, 0xFFFF}},
        {"0x10000,zz,0x,12ab,-1", {}}, // too large, not numbers, hexadecimal without its 0x
    };
    for (const VENDORLISTCASE& c : arrCases)
        EXPECT_EQ(ParseSpcVendorIds(c.pszList), c.setIds) << c.pszList;
}

// A configuration as a device lists it: class descriptors after their
// interface, before its endpoints; the download interface with two endpoints.
BYTES TwoInterfaceConfiguration()
{
    BYTES vec = {9, 2, 0, 0, 2, 1, 4, 0xC0, 50};
    vec.insert(vec.end(), {9, 4, 0, 0, 1, 0xFF, 1, 0, 5});                   // interface 0
    vec.insert(vec.end(), {11, 0x41, 0, 1, 110, 0, 0, 0, 0, 0, 0});          // its functional descriptor
    vec.insert(vec.end(), {7, 5, 0x81, 3, 64, 0, 10});                        // its interrupt IN
    vec.insert(vec.end(), {9, 4, 1, 0, 2, 0xFF, 1, 0, 6});                   // interface 1
    vec.insert(vec.end(), {11, 0x41, 0, 1, 108, 0, 0, 0, 0, 0, 0});          // feature 108
    vec.insert(vec.end(), {7, 5, 0x82, 3, 64, 0, 10});
    vec.insert(vec.end(), {7, 5, 0x02, 2, 64, 0, 0});                         // its OUT pipe
    vec[2] = static_cast<std::uint8_t>(vec.size());
    return vec;
}

TEST(SpcUsbMapping, ConfigurationReplyHoldsTheOpenedInterfaceInTheContractsOrder)
{
    const BYTES vecConfig = TwoInterfaceConfiguration();
    const BYTES vecHeader(vecConfig.begin(), vecConfig.begin() + 9);
    struct CASE {
        std::uint8_t bInterface;
        BYTES vecAfterHeader;
    };
    const CASE arrCases[] = {
        {0, {9, 4, 0, 0, 1, 0xFF, 1, 0, 5, 7, 5, 0x81, 3, 64, 0, 10, 11, 0x41, 0, 1, 110, 0, 0, 0, 0, 0, 0}},
        {1, {9, 4, 1, 0, 2, 0xFF, 1, 0, 6, 7, 5, 0x82, 3, 64, 0, 10, 11, 0x41, 0, 1, 108, 0, 0, 0, 0, 0, 0}},
        {2, {}},
    };
    for (const CASE& c : arrCases) {
        const BYTES vecReply = ComposeSpcConfigurationReply(vecConfig, c.bInterface);
        if (c.vecAfterHeader.empty()) {
            EXPECT_TRUE(vecReply.empty()) << int(c.bInterface);
            continue;
        }
        BYTES vecWanted = vecHeader;
        vecWanted.insert(vecWanted.end(), c.vecAfterHeader.begin(), c.vecAfterHeader.end());
        EXPECT_EQ(vecReply, vecWanted) << int(c.bInterface);
    }
}

TEST(SpcUsbMapping, ConfigurationReplyOfBrokenConfigurations)
{
    BYTES vecConfig = TwoInterfaceConfiguration();
    // Cut inside interface 1's functional descriptor: what is whole is kept.
    BYTES vecCut(vecConfig.begin(), vecConfig.begin() + 9 + 27 + 9 + 5);
    vecCut[2] = static_cast<std::uint8_t>(vecConfig.size()); // still claims the whole length
    EXPECT_EQ(ComposeSpcConfigurationReply(vecCut, 1).size(), 9u + 9u);
    EXPECT_EQ(ComposeSpcConfigurationReply(vecCut, 0).size(), 9u + 27u);
    // A zero-length descriptor ends the walk instead of looping.
    BYTES vecZero = vecConfig;
    vecZero[9 + 9] = 0;
    EXPECT_EQ(ComposeSpcConfigurationReply(vecZero, 0).size(), 9u + 9u);
    EXPECT_TRUE(ComposeSpcConfigurationReply({}, 0).empty());
    EXPECT_TRUE(ComposeSpcConfigurationReply(BYTES{9, 4, 0, 0, 1, 0xFF, 1, 0, 5}, 0).empty());
}

struct MESSAGEENDCASE {
    const char* pszName;
    BYTES vecMessage;  // what came so far
    std::size_t nLast; // bytes in the last packet
    std::size_t nPacket;
    bool bWhole;
};

class SpcInterruptMessageEnd : public ::testing::TestWithParam<MESSAGEENDCASE> {};

TEST_P(SpcInterruptMessageEnd, EndsAtAShortPacketOrAtItsOwnLength)
{
    const MESSAGEENDCASE& c = GetParam();
    EXPECT_EQ(IsSpcInterruptMessageWhole(c.vecMessage, c.nLast, c.nPacket, spc::kSpcInterruptSize), c.bWhole);
}

// A status message: header, payload length 5, interface 3, report 0xFE, one item.
const BYTES kStatus = {0, 7, 0, 0, 5, 0, 3, 0xFE, 3, 1, 0};

INSTANTIATE_TEST_SUITE_P(
    Cases, SpcInterruptMessageEnd,
    ::testing::Values(MESSAGEENDCASE{"ShortPacket", kStatus, 3, 8, true},
                      MESSAGEENDCASE{"ZeroLengthPacket", kStatus, 0, 11, true},
                      MESSAGEENDCASE{"FullPacketHoldingTheWholeLength", kStatus, 11, 11, true},
                      MESSAGEENDCASE{"FullPacketWithMoreToCome", BYTES(kStatus.begin(), kStatus.begin() + 8), 8, 8,
                                     false},
                      MESSAGEENDCASE{"HeaderNotYetWhole", BYTES{0, 7, 0, 0}, 4, 4, false},
                      MESSAGEENDCASE{"BufferFull", BYTES(spc::kSpcInterruptSize, 0xEE), 64, 64, true}),
    [](const ::testing::TestParamInfo<MESSAGEENDCASE>& info) { return std::string(info.param.pszName); });

TEST(SpcUsbMapping, DevicePathsNameTheInterfaces)
{
    struct CASE {
        const char* pszPath;
        int nInstance;
    };
    const CASE arrCases[] = {
        {"\\\\.\\vezar00", 0}, {"\\\\.\\vezar07", 7}, {"\\\\.\\vezar-0", 0}, {"\\\\.\\vezar-5", 5},
        {"\\\\.\\vezar08", -1}, {"\\\\.\\vezar0", -1}, {"\\\\.\\vezar000", -1}, {"\\\\.\\vezarx1", -1},
        {"vezar01", -1},        {"", -1},
    };
    for (const CASE& c : arrCases)
        EXPECT_EQ(SpcInstanceOfPath(c.pszPath), c.nInstance) << c.pszPath;
}

TEST(LibusbSpcDriver, StartsFindsNothingAndStops)
{
    // Whatever this machine has, the test runs with no SPC printer on it.
    for (int i = 0; i < 3; ++i) {
        CLibusbSpcDriver driver;
        EXPECT_EQ(driver.Open("\\\\.\\vezar00"), spc::INVALID_SPC_HANDLE);
        EXPECT_EQ(driver.Open("not a path"), spc::INVALID_SPC_HANDLE);
        std::uint32_t dwReturned = 7;
        std::uint8_t arrOut[4] = {};
        EXPECT_FALSE(driver.DeviceIoControl(12345, spc::IOCTL_SPC_PRIME_READ, {}, arrOut, dwReturned));
        EXPECT_EQ(dwReturned, 0u);
        driver.Close(12345);
    }
}

} // namespace
} // namespace velmora::platform
