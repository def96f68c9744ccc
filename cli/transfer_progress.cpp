#include "transfer_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "console_services.h"
#include "plugin/core/dfu_ui_wnd.h"
#include "plugin/device/device_list_model.h"
#include "plugin/spc/spc_device.h"
#include "plugin/transfer/transfer_block.h"

namespace velmora::cli {

namespace {

constexpr const char* kSpcPrinterName = "SPC printer";
constexpr std::size_t kMinBarCells = 6;
constexpr std::size_t kMaxBarCells = 30;
// " 63.5 KiB/64.0 KiB  99%  512.0 KiB/s  0:01 left" and a little more; a
// longer one (megabytes, hours) is cut at the end rather than shift the bar
constexpr std::size_t kLongestTail = 47;

std::string Printf(const char* pszFormat, auto... args)
{
    char sz[96];
    std::snprintf(sz, sizeof sz, pszFormat, args...);
    return sz;
}

std::string FormatDuration(double dSeconds)
{
    const auto qwSeconds = static_cast<std::uint64_t>(std::llround(std::max(0.0, dSeconds)));
    if (qwSeconds >= 3600)
        return Printf("%llu:%02llu:%02llu", static_cast<unsigned long long>(qwSeconds / 3600),
                      static_cast<unsigned long long>(qwSeconds / 60 % 60),
                      static_cast<unsigned long long>(qwSeconds % 60));
    return Printf("%llu:%02llu", static_cast<unsigned long long>(qwSeconds / 60),
                  static_cast<unsigned long long>(qwSeconds % 60));
}

// A line cut to the terminal: one that wrapped would break the count of
// lines the next redraw moves up over.
std::string Fit(std::string str, std::size_t nWidth)
{
    if (nWidth > 0 && str.size() >= nWidth)
        str.resize(nWidth - 1);
    return str;
}

} // namespace

std::string FormatBytes(std::uint64_t qwBytes)
{
    if (qwBytes < 1024)
        return Printf("%llu B", static_cast<unsigned long long>(qwBytes));
    if (qwBytes < 1024 * 1024)
        return Printf("%.1f KiB", static_cast<double>(qwBytes) / 1024.0);
    return Printf("%.1f MiB", static_cast<double>(qwBytes) / (1024.0 * 1024.0));
}

std::string FormatProgressLine(const PROGRESSSAMPLE& sample, std::size_t nWidth)
{
    const std::string strName = sample.strName + (sample.bUpload ? " up " : " dn ");
    const std::uint64_t qwDone = sample.qwTotal > 0 ? std::min(sample.qwDone, sample.qwTotal) : sample.qwDone;
    const bool bRate = sample.dSeconds > 0;
    const double dRate = bRate ? static_cast<double>(qwDone) / sample.dSeconds : 0.0;
    const std::string strRate = "  " + (bRate ? FormatBytes(static_cast<std::uint64_t>(dRate)) : std::string("--")) + "/s";
    if (sample.qwTotal == 0) {
        // An upload's length is known only at its end, when the printer
        // sends a short block: bytes and rate, no share.
        return Fit(strName + FormatBytes(qwDone) + strRate, nWidth);
    }
    const double dShare = static_cast<double>(qwDone) / static_cast<double>(sample.qwTotal);
    std::string strTail = " " + FormatBytes(qwDone) + "/" + FormatBytes(sample.qwTotal);
    strTail += Printf(" %3d%%", static_cast<int>(dShare * 100.0)) + strRate;
    if (dRate > 0)
        strTail += "  " + FormatDuration(static_cast<double>(sample.qwTotal - qwDone) / dRate) + " left";
    // The bar takes what the terminal leaves beside the longest tail, so
    // its width stays put while the numbers change.
    const std::size_t nFixed = strName.size() + 2 + kLongestTail + 1;
    const std::size_t nCells = std::clamp<std::size_t>(nWidth > nFixed ? nWidth - nFixed : 0, kMinBarCells, kMaxBarCells);
    const auto nFilled = static_cast<std::size_t>(dShare * static_cast<double>(nCells));
    return Fit(strName + "[" + std::string(nFilled, '#') + std::string(nCells - nFilled, '.') + "]" + strTail, nWidth);
}

std::vector<PROGRESSSAMPLE> SampleTransfers(core::CDfuUIWnd& wnd,
                                            std::map<std::string, std::chrono::steady_clock::time_point>& mapStarts)
{
    const auto now = std::chrono::steady_clock::now();
    std::vector<PROGRESSSAMPLE> vecSamples;
    std::map<std::string, std::chrono::steady_clock::time_point> mapStill;
    auto add = [&](PROGRESSSAMPLE sample) {
        const auto it = mapStarts.find(sample.strName);
        const auto start = it != mapStarts.end() ? it->second : now;
        mapStill[sample.strName] = start;
        sample.dSeconds = std::chrono::duration<double>(now - start).count();
        vecSamples.push_back(std::move(sample));
    };
    for (const device::DEVICEROW& row : wnd.DeviceListModel().Snapshot()) {
        const device::PDEVICEINFO& pRecord = row.pRecord;
        if (!pRecord)
            continue;
        const bool bDownload = pRecord->bDownloading.load();
        const bool bUpload = pRecord->bUploading.load();
        if (!bDownload && !bUpload)
            continue;
        PROGRESSSAMPLE sample;
        sample.strName = pRecord->strPdoName;
        sample.bUpload = bUpload && !bDownload;
        const std::uint64_t qwPacket = transfer::PacketSizeOf(*pRecord);
        // The bar stands at the index of the last block done.
        const int nPos = std::max(0, pRecord->wndProgress.GetPos() - pRecord->wndProgress.GetMin());
        const std::uint64_t qwBlocksDone = static_cast<std::uint64_t>(nPos) + (nPos > 0 ? 1 : 0);
        if (sample.bUpload) {
            sample.qwDone = qwBlocksDone * qwPacket;
        } else {
            // The bar's range is the image's blocks, set only for more than one.
            sample.qwTotal = pRecord->GetImageSize();
            const std::uint64_t qwBlocks = qwPacket > 0 ? (sample.qwTotal + qwPacket - 1) / qwPacket : 0;
            const int nRange = pRecord->wndProgress.GetMax() - pRecord->wndProgress.GetMin();
            if (qwBlocks > 1 && static_cast<std::uint64_t>(nRange) == qwBlocks)
                sample.qwDone = std::min(sample.qwTotal, qwBlocksDone * qwPacket);
        }
        add(std::move(sample));
    }
    // A printer in its SPC form downloads through its own interface.
    spc::CSpcDevice& spc = wnd.Spc();
    if (spc.bSpcDownloading.load()) {
        PROGRESSSAMPLE sample;
        sample.strName = kSpcPrinterName;
        sample.qwTotal = spc.qwSpcBytesTotal.load();
        sample.qwDone = spc.qwSpcBytesDone.load();
        add(std::move(sample));
    }
    // A transfer that ended starts its clock anew next time.
    mapStarts = std::move(mapStill);
    return vecSamples;
}

std::size_t TerminalWidth(std::FILE* pFile)
{
    winsize size{};
    if (::ioctl(::fileno(pFile), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

CTransferProgress::CTransferProgress(core::CDfuUIWnd& wnd, CConsoleServices& services, std::FILE* pTerminal)
    : m_wnd(wnd), m_services(services), m_pTerminal(pTerminal), m_thread([this] { Run(); })
{
}

CTransferProgress::~CTransferProgress()
{
    {
        std::lock_guard lock(m_mtx);
        m_bStop = true;
    }
    m_cvStop.notify_all();
    m_thread.join();
    m_services.ClearStatus();
}

void CTransferProgress::Run()
{
    // Real time, not the procedures' clock: a sped-up clock must not make
    // the terminal redraw faster.
    constexpr auto kPeriod = std::chrono::milliseconds(1000 / kMaxRedrawsPerSecond);
    std::map<std::string, std::chrono::steady_clock::time_point> mapStarts;
    std::unique_lock lock(m_mtx);
    while (!m_cvStop.wait_for(lock, kPeriod, [this] { return m_bStop; })) {
        lock.unlock();
        const std::size_t nWidth = TerminalWidth(m_pTerminal);
        std::vector<std::string> vecLines;
        // The run's step first, then each printer's bar.
        std::string strRun = m_wnd.RunStatus().ConsoleLine(std::chrono::steady_clock::now());
        if (!strRun.empty())
            vecLines.push_back(strRun.substr(0, nWidth > 1 ? nWidth - 1 : nWidth));
        for (const PROGRESSSAMPLE& sample : SampleTransfers(m_wnd, mapStarts))
            vecLines.push_back(FormatProgressLine(sample, nWidth));
        m_services.ShowStatus(m_pTerminal, vecLines);
        lock.lock();
    }
}

} // namespace velmora::cli
