#pragma once
// A headless window over a virtual bus: printers are plugged in first, then
// the window starts and (optionally) builds its list, as at program start.

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "plugin/core/dfu_ui_wnd.h"
#include "plugin/device/device_list.h"
#include "plugin/device/device_list_model.h"
#include "plugin/device/dfu_requests.h"
#include "plugin/spc/spc_device.h"
#include "sim/virtual_bus.h"
#include "support/settle.h"
#include "support/test_window.h"

namespace velmora::test {

class CDeviceBench {
public:
    // dWindowScale: the window's clock; the printers always run fast.
    explicit CDeviceBench(std::initializer_list<std::string> specs = {}, bool bShow = true,
                          double dWindowScale = 1000.0)
        : bus(sim::BUSOPTIONS{1000.0, 0})
    {
        for (const std::string& strProfile : specs)
            Add(strProfile);
        bus.WaitUntilIdle();
        window.emplace(TESTWINDOWOPTIONS{dWindowScale, &bus, nullptr, true});
        if (bShow)
            Wnd().OnShowWindow();
    }

    int Add(const std::string& strProfile)
    {
        std::string strError;
        const int n = bus.AddPrinter(strProfile, strError);
        EXPECT_GE(n, 0) << strProfile << ": " << strError;
        return n;
    }

    // Pulls a printer whose removal the window never hears of: its row stays.
    void UnplugUnheard(int n)
    {
        bus.SetEventSink(nullptr);
        bus.Unplug(n);
    }

    // Lets arrivals and removals run to their end on the window's thread.
    void Settle() { SettleBusAndUi(bus, window->Services()); }

    core::CDfuUIWnd& Wnd() { return window->Wnd(); }
    device::CDeviceList& List() { return Wnd().Devices(); }
    device::CDeviceListModel& Model() { return Wnd().DeviceListModel(); }
    CRecordingServices& Services() { return window->Services(); }

    std::vector<std::array<std::string, 5>> RowTexts()
    {
        std::vector<std::array<std::string, 5>> vec;
        for (const auto& row : Model().Snapshot())
            vec.push_back(row.arrTexts);
        return vec;
    }
    device::PDEVICEINFO Record(int nRow)
    {
        const auto row = Model().GetRow(nRow);
        return row ? row->pRecord : nullptr;
    }
    // Makes row nRow current and selected, as a click does.
    void Click(int nRow)
    {
        List().OnListSelectionChanged(nRow, 0, device::LIST_STATE_SELECTED | device::LIST_STATE_FOCUSED);
    }
    bool WindowLockFree()
    {
        bool bFree = false;
        std::thread([&] {
            if (Wnd().WindowLock().try_lock()) {
                bFree = true;
                Wnd().WindowLock().unlock();
            }
        }).join();
        return bFree;
    }

    sim::CVirtualBus bus; // outlives the window
    std::optional<CTestWindow> window;
};

} // namespace velmora::test
