#pragma once
// CDfuUIWnd: the hub of the downloader. It owns what the operations share -
// the form and device list models, the device records (through the device
// list), the driver library, the SPC device, the window lock, the transfer
// counters, the option flags and the worker threads - and offers the window
// operations every procedure calls (AppendLog, SetBusyIndicator, ...).
// It never touches a widget: the Qt view renders its models.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../device/device_info.h"
#include "clock.h"
#include "form_ids.h"
#include "form_model.h"
#include "run_status.h"
#include "window_lock.h"
#include "window_services.h"
#include "worker.h"

namespace velmora::platform { class IPlatform; }
namespace velmora::device {
class CDeviceList;
class CDeviceListModel;
class CFerrolink;
class IUsbTransport;
using DFUHANDLE = std::intptr_t;
}
namespace velmora::spc {
class CSpcDevice;
class ISpcDriver;
}
namespace velmora::upgrade {
class CRunRegistry;
class CUpgradeRun;
}

namespace velmora::core {

// Lamp colours, 0x00BBGGRR as the platform's RGB macro packs them.
constexpr std::uint32_t RGB(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return r | (g << 8) | (b << 16); }
inline constexpr std::uint32_t kLampIdle = RGB(64, 64, 64);
inline constexpr std::uint32_t kLampOn = RGB(0, 255, 0);

enum EFileType : int { FILE_TYPE_DFU = 0, FILE_TYPE_SHA = 1, FILE_TYPE_BIN = 2, FILE_TYPE_INVALID = 3 };
enum EFileFormat : int { FILE_FORMAT_TAVIK = 0, FILE_FORMAT_MORREL = 1, FILE_FORMAT_INVALID = 2, FILE_FORMAT_MORREL_SHA = 3 };

// The selected firmware file, kept between the selection and the upgrade.
struct FIRMWARESELECTION {
    std::string strFirmwarePath;
    std::string strFirmwareName;
    std::string strFirmwareExt;
    std::string strFirmwareTitle;
    int nFileType = FILE_TYPE_DFU;
    int nFileFormat = FILE_FORMAT_TAVIK;
};

struct WINDOWCONTEXT {
    IWindowServices& services;
    platform::IPlatform& platform;
    CClock clock;
    device::IUsbTransport& transport;
    spc::ISpcDriver& spcDriver;
};

class CDfuUIWnd {
public:
    explicit CDfuUIWnd(const WINDOWCONTEXT& context);
    ~CDfuUIWnd();
    CDfuUIWnd(const CDfuUIWnd&) = delete;
    CDfuUIWnd& operator=(const CDfuUIWnd&) = delete;

    // ---- life cycle -------------------------------------------------------
    // The window's initialisation, in its fixed order.
    void OnInitDialog();
    // Each time the window is shown or hidden: the device list is rebuilt.
    void OnShowWindow();
    // Stops every worker cooperatively and shuts the SPC device down.
    // Idempotent; the destructor calls it.
    void Shutdown();

    // ---- input --------------------------------------------------------------
    // A button or menu command. Unknown ids do nothing.
    void OnCommand(int nId);
    // Subsystems hook their handlers onto control and command ids.
    void RegisterCommand(int nId, std::function<void()> fnHandler);
    void OnTimer(int nId);

    // ---- window operations --------------------------------------------------
    void AppendLog(std::string_view strText);
    void ClearLog();
    void SetBusyIndicator(bool bOn);
    void SetAdvancedMode(bool bAdvanced);
    void EnableRequestButtons();
    void EnableAllRequestButtons();
    void RestoreDownloadBspButton();
    void RestoreDownloadAppButton();
    void RestoreDownloadBootButton();
    void RestoreImageButtons();
    int RegisterDeviceEvents();

    // The end of a transfer on its record, booked once by whoever won the
    // worker's ClaimEnd: the running count of its kind and the image of a
    // download go, the result is stored when given, the flags clear, and the
    // worker handle last - once it is clear a new transfer may start on the
    // printer. One step under the window lock, for every end: success,
    // failure, stop by the worker itself or by Abort or Close.
    void EndTransfer(device::DEVICEINFO& device, std::optional<std::uint32_t> dwResult);

    // Ends a failed transfer: logs, closes hDevice when open, updates the
    // record and the counters, enables the request buttons.
    void ReportDeviceFailure(device::DEVICEINFO& device, std::uint32_t dwCode, device::DFUHANDLE hDevice,
                             std::string_view strReason);
    void ReportUploadFailure(device::DEVICEINFO& device, std::uint32_t dwCode, device::DFUHANDLE hDevice,
                             std::string_view strReason);

    // Running-transfer counters (under the window lock; never below 0).
    void IncrementDownloads();
    void DecrementDownloads();
    bool IsDownloadRunning() const;
    std::uint32_t GetRunningDownloads() const;
    void IncrementUploads();
    void DecrementUploads();
    bool IsUploadRunning() const;
    std::uint32_t GetRunningUploads() const;

    // Boxes and timers, with the time scale applied to timer periods. A box
    // that asks nothing, met while this thread holds the window lock, is
    // shown once the lock is released.
    EMsgAnswer MessageBox(std::string_view strText, std::string_view strCaption = "Error",
                          EMsgButtons eButtons = EMsgButtons::Ok, EMsgIcon eIcon = EMsgIcon::None);
    void SetTimer(int nId, std::uint32_t dwPeriodMs);
    void KillTimer(int nId);

    // A fixed pause of a procedure, counted down in the status while it lasts.
    // As CClock::Sleep: false when pbStop cut it short.
    bool Pause(std::uint32_t dwMs, const std::atomic<bool>* pbStop);

    // ---- runs -------------------------------------------------------------
    // A run (an upgrade, an image step, an erase, the loop) begins on
    // strPrinter with the steps of its plan: its inputs are fixed until it
    // ends (Abort stays live, and the loop's button when bLoop, as its
    // Stop). False when another run is going.
    bool BeginRun(std::string_view strPrinter, std::vector<RUNSTEP> vecSteps, bool bLoop = false);
    // The run ended: strOutcome stays in the status until the next run, the
    // inputs come back in the face the mode asks for.
    void EndRun(std::string_view strOutcome);
    CRunStatus& RunStatus() { return m_runStatus; }

    // Closing the window: true when it may close now. With a run going the
    // technician is asked first (No: false, the run goes on); Yes asks the
    // run to stop at its next safe point and gives false too - the window
    // closes once IsRunClosing() and the run has ended.
    bool QueryClose();
    bool IsRunClosing() const { return m_bCloseAfterRun.load(); }

    // Starts a worker thread owned by the window; null when it cannot start.
    std::shared_ptr<CWorkerHandle> StartWorker(std::function<int(CWorkerHandle&)> fnWork);

    // ---- shared state ---------------------------------------------------------
    CWindowLock& WindowLock() { return m_mtxWindow; }
    IWindowServices& Services() { return m_services; }
    platform::IPlatform& Platform() { return m_platform; }
    const CClock& Clock() const { return m_clock; }
    CFormModel& Form() { return m_form; }
    device::CDeviceListModel& DeviceListModel();
    device::CDeviceList& Devices() { return *m_pDevices; }
    device::CFerrolink& Ferrolink() { return *m_pFerrolink; }
    spc::CSpcDevice& Spc() { return *m_pSpc; }
    // The runs in progress, each bound to its printer (upgrade_run.h).
    upgrade::CRunRegistry& Runs() { return *m_pRuns; }

    FIRMWARESELECTION GetSelection() const;
    void SetSelection(const FIRMWARESELECTION& selection);

    std::vector<std::string> GetSystemTrace() const;
    std::uint32_t GetLampColour() const { return m_form.GetLampColour(); }
    std::uint32_t GetTickCounter() const { return m_dwTickCounter.load(); }
    void ResetTickCounter() { m_dwTickCounter.store(0); }
    // Timer 9000 runs while at least one device wait lasts. Each wait keeps
    // its own deadline; the timer only shows the window that waits go on, so
    // one wait ending must not stop it under another.
    void BeginDeviceWait();
    void EndDeviceWait();

    // Option and procedure flags. Written by one side, polled by the other.
    // bDeviceArrived, nFamily, bBootUpdateCancelled and bPfiBlockAdded are
    // the state of work outside any run; a run keeps its own (upgrade_run.h).
    std::atomic<bool> bAdvancedMode{false};
    std::atomic<bool> bNonTavikListed{false};
    std::atomic<bool> bFlashChip0{false};
    std::atomic<bool> bFlashChip1{false};
    std::atomic<bool> bEraseUserSettings{false};
    std::atomic<bool> bBarcodeOverride{false};
    std::atomic<bool> bShortTicketSupport{false};
    std::atomic<bool> bAddCreatedRecord{false};
    std::atomic<bool> bPfiBlockAdded{false};
    std::atomic<bool> bApplicationOnly{false};
    std::atomic<bool> bBootUpdateCancelled{false};
    std::atomic<bool> bEraseFromButton{false};
    std::atomic<bool> bUserSettingsErase{false};
    std::atomic<bool> bLoopRunning{false};
    std::atomic<bool> bLoopStopRequested{false};
    std::atomic<bool> bDeviceArrived{false};
    std::atomic<int> nFamily{0};
    std::atomic<int> nGoodCount{0};
    std::atomic<int> nBadCount{0};
    // The update loop's thread while it runs, for button 10267's next
    // press; under the window lock.
    std::shared_ptr<CWorkerHandle> pLoopWorker;
    // The run of that loop, which a loop started while it still stops takes over.
    std::shared_ptr<upgrade::CUpgradeRun> pLoopRun;

private:
    void OnAdvancedCommand();
    void OnFlashChipCommand(int nCommand);
    void OnLampTick();
    void ReportFailureCommon(device::DEVICEINFO& device, std::uint32_t dwCode, device::DFUHANDLE hDevice,
                             std::string_view strReason, bool bUpload);

    IWindowServices& m_services;
    platform::IPlatform& m_platform;
    const CClock m_clock;
    CFormModel m_form;
    CRunStatus m_runStatus;
    std::atomic<bool> m_bCloseAfterRun{false};

    mutable CWindowLock m_mtxWindow;
    std::uint32_t m_dwRunningDownloads = 0; // under m_mtxWindow
    std::uint32_t m_dwRunningUploads = 0;   // under m_mtxWindow
    std::vector<std::string> m_vecSystemTrace; // under m_mtxWindow

    std::atomic<std::uint32_t> m_dwTickCounter{0};
    std::mutex m_mtxWaitTimer;
    int m_nDeviceWaits = 0; // under m_mtxWaitTimer

    // Serialises SetBusyIndicator (any thread) with the blink ticks.
    std::mutex m_mtxLamp;
    bool m_bLampBlinking = false; // under m_mtxLamp

    mutable std::mutex m_mtxSelection;
    FIRMWARESELECTION m_selection;

    std::mutex m_mtxCommands;
    std::map<int, std::function<void()>> m_mapCommands;

    std::unique_ptr<upgrade::CRunRegistry> m_pRuns;
    std::unique_ptr<device::CFerrolink> m_pFerrolink;
    std::unique_ptr<device::CDeviceList> m_pDevices;
    std::unique_ptr<spc::CSpcDevice> m_pSpc;
    std::atomic<bool> m_bShutDown{false};
    // Declared last: destroyed first, so no worker outlives what it uses.
    CThreadRegistry m_threads;
};

} // namespace velmora::core
