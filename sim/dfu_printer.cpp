/*
 * Simulates a USB printer that answers control transfers as a DFU device, with a vendor TCL
 * channel and an SPC form, for the upgrade code to drive. ControlTransfer holds the one mutex and
 * routes each request by type: to descriptors, to the TCL responder, or to the DFU state machine.
 * The state machine stages downloaded blocks, checks the image mark at the zero-length block, and
 * on manifestation commits the result into m_layers, m_afterManifest and flash. Timed effects are
 * scheduled on the host with the epoch that SetState bumps, so a callback whose state has moved on
 * does nothing. Faults come from the profile, and observers copy state out under the same lock.
 */
#include "dfu_printer.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "printer_descriptors.h"
#include "tcl_responder.h"

namespace velmora::sim {

using namespace device;

namespace {

// These are the values of bits 6..5 of bmRequestType as ControlTransfer extracts them. The
// reserved value 3 stalls.
constexpr std::uint8_t kTypeStandard = 0;
constexpr std::uint8_t kTypeClass = 1;
constexpr std::uint8_t kTypeVendor = 2;
// This is the recipient code in the low five bits of bmRequestType. Vendor and DFU requests must
// carry it.
constexpr std::uint8_t kRecipientInterface = 1;

constexpr std::uint8_t kGetStatus = 0;
constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kGetConfiguration = 8;
constexpr std::uint8_t kSetConfiguration = 9;
constexpr std::uint8_t kSetInterface = 11;

// TCL send must be host-to-device and TCL receive device-to-host. OnVendor stalls either one
// arriving in the other direction.
constexpr std::uint8_t kTclSend = 0xA0;
constexpr std::uint8_t kTclRecv = 0xA1;

// A will-detach printer leaves the bus this long after DFU_DETACH.
constexpr std::uint32_t kSelfDetachMs = 20;
// Once full, the oldest entry is dropped before each push, so the history keeps the latest 256
// layer sets.
constexpr std::size_t kLayersHistoryLimit = 256;

// The erase kinds are commands. CommitDownload applies their layer effect but leaves flash as it
// was.
bool IsEraseCommand(EImageKind eKind)
{
    return eKind == EImageKind::EraseSerialFlash || eKind == EImageKind::EraseUserSettings;
}

bool IsIn(const USBSETUP& setup) { return (setup.bmRequestType & 0x80) != 0; }

// Gives the kind used for injected stalls and the m_arrSeen index. OnDfu has already stalled codes
// above DFU_ABORT, so on that path the default is only DFU_ABORT.
ERequestKind KindOf(std::uint8_t bRequest)
{
    switch (bRequest) {
    case DFU_DETACH: return ERequestKind::Detach;
    case DFU_DNLOAD: return ERequestKind::Dnload;
    case DFU_UPLOAD: return ERequestKind::Upload;
    case DFU_GETSTATUS: return ERequestKind::GetStatus;
    case DFU_CLRSTATUS: return ERequestKind::ClrStatus;
    case DFU_GETSTATE: return ERequestKind::GetState;
    default: return ERequestKind::Abort;
    }
}

// Copies as much of the reply as the buffer holds and returns that count. For example, an 18-byte
// device descriptor asked with wLength 8 yields 8 bytes.
int CopyOut(std::span<const std::uint8_t> reply, std::span<std::uint8_t> data)
{
    const size_t n = std::min(reply.size(), data.size());
    std::copy_n(reply.begin(), n, data.begin());
    return static_cast<int>(n);
}

// A readable regular file at strFlashPath gives its bytes, cut to dwFlashSize. Otherwise
// min(dwFill, dwFlashSize) bytes of a pattern are generated: byte 3 is 21, and byte 256 is (1792 ^
// 1) & 0xFF = 1.
std::vector<std::uint8_t> LoadFlash(const PRINTERPROFILE& profile)
{
    std::vector<std::uint8_t> vec;
    std::error_code ec;
    if (!profile.strFlashPath.empty() && std::filesystem::is_regular_file(profile.strFlashPath, ec)) {
        std::ifstream file(profile.strFlashPath, std::ios::binary);
        vec.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        if (vec.size() > profile.dwFlashSize)
            vec.resize(profile.dwFlashSize);
        return vec;
    }
    vec.resize(std::min(profile.dwFill, profile.dwFlashSize));
    for (size_t i = 0; i < vec.size(); ++i)
        vec[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 8));
    return vec;
}

} // namespace

CDfuPrinter::CDfuPrinter(PRINTERPROFILE profile) : m_profile(std::move(profile))
{
    m_vecFlash = LoadFlash(m_profile);
    EPrinterMode eMode = m_profile.eMode;
    // Runtime start means App. A configuration text containing the fixed marker means Boot, and
    // anything else means Loader.
    if (m_profile.spc.bSpcForm) {
        // In the SPC form the state of its download interface tells the mode.
        eMode = m_profile.spc.eStartState == ESpcStartState::Runtime ? EPrinterMode::App
                : m_profile.spc.strConfiguration.find("2009-12-18") != std::string::npos ? EPrinterMode::Boot
                                                                                       : EPrinterMode::Loader;
    }
    // m_layers is built before StartMode because StartMode copies it. m_afterManifest stays the
    // plain target until a download's ActOnDfuImage replaces it.
    m_layers = InitialLayers(m_profile, eMode, m_profile.spc.bSpcForm);
    m_afterManifest = PlainTarget(m_layers);
    StartMode(eMode, m_profile.spc.bSpcForm);
}

CDfuPrinter::~CDfuPrinter() = default;

// With no host, detach, self-restart and unplug faults are not scheduled or signalled. States
// still change.
void CDfuPrinter::SetHost(IPrinterHost* pHost)
{
    std::lock_guard lock(m_mtx);
    m_pHost = pHost;
}

// ---- state ----------------------------------------------------------------

void CDfuPrinter::SetState(std::uint8_t bState)
{
    // Every call bumps the epoch, even when the state is unchanged. Scheduled callbacks that
    // captured an older epoch then find it different.
    m_bState = bState;
    ++m_dwEpoch;
}

void CDfuPrinter::SetLayers(const PRINTERLAYERS& layers)
{
    // The copy is taken before assignment because each face below is rewritten only when its own
    // layer differs from the old value.
    const PRINTERLAYERS old = m_layers;
    m_layers = layers;
    // Each face follows its layer once that layer changed; a face given as
    // text in the description stays until then.
    const bool bBspChanged = old.bHasBsp != layers.bHasBsp || old.nBspVersion != layers.nBspVersion ||
                             old.strBspDate != layers.strBspDate;
    if (bBspChanged && layers.bHasBsp)
        m_profile.loader.strInterface = LoaderFace(layers.nBspVersion);
    const bool bBootEdge = (old.eMode == EPrinterMode::Boot) != (layers.eMode == EPrinterMode::Boot);
    if (bBspChanged || bBootEdge) {
        PRINTERLAYERS shown = layers;
        // The SPC configuration face hides the BSP while the printer is in Boot mode, even though
        // the layer keeps it.
        shown.bHasBsp = layers.bHasBsp && layers.eMode != EPrinterMode::Boot;
        m_profile.spc.strConfiguration = SpcConfigurationFace(shown);
    }
    if (old.strBootVersion != layers.strBootVersion)
        m_profile.boot.strInterface = BootFace(layers.strBootVersion);
    // An empty application name leaves the previous application face in place.
    if (old.strAppName != layers.strAppName && !layers.strAppName.empty())
        m_profile.app.strInterface = layers.strAppName;
    if (m_vecLayersHistory.size() == kLayersHistoryLimit)
        m_vecLayersHistory.erase(m_vecLayersHistory.begin());
    m_vecLayersHistory.push_back(layers);
}

void CDfuPrinter::StartMode(EPrinterMode eMode, bool bSpcForm)
{
    PRINTERLAYERS layers = m_layers;
    layers.eMode = eMode;
    layers.bSpcForm = bSpcForm;
    SetLayers(layers);
    // Every per-transfer and manifestation flag is cleared. A mode start is a fresh enumeration of
    // the printer.
    m_bSpcRestartPending = false;
    m_bManifested = false;
    m_bManifestDone = false;
    m_vecStaging.clear();
    m_bDownloadFailed = false;
    m_dwBlocksInDownload = 0;
    m_dwBusyLeft = 0;
    m_dwUploadOffset = 0;
    m_dwUploadBlocks = 0;
    if (eMode == EPrinterMode::App) {
        m_bStatus = DFU_STATUS_OK;
        SetState(DFU_STATE_appIDLE);
    } else if (m_profile.bStuckInError) {
        m_bStatus = DFU_STATUS_errUNKNOWN;
        SetState(DFU_STATE_dfuERROR);
    } else {
        m_bStatus = DFU_STATUS_OK;
        SetState(DFU_STATE_dfuIDLE);
    }
    // The responder is rebuilt after SetLayers so its strings and idProduct follow the new mode.
    // The old responder and any exchange it held are replaced.
    RebuildResponder();
}

void CDfuPrinter::RebuildResponder()
{
    const MODEIDENTITY& id = m_profile.Identity(m_layers.eMode);
    PRINTERSTRINGS strings;
    strings.strManufacturer = m_profile.strManufacturer;
    strings.strProduct = m_profile.strProduct;
    strings.strSerialNumber = m_profile.strSerialNumber;
    strings.strInterface = id.strInterface;
    strings.idVendor = m_profile.idVendor;
    strings.idProduct = id.idProduct;
    strings.bcdDevice = m_profile.bcdDevice;
    m_pTcl = std::make_unique<CTclResponder>(std::move(strings));
}

int CDfuPrinter::Stall()
{
    // Counts every stall, both injected and protocol ones, in the printer's counters.
    ++m_counters.dwStalls;
    return USB_ERROR_STALL;
}

// A DFU device that stalls a request in one of its DFU states enters dfuERROR.
int CDfuPrinter::StallToError(std::uint8_t bStatus)
{
    // A stall in any DFU state enters dfuERROR with the given status. In appDETACH it drops back
    // to appIDLE, cancelling the detach. In appIDLE the state is left alone.
    if (m_bState >= DFU_STATE_dfuIDLE) {
        m_bStatus = bStatus;
        SetState(DFU_STATE_dfuERROR);
    } else if (m_bState == DFU_STATE_appDETACH) {
        SetState(DFU_STATE_appIDLE);
    }
    return Stall();
}

bool CDfuPrinter::InjectedStall(ERequestKind eKind)
{
    const auto nIndex = static_cast<size_t>(eKind);
    // Counts every request of this kind, starting at 1, whether or not it later stalls for another
    // reason. An occurrence of 0 stalls every time; for example, occurrence 2 stalls only the
    // second request.
    const std::uint32_t dwSeen = ++m_arrSeen[nIndex];
    return std::ranges::any_of(m_profile.vecStalls, [&](const STALLFAULT& f) {
        return f.eKind == eKind && (f.dwOccurrence == 0 || f.dwOccurrence == dwSeen);
    });
}

// ---- the USB side -----------------------------------------------------------

int CDfuPrinter::ControlTransfer(const USBSETUP& setup, std::span<std::uint8_t> data)
{
    std::lock_guard lock(m_mtx);
    // An IN buffer longer than wLength is cut, so no reply exceeds what the setup asked for.
    if (data.size() > setup.wLength)
        data = data.first(setup.wLength);
    switch ((setup.bmRequestType >> 5) & 3) {
    case kTypeStandard: return OnStandard(setup, data);
    case kTypeClass: return OnDfu(setup, data);
    case kTypeVendor: return OnVendor(setup, data);
    default: return Stall();
    }
}

int CDfuPrinter::OnStandard(const USBSETUP& setup, std::span<std::uint8_t> data)
{
    if (setup.bRequest == kGetDescriptor && IsIn(setup)) {
        ++m_counters.dwDescriptorRequests;
        // For a descriptor request, the high byte of wValue is the descriptor type and the low
        // byte is its index.
        const auto bType = static_cast<std::uint8_t>(setup.wValue >> 8);
        const auto bIndex = static_cast<std::uint8_t>(setup.wValue & 0xFF);
        switch (bType) {
        case USB_DEVICE_DESCRIPTOR_TYPE:
            if (InjectedStall(ERequestKind::DeviceDescriptor))
                return Stall();
            // Descriptors are built for the current mode, so a re-enumeration after a mode change
            // shows the new identity.
            return CopyOut(BuildDeviceDescriptor(m_profile, m_layers.eMode), data);
        case USB_CONFIGURATION_DESCRIPTOR_TYPE:
            // InjectedStall runs first, so a configuration request with a non-zero index is still
            // counted before it stalls.
            if (InjectedStall(ERequestKind::ConfigDescriptor) || bIndex != 0)
                return Stall();
            return CopyOut(BuildConfiguration(m_profile, m_layers.eMode), data);
        case USB_STRING_DESCRIPTOR_TYPE: {
            if (InjectedStall(ERequestKind::StringDescriptor) || m_profile.setStallStrings.contains(bIndex))
                return Stall();
            const auto vec = BuildStringDescriptor(m_profile, m_layers.eMode, bIndex);
            // A string index the profile cannot build stalls, just as a listed stalled string
            // does.
            return vec ? CopyOut(*vec, data) : Stall();
        }
        default: return Stall();
        }
    }
    // These set requests are accepted with no data and no effect on the simulation.
    if ((setup.bRequest == kSetConfiguration || setup.bRequest == kSetInterface) && !IsIn(setup))
        return 0;
    if (setup.bRequest == kGetStatus && IsIn(setup))
        return CopyOut(std::array<std::uint8_t, 2>{0, 0}, data);
    if (setup.bRequest == kGetConfiguration && IsIn(setup))
        return CopyOut(std::array<std::uint8_t, 1>{1}, data);
    return Stall();
}

int CDfuPrinter::OnVendor(const USBSETUP& setup, std::span<std::uint8_t> data)
{
    // A vendor request must be addressed to the interface and name the profile's interface number
    // in the low byte of wIndex.
    if ((setup.bmRequestType & 0x1F) != kRecipientInterface || (setup.wIndex & 0xFF) != m_profile.bInterfaceNumber)
        return Stall();
    if (setup.bRequest == kTclSend && !IsIn(setup)) {
        ++m_counters.dwTclSends;
        // A send the responder rejects stalls. An accepted one reports the whole data as taken.
        if (InjectedStall(ERequestKind::TclSend) || !m_pTcl->OnSend(data))
            return Stall();
        return static_cast<int>(data.size());
    }
    if (setup.bRequest == kTclRecv && IsIn(setup)) {
        ++m_counters.dwTclReceives;
        if (InjectedStall(ERequestKind::TclRecv))
            return Stall();
        return CopyOut(m_pTcl->OnReceive(), data);
    }
    return Stall();
}

int CDfuPrinter::OnDfu(const USBSETUP& setup, std::span<std::uint8_t> data)
{
    if ((setup.bmRequestType & 0x1F) != kRecipientInterface || (setup.wIndex & 0xFF) != m_profile.bInterfaceNumber)
        return Stall();
    const std::uint8_t bRequest = setup.bRequest;
    // This check comes before counting because arrDfuRequests is indexed by bRequest, so it keeps
    // the index in range.
    if (bRequest > DFU_ABORT)
        return StallToError();
    ++m_counters.arrDfuRequests[bRequest];
    // Only UPLOAD, GETSTATUS and GETSTATE are device-to-host. A direction mismatch is a protocol
    // error.
    const bool bWantsIn = bRequest == DFU_UPLOAD || bRequest == DFU_GETSTATUS || bRequest == DFU_GETSTATE;
    if (bWantsIn != IsIn(setup))
        return StallToError();
    if (InjectedStall(KindOf(bRequest))) {
        // A refused status or state query leaves the state alone.
        if (bRequest == DFU_GETSTATUS || bRequest == DFU_GETSTATE)
            return Stall();
        if (bRequest == DFU_DNLOAD)
            m_counters.vecBlocks.push_back({setup.wValue, setup.wLength});
        return StallToError();
    }
    // appIDLE and appDETACH are the two states at or below appDETACH. Every other state takes the
    // DFU path.
    if (m_bState <= DFU_STATE_appDETACH)
        return DfuInAppState(bRequest, setup, data);
    return DfuInDfuState(bRequest, setup, data);
}

int CDfuPrinter::DfuInAppState(std::uint8_t bRequest, const USBSETUP& setup, std::span<std::uint8_t> data)
{
    switch (bRequest) {
    case DFU_GETSTATUS: return ReplyStatus(data);
    case DFU_GETSTATE: return ReplyState(data);
    case DFU_DETACH:
        // DETACH is taken only in appIDLE. A second DETACH in appDETACH falls to StallToError,
        // which returns the printer to appIDLE.
        if (m_bState != DFU_STATE_appIDLE)
            break;
        m_counters.wLastDetachTimeOut = setup.wValue;
        SetState(DFU_STATE_appDETACH);
        if (m_pHost) {
            // The epoch is read after SetState, so the callback acts only if nothing has changed
            // the state since this detach.
            const std::uint32_t dwEpoch = m_dwEpoch;
            if (m_profile.bmAttributes & DFU_ATTR_WILL_DETACH) {
                m_pHost->Schedule(kSelfDetachMs, [this, dwEpoch] { SelfDetach(dwEpoch); });
            } else {
                // The device waits the shorter of what the host asks and what it can.
                const std::uint32_t dwWait = std::min(setup.wValue, m_profile.wDetachTimeOut);
                m_pHost->Schedule(dwWait, [this, dwEpoch] { OnDetachTimeout(dwEpoch); });
            }
        }
        return 0;
    default: break;
    }
    return StallToError();
}

int CDfuPrinter::DfuInDfuState(std::uint8_t bRequest, const USBSETUP& setup, std::span<std::uint8_t> data)
{
    // A strict printer is still at work until the bwPollTimeout it gave has
    // passed: a status asked before that finds it busy again.
    if (m_bState == DFU_STATE_dfuDNBUSY && m_profile.bStrictPoll && bRequest == DFU_GETSTATUS &&
        std::chrono::steady_clock::now() < m_tpPollOver) {
        // An early poll is answered dfuDNBUSY with the poll timeout again and does not move the
        // state.
        ++m_counters.dwEarlyPolls;
        return ReplyStatus(data);
    }
    // States left by time alone: the host waited bwPollTimeout before this
    // request, as it must.
    if (m_bState == DFU_STATE_dfuDNBUSY)
        SetState(DFU_STATE_dfuDNLOAD_SYNC);
    if (m_bState == DFU_STATE_dfuMANIFEST)
        FinishManifestation();

    const bool bQuery = bRequest == DFU_GETSTATUS || bRequest == DFU_GETSTATE;
    switch (m_bState) {
    case DFU_STATE_dfuIDLE:
        switch (bRequest) {
        case DFU_DNLOAD:
            // A refused first block is still recorded before the printer enters dfuERROR.
            if (!(m_profile.bmAttributes & DFU_ATTR_CAN_DNLOAD) || setup.wLength == 0) {
                m_counters.vecBlocks.push_back({setup.wValue, setup.wLength});
                return StallToError();
            }
            // A new download starts from empty staging, no failure and block count zero, whatever
            // an earlier download left.
            m_vecStaging.clear();
            m_bDownloadFailed = false;
            m_dwBlocksInDownload = 0;
            m_bManifestDone = false;
            return AcceptBlock(setup, data);
        case DFU_UPLOAD:
            if (!(m_profile.bmAttributes & DFU_ATTR_CAN_UPLOAD))
                return StallToError();
            m_dwUploadOffset = 0;
            m_dwUploadBlocks = 0;
            return SendUploadBlock(data);
        case DFU_ABORT: return 0;
        case DFU_GETSTATUS: return ReplyStatus(data);
        case DFU_GETSTATE: return ReplyState(data);
        default: return StallToError();
        }

    case DFU_STATE_dfuDNLOAD_SYNC:
        if (bRequest == DFU_GETSTATUS) {
            // This is the zero-based index of the last accepted block, since AcceptBlock advances
            // the count after taking its index.
            const std::uint32_t dwIndex = m_dwBlocksInDownload - 1;
            if (m_profile.bErrorStatus != 0 && dwIndex == m_profile.dwErrorBlock) {
                m_bStatus = m_profile.bErrorStatus;
                m_bDownloadFailed = true;
                SetState(DFU_STATE_dfuERROR);
            } else if (m_profile.bBusyForever || m_dwBusyLeft > 0) {
                if (m_dwBusyLeft > 0)
                    --m_dwBusyLeft;
                SetState(DFU_STATE_dfuDNBUSY);
                // The deadline uses the host's scaled time, while ReplyStatus still reports the
                // unscaled dwPollTimeoutMs.
                m_tpPollOver = std::chrono::steady_clock::now() +
                               (m_pHost != nullptr ? m_pHost->Scaled(m_profile.dwPollTimeoutMs)
                                                   : std::chrono::milliseconds(m_profile.dwPollTimeoutMs));
            } else {
                SetState(DFU_STATE_dfuDNLOAD_IDLE);
            }
            return ReplyStatus(data);
        }
        if (bRequest == DFU_GETSTATE)
            return ReplyState(data);
        return StallToError();

    case DFU_STATE_dfuDNLOAD_IDLE:
        switch (bRequest) {
        case DFU_DNLOAD:
            if (setup.wLength > 0)
                return AcceptBlock(setup, data);
            m_counters.vecBlocks.push_back({setup.wValue, 0});
            // A block that failed with an error status leaves the download failed. Its zero-length
            // end then gives errNOTDONE instead of manifesting.
            if (m_bDownloadFailed)
                return StallToError(DFU_STATUS_errNOTDONE);
            m_imageMark = ReadImageMark(m_vecStaging);
            // The mark is read from the staged bytes only at this end block. Nothing reaches the
            // layers or flash before the next GETSTATUS.
            if (!AcceptsDfuImage(m_imageMark)) {
                // An image for another loader: nothing of it is kept.
                ++m_counters.dwRefusedImages;
                m_vecStaging.clear();
                return StallToError(DFU_STATUS_errTARGET);
            }
            m_bManifestDone = false;
            SetState(DFU_STATE_dfuMANIFEST_SYNC);
            return 0;
        case DFU_ABORT:
            m_vecStaging.clear();
            SetState(DFU_STATE_dfuIDLE);
            return 0;
        case DFU_GETSTATUS: return ReplyStatus(data);
        case DFU_GETSTATE: return ReplyState(data);
        default: return StallToError();
        }

    case DFU_STATE_dfuMANIFEST_SYNC:
        if (bRequest == DFU_GETSTATUS) {
            // An injected manifestation status fails before CommitDownload, so neither the layers
            // nor flash change.
            if (!m_bManifestDone && m_profile.bManifestStatus) {
                m_bStatus = *m_profile.bManifestStatus;
                SetState(DFU_STATE_dfuERROR);
                return ReplyStatus(data);
            }
            // With bManifestNoIdle the printer stays in dfuMANIFEST_SYNC after manifesting,
            // answering every status poll unchanged.
            if (m_bManifestDone && m_profile.bManifestNoIdle)
                return ReplyStatus(data);
            if (!m_bManifestDone) {
                // The image is committed on the first status poll. The next request then finishes
                // manifestation through FinishManifestation.
                CommitDownload();
                SetState(DFU_STATE_dfuMANIFEST);
                const bool bTolerant = m_profile.bmAttributes & DFU_ATTR_MANIFESTATION_TOLERANT;
                // Only a printer that is not manifestation-tolerant but will detach restarts
                // itself. Its callback accepts dfuMANIFEST_WAIT_RESET at any epoch, or dfuMANIFEST
                // still at this epoch.
                if (!bTolerant && (m_profile.bmAttributes & DFU_ATTR_WILL_DETACH) && m_pHost) {
                    // Programmed, and it restarts itself: no reset needed.
                    const std::uint32_t dwEpoch = m_dwEpoch;
                    m_pHost->Schedule(m_profile.dwManifestTimeoutMs + kSelfDetachMs, [this, dwEpoch] {
                        // The callback runs outside ControlTransfer, so it takes the lock itself.
                        std::lock_guard lock(m_mtx);
                        const bool bWaiting = m_bState == DFU_STATE_dfuMANIFEST_WAIT_RESET ||
                                              (m_bState == DFU_STATE_dfuMANIFEST && m_dwEpoch == dwEpoch);
                        if (!bWaiting || !m_pHost)
                            return;
                        StartTarget(m_afterManifest);
                        m_pHost->Reenumerate(m_profile.dwReenumerateMs);
                    });
                }
            } else {
                SetState(DFU_STATE_dfuIDLE);
            }
            return ReplyStatus(data);
        }
        // Before the commit, an injected state byte can replace the real one in GETSTATE replies.
        if (bRequest == DFU_GETSTATE && !m_bManifestDone && m_profile.bManifestState)
            return CopyOut(std::array<std::uint8_t, 1>{*m_profile.bManifestState}, data);
        if (bRequest == DFU_GETSTATE)
            return ReplyState(data);
        return StallToError();

    case DFU_STATE_dfuMANIFEST_WAIT_RESET:
        // Programmed; it waits for a reset and takes nothing else.
        if (bRequest == DFU_GETSTATUS)
            return ReplyStatus(data);
        if (bRequest == DFU_GETSTATE)
            return ReplyState(data);
        // This is a plain stall: the state stays dfuMANIFEST_WAIT_RESET until a reset or the
        // self-restart.
        return Stall();

    case DFU_STATE_dfuUPLOAD_IDLE:
        switch (bRequest) {
        case DFU_UPLOAD:
            // A zero-length upload request enters dfuERROR rather than ending the upload.
            if (setup.wLength == 0)
                return StallToError();
            return SendUploadBlock(data);
        case DFU_ABORT: SetState(DFU_STATE_dfuIDLE); return 0;
        case DFU_GETSTATUS: return ReplyStatus(data);
        case DFU_GETSTATE: return ReplyState(data);
        default: return StallToError();
        }

    case DFU_STATE_dfuERROR:
        if (bRequest == DFU_GETSTATUS)
            return ReplyStatus(data);
        if (bRequest == DFU_GETSTATE)
            return ReplyState(data);
        if (bRequest == DFU_CLRSTATUS) {
            // A stuck printer takes CLRSTATUS without error but stays in dfuERROR with its status.
            if (!m_profile.bStuckInError) {
                m_bStatus = DFU_STATUS_OK;
                SetState(DFU_STATE_dfuIDLE);
            }
            return 0;
        }
        return Stall();

    default: break;
    }
    // A state with no case above, such as one set through ForceState, answers the two queries and
    // turns every other request into dfuERROR.
    return bQuery ? (bRequest == DFU_GETSTATUS ? ReplyStatus(data) : ReplyState(data)) : StallToError();
}

int CDfuPrinter::AcceptBlock(const USBSETUP& setup, std::span<const std::uint8_t> data)
{
    // Every block is recorded first, so refused, stalled and unplugged blocks still appear in
    // vecBlocks.
    m_counters.vecBlocks.push_back({setup.wValue, setup.wLength});
    // m_dwDataBlocks counts download and upload frames together and StartMode does not reset it.
    // With dwUnplugAfter 3, the fourth frame unplugs the printer.
    if (m_profile.dwUnplugAfter && m_dwDataBlocks >= *m_profile.dwUnplugAfter) {
        // The option is cleared so the fault fires once and a printer plugged in again works.
        m_profile.dwUnplugAfter.reset(); // once: a printer plugged in again works
        if (m_pHost)
            m_pHost->Disappear();
        return USB_ERROR_NO_DEVICE;
    }
    ++m_dwDataBlocks;
    const std::uint32_t dwIndex = m_dwBlocksInDownload++;
    // The stalled block still counts toward m_dwBlocksInDownload, so later indices keep their
    // places.
    if (m_profile.dwStallBlock && *m_profile.dwStallBlock == dwIndex)
        return StallToError();
    // The limit is the larger of the transfer size and packet size. For example, 1024 and 64 allow
    // 1024 bytes.
    const size_t nMax = std::max<size_t>(m_profile.wTransferSize, m_profile.bMaxPacketSize0);
    if (data.size() > nMax)
        return StallToError();
    // A block that would overflow the flash size gives errADDRESS and leaves the staged bytes
    // untouched.
    if (m_vecStaging.size() + data.size() > m_profile.dwFlashSize)
        return StallToError(DFU_STATUS_errADDRESS);
    m_vecStaging.insert(m_vecStaging.end(), data.begin(), data.end());
    // The busy count restarts for each accepted block.
    m_dwBusyLeft = m_profile.dwBusyReplies;
    SetState(DFU_STATE_dfuDNLOAD_SYNC);
    return static_cast<int>(data.size());
}

int CDfuPrinter::SendUploadBlock(std::span<std::uint8_t> data)
{
    if (m_profile.dwUnplugAfter && m_dwDataBlocks >= *m_profile.dwUnplugAfter) {
        m_profile.dwUnplugAfter.reset();
        if (m_pHost)
            m_pHost->Disappear();
        return USB_ERROR_NO_DEVICE;
    }
    ++m_dwDataBlocks;
    if (m_profile.dwStallUpload && *m_profile.dwStallUpload == m_dwUploadBlocks) {
        ++m_dwUploadBlocks;
        return StallToError();
    }
    ++m_dwUploadBlocks;
    // The upload reads flash from the running offset. For example, 5000 bytes at wLength 1024 give
    // four full frames, then 904 bytes and dfuIDLE.
    const size_t nLeft = m_vecFlash.size() - std::min<size_t>(m_dwUploadOffset, m_vecFlash.size());
    const size_t n = std::min(nLeft, data.size());
    std::copy_n(m_vecFlash.begin() + m_dwUploadOffset, n, data.begin());
    m_dwUploadOffset += static_cast<std::uint32_t>(n);
    // A short frame ends the upload.
    SetState(n < data.size() ? DFU_STATE_dfuIDLE : DFU_STATE_dfuUPLOAD_IDLE);
    return static_cast<int>(n);
}

int CDfuPrinter::ReplyStatus(std::span<std::uint8_t> data)
{
    // The poll timeout is non-zero only in dfuDNBUSY and dfuMANIFEST.
    std::uint32_t dwPoll = 0;
    if (m_bState == DFU_STATE_dfuDNBUSY)
        dwPoll = m_profile.dwPollTimeoutMs;
    else if (m_bState == DFU_STATE_dfuMANIFEST)
        dwPoll = m_profile.dwManifestTimeoutMs;
    // This is the six-byte DFU status: status, a three-byte little-endian poll timeout (300 ms
    // gives 44, 1, 0), state and string index 0. bBadStatus and bBadState change only what is
    // reported.
    const std::array<std::uint8_t, 6> reply{
        m_profile.bBadStatus.value_or(m_bStatus),
        static_cast<std::uint8_t>(dwPoll & 0xFF),
        static_cast<std::uint8_t>((dwPoll >> 8) & 0xFF),
        static_cast<std::uint8_t>((dwPoll >> 16) & 0xFF),
        m_profile.bBadState.value_or(m_bState),
        0,
    };
    return CopyOut(reply, data);
}

int CDfuPrinter::ReplyState(std::span<std::uint8_t> data)
{
    return CopyOut(std::array<std::uint8_t, 1>{m_profile.bBadState.value_or(m_bState)}, data);
}

void CDfuPrinter::FinishManifestation()
{
    m_bManifestDone = true;
    // A tolerant printer returns to dfuMANIFEST_SYNC, and its next status poll reaches dfuIDLE.
    // Any other printer waits for a reset.
    SetState((m_profile.bmAttributes & DFU_ATTR_MANIFESTATION_TOLERANT) ? DFU_STATE_dfuMANIFEST_SYNC
                                                                      : DFU_STATE_dfuMANIFEST_WAIT_RESET);
}

void CDfuPrinter::CommitDownload()
{
    PRINTERLAYERS layers = m_layers;
    // ActOnDfuImage updates the layers copy and decides the target the printer starts in after
    // manifestation.
    m_afterManifest = ActOnDfuImage(m_imageMark, layers);
    SetLayers(layers);
    m_bManifested = true;
    ++m_counters.dwManifestations;
    if (IsEraseCommand(m_imageMark.eKind)) {
        // A command, not an image: the memory keeps what it held.
        m_vecStaging.clear();
        return;
    }
    // A 16 MiB image is kept without a second copy: the printer's own work
    // must not weigh on what the host's side measures.
    m_vecFlash = std::move(m_vecStaging);
    // The moved-from vector is cleared so staging is known empty for the next download.
    m_vecStaging.clear();
    // With a flash path set, the image is written back, and the next LoadFlash for that profile
    // reads it.
    if (!m_profile.strFlashPath.empty()) {
        std::ofstream file(m_profile.strFlashPath, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(m_vecFlash.data()), static_cast<std::streamsize>(m_vecFlash.size()));
    }
}

void CDfuPrinter::OnDetachTimeout(std::uint32_t dwEpoch)
{
    std::lock_guard lock(m_mtx);
    // The detach is dropped only if no state change happened since it, and the printer is still in
    // appDETACH.
    if (m_dwEpoch == dwEpoch && m_bState == DFU_STATE_appDETACH)
        SetState(DFU_STATE_appIDLE);
}

void CDfuPrinter::SelfDetach(std::uint32_t dwEpoch)
{
    std::lock_guard lock(m_mtx);
    if (m_dwEpoch != dwEpoch || m_bState != DFU_STATE_appDETACH || !m_pHost)
        return;
    // A printer with bNoReturn leaves the bus instead of coming back in its loader.
    if (m_profile.bNoReturn) {
        m_pHost->Disappear();
        return;
    }
    StartTarget(LoaderTarget(m_layers));
    m_pHost->Reenumerate(m_profile.dwReenumerateMs);
}

EResetOutcome CDfuPrinter::OnUsbReset()
{
    std::lock_guard lock(m_mtx);
    ++m_counters.dwResets;
    switch (m_bState) {
    // A reset during a detach starts the loader, unless the printer is set never to return.
    case DFU_STATE_appDETACH:
        if (m_profile.bNoReturn)
            return EResetOutcome::Vanish;
        StartTarget(LoaderTarget(m_layers));
        return EResetOutcome::Reenumerate;
    // A reset during or after manifestation starts the target ActOnDfuImage chose.
    case DFU_STATE_dfuMANIFEST:
    case DFU_STATE_dfuMANIFEST_WAIT_RESET:
        StartTarget(m_afterManifest);
        return EResetOutcome::Reenumerate;
    case DFU_STATE_appIDLE: return EResetOutcome::Stay;
    default: break;
    }
    // A tolerant printer that manifested and reached dfuIDLE starts its new target on reset.
    if (m_bManifested && m_bState == DFU_STATE_dfuIDLE) {
        StartTarget(m_afterManifest);
        return EResetOutcome::Reenumerate;
    }
    // A reset in the middle of a transfer ends it; the loader stays.
    if (m_bState != DFU_STATE_dfuERROR) {
        m_vecStaging.clear();
        m_bStatus = DFU_STATUS_OK;
        SetState(DFU_STATE_dfuIDLE);
    }
    return EResetOutcome::Stay;
}

void CDfuPrinter::OnPowerOn()
{
    std::lock_guard lock(m_mtx);
    // Power-on starts the manifested target if there is one. Otherwise it starts the mode and form
    // the printer already had.
    StartTarget(m_bManifested ? m_afterManifest : BOOTTARGET{m_layers.eMode, m_layers.bSpcForm});
}

// ---- the SPC form -----------------------------------------------------------------

bool CDfuPrinter::IsSpcForm() const
{
    std::lock_guard lock(m_mtx);
    return m_layers.bSpcForm;
}

SPCIDENTITY CDfuPrinter::GetSpcIdentity() const
{
    std::lock_guard lock(m_mtx);
    SPCIDENTITY identity;
    identity.idVendor = m_profile.idVendor;
    // idProduct follows the current mode. The other identity fields come straight from the
    // profile.
    identity.idProduct = m_profile.Identity(m_layers.eMode).idProduct;
    identity.bcdDevice = m_profile.bcdDevice;
    identity.strManufacturer = m_profile.strManufacturer;
    identity.strProduct = m_profile.strProduct;
    identity.strSerialNumber = m_profile.strSerialNumber;
    identity.bUnmarked = m_profile.bUnmarked;
    return identity;
}

SPCPROFILE CDfuPrinter::GetSpcProfile() const
{
    std::lock_guard lock(m_mtx);
    return m_profile.spc;
}

void CDfuPrinter::LeaveSpcForm()
{
    std::lock_guard lock(m_mtx);
    // The printer restarts in m_eSpcExit outside the SPC form, with every transfer flag reset by
    // StartMode.
    StartMode(m_eSpcExit, false);
}

// ---- observation --------------------------------------------------------------

EPrinterMode CDfuPrinter::GetMode() const
{
    std::lock_guard lock(m_mtx);
    return m_layers.eMode;
}

MODEIDENTITY CDfuPrinter::GetIdentity() const
{
    std::lock_guard lock(m_mtx);
    return m_profile.Identity(m_layers.eMode);
}

PRINTERLAYERS CDfuPrinter::Layers() const
{
    std::lock_guard lock(m_mtx);
    return m_layers;
}

std::vector<PRINTERLAYERS> CDfuPrinter::LayersHistory() const
{
    std::lock_guard lock(m_mtx);
    return m_vecLayersHistory;
}

std::uint8_t CDfuPrinter::GetState() const
{
    std::lock_guard lock(m_mtx);
    return m_bState;
}

std::uint8_t CDfuPrinter::GetStatus() const
{
    std::lock_guard lock(m_mtx);
    return m_bStatus;
}

std::uint32_t CDfuPrinter::GetLatencyMs() const
{
    std::lock_guard lock(m_mtx);
    return m_profile.dwLatencyMs;
}

std::uint32_t CDfuPrinter::GetReenumerateMs() const
{
    std::lock_guard lock(m_mtx);
    return m_profile.dwReenumerateMs;
}

PRINTERPROFILE CDfuPrinter::GetProfile() const
{
    std::lock_guard lock(m_mtx);
    // The copy includes one-shot fields such as dwUnplugAfter as they stand now.
    return m_profile;
}

std::vector<std::uint8_t> CDfuPrinter::Flash() const
{
    std::lock_guard lock(m_mtx);
    return m_vecFlash;
}

PRINTERCOUNTERS CDfuPrinter::Counters() const
{
    std::lock_guard lock(m_mtx);
    return m_counters;
}

void CDfuPrinter::SetFlash(std::vector<std::uint8_t> vecFlash)
{
    std::lock_guard lock(m_mtx);
    // The flash is replaced as it stands, without passing through CommitDownload or writing to the
    // flash path.
    m_vecFlash = std::move(vecFlash);
}

void CDfuPrinter::ForceState(std::uint8_t bState, std::uint8_t bStatus)
{
    std::lock_guard lock(m_mtx);
    m_bStatus = bStatus;
    // SetState bumps the epoch, so pending detach timeouts and self-detaches that captured the old
    // epoch do nothing.
    SetState(bState);
}

void CDfuPrinter::ChangeProfile(const std::function<void(PRINTERPROFILE&)>& fnChange)
{
    std::lock_guard lock(m_mtx);
    // The change applies to later requests. The TCL responder keeps its strings until the next
    // StartMode rebuilds it.
    fnChange(m_profile);
}

} // namespace velmora::sim
