#pragma once
// CSpcDevice: the printer in its SPC class form, behind the SPC driver. It
// finds the device and follows its removal and return, reads its
// descriptors, listens to the interrupt messages of its event interface and
// keeps the state of its download interface, acknowledges events, sends the
// class commands, and moves the download interface through a detach and a
// download. One SPC device at a time.
//
// Threads: the detection worker (until the first detection), the event
// monitor (for the life of the window), the keep-alive and event-acknowledge
// workers (one action each) and the detach, download and state-wait workers,
// all started on the window and stopped cooperatively. The flags, counters
// and the state are atomics, each written by one side and polled by the
// other; the descriptors and strings are guarded by a lock of their own.
// Every driver call opens its own handle and closes it on every path.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "../device/printer_identity.h"
#include "../device/usb_descriptors.h"
#include "spc_descriptors.h"
#include "spc_driver.h"
#include "spc_handle.h"
#include "spc_paths.h"
#include "spc_protocol.h"

namespace velmora::core {
class CDfuUIWnd;
class CWorkerHandle;
}

namespace velmora::spc {

// Everything detection reads from the device, as one copy.
struct SPCDEVICEDATA {
    device::USB_DEVICE_DESCRIPTOR DeviceDescriptor;
    // wTotalLength and bNumInterfaces hold what the descriptor dump shows:
    // the sum of the interfaces' replies and the number of interfaces found.
    device::USB_CONFIGURATION_DESCRIPTOR Configuration;
    std::string strManufacturer;
    std::string strProduct;
    std::string strSerialNumber;
    // Its place on the bus (as the driver tells it) and serial: which
    // printer the SPC device serves.
    device::PRINTERIDENTITY Identity;
    std::string strConfiguration; // carries the loader's date
    std::array<SPCINTERFACERECORD, kSpcMaxInterfaces> arrInterfaces;
    int nParsed = 0; // entries filled by the last descriptor read
};

class CSpcDevice {
public:
    CSpcDevice(core::CDfuUIWnd& wnd, ISpcDriver& driver);
    ~CSpcDevice();
    CSpcDevice(const CSpcDevice&) = delete;
    CSpcDevice& operator=(const CSpcDevice&) = delete;

    // ---- life cycle ----------------------------------------------------------
    // Fills the interface table with its defaults and starts the detection.
    void StartSpcMonitor();
    // Ends the monitor and the short-lived workers cooperatively, cancelling
    // a pending interrupt read; kills the SPC timers. Idempotent.
    void SpcShutdown();
    // Every timer tick of the window (2000, 3000, 4000, 5000, 7000 are ours).
    void SpcOnTimer(int nId);

    // ---- commands --------------------------------------------------------------
    // The class request with a message of payload to the download interface:
    // up to 5 attempts, 500 ms apart. Boxes its own failure.
    bool SpcSendCommand(std::span<const std::uint8_t> payload);
    void SpcSendFeatureMessage(std::uint8_t bCode, int nInstance);
    // True when the trigger reached the printer (callers may ignore it).
    bool SpcTriggerBootUpdate();
    void SpcResetDevice();
    // The 64-byte feature descriptor of an interface; null (after its box)
    // when it cannot be read or the reply is too short to hold the block size.
    std::optional<std::array<std::uint8_t, kSpcFeatureReplySize>> SpcGetFeatureDescriptor(std::uint8_t bKind,
                                                                                          std::uint16_t wInterface);

    // ---- detach, download, waits ---------------------------------------------
    // From run-time into upgrade idle; waits for its own worker.
    bool SpcDetach();
    // Sends a file through the download interface; waits for its worker.
    // True only when the download-complete command went out and the device
    // reached its manifest-wait-reset state (failures are boxed or logged).
    bool SpcDownloadFile(const std::string& strPath);
    // Waits on a thread of its own, up to 25 one-second ticks; true when the
    // printer reported the state since it last appeared. A time-out shows its
    // box and then counts only if the state came meanwhile; a stop or a
    // thread that could not start is false.
    bool SpcWaitForState(std::int16_t nState);
    // Waits on the caller's thread up to 11 one-second ticks; false on time-out.
    // Only a state reported since the printer last appeared counts.
    bool SpcWaitForStateShort(std::int16_t nState);

    // ---- what the rest of the system reads ---------------------------------------
    // On a thread bound to a run (upgrade_run.h): only while the SPC printer
    // is that run's printer. The SPC device serves one printer; to a run on
    // another, it is not there.
    bool IsSpcPresent() const;
    // The SPC printer is the bound run's, or no run is bound; else false
    // after a log line that names both printers (nothing is sent).
    bool ServesBoundRun(const char* pszWhat) const;
    // The download interface has reported a state since the device arrived
    // (and the device list shows the printer when that state lists it).
    bool HasSpcState() const { return m_bStateKnown.load(); }
    // The detection has settled: the printer is there and has told its
    // state, or the first look found none. What a caller waits for before it
    // reads the device list or asks the SPC printer anything.
    bool IsSpcSettled() const { return IsSpcPresent() ? HasSpcState() : bSpcWasAbsent.load(); }
    std::int16_t GetSpcState() const { return SpcState.load(); }
    // How often the printer has left the SPC form since the window started:
    // a step compares it before and after an action that restarts it.
    std::uint32_t GetSpcDepartures() const { return m_dwDepartures.load(); }
    bool SpcIsBspCurrent(std::string& strConfiguration) const;
    bool SpcIsBootLoader() const;
    // The printer answers with the virtual printers' mark (device/virtual_mark.h).
    bool SpcIsMarked();
    // Logs the device's strings and interface strings; returns the
    // configuration string.
    std::string SpcGetVersionString();
    device::USB_DEVICE_DESCRIPTOR SpcGetDeviceDescriptor() const;
    // The "SPC Descriptor" button: prints what detection stored.
    void SpcShowDescriptors();
    SPCDEVICEDATA GetDeviceData() const;
    std::string GetCommandPath() const { return m_pathCommand.Get(); }
    std::string GetEventPath() const { return m_pathEvent.Get(); }

    // ---- state words (written by one side, polled by the other) ---------------
    std::atomic<int> nSpcInterfaces{0};
    std::atomic<std::uint16_t> nSpcDownloadInterface{kSpcNoInterface};
    std::atomic<std::int16_t> SpcState{SPC_STATE_RUNTIME};
    std::atomic<std::uint16_t> nSpcMaxPacket{0};
    std::atomic<std::uint32_t> nSpcTicks50{0};
    std::atomic<std::uint32_t> nSpcTicks1s{0};
    std::atomic<bool> bSpcPresent{false};
    std::atomic<bool> bSpcWasAbsent{false};
    std::atomic<bool> bSpcRedetect{false};
    std::atomic<bool> bSpcEnumerated{false};
    std::atomic<bool> bSpcKeepAlive{false};
    std::atomic<bool> bSpcKeepAliveBusy{false};
    std::atomic<bool> bSpcInterruptPipe{false};
    std::atomic<bool> bSpcAckEvents{true};
    std::atomic<bool> bSpcAckPending{false};
    std::atomic<bool> bSpcAbort{false};
    std::atomic<bool> bSpcResetIssued{false};
    std::atomic<bool> bSpcDownloading{false};
    // The running download's bytes the printer has taken, and all of its
    // bytes: read by velmora-cli's progress bar (the window shows none).
    std::atomic<std::uint64_t> qwSpcBytesDone{0};
    std::atomic<std::uint64_t> qwSpcBytesTotal{0};
    // Looks for the device made because a polling period (the detection's
    // retry, the re-detection's timer or retry) ran out, not because the
    // driver told an arrival: where it tells them, a printer that arrives
    // is found without one.
    std::atomic<std::uint32_t> nSpcPolls{0};

private:
    // spc_detection.cpp
    int SpcDetectionWorker(core::CWorkerHandle& worker);
    bool OpenEventPathEitherForm();
    int SpcCountInterfaces();
    bool SpcReadDescriptors();
    void SpcParseInterface(std::span<const std::uint8_t> reply, const std::string& strPath, CSpcHandle& hInterface);
    void SpcSelectEventInterface();
    void LogFunctional();
    bool WaitForEnumeration(const core::CWorkerHandle& worker);
    std::string ReadString(CSpcHandle& hDevice, std::uint8_t bIndex, const std::string& strOld);

    // spc_arrivals.cpp
    class CDriverEvents final : public ISpcDriverEvents {
    public:
        explicit CDriverEvents(CSpcDevice& device) : m_device(device) {}
        void OnSpcArrival() override;
        void OnSpcNotice(std::string_view strLine) override;

    private:
        CSpcDevice& m_device;
    };
    void ListenToDriver();
    void StopListeningToDriver();
    // The driver tells arrivals: a device that opens has enumerated, and a
    // look is made as soon as one arrives, the polling being the fallback.
    bool DriverTellsArrivals() const { return m_bArrivalsTold.load(); }
    std::uint64_t ArrivalsTold() const { return m_qwArrivals.load(); }
    // Waits dwMs (scaled) for the next look: ends early when an arrival was
    // told after qwSeen; counts a look made because the period ran out.
    // False when the worker or the device is being stopped.
    bool WaitForNextLook(const core::CWorkerHandle& worker, std::uint32_t dwMs, std::uint64_t qwSeen);

    // spc_monitor.cpp
    int SpcEventMonitor(core::CWorkerHandle& worker);
    bool MonitorOnce();
    void OnInterruptMessage(std::span<const std::uint8_t> reply);
    void ApplyStateScan(std::int16_t nState);
    void OnDeviceGone(std::uint32_t dwRedetectMs, bool bLogRemoval);
    void SpcRedetect(core::CWorkerHandle& worker);
    int SpcEventAckWorker(core::CWorkerHandle& worker);
    int SpcKeepAliveWorker(core::CWorkerHandle& worker);

    // spc_commands.cpp
    bool SendClassMessage(CSpcHandle& hDevice, std::span<const std::uint8_t> payload, std::uint16_t wInterface);

    // spc_download.cpp
    bool CheckDownloadInterface();
    int SpcDetachWaitWorker(core::CWorkerHandle& worker);
    int SpcDownloadWorker(core::CWorkerHandle& worker);
    bool DownloadBlocks(core::CWorkerHandle& worker, std::span<const std::uint8_t> file, std::size_t nBlockSize,
                        CSpcHandle& hDownload);
    bool WaitForManifest(core::CWorkerHandle& worker);

    // spc_waits.cpp
    enum class EWaitEnd { Reached, TimedOut, Stopped };
    // Waits until fnReached holds, or more than dwMaxTicks 50 ms ticks pass;
    // wakes on every state change and tick, never spins.
    template <class FN>
    EWaitEnd WaitTicks50(const core::CWorkerHandle& worker, std::uint32_t dwMaxTicks, FN fnReached);
    int SpcWaitWorker(core::CWorkerHandle& worker, std::int16_t nState);
    bool StateReported(std::int16_t nState) const;
    bool Stopping(const core::CWorkerHandle* pWorker) const;
    // Pauses dwMs (scaled) unless the device is being shut down.
    bool Pause(std::uint32_t dwMs) const;

    // spc_device.cpp
    void SetSpcState(std::int16_t nState);
    void Wake();
    void ResetInterfaceTable();
    void AddSpcRow();
    void ClearSpcRows();
    std::shared_ptr<core::CWorkerHandle> Start(int (CSpcDevice::*pfnWorker)(core::CWorkerHandle&));
    SPCHANDLE Open(const std::string& strPath) { return m_driver.Open(strPath); }

    core::CDfuUIWnd& m_wnd;
    ISpcDriver& m_driver;
    CSpcPath m_pathCommand;
    CSpcPath m_pathEvent;

    mutable std::mutex m_mtxData;
    SPCDEVICEDATA m_data; // under m_mtxData

    // What SpcDownloadFile checked, taken once by its worker: the shared
    // words may be rewritten by a detach or download on another thread
    // while the worker waits minutes for a state.
    struct SPCDOWNLOADJOB {
        std::string strPath;
        std::size_t nBlockSize = 0;
    };
    mutable std::mutex m_mtxDownload;
    SPCDOWNLOADJOB m_job; // under m_mtxDownload
    std::atomic<bool> m_bDownloadDone{false};
    std::atomic<bool> m_bStateKnown{false};
    std::atomic<std::uint32_t> m_dwDepartures{0};
    std::atomic<std::uint8_t> m_bEventInterface{0};
    std::atomic<std::uint8_t> m_bEventSequence{0};

    // Wakes the waits on every state change, tick and abort.
    mutable std::mutex m_mtxWake;
    mutable std::condition_variable m_cvWake;

    std::mutex m_mtxThreads;
    std::shared_ptr<core::CWorkerHandle> m_hDetection; // under m_mtxThreads
    std::shared_ptr<core::CWorkerHandle> m_hMonitor;
    std::shared_ptr<core::CWorkerHandle> m_hKeepAlive;
    std::shared_ptr<core::CWorkerHandle> m_hEventAck;
    std::atomic<bool> m_bShutdown{false};

    // The driver's events, where it offers them.
    ISpcDriverEventSource* m_pEventSource = nullptr;
    CDriverEvents m_driverEvents{*this};
    std::atomic<bool> m_bArrivalsTold{false};
    std::atomic<std::uint64_t> m_qwArrivals{0};
    std::atomic<std::uint64_t> m_qwArrivalsAtGone{0};
};

} // namespace velmora::spc
