#pragma once
// The update loop's bench: one printer on a virtual bus, an application
// image selected as "Select FIRMWARE" leaves it, and button 10267.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugin/core/form_ids.h"
#include "plugin/firmware/dfu_suffix.h"
#include "plugin/firmware/working_folder.h"
#include "plugin/upgrade/update_loop.h"
#include "upgrade_bench.h"

namespace velmora::test {

// Slow enough that the test thread acts well inside the loop's 10 s pause
// (100 ms here) after a counted download.
inline constexpr double kLoopTestScale = 100.0;

class CLoopBench : public CUpgradeBench {
public:
    explicit CLoopBench(const std::string& strPrinter, double dScale = kLoopTestScale)
        : CUpgradeBench(strPrinter, dScale)
    {
        // The detach time-out as a technician sets it: an empty box sends 0,
        // and a printer may then give its detach up before the port cycle
        // that should take it into its loader reaches it.
        Wnd().Form().SetText(core::IDC_DETACH_TIMEOUT, "5000");
    }

    // An application image of nSize bytes with its DFU suffix, selected and
    // shown in the firmware label; its path.
    std::string SelectImage(std::size_t nSize = 3000)
    {
        std::string strImage(nSize, '\0');
        for (std::size_t i = 0; i < nSize; ++i)
            strImage[i] = static_cast<char>(i * 7 + 3);
        const std::string strPath = File("loopapp.dfu", strImage);
        device::USB_DEVICE_DESCRIPTOR descriptor;
        descriptor.idVendor = 0x2F1D;
        descriptor.idProduct = 0x0204;
        EXPECT_TRUE(firmware::AppendDfuSuffix(descriptor, strPath));
        Select(strPath);
        Wnd().Form().SetText(core::IDC_FILE_LABEL, strPath);
        return strPath;
    }
    // Where each pass makes its temporary file from the selected image.
    std::filesystem::path TempPath()
    {
        return firmware::EnsureWorkingFolder(Wnd().Platform()) + Wnd().GetSelection().strFirmwareTitle + "-tmp.dfu";
    }

    std::shared_ptr<core::CWorkerHandle> Press() { return upgrade::PressUpdateLoopButton(Wnd()); }
    std::string Caption() { return Wnd().Form().GetText(core::IDC_UPDATE_LOOP); }
    // Under the window lock: a download is counted and its label written in
    // one hold of it, so a count seen is a label written.
    std::string Label()
    {
        std::lock_guard lock(Wnd().WindowLock());
        return Wnd().Form().GetText(core::IDC_GOOD_BAD);
    }
    int Counted() { return Wnd().nGoodCount.load() + Wnd().nBadCount.load(); }

    // Waits (real time, bounded) until nCount downloads are counted; false
    // at the limit, or as soon as hLoop (when given) has ended without them.
    bool WaitUntilCounted(int nCount, const std::shared_ptr<core::CWorkerHandle>& hLoop = nullptr,
                          std::chrono::seconds limit = std::chrono::seconds(60))
    {
        const auto tEnd = std::chrono::steady_clock::now() + limit;
        while (Counted() < nCount) {
            if (std::chrono::steady_clock::now() > tEnd || (hLoop && hLoop->IsDone() && Counted() < nCount))
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
    // Waits for the loop thread's end; its outcome.
    upgrade::EStepOutcome Finish(const std::shared_ptr<core::CWorkerHandle>& hLoop)
    {
        EXPECT_TRUE(hLoop->WaitFor(std::chrono::seconds(60))) << "the loop did not end";
        return upgrade::OutcomeOf(*hLoop);
    }
    // Downloads that reached the printer: each sends its block 0 first.
    int DownloadsSeen()
    {
        int nCount = 0;
        for (const sim::DNLOADBLOCK& block : Printer().Counters().vecBlocks)
            nCount += block.wBlockNum == 0 && block.wLength > 0 ? 1 : 0;
        return nCount;
    }
    int CountLines(std::string_view strLine)
    {
        int nCount = 0;
        for (const std::string& str : Services().Lines())
            nCount += str == strLine ? 1 : 0;
        return nCount;
    }
};

} // namespace velmora::test
