#pragma once
// CSpcPort: the SPC class driver of the virtual bus. It serves the device
// objects "\\.\vezar0N" (or "\\.\vezar-N") of the printer that runs in its
// SPC form, one at a time, as the vendor's kernel driver would: a name opens
// while the printer is there and has that interface, every control call
// reaches the printer's CSpcForm, and handles of a printer that left fail.
//
// Time runs lazily on the bus's time scale: a reset keeps the printer on the
// bus until its pending interrupt read has failed (or a short grace has
// passed), then it is away for its re-enumeration time and arrives afresh in
// the mode the reset gave it. A reset into the DFU form hands the printer
// over to whoever carries DFU devices (SetDfuHandoff). Arrivals are told to
// the event sink as they happen; one that comes due later is noticed at the
// next call, or at once where an owner schedules a look (SetScheduler), as
// the bus does.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plugin/spc/spc_driver.h"
#include "spc_form.h"

namespace velmora::sim {

struct SPCPORTOPTIONS {
    double dTimeScale = 1.0;
    std::uint32_t dwReenumerateMs = 3000; // away after a reset
    // On the bus after a reset until the pending interrupt read has failed,
    // at most this long (for a host that does not read interrupts).
    std::uint32_t dwResetGraceMs = 60000;
};

class CSpcPort final : public spc::ISpcDriver, public spc::ISpcDriverEventSource {
public:
    explicit CSpcPort(SPCPORTOPTIONS options = {});

    // A printer arrives in the SPC form, after dwDelayMs (scaled) or now.
    // pFirmware, when given, decides what resets make of it (it must outlive
    // the port's use of it: the bus keeps its printers as long as the port).
    void Arrive(SPCIDENTITY identity, SPCPROFILE profile, bool bRuntime, std::uint32_t dwDelayMs = 0,
                ISpcFirmware* pFirmware = nullptr);
    // Pulls the cable: gone now, open handles fail from now on.
    void Unplug();
    // Plugs the last printer in again, fresh, as it last arrived.
    void Replug();
    // The printer is gone for good (its bus ends): unplugged, and the
    // firmware behind it is forgotten.
    void Withdraw();
    bool IsPresent();
    // The form of the printer now on the port (or the last one there).
    std::shared_ptr<CSpcForm> Form();
    int GetOpenHandles() const;
    int GetArrivals() const;
    // Called (outside any lock of the port) when a reset sends the printer
    // into its DFU form; without it the printer just leaves.
    void SetDfuHandoff(std::function<void(const SPCIDENTITY&, const SPCRESET&)> fnHandoff);
    // Runs fn after dwDelayMs (scaled as the port scales it); called with
    // the port's lock held, so it may take no lock held while calling the
    // port. nullptr: none (from then on it is not called).
    using FNSCHEDULE = std::function<void(std::uint32_t dwDelayMs, std::function<void()> fn)>;
    void SetScheduler(FNSCHEDULE fnSchedule);

    // ---- spc::ISpcDriverEventSource ----
    bool TellsArrivals() const override { return true; }
    void SetSpcEventSink(spc::ISpcDriverEvents* pSink) override;

    // ---- spc::ISpcDriver ----
    spc::SPCHANDLE Open(std::string_view strPath) override;
    bool DeviceIoControl(spc::SPCHANDLE hDevice, std::uint32_t dwCode, std::span<const std::uint8_t> in,
                         std::span<std::uint8_t> out, std::uint32_t& dwReturned) override;
    void Close(spc::SPCHANDLE hDevice) override;
    std::string GetDevicePlace(spc::SPCHANDLE hDevice) override;

private:
    using CLOCK = std::chrono::steady_clock;
    enum class EStage { Absent, Present, Resetting, Away };
    struct ARRIVAL {
        SPCIDENTITY identity;
        SPCPROFILE profile;
        bool bRuntime = true;
        ISpcFirmware* pFirmware = nullptr;
    };
    struct HANDLEINFO {
        int nInterface = 0;
        std::uint64_t qwGeneration = 0;
    };

    // Moves the timeline on to now; returns a hand-off to run unlocked.
    std::optional<SPCRESET> AdvanceLocked();
    std::optional<SPCRESET> DepartLocked();
    void ArriveLocked();
    void OnResetLocked(const SPCRESET& reset);
    CLOCK::duration Scaled(std::uint32_t dwMs) const;
    // What a call leaves to do once the lock is released: the hand-off,
    // and the arrivals not told yet.
    void AfterUnlock(const std::optional<SPCRESET>& reset);
    void RunHandoff(const std::optional<SPCRESET>& reset);
    void TellArrivals();
    // Away until m_tNext: a look is scheduled then. m_mtx is held.
    void ScheduleLookLocked(std::uint32_t dwDelayMs);

    const SPCPORTOPTIONS m_options;
    mutable std::mutex m_mtx;
    EStage m_eStage = EStage::Absent;
    CLOCK::time_point m_tNext{};
    ARRIVAL m_arrival;            // what arrives next, or what is there
    std::optional<SPCRESET> m_toDfu; // set while resetting into the DFU form
    std::optional<SPCRESET> m_selfReset; // a restart the printer makes on its own at m_tSelfReset
    CLOCK::time_point m_tSelfReset{};
    std::shared_ptr<CSpcForm> m_pForm;
    std::uint64_t m_qwGeneration = 0;
    std::map<spc::SPCHANDLE, HANDLEINFO> m_mapHandles;
    spc::SPCHANDLE m_hNext = 1;
    int m_nArrivals = 0;
    int m_nArrivalsTold = 0;
    std::function<void(const SPCIDENTITY&, const SPCRESET&)> m_fnHandoff;
    FNSCHEDULE m_fnSchedule;

    mutable std::mutex m_mtxSink; // held while the sink runs
    spc::ISpcDriverEvents* m_pSink = nullptr;
};

// The port as an owned driver (the bus keeps the port; this keeps it alive
// as long as whoever holds the driver).
class CSpcDriverHandle final : public spc::ISpcDriver, public spc::ISpcDriverEventSource {
public:
    explicit CSpcDriverHandle(std::shared_ptr<CSpcPort> pPort) : m_pPort(std::move(pPort)) {}
    spc::SPCHANDLE Open(std::string_view strPath) override { return m_pPort->Open(strPath); }
    bool DeviceIoControl(spc::SPCHANDLE hDevice, std::uint32_t dwCode, std::span<const std::uint8_t> in,
                         std::span<std::uint8_t> out, std::uint32_t& dwReturned) override
    {
        return m_pPort->DeviceIoControl(hDevice, dwCode, in, out, dwReturned);
    }
    void Close(spc::SPCHANDLE hDevice) override { m_pPort->Close(hDevice); }
    std::string GetDevicePlace(spc::SPCHANDLE hDevice) override { return m_pPort->GetDevicePlace(hDevice); }
    bool TellsArrivals() const override { return m_pPort->TellsArrivals(); }
    void SetSpcEventSink(spc::ISpcDriverEvents* pSink) override { m_pPort->SetSpcEventSink(pSink); }

private:
    std::shared_ptr<CSpcPort> m_pPort;
};

} // namespace velmora::sim
