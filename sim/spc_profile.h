#pragma once
// The SPC form of a virtual printer: which form it starts in, the state of
// its download interface, its configuration string (which carries the
// loader's date) and the faults the SPC form can show. Part of a printer's
// description (PRINTERPROFILE::spc), written with the keys below.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velmora::sim {

// The printer's BSP as it stands in the configuration string: a BSP on or
// after 2010-04-27 can switch its loader to the DFU form. Short, so that the
// first 21 characters, all the BSP version box shows, hold the whole date.
inline constexpr char kSpcCurrentBspConfiguration[] = "SPC BSP 2010-06-01";
inline constexpr char kSpcBootLoaderConfiguration[] = "SPC BOOT 2009-12-18";

// The event interface's string begins with this mark.
inline constexpr char kSpcEventMark[] = "\xA9VAZ2003";

enum class ESpcStartState { Runtime, Idle };

// A state the download interface never reaches (fault).
enum class ESpcStuck { None, WaitReset, Idle, Manifest };

struct SPCPROFILE {
    bool bSpcForm = false;                           // form=spc: starts in the SPC form
    ESpcStartState eStartState = ESpcStartState::Runtime; // spcstate=runtime|idle
    std::string strConfiguration = kSpcCurrentBspConfiguration; // config=TEXT
    std::uint16_t wBlockSize = 64;                   // spcblock=N: the download interface's block size
    // The interrupt IN endpoints' wMaxPacketSize: on USB a message goes in
    // packets of this size and ends with a short packet, or with a
    // zero-length one when its length is an exact multiple (bIntZlp).
    std::uint16_t wInterruptPacket = 64;             // intpacket=N
    bool bIntZlp = true;                             // intzlp=no: an exact multiple ends with nothing

    // Faults.
    bool bDashNaming = false;                        // spcnaming=dash: device objects "\\.\vezar-N"
    std::set<std::uint32_t> setStalledCodes;         // spcstall=CODE: that control code always fails
    bool bNoDownloadFeature = false;                 // spcfault=no108: no interface of feature 108
    bool bCannotDownload = false;                    // spcfault=nodownload: the feature says it cannot
    bool bNoEventInterface = false;                  // spcfault=noevent: no interface carries the event mark
    bool bFillerItem = false;                        // spcfault=filler: status lists start with a filler item
    std::optional<std::uint32_t> dwErrorBlock;       // spcerror=N: block N answered with state 0x8001
    std::optional<std::uint32_t> dwSilentBlock;      // spcsilent=N: block N never answered
    std::optional<std::uint32_t> dwUnplugBlock;      // spcunplug=N: removed when block N arrives
    ESpcStuck eStuck = ESpcStuck::None;              // spcstuck=waitreset|idle|manifest
    // How the interfaces stand on USB: the contract counts the SPC
    // interfaces from 0 whatever their numbers.
    bool bVendorInterfaceZero = false;               // spcif0=vendor: interface 0 is vendor specific, not SPC
    std::optional<std::uint8_t> bGapBefore;          // spcgap=N: the numbers skip one before SPC interface N
    std::optional<std::uint8_t> bNoFunctional;       // spcnofunc=N: SPC interface N lists no functional descriptor
    // stallint=N: the event pipe stalls at its N-th message (counted from 1)
    // and stays stalled until the host clears the halt; the message is kept.
    std::optional<std::uint32_t> dwStallMessage;
};

// Applies one key of a printer description when it is an SPC key: true when
// applied, false with strError on a bad value; null when the key is not one
// of the SPC keys (the caller reports it as unknown).
std::optional<bool> ApplySpcKey(std::string_view strKey, std::string_view strValue, bool bHasValue, SPCPROFILE& profile,
                                std::string& strError);

// The SPC keys for --help, one key a line.
std::string SpcProfileHelp();

} // namespace velmora::sim
