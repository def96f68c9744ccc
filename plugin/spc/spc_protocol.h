#pragma once
// The SPC class driver's control codes, the download interface's states and
// the fixed sizes of the records that cross the driver.

#include <cstddef>
#include <cstdint>

namespace velmora::spc {

// Control codes of the SPC class kernel driver.
inline constexpr std::uint32_t IOCTL_SPC_PRIME_READ = 0x222000;        // before a detach or a download; output unused
inline constexpr std::uint32_t IOCTL_SPC_GET_DEVICE_DESCRIPTOR = 0x222004;
inline constexpr std::uint32_t IOCTL_SPC_GET_CONFIGURATION = 0x222008; // with the opened interface's descriptors
inline constexpr std::uint32_t IOCTL_SPC_RESET_DEVICE = 0x222031;
inline constexpr std::uint32_t IOCTL_SPC_CANCEL_READ = 0x22203D;
inline constexpr std::uint32_t IOCTL_SPC_GET_STRING = 0x222044;
inline constexpr std::uint32_t IOCTL_SPC_GET_FEATURE = 0x222048;
inline constexpr std::uint32_t IOCTL_SPC_READ_INTERRUPT = 0x22204E;
inline constexpr std::uint32_t IOCTL_SPC_WRITE_BLOCK = 0x222051;
inline constexpr std::uint32_t IOCTL_SPC_CLASS_REQUEST = 0x222059;

// States of the download interface as the device reports them.
inline constexpr std::int16_t SPC_STATE_RUNTIME = 0;
inline constexpr std::int16_t SPC_STATE_WAIT_USB_RESET = 1;
inline constexpr std::int16_t SPC_STATE_UPGRADE_IDLE = 2;
inline constexpr std::int16_t SPC_STATE_PROCESSING = 3;
inline constexpr std::int16_t SPC_STATE_BLOCK_DONE = 4;
inline constexpr std::int16_t SPC_STATE_AUTHENTICATING = 5;
inline constexpr std::int16_t SPC_STATE_MANIFESTING = 6;
inline constexpr std::int16_t SPC_STATE_MANIFEST_WAIT_RESET = 7;
inline constexpr std::int16_t SPC_STATE_UPLOADING = 8;
// Written by the host after each acknowledged block.
inline constexpr std::int16_t SPC_STATE_PENDING = 0x0FFF;

// Report types of an interrupt message (byte 7).
inline constexpr std::uint8_t SPC_REPORT_COMMAND_REJECTED = 0xFF;
inline constexpr std::uint8_t SPC_REPORT_STATUS = 0xFE;
inline constexpr std::uint8_t SPC_REPORT_EVENT = 0xFD;
inline constexpr std::uint8_t SPC_REPORT_BULK_REJECTED = 0xFB;
inline constexpr std::uint8_t SPC_REPORT_CRC = 0x00;
inline constexpr std::uint8_t SPC_REPORT_SHA1_DIGEST = 0x01;

// A state item with this value only fills the list.
inline constexpr std::uint16_t kSpcFillerItem = 0x7FFF;

inline constexpr std::uint16_t kSpcNoInterface = 0xFFFF;
inline constexpr std::uint16_t kSpcDownloadFeature = 108;
inline constexpr int kSpcMaxInterfaces = 8;

// Sizes of what crosses the driver.
inline constexpr std::size_t kSpcRequestSize = 10;
inline constexpr std::size_t kSpcMessageHeaderSize = 6;
inline constexpr std::size_t kSpcMaxPayload = 122;      // a message is at most 128 bytes
inline constexpr std::size_t kSpcInterruptSize = 128;
inline constexpr std::size_t kSpcDeviceDescriptorSize = 18;
inline constexpr std::size_t kSpcConfigurationReplySize = 256;
inline constexpr std::size_t kSpcStringReplySize = 255;
inline constexpr std::size_t kSpcFeatureReplySize = 64;
inline constexpr std::size_t kSpcPrimeReadSize = 128;
inline constexpr std::size_t kSpcKeepAliveReplySize = 32;
// Strings kept from descriptors: 49 characters and the ending zero.
inline constexpr std::size_t kSpcStringSize = 50;
inline constexpr std::size_t kSpcMaxStringChars = kSpcStringSize - 1;

inline constexpr std::uint16_t kSpcLanguageId = 0x0409;
inline constexpr std::uint8_t kSpcFeatureKindDescriptor = 0x42; // 'B'
inline constexpr std::uint8_t SPC_FUNCTIONAL_DESCRIPTOR_TYPE = 0x41;

// Download block: header, payload length, command 0x10, block number, data.
inline constexpr std::uint8_t kSpcBlockCommand = 0x10;
inline constexpr std::size_t kSpcBlockOverhead = 9;
inline constexpr std::size_t kSpcMaxBlocks = 65536; // the block number is 16 bits wide

} // namespace velmora::spc
