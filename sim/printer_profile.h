#pragma once
// What a virtual printer is: its identity in each of its modes, its DFU
// attributes, its memory and the faults it should show. Written as text in
// the --simulate / NORVANE_SIMULATE syntax: "key=value" pairs separated by
// commas, e.g. "pid=0x0204,bcd=2,iface=NORVANE DFU v10,busy=2".

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "firmware_profile.h"
#include "spc_profile.h"

namespace velmora::sim {

// The firmware a printer runs, and so the face it shows on the bus.
enum class EPrinterMode {
    App,    // its application: DFU run-time interface (protocol 1), appIDLE
    Loader, // its BSP loader in DFU form (protocol 2), dfuIDLE
    Boot,   // its boot loader in DFU form (protocol 2), dfuIDLE
};

std::string_view ModeName(EPrinterMode eMode);
std::optional<EPrinterMode> ParseModeName(std::string_view strName);

// Identity per mode: data, so a new mode or family is a new row, not code.
struct MODEIDENTITY {
    std::uint16_t idProduct = 0;
    std::string strInterface;
    std::uint8_t bInterfaceProtocol = 0; // 1 run-time, 2 DFU mode
};

// Requests a fault can stall, by name.
enum class ERequestKind {
    Detach, Dnload, Upload, GetStatus, ClrStatus, GetState, Abort,
    DeviceDescriptor, ConfigDescriptor, StringDescriptor, TclSend, TclRecv,
};
std::optional<ERequestKind> ParseRequestName(std::string_view strName);
std::string_view RequestName(ERequestKind eKind);

struct STALLFAULT {
    ERequestKind eKind = ERequestKind::GetState;
    std::uint32_t dwOccurrence = 0; // 0: every time; N: the N-th only (counted from 1)
};

// Descriptors that lie, by kind.
enum class EGarbage {
    Device,     // device descriptor cut to 8 bytes while claiming 18
    Config,     // wTotalLength and the DFU interface's bLength run past the end
    String,     // string descriptors of the wrong descriptor type
    NoFunc,     // the DFU functional descriptor is missing
    ZeroLength, // a zero-length descriptor in front of the DFU interface
};

struct PRINTERPROFILE {
    // Identity.
    std::uint16_t idVendor = 0x2F1D;
    std::uint16_t bcdDevice = 2;
    EPrinterMode eMode = EPrinterMode::Loader; // the mode it starts in
    MODEIDENTITY app{0x0203, "Norvane Printer v10", 1};
    MODEIDENTITY loader{0x0204, "NORVANE DFU v10", 2};
    MODEIDENTITY boot{0x0204, "NORVANE DFU BOOT 20091218", 2};
    std::string strManufacturer = "Norvane Global";
    std::string strProduct = "Norvane Ticket Printer";
    std::string strSerialNumber; // empty: the bus gives one per port
    // Its place on the bus, "<bus>-<port chain>" (port=1-2.3); empty: the
    // bus gives it the first free port of its own bus.
    std::string strPlace;
    // Where it arrives after its first re-enumeration (moveto=B-P.P): a
    // printer plugged into another port while it restarted.
    std::string strMoveTo;
    // unmarked: no virtual printers' mark, so the program takes it for a
    // printer of the field (tests of what a real printer is spared).
    bool bUnmarked = false;

    // USB and DFU attributes.
    std::uint8_t bMaxPacketSize0 = 64;
    std::uint16_t wTransferSize = 1024;
    std::uint8_t bmAttributes = 0x03; // can download, can upload
    std::uint16_t wDetachTimeOut = 5000;
    std::uint16_t bcdDFUVersion = 0x0110;
    std::uint8_t bInterfaceNumber = 0; // interfaces below it are printer-class interfaces

    // Timing.
    std::uint32_t dwPollTimeoutMs = 5;      // bwPollTimeout while busy
    std::uint32_t dwManifestTimeoutMs = 20; // bwPollTimeout of the manifestation
    std::uint32_t dwBusyReplies = 1;        // dfuDNBUSY replies per block
    std::uint32_t dwReenumerateMs = 300;    // from leaving the bus to arriving again
    std::uint32_t dwLatencyMs = 0;          // added to every request

    // Memory.
    std::string strFlashPath;               // kept in this file when set
    std::uint32_t dwFlashSize = 16u << 20;  // a download beyond it fails with errADDRESS
    std::uint32_t dwFill = 0;               // bytes of a test pattern in a fresh flash
    EPrinterMode eAfterManifest = EPrinterMode::App; // what a manifested download boots into

    // Faults.
    std::vector<STALLFAULT> vecStalls;
    std::optional<std::uint32_t> dwStallBlock;   // the DNLOAD of this block index stalls
    std::optional<std::uint32_t> dwStallUpload;  // the UPLOAD of this block index stalls
    std::set<std::uint8_t> setStallStrings;      // string descriptors of these indices stall
    std::uint8_t bErrorStatus = 0;               // status reported for the block below
    std::uint32_t dwErrorBlock = 0;
    bool bStuckInError = false;                  // dfuERROR that CLRSTATUS does not clear
    bool bBusyForever = false;                   // every block stays dfuDNBUSY
    // strictpoll (on unless strictpoll=no): a GETSTATUS before the last busy
    // reply's bwPollTimeout has passed is answered busy again, as a device
    // still at work does.
    bool bStrictPoll = true;
    std::optional<std::uint8_t> bBadState;       // state byte in every GETSTATE/GETSTATUS reply
    std::optional<std::uint8_t> bBadStatus;      // status byte in every GETSTATUS reply
    std::optional<std::uint32_t> dwUnplugAfter;  // leaves the bus after this many data blocks
    // Manifestation faults: the state after the zero-length block, the
    // status of the manifestation's GETSTATUS, a tolerant printer that does
    // not come back to dfuIDLE.
    std::optional<std::uint8_t> bManifestState;
    std::optional<std::uint8_t> bManifestStatus;
    bool bManifestNoIdle = false;
    std::set<EGarbage> setGarbage;
    bool bNoReturn = false;                      // never comes back after a detach

    // The SPC form: whether it starts in it, its state and configuration
    // string, and its faults (keys of spc_profile.h).
    SPCPROFILE spc;

    // Its firmware layers (keys of firmware_profile.h).
    FIRMWAREPROFILE firmware;

    const MODEIDENTITY& Identity(EPrinterMode eMode) const;
};

// Parses one printer description. Unknown keys, bad numbers and bad values
// are errors: false with the reason in strError.
bool ParsePrinterProfile(std::string_view strText, PRINTERPROFILE& profile, std::string& strError);

// The key list for --help, one key a line.
std::string PrinterProfileHelp();

} // namespace velmora::sim
