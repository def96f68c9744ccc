#pragma once
// A headless window over a virtual bus with one printer, its SPC form served
// by the bus's SPC port, and a program folder of its own, so a test can put
// support files beside "the program" or leave them out.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "plugin/core/dfu_ui_wnd.h"
#include "plugin/device/device_list.h"
#include "plugin/spc/spc_device.h"
#include "plugin/upgrade/image_steps.h"
#include "sim/virtual_bus.h"
#include "support/settle.h"
#include "support/test_window.h"
#include "support/wait_until.h"

namespace velmora::test {

inline constexpr double kUpgradeTestScale = 1000.0;

class CUpgradeBench {
public:
    explicit CUpgradeBench(const std::string& strPrinter, double dScale = kUpgradeTestScale)
        : m_bus(sim::BUSOPTIONS{dScale, 0})
    {
        std::string strError;
        EXPECT_GE(m_bus.AddPrinter(strPrinter, strError), 0) << strPrinter << ": " << strError;
        m_bus.WaitUntilIdle();
        TESTWINDOWOPTIONS options;
        options.dTimeScale = dScale;
        options.pTransport = &m_bus;
        options.pSpcDriver = &m_bus.SpcPort();
        m_pWindow = std::make_unique<CTestWindow>(options);
        m_pWindow->Platform().SetProgramFolder(m_program.Path().string());
        Wnd().OnShowWindow();
        WaitForSpcPrinter();
    }
    ~CUpgradeBench() { m_pWindow.reset(); }

    core::CDfuUIWnd& Wnd() { return m_pWindow->Wnd(); }
    CRecordingServices& Services() { return m_pWindow->Services(); }
    sim::CVirtualBus& Bus() { return m_bus; }
    sim::CDfuPrinter& Printer() { return m_bus.Printer(0); }
    const std::filesystem::path& ProgramFolder() const { return m_program.Path(); }
    std::filesystem::path SupportFolder() const { return m_program.Path() / "Support Files"; }

    // Detection of an SPC printer runs on its own thread: wait until it has
    // told its state, or until it is known absent.
    void WaitForSpcPrinter()
    {
        const spc::CSpcDevice& spc = Wnd().Spc();
        if (!WaitUntil([&spc] { return spc.IsSpcSettled(); }))
            ADD_FAILURE() << "the SPC detection did not settle";
    }

    void SetAdvancedMode()
    {
        Wnd().SetAdvancedMode(true);
        Wnd().bAdvancedMode.store(true);
        Wnd().Form().CheckMenuCommand(core::ID_OPTIONS_ADVANCED, true);
    }

    // A file of the given content in a folder of the test's; its path.
    std::string File(const std::string& strName, const std::string& strContent = "image")
    {
        const auto path = m_files.Path() / strName;
        std::ofstream(path, std::ios::binary) << strContent;
        return path.string();
    }
    // The stored selection, as "Select FIRMWARE" leaves it.
    void Select(const std::string& strPath);

    // Presses an image button and waits for its worker; Failed when none ran.
    upgrade::EStepOutcome Press(int nControlId)
    {
        const auto hWorker = upgrade::PressImageButton(Wnd(), nControlId);
        if (!hWorker)
            return upgrade::EStepOutcome::Failed;
        EXPECT_TRUE(hWorker->WaitFor(std::chrono::seconds(60)));
        return upgrade::OutcomeOf(*hWorker);
    }

    // Lets arrivals and removals run to their end on the window's thread.
    void Settle() { SettleBusAndUi(m_bus, Services()); }

private:
    sim::CVirtualBus m_bus;
    CTempFolder m_program;
    CTempFolder m_files;
    std::unique_ptr<CTestWindow> m_pWindow;
};

inline void CUpgradeBench::Select(const std::string& strPath)
{
    core::FIRMWARESELECTION selection = Wnd().GetSelection();
    const std::filesystem::path path(strPath);
    selection.strFirmwarePath = strPath;
    selection.strFirmwareName = path.filename().string();
    selection.strFirmwareExt = path.has_extension() ? path.extension().string().substr(1) : std::string();
    selection.strFirmwareTitle = path.stem().string();
    Wnd().SetSelection(selection);
}

} // namespace velmora::test
