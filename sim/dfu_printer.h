#pragma once
// CDfuPrinter: a virtual Norvane printer as a USB device sees it. It answers
// raw control transfers on its default pipe - standard GET_DESCRIPTOR, the
// DFU 1.1 class requests on its DFU interface and the vendor TCL pair - and
// follows the DFU 1.1 state diagram. It knows nothing of the bus it sits on:
// whatever carries its transfers (the in-process virtual bus, a usbdevfs or
// umockdev adapter) implements IPrinterHost and tells it of USB resets.
//
// The DFU state lives in one place and changes only through SetState; the
// firmware it holds and runs (boot loader, BSP, application, the form each
// runs in, what of its serial flash was erased) changes only through
// SetLayers, which keeps the faces of the layers (PRINTERPROFILE::Identity,
// the SPC configuration string) in step. Images act by the marks inside
// them (image_marks.h), over DFU and over its SPC form alike.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plugin/device/dfu_types.h"
#include "plugin/device/usb_transport.h"
#include "image_marks.h"
#include "printer_layers.h"
#include "printer_profile.h"
#include "spc_form.h"

namespace velmora::sim {

class CTclResponder;

// What the printer needs from whatever carries it.
class IPrinterHost {
public:
    virtual ~IPrinterHost() = default;
    // Leave the bus now and arrive again after dwDelayMs, showing the face of
    // the mode the printer then runs.
    virtual void Reenumerate(std::uint32_t dwDelayMs) = 0;
    // Leave the bus for good (until a test plugs it in again).
    virtual void Disappear() = 0;
    // Call fn after dwDelayMs (the host applies its time scale), from a
    // thread of the host's, never from inside a call into the printer.
    virtual void Schedule(std::uint32_t dwDelayMs, std::function<void()> fn) = 0;
    // How long dwMs of the printer's own time lasts on this host (its time
    // scale applied).
    virtual std::chrono::microseconds Scaled(std::uint32_t dwMs) const { return std::chrono::milliseconds(dwMs); }
};

// What a USB reset made of the printer.
enum class EResetOutcome {
    Stay,        // same firmware, same face
    Reenumerate, // another firmware runs: it leaves and arrives again
    Vanish,      // it left and will not come back
};

struct DNLOADBLOCK {
    std::uint16_t wBlockNum = 0;
    std::uint16_t wLength = 0;
};

struct PRINTERCOUNTERS {
    std::array<std::uint32_t, 7> arrDfuRequests{}; // by bRequest, DFU_DETACH to DFU_ABORT
    std::uint32_t dwDescriptorRequests = 0;
    std::uint32_t dwTclSends = 0;
    std::uint32_t dwTclReceives = 0;
    std::uint32_t dwStalls = 0;
    std::uint32_t dwResets = 0;
    std::uint32_t dwManifestations = 0;
    std::uint16_t wLastDetachTimeOut = 0; // wValue of the last DFU_DETACH
    std::uint32_t dwSerialFlashErases = 0;  // erase command records taken
    std::uint32_t dwUserSettingsErases = 0;
    std::uint32_t dwRefusedImages = 0;      // downloads ended with errTARGET (an image for another loader)
    std::uint32_t dwEarlyPolls = 0;         // GETSTATUS before bwPollTimeout had passed (strictpoll)
    std::vector<DNLOADBLOCK> vecBlocks; // every DNLOAD since the printer was made, zero-length ones too
};

// How long the boot-upgrade application takes to write the new boot loader
// before the printer restarts on its own.
inline constexpr std::uint32_t kBootWriteMs = 2000;

class CDfuPrinter final : public ISpcFirmware {
public:
    explicit CDfuPrinter(PRINTERPROFILE profile);
    ~CDfuPrinter() override;
    CDfuPrinter(const CDfuPrinter&) = delete;
    CDfuPrinter& operator=(const CDfuPrinter&) = delete;

    void SetHost(IPrinterHost* pHost);

    // ---- the USB side ------------------------------------------------------
    // One control transfer: the bytes moved (>= 0) or a negative
    // device::EUsbError (USB_ERROR_STALL, USB_ERROR_NO_DEVICE).
    int ControlTransfer(const device::USBSETUP& setup, std::span<std::uint8_t> data);
    // A USB reset on its port (a port reset, or the reset of a fresh attach).
    EResetOutcome OnUsbReset();
    // Power comes back after an unplug: the printer starts the firmware it
    // would boot (its application once a download completed, else the mode
    // it ran).
    void OnPowerOn();

    // ---- what a test or a host reads ------------------------------------------
    EPrinterMode GetMode() const;
    MODEIDENTITY GetIdentity() const; // the face of the current mode
    std::uint8_t GetState() const;
    std::uint8_t GetStatus() const;
    std::uint32_t GetLatencyMs() const;
    std::uint32_t GetReenumerateMs() const;
    PRINTERPROFILE GetProfile() const;
    std::vector<std::uint8_t> Flash() const;
    PRINTERCOUNTERS Counters() const;
    // Its firmware layers and what runs now: boot loader version, BSP
    // (present, version, date), application (present, name, or the boot
    // version a boot-upgrade application installs), the form each layer
    // comes up in, the user settings and serial flash, the mode and form.
    // Between the boot-update trigger and its restart the printer still runs
    // the boot-upgrade application (App, SPC form) with the new boot loader
    // written and BSP and application gone.
    PRINTERLAYERS Layers() const;
    // Every value Layers() took, oldest first, from the start (at most the
    // last 256), so a test can follow each step.
    std::vector<PRINTERLAYERS> LayersHistory() const;

    // ---- what a test may change ------------------------------------------------
    void SetFlash(std::vector<std::uint8_t> vecFlash);
    // Puts the printer into a DFU state with a status, as if it got there.
    void ForceState(std::uint8_t bState, std::uint8_t bStatus = device::DFU_STATUS_OK);
    // Changes the description (faults, timing) of a running printer; the
    // face changes at its next re-enumeration.
    void ChangeProfile(const std::function<void(PRINTERPROFILE&)>& fnChange);

    // ---- its SPC form ------------------------------------------------------------
    // True while its firmware runs in the SPC form: the SPC driver carries it
    // (CSpcPort), the DFU side of the bus does not show it.
    bool IsSpcForm() const;
    // What it shows in the SPC form when it arrives there now.
    SPCIDENTITY GetSpcIdentity() const;
    // Its SPC form with the configuration string of its layers.
    SPCPROFILE GetSpcProfile() const;
    // It left the SPC driver for its DFU form: it starts there what the
    // reset or the boot update made of it.
    void LeaveSpcForm();

    // ---- ISpcFirmware (called by its SPC form) ----
    SPCRESET OnSpcReset(std::int16_t nState, std::span<const std::uint8_t> image) override;
    std::optional<SPCRESET> OnSpcBootTrigger() override;

private:
    int OnStandard(const device::USBSETUP& setup, std::span<std::uint8_t> data);
    int OnDfu(const device::USBSETUP& setup, std::span<std::uint8_t> data);
    int OnVendor(const device::USBSETUP& setup, std::span<std::uint8_t> data);

    int DfuInAppState(std::uint8_t bRequest, const device::USBSETUP& setup, std::span<std::uint8_t> data);
    int DfuInDfuState(std::uint8_t bRequest, const device::USBSETUP& setup, std::span<std::uint8_t> data);
    int AcceptBlock(const device::USBSETUP& setup, std::span<const std::uint8_t> data);
    int SendUploadBlock(std::span<std::uint8_t> data);
    int ReplyStatus(std::span<std::uint8_t> data);
    int ReplyState(std::span<std::uint8_t> data);

    // What runs after a restart, in which form.
    struct BOOTTARGET {
        EPrinterMode eMode = EPrinterMode::Loader;
        bool bSpcForm = false;
    };
    static BOOTTARGET LoaderTarget(const PRINTERLAYERS& layers);
    static BOOTTARGET AppTarget(const PRINTERLAYERS& layers);
    BOOTTARGET PlainTarget(const PRINTERLAYERS& layers) const;
    // What an image received over DFU makes of the layers, and what then
    // boots; false when the running loader refuses it.
    bool AcceptsDfuImage(const IMAGEMARK& mark) const;
    BOOTTARGET ActOnDfuImage(const IMAGEMARK& mark, PRINTERLAYERS& layers);
    BOOTTARGET ActOnSpcImage(const IMAGEMARK& mark, PRINTERLAYERS& layers);
    SPCRESET RestartFromSpc(PRINTERLAYERS layers, BOOTTARGET target);

    // The one place the DFU state changes.
    void SetState(std::uint8_t bState);
    // The one place the firmware layers, the mode and the form change.
    void SetLayers(const PRINTERLAYERS& layers);
    int StallToError(std::uint8_t bStatus = device::DFU_STATUS_errSTALLEDPKT);
    int Stall();
    bool InjectedStall(ERequestKind eKind);
    void StartMode(EPrinterMode eMode, bool bSpcForm);
    void StartTarget(BOOTTARGET target) { StartMode(target.eMode, target.bSpcForm); }
    void FinishManifestation();
    void CommitDownload();
    void OnDetachTimeout(std::uint32_t dwEpoch);
    void SelfDetach(std::uint32_t dwEpoch);
    void RebuildResponder();
    bool IsDfuMode() const { return m_layers.eMode != EPrinterMode::App; }

    mutable std::mutex m_mtx;
    PRINTERPROFILE m_profile;
    IPrinterHost* m_pHost = nullptr;
    PRINTERLAYERS m_layers;
    std::vector<PRINTERLAYERS> m_vecLayersHistory;
    BOOTTARGET m_afterManifest;        // what the last completed download boots into
    IMAGEMARK m_imageMark;             // what the download that ends now is
    EPrinterMode m_eSpcExit = EPrinterMode::Loader; // what starts when it leaves the SPC driver
    bool m_bSpcRestartPending = false; // it restarts on its own (the boot update)
    std::uint8_t m_bState = device::DFU_STATE_appIDLE;
    std::uint8_t m_bStatus = device::DFU_STATUS_OK;
    std::uint32_t m_dwEpoch = 0; // bumped by every state change; stale timers see it moved on

    std::vector<std::uint8_t> m_vecFlash;
    bool m_bManifested = false;         // a download completed since the printer entered DFU mode
    bool m_bManifestDone = false;       // the manifestation phase of the last download ended
    std::vector<std::uint8_t> m_vecStaging; // the download in progress
    bool m_bDownloadFailed = false;
    std::uint32_t m_dwBlocksInDownload = 0;
    std::uint32_t m_dwBusyLeft = 0;
    // While dfuDNBUSY: when the bwPollTimeout of its last reply is over.
    std::chrono::steady_clock::time_point m_tpPollOver{};
    std::uint32_t m_dwUploadOffset = 0;
    std::uint32_t m_dwUploadBlocks = 0;
    std::uint32_t m_dwDataBlocks = 0; // data blocks of either direction since power-on, for unplug=N
    std::array<std::uint32_t, 12> m_arrSeen{}; // per ERequestKind, for stall=REQ:N
    PRINTERCOUNTERS m_counters;
    std::unique_ptr<CTclResponder> m_pTcl;
};

} // namespace velmora::sim
