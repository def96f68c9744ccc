#pragma once
// CSpcForm: a virtual printer as the SPC class driver sees it while its
// application or loader runs in the SPC form. It has up to 8 interfaces,
// each with its interface, endpoint and functional (feature) descriptor and
// its string; feature 108 is the download interface. It answers the
// driver's control codes for one opened interface, queues the interrupt
// messages of the event interface (status of the download interface,
// events that want an acknowledgement, rejected commands) and walks the
// download interface's states: run-time, wait-for-reset after a detach,
// upgrade idle, block done per block, manifest-wait-reset after the
// download-complete command. What a reset or the boot-update trigger makes
// of the printer is the printer's to say (ISpcFirmware); the outcome goes to
// the port that carries it.
//
// One form object lives from an arrival to the next departure; the bus
// makes a new one for each arrival. The state changes in one place.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "spc_profile.h"

namespace velmora::sim {

// Who the printer is, in whichever form.
struct SPCIDENTITY {
    std::uint16_t idVendor = 0x2F1D;
    std::uint16_t idProduct = 0x0203;
    std::uint16_t bcdDevice = 2;
    std::string strManufacturer = "Norvane Global";
    std::string strProduct = "Norvane Ticket Printer";
    std::string strSerialNumber = "SPC0001";
    std::string strPlace; // where it sits on the bus ("1-2.3"); empty when unknown
    bool bUnmarked = false; // no virtual printers' mark
};

// What the printer runs after a reset.
enum class ESpcNext {
    Same,       // a reset that changes nothing: it comes back as it was
    SpcRuntime, // an application in the SPC form (state run-time)
    SpcIdle,    // its loader in the SPC form (state upgrade idle)
    DfuForm,    // firmware in the DFU form: it leaves the SPC driver
    None,       // the reset does nothing at all (a stuck printer)
};

struct SPCRESET {
    ESpcNext eNext = ESpcNext::Same;
    std::string strConfiguration; // the configuration string it comes back with
    // 0: the host's reset. Otherwise the printer restarts on its own this
    // long after the command that made it (the boot-update trigger).
    std::uint32_t dwAfterMs = 0;
};

// The firmware behind an SPC form: a printer that keeps its own firmware
// layers (CDfuPrinter) decides what a reset and the boot-update trigger make
// of it. A form without one acts on the image marks alone.
class ISpcFirmware {
public:
    virtual ~ISpcFirmware() = default;
    // The host reset the download interface in state nState; image holds the
    // blocks of the download that reached it (empty without one).
    virtual SPCRESET OnSpcReset(std::int16_t nState, std::span<const std::uint8_t> image) = 0;
    // The boot-update trigger arrived; a restart of its own, or none when
    // the printer does not act on it.
    virtual std::optional<SPCRESET> OnSpcBootTrigger() = 0;
};

struct SPCMESSAGESENT {
    std::uint16_t wInterface = 0;
    std::vector<std::uint8_t> vecPayload;
};

struct SPCFORMCOUNTERS {
    std::vector<std::uint32_t> vecCodes;        // every control code, in order
    std::vector<SPCMESSAGESENT> vecMessages;    // every message of the class request
    std::vector<std::uint16_t> vecBlocks;       // block numbers accepted
    std::vector<std::uint8_t> vecAcks;          // acknowledged sequence numbers
    std::vector<std::uint8_t> vecImage;         // data of the blocks accepted
    std::uint32_t dwKeepAlives = 0;
    std::uint32_t dwResets = 0;
    std::uint32_t dwCancels = 0;
    std::uint32_t dwBootTriggers = 0;
    std::uint32_t dwStalls = 0;
};

inline constexpr std::int16_t kSpcSimErrorState = static_cast<std::int16_t>(0x8001);

class CSpcForm {
public:
    CSpcForm(SPCIDENTITY identity, SPCPROFILE profile, bool bRuntime, ISpcFirmware* pFirmware = nullptr);

    int GetInterfaceCount() const;
    std::uint16_t GetDownloadInterface() const; // 0xFFFF: none
    int GetEventInterface() const;              // -1: none
    std::int16_t GetState() const;
    SPCFORMCOUNTERS Counters() const;
    const SPCPROFILE& Profile() const { return m_profile; }

    // One control call on interface nInterface: true on success, with the
    // bytes written into out in dwReturned.
    bool Control(int nInterface, std::uint32_t dwCode, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                 std::uint32_t& dwReturned);

    // The reset the host asked for with 0x222031 (or the printer's own), once.
    std::optional<SPCRESET> TakeReset();
    // True once when a fault pulled the printer out.
    bool TakeUnplug();
    // An event of an interface that wants an acknowledgement.
    void PushEvent(std::uint8_t bInterface, std::span<const std::uint8_t> data);
    // Interrupt messages not yet read.
    std::size_t PendingMessages() const;

private:
    struct INTERFACE {
        std::uint16_t wFeature = 0;
        std::string strName;
    };
    bool OnClassRequest(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::uint32_t& dwReturned);
    bool OnMessage(std::uint16_t wInterface, std::span<const std::uint8_t> payload);
    bool OnBlock(int nInterface, std::span<const std::uint8_t> block);
    std::vector<std::uint8_t> ConfigurationReply(int nInterface) const;
    std::vector<std::uint8_t> StringReply(std::uint8_t bIndex) const;
    SPCRESET ResetOutcome() const;
    // The one place the download interface's state changes; it reports the
    // new state on the event interface.
    void SetState(std::int16_t nState);
    void QueueStatus();
    void QueueRejected(std::uint8_t bInterface, std::uint8_t bReason);
    void Queue(std::uint8_t bInterface, std::uint8_t bReportType, std::span<const std::uint8_t> payload);

    mutable std::mutex m_mtx;
    const SPCIDENTITY m_identity;
    const SPCPROFILE m_profile;
    ISpcFirmware* const m_pFirmware;
    std::vector<INTERFACE> m_vecInterfaces;
    std::uint16_t m_wDownload = 0xFFFF;
    std::int16_t m_nState;
    std::uint32_t m_dwNextBlock = 0;
    std::uint8_t m_bSequence = 0;
    std::deque<std::vector<std::uint8_t>> m_queMessages;
    std::optional<SPCRESET> m_reset;
    bool m_bUnplug = false;
    SPCFORMCOUNTERS m_counters;
};

} // namespace velmora::sim
