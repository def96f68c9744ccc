#pragma once
// What the full upgrades and the erase share: the activity lamp for the
// length of a run, the wait for the printer after it changed its form, and
// the preparation that brings a printer from wherever it runs into its DFU
// BSP loader.

#include <atomic>

namespace velmora::core { class CDfuUIWnd; }

namespace velmora::upgrade {

// The lamp blinks while the run lasts and goes off on every way out.
class CBusyLamp {
public:
    explicit CBusyLamp(core::CDfuUIWnd& wnd);
    ~CBusyLamp();
    CBusyLamp(const CBusyLamp&) = delete;
    CBusyLamp& operator=(const CBusyLamp&) = delete;

private:
    core::CDfuUIWnd& m_wnd;
};

// Up to 30 looks, 1000 ms apart, for the one selected printer.
bool WaitForPrinter(core::CDfuUIWnd& wnd, const std::atomic<bool>* pbStop);

// The wording of the preparation's lines: the Morrel sequence and the erase
// speak of a printer, the Dravo sequence of a device; the erase has its own
// short error line.
enum class EPrepWording { Printer, Device, Erase };

// The preparation's two branches: a printer in an SPC mode leaves its
// application and switches its loader to the DFU form; a DFU printer in its
// application leaves it. False after the line that says why.
bool PrepareSpcPrinter(core::CDfuUIWnd& wnd, EPrepWording eWording, const std::atomic<bool>* pbStop);
bool PrepareRunningPrinter(core::CDfuUIWnd& wnd, EPrepWording eWording, const std::atomic<bool>* pbStop);
// Both, by the mode the printer is in now.
bool PrepareForDownload(core::CDfuUIWnd& wnd, EPrepWording eWording, const std::atomic<bool>* pbStop);

} // namespace velmora::upgrade
