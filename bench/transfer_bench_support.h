/*
 * Shared harness for the transfer benchmarks. CBenchBench adds the virtual printers to a bus,
 * builds a window over that bus with CQuietServices and a platform, and runs the window's init and
 * show steps; it then waits for the bus to go idle and flushes the services' loop. Records then
 * gives the device records that the benchmarks hand to the download code. CSpanLog gathers time
 * spans under a lock until Take, and BenchImage makes repeatable image bytes.
 */
#pragma once
// What the transfer benchmarks share: a headless window over a virtual bus,
// with window services that answer every question Yes and keep no lines.

#include <atomic>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "plugin/core/dfu_ui_wnd.h"
#include "plugin/core/time_probe.h"
#include "plugin/core/ui_thread_loop.h"
#include "plugin/device/device_list.h"
#include "plugin/spc/spc_driver.h"
#include "sim/virtual_bus.h"

namespace velmora::bench {

class CQuietServices final : public core::IWindowServices {
public:
    // Atomic, so they can be bumped from any thread without a lock.
    std::atomic<int> nLines{0};
    std::atomic<int> nBoxes{0};

    void AppendLogLine(std::string_view) override { ++nLines; }
    void ClearLogView() override {}
    core::EMsgAnswer MessageBox(std::string_view, std::string_view, core::EMsgButtons eButtons, core::EMsgIcon) override
    {
        ++nBoxes;
        // Whatever the text: YesNo is answered Yes, and every other button set Ok.
        return eButtons == core::EMsgButtons::YesNo ? core::EMsgAnswer::Yes : core::EMsgAnswer::Ok;
    }
    // The files the next dialogs are answered with, in order; then Cancel.
    void QueueFileDialog(std::string strPath)
    {
        std::lock_guard lock(m_mtxFiles);
        m_queFiles.push_back(std::move(strPath));
    }
    // Answers dialogs from the queue in FIFO order under the lock; an empty queue gives nullopt,
    // which reads as Cancel.
    std::optional<std::string> FileDialog(const core::FILEDIALOG&) override
    {
        std::lock_guard lock(m_mtxFiles);
        if (m_queFiles.empty())
            return std::nullopt;
        std::string strPath = std::move(m_queFiles.front());
        m_queFiles.pop_front();
        return strPath;
    }
    void SetTimer(int nId, std::uint32_t dwPeriodMs) override { m_loop.SetTimer(nId, dwPeriodMs); }
    void KillTimer(int nId) override { m_loop.KillTimer(nId); }
    void SetTimerSink(std::function<void(int)> fn) override { m_loop.SetTimerSink(std::move(fn)); }
    void PostToUiThread(std::function<void()> fn) override { m_loop.Post(std::move(fn)); }
    // Any request for the admin password is refused.
    bool AskAdminPassword() override { return false; }
    void ShowAboutBox() override {}
    void Flush() { m_loop.Flush(); }
    void Stop() { m_loop.Stop(); }

private:
    core::CUiThreadLoop m_loop;
    std::mutex m_mtxFiles;
    std::deque<std::string> m_queFiles;
};

// Printers on a bus at real speed and a window that lists them; with
// bSpcForm the window also sees printers in their SPC form, through the
// bus's SPC port.
class CBenchBench {
public:
    explicit CBenchBench(const std::vector<std::string>& vecPrinters, bool bSpcForm = false,
                         const std::string& strProgramFolder = {})
    {
        if (!strProgramFolder.empty())
            m_platform.SetProgramFolder(strProgramFolder);
        for (const std::string& strProfile : vecPrinters) {
            std::string strError;
            // A negative result means the profile was rejected; aborting stops a benchmark from
            // running with fewer printers than it asked for.
            if (m_bus.AddPrinter(strProfile, strError) < 0)
                std::abort();
        }
        // Built after the printers are added. The window gets the bus's SPC port only with
        // bSpcForm, and m_noSpc otherwise.
        m_pWnd = std::make_unique<core::CDfuUIWnd>(
            core::WINDOWCONTEXT{m_services, m_platform, core::CClock(1.0), m_bus,
                                bSpcForm ? static_cast<spc::ISpcDriver&>(m_bus.SpcPort()) : m_noSpc});
        m_pWnd->OnInitDialog();
        m_pWnd->OnShowWindow();
        m_bus.WaitUntilIdle();
        m_services.Flush();
    }
    // The window is shut down while the services' loop still runs; the loop is stopped next, and
    // the window is destroyed last.
    ~CBenchBench()
    {
        m_pWnd->Shutdown();
        m_services.Stop();
        m_pWnd.reset();
    }
    core::CDfuUIWnd& Wnd() { return *m_pWnd; }
    CQuietServices& Services() { return m_services; }
    sim::CVirtualBus& Bus() { return m_bus; }
    std::vector<device::PDEVICEINFO> Records()
    {
        std::vector<device::PDEVICEINFO> vec;
        for (const auto& row : m_pWnd->DeviceListModel().Snapshot())
            if (row.pRecord)
                vec.push_back(row.pRecord);
        return vec;
    }

private:
    // Declared before the window, so the bus, services and platform that the window's context
    // refers to outlive it.
    sim::CVirtualBus m_bus{sim::BUSOPTIONS{1.0, 0}};
    CQuietServices m_services;
    platform::CPosixPlatform m_platform;
    spc::CNoSpcDriver m_noSpc;
    std::unique_ptr<core::CDfuUIWnd> m_pWnd;
};

// Collects the spans of pauses, printer waits and transfers while installed.
class CSpanLog final : public core::ITimeSink {
public:
    void OnTimeSpan(const core::TIMESPAN& span) override
    {
        std::lock_guard lock(m_mtx);
        m_vec.push_back(span);
    }
    std::vector<core::TIMESPAN> Take()
    {
        std::lock_guard lock(m_mtx);
        return std::move(m_vec);
    }

private:
    std::mutex m_mtx;
    std::vector<core::TIMESPAN> m_vec;
};

inline std::vector<std::uint8_t> BenchImage(std::size_t nSize)
{
    std::vector<std::uint8_t> vec(nSize);
    // Each byte depends only on its index, and i >> 11 shifts the pattern every 2048 bytes: byte 0
    // is 0, and byte 2048 is (268288 mod 256) + 1 = 1.
    for (std::size_t i = 0; i < nSize; ++i)
        vec[i] = static_cast<std::uint8_t>(i * 131 + (i >> 11));
    return vec;
}

} // namespace velmora::bench
