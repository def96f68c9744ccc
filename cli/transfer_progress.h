#pragma once
// Progress bars of velmora-cli: while a verb runs, every printer that is
// downloading or uploading gets one line on the terminal (bytes, percent,
// rate, time left), redrawn at most ten times a second below the log lines.
// Only for a terminal: main() starts it when standard error is one and
// --quiet is not given, so scripted output stays as it is.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::core { class CDfuUIWnd; }

namespace velmora::cli {

class CConsoleServices;

// One printer's transfer as a bar shows it.
struct PROGRESSSAMPLE {
    std::string strName;      // the printer's name in messages
    bool bUpload = false;     // reading the printer's image, else sending one
    std::uint64_t qwDone = 0; // bytes moved so far
    std::uint64_t qwTotal = 0; // bytes of the whole transfer; 0: not known (an upload ends when the printer says)
    double dSeconds = 0;      // since the transfer was first seen
};

// "1023 B", "12.3 KiB", "4.0 MiB".
std::string FormatBytes(std::uint64_t qwBytes);
// One bar, at most nWidth characters:
//   "\Device\USBPDO-0-1 dn [######..........] 24.0 KiB/64.0 KiB  37%  12.1 KiB/s  0:03 left"
// The bar narrows to fit; what still does not fit is cut off.
std::string FormatProgressLine(const PROGRESSSAMPLE& sample, std::size_t nWidth);

// The printers' transfers as the device list shows them: each record that is
// downloading or uploading, its bytes from its progress bar and packet size.
// mapStarts keeps when each transfer was first seen (by printer name).
std::vector<PROGRESSSAMPLE> SampleTransfers(core::CDfuUIWnd& wnd,
                                            std::map<std::string, std::chrono::steady_clock::time_point>& mapStarts);

class CTransferProgress {
public:
    // Draws on pTerminal through services, which keeps the bars below its lines.
    CTransferProgress(core::CDfuUIWnd& wnd, CConsoleServices& services, std::FILE* pTerminal);
    ~CTransferProgress(); // stops drawing and takes the bars away
    CTransferProgress(const CTransferProgress&) = delete;
    CTransferProgress& operator=(const CTransferProgress&) = delete;

    // At most this many redraws a second.
    static constexpr int kMaxRedrawsPerSecond = 10;

private:
    void Run();

    core::CDfuUIWnd& m_wnd;
    CConsoleServices& m_services;
    std::FILE* const m_pTerminal;
    std::mutex m_mtx;
    std::condition_variable m_cvStop;
    bool m_bStop = false; // under m_mtx
    std::thread m_thread;
};

// The width of the terminal behind pFile; 80 when it does not say.
std::size_t TerminalWidth(std::FILE* pFile);

} // namespace velmora::cli
