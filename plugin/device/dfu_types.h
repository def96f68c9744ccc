#pragma once
// The DFU vocabulary shared by the request layer, the transfer engines and
// the procedures: result codes, the GETSTATUS reply, the DFU descriptors.

#include <cstdint>

#include "usb_descriptors.h"

namespace velmora::device {

// Result codes of every device request.
inline constexpr std::uint32_t RESULT_OK = 0x12340000;
inline constexpr std::uint32_t RESULT_STALLED = 0;
inline constexpr std::uint32_t RESULT_INVALID_REPLY = 0x12340002;
inline constexpr std::uint32_t RESULT_NOT_PRESENT = 0x12340005;
inline constexpr std::uint32_t RESULT_NO_SELECTION = 0x1234000B;
constexpr std::uint32_t RESULT_DEVICE_ERROR(std::uint32_t dwCode) { return 0x1234001F + (dwCode << 12); }

// DFU 1.1 states.
enum EDfuState : std::uint8_t {
    DFU_STATE_appIDLE = 0,
    DFU_STATE_appDETACH = 1,
    DFU_STATE_dfuIDLE = 2,
    DFU_STATE_dfuDNLOAD_SYNC = 3,
    DFU_STATE_dfuDNBUSY = 4,
    DFU_STATE_dfuDNLOAD_IDLE = 5,
    DFU_STATE_dfuMANIFEST_SYNC = 6,
    DFU_STATE_dfuMANIFEST = 7,
    DFU_STATE_dfuMANIFEST_WAIT_RESET = 8,
    DFU_STATE_dfuUPLOAD_IDLE = 9,
    DFU_STATE_dfuERROR = 10,
    DFU_STATE_INVALID = 11, // sentinel row of the state table
};

// DFU 1.1 status codes.
enum EDfuStatus : std::uint8_t {
    DFU_STATUS_OK = 0,
    DFU_STATUS_errTARGET = 1,
    DFU_STATUS_errFILE = 2,
    DFU_STATUS_errWRITE = 3,
    DFU_STATUS_errERASE = 4,
    DFU_STATUS_errCHECK_ERASED = 5,
    DFU_STATUS_errPROG = 6,
    DFU_STATUS_errVERIFY = 7,
    DFU_STATUS_errADDRESS = 8,
    DFU_STATUS_errNOTDONE = 9,
    DFU_STATUS_errFIRMWARE = 10,
    DFU_STATUS_errVENDOR = 11,
    DFU_STATUS_errUSBR = 12,
    DFU_STATUS_errPOR = 13,
    DFU_STATUS_errUNKNOWN = 14,
    DFU_STATUS_errSTALLEDPKT = 15,
    DFU_STATUS_INVALID = 16, // sentinel row of the status table
};

// DFU class requests (bRequest).
enum EDfuRequest : std::uint8_t {
    DFU_DETACH = 0,
    DFU_DNLOAD = 1,
    DFU_UPLOAD = 2,
    DFU_GETSTATUS = 3,
    DFU_CLRSTATUS = 4,
    DFU_GETSTATE = 5,
    DFU_ABORT = 6,
};

// The 6-byte GETSTATUS reply, as the device sends it.
#pragma pack(push, 1)
struct DFUSTATUS {
    std::uint8_t bStatus = 0;
    std::uint8_t bwPollTimeout[3] = {0, 0, 0};
    std::uint8_t bState = 0;
    std::uint8_t iString = 0;

    std::uint32_t PollTimeout() const
    {
        return bwPollTimeout[0] | (bwPollTimeout[1] << 8) | (static_cast<std::uint32_t>(bwPollTimeout[2]) << 16);
    }
};
static_assert(sizeof(DFUSTATUS) == 6);

// The DFU interface and functional descriptors, 20 bytes, as the driver
// library hands them over and the device record keeps them.
struct _DFU_DESCRIPTORS {
    std::uint8_t bLength = 0;
    std::uint8_t bDescriptorType = 0;
    std::uint8_t bInterfaceNumber = 0;
    std::uint8_t bAlternateSetting = 0;
    std::uint8_t bNumEndpoints = 0;
    std::uint8_t bInterfaceClass = 0;
    std::uint8_t bInterfaceSubClass = 0;
    std::uint8_t bInterfaceProtocol = 0;
    std::uint8_t iInterface = 0;
    std::uint8_t bPadding1 = 0;
    std::uint8_t bFunctionalLength = 0;
    std::uint8_t bFunctionalDescriptorType = 0;
    std::uint8_t bmAttributes = 0;
    std::uint8_t bPadding2 = 0;
    std::uint16_t wDetachTimeOut = 0;
    std::uint16_t wTransferSize = 0;
    std::uint16_t bcdDFUVersion = 0;
};
static_assert(sizeof(_DFU_DESCRIPTORS) == 20);
#pragma pack(pop)

// bmAttributes bits of the DFU functional descriptor.
inline constexpr std::uint8_t DFU_ATTR_CAN_DNLOAD = 0x01;
inline constexpr std::uint8_t DFU_ATTR_CAN_UPLOAD = 0x02;
inline constexpr std::uint8_t DFU_ATTR_MANIFESTATION_TOLERANT = 0x04;
inline constexpr std::uint8_t DFU_ATTR_WILL_DETACH = 0x08;

struct _ZtUSB_DRIVER_VERSION {
    std::uint16_t MajorVersion = 0;
    std::uint16_t MinorVersion = 0;
    std::uint16_t BuildVersion = 0;
};

} // namespace velmora::device
