#pragma once
// Virtual printers on a bus at test speed, a headless window over it with the
// device list built, and the helpers the transfer suites share.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plugin/core/dfu_ui_wnd.h"
#include "plugin/device/device_list.h"
#include "sim/virtual_bus.h"
#include "support/settle.h"
#include "support/test_window.h"
#include "support/wait_until.h"

namespace velmora::test {

inline std::vector<std::uint8_t> MakeImage(std::size_t nSize, std::uint8_t bSeed = 7)
{
    std::vector<std::uint8_t> vec(nSize);
    for (std::size_t i = 0; i < nSize; ++i)
        vec[i] = static_cast<std::uint8_t>((i * 131 + (i >> 9) + bSeed) & 0xFF);
    return vec;
}

inline void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& vecData)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(vecData.data()), static_cast<std::streamsize>(vecData.size()));
}

inline std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class CTransferBench {
public:
    // One printer per description (the --simulate syntax); the window is
    // initialised and shown, so the list holds a row per printer.
    explicit CTransferBench(const std::vector<std::string>& vecPrinters, bool bShow = true)
    {
        for (const std::string& strProfile : vecPrinters) {
            std::string strError;
            if (m_bus.AddPrinter(strProfile, strError) < 0)
                throw std::runtime_error("bad printer '" + strProfile + "': " + strError);
        }
        TESTWINDOWOPTIONS options;
        options.pTransport = &m_bus;
        m_pWindow = std::make_unique<CTestWindow>(options);
        if (bShow)
            Show();
    }
    ~CTransferBench()
    {
        // Every worker ends (and closes its handle) before the bus goes.
        m_pWindow.reset();
    }

    void Show()
    {
        Wnd().OnShowWindow();
        Settle();
    }
    // Lets arrivals and removals on their way reach the list.
    void Settle() { SettleBusAndUi(m_bus, Services()); }

    core::CDfuUIWnd& Wnd() { return m_pWindow->Wnd(); }
    CRecordingServices& Services() { return m_pWindow->Services(); }
    CTestWindow& Window() { return *m_pWindow; }
    sim::CVirtualBus& Bus() { return m_bus; }
    sim::CDfuPrinter& Printer(int n) { return m_bus.Printer(n); }

    // The record of printer n in the device list; null when it has no row.
    device::PDEVICEINFO Record(int n)
    {
        const std::string strPath = m_bus.GetPath(n);
        for (const auto& row : Wnd().DeviceListModel().Snapshot())
            if (row.pRecord && row.pRecord->strDevicePath == strPath)
                return row.pRecord;
        return nullptr;
    }
    std::string PdoName(int n) { return m_bus.GetPdoName(n); }
    int RowCount() { return Wnd().DeviceListModel().GetRowCount(); }

    // Lines of the log that contain strText.
    int CountLines(std::string_view strText)
    {
        int n = 0;
        for (const auto& strLine : Services().AllLines())
            if (strLine.find(strText) != std::string::npos)
                ++n;
        return n;
    }

private:
    sim::CVirtualBus m_bus{sim::BUSOPTIONS{1000.0, 0}};
    std::unique_ptr<CTestWindow> m_pWindow;
};

} // namespace velmora::test
