#pragma once
// Discovery and the device list: the device map, arrival and removal, the
// rows and the hidden combo, the selection queries, the device modes and the
// wait operations. Owned by the main window; its operations are the window's.
//
// Threads: arrival and removal come from the transport on any thread and are
// handled on the UI thread; the selection queries and the waits may run on
// worker threads. The window lock guards the map, the rows and the combo.
//
// Sources by concern: device_list.cpp (map, rows, arrival and removal),
// device_discovery.cpp (enumeration and the full rebuild),
// device_selection.cpp (selection, current device, modes), device_waits.cpp
// (waits and ResetDfuState). The SPC row (AddSpcDeviceRow, ClearDeviceRows)
// is the SPC device's business and lives with it.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device_info.h"
#include "device_list_model.h"
#include "device_modes.h"
#include "usb_transport.h"

namespace velmora::core { class CDfuUIWnd; }

namespace velmora::device {

// Item state bits of a list row as the view reports them.
inline constexpr unsigned LIST_STATE_FOCUSED = 0x1;
inline constexpr unsigned LIST_STATE_SELECTED = 0x2;

// The wait operations' limit in polls of 50 ms, the period of timer 9000.
inline constexpr std::uint32_t kWaitTickLimit = 3000;

class CDeviceList {
public:
    explicit CDeviceList(core::CDfuUIWnd& wnd);
    ~CDeviceList();
    CDeviceList(const CDeviceList&) = delete;
    CDeviceList& operator=(const CDeviceList&) = delete;

    CDeviceListModel& Model() { return m_model; }

    // ---- discovery (UI thread) ----------------------------------------------
    // Hooks the transport's arrival and removal onto the UI thread.
    bool RegisterForEvents();
    bool BuildDeviceList();
    bool EnumerateDevices();
    // Adds the present interface whose lower-cased path is strPath to the map.
    bool FindDeviceByPath(const std::string& strPath, PDEVICEINFO* ppNew = nullptr);
    void OnDeviceArrival(const std::string& strPath);
    void OnDeviceRemoval(const std::string& strPath);

    // ---- rows -------------------------------------------------------------------
    int FindDeviceRow(const std::string& strPath, PDEVICEINFO* ppRecord = nullptr) const;
    // bFresh: a new record, its progress bar starts at 0 of 100; a record
    // kept with its running transfer keeps its bar where it is.
    void InsertDeviceRow(const std::string& strText, int nRow, const PDEVICEINFO& pRecord, bool bFresh = true);
    void RemoveDeviceRow(const PDEVICEINFO& pRecord);
    // Defined with the SPC device: the row of a detected SPC printer, and
    // the removal of every row and combo entry.
    void AddSpcDeviceRow();
    void ClearDeviceRows();
    std::atomic<int> nSpcRow{-1};

    // ---- selection (any thread) ---------------------------------------------------
    // Selected rows' records in row order, their selection cleared; with no
    // row selected, every row's record.
    bool GetSelectedDevices(std::vector<PDEVICEINFO>& vecDevices);
    // The same for the requests that go to one or more printers: false after
    // the box that says why there are none.
    bool GetSelectedDevicesForRequest(std::vector<PDEVICEINFO>& vecDevices);
    // One selected printer, with its boxes; true without a record while an
    // SPC device is present.
    bool GetSingleSelectedDevice(PDEVICEINFO& pDevice);
    // The same without the SPC test and the boxes: true only for exactly one record.
    bool GetSingleSelectedDeviceQuiet(PDEVICEINFO& pDevice);
    // On a thread bound to a run (upgrade_run.h) every query above answers
    // that run's printer alone, whatever the rows' selection, and clears no
    // selection: a run never widens to the printers beside its own.

    // ---- runs --------------------------------------------------------------------------
    // The printer a press starts a run for, by the window's rules, with the
    // selection left as it is: the one selected row; with no row selected
    // the SPC printer when one is present, else the only listed printer.
    struct RUNPRINTER {
        PDEVICEINFO pDevice; // null for the SPC printer
        PRINTERIDENTITY Identity;
        std::string strName;
    };
    // Refused: after the box "Only support one device at this time - Abort".
    enum class ERunPrinter { Found, None, Refused };
    ERunPrinter FindRunPrinter(RUNPRINTER& printer);
    // The rows of printers a run is bound to are shown selected.
    void ShowRunRows();
    // The printer is listed now: a DFU row of its identity, or the SPC device
    // serving it.
    bool IsPrinterListed(const PRINTERIDENTITY& identity);
    // The place of a listed printer that carries the identity's serial
    // number somewhere else; empty when none does.
    std::string FindPlaceOfSerial(const PRINTERIDENTITY& identity);
    // The device the two queries above would give, looked at without taking
    // the selection away (they deselect what they return, as the list did):
    // for a plan or a status, which must not change what a run then takes.
    bool PeekSingleSelectedDevice(PDEVICEINFO& pDevice) const;

    // ---- the current device (UI thread) ----------------------------------------------
    void OnCurrentDeviceChanged();
    // The view's reports: a row's item state changed (LIST_STATE_* bits), the
    // combo's selection changed.
    void OnListSelectionChanged(int nRow, unsigned uOldState, unsigned uNewState);
    void OnComboSelChange(int nIndex);

    // ---- modes ------------------------------------------------------------------------
    EDeviceMode GetDeviceMode(const DEVICEINFO* pDevice);

    // ---- waits (worker threads) ---------------------------------------------------------
    // Each polls every 50 ms until its own deadline (kWaitTickLimit polls)
    // and sleeps between polls; a set stop flag ends it with false and no box.
    bool WaitForDfuDevice(PDEVICEINFO& pDevice, EDeviceMode eWanted, const std::atomic<bool>* pbStop = nullptr);
    bool WaitForDfuMode(PDEVICEINFO& pDevice, const std::atomic<bool>* pbStop = nullptr);
    bool WaitForDfuBootMode(PDEVICEINFO& pDevice, const std::atomic<bool>* pbStop = nullptr);
    bool ResetDfuState(const std::atomic<bool>* pbStop = nullptr);

    // The records of the map, for tests and the window's end.
    std::vector<PDEVICEINFO> MapSnapshot() const;

private:
    // Reads a freshly enumerated record's descriptors and interface string.
    enum class EDescribe { Ok, DeviceDescriptorFailed, DfuDescriptorsFailed, StringFailed };
    EDescribe Describe(std::intptr_t hDevice, DEVICEINFO& device);
    std::string ComboText(const DEVICEINFO& device) const;
    bool GetSelectedDevicesLocked(std::vector<PDEVICEINFO>& vecDevices);
    bool WaitForMode(PDEVICEINFO& pDevice, bool bBoot, const std::atomic<bool>* pbStop);
    // Up to dwMs, ended early once the single printer no longer runs its
    // application; false when stopped.
    bool PauseWhileRunning(std::uint32_t dwMs, const std::atomic<bool>* pbStop);
    void OnTransportEvent(EUsbEvent eEvent, const std::string& strPath);

    core::CDfuUIWnd& m_wnd;
    CDeviceListModel m_model;
    std::map<std::string, PDEVICEINFO> m_mapDevices; // under the window lock
    // Dropped when the list goes, so events already posted do nothing.
    std::shared_ptr<int> m_pAlive = std::make_shared<int>(0);
};

} // namespace velmora::device
