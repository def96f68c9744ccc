// The printer model on the virtual bus in its SPC form: the SPC driver
// carries it, the DFU side does not show it, and its loader moves between
// the forms with the loader-switch images.

#include <gtest/gtest.h>

#include "plugin/device/device_list.h"
#include "plugin/firmware/dfu_suffix.h"
#include "plugin/upgrade/download_starter.h"
#include "sim/virtual_bus.h"
#include "spc_test_support.h"

namespace velmora::test {
namespace {

using namespace spc;

// One printer on a virtual bus, and a test window that uses that bus both as DFU transport and as
// SPC driver. A refused description throws, so a bad fixture fails before any check.
class CBusBench {
public:
    explicit CBusBench(const std::string& strPrinter)
    {
        std::string strError;
        if (m_bus.AddPrinter(strPrinter, strError) < 0)
            throw std::runtime_error(strError);
        // The printer's arrival settles before the window exists, so the window's first scan
        // already finds it.
        m_bus.WaitUntilIdle();
        TESTWINDOWOPTIONS options;
        options.pTransport = &m_bus;
        options.pSpcDriver = &m_bus.SpcPort();
        m_pWindow = std::make_unique<CTestWindow>(options);
        Wnd().OnShowWindow();
    }
    // The window goes first, while the bus and temporary folder it uses are still alive.
    ~CBusBench() { m_pWindow.reset(); }

    core::CDfuUIWnd& Wnd() { return m_pWindow->Wnd(); }
    CRecordingServices& Services() { return m_pWindow->Services(); }
    sim::CVirtualBus& Bus() { return m_bus; }
    // Rows with a DFU record are DFU devices and the rest are SPC rows, so this returns the first
    // DFU record or null when there is none.
    device::PDEVICEINFO DfuRecord()
    {
        for (const auto& row : Wnd().DeviceListModel().Snapshot())
            if (row.pRecord)
                return row.pRecord;
        return nullptr;
    }
    std::string File(const std::string& strName, const std::string& strContent)
    {
        // Writes the content into the temporary folder and returns the full path for the window to
        // open.
        const auto path = m_folder.Path() / strName;
        std::ofstream(path, std::ios::binary) << strContent;
        return path.string();
    }

private:
    sim::CVirtualBus m_bus{sim::BUSOPTIONS{kSpcTestScale, 0}};
    CTempFolder m_folder;
    std::unique_ptr<CTestWindow> m_pWindow;
};

TEST(SpcBus, PrinterInItsSpcFormIsNoDfuDevice)
{
    CBusBench bench("form=spc,spcstate=idle,config=Norvane SPC BSP 2010-05-02");
    // In SPC form the printer is missing from DFU enumeration; the window reaches it only through
    // the SPC driver and lists no DFU row.
    EXPECT_TRUE(bench.Bus().EnumerateDfuInterfaces().empty());
    EXPECT_TRUE(bench.Bus().Printer(0).IsSpcForm());
    ASSERT_TRUE(WaitUntil([&] { return bench.Wnd().Spc().HasSpcState(); }));
    EXPECT_EQ(bench.Wnd().Devices().GetDeviceMode(nullptr), device::DEVICE_MODE_SPC_LOADER);
    EXPECT_EQ(bench.DfuRecord(), nullptr);
    // The SPC face carries the printer's own identity.
    const auto descriptor = bench.Wnd().Spc().SpcGetDeviceDescriptor();
    // The description names neither id, so both come from the printer model's defaults; 0x0204
    // matches the default loader id in the profile table.
    EXPECT_EQ(descriptor.idVendor, 0x2F1D);
    EXPECT_EQ(descriptor.idProduct, 0x0204);
    EXPECT_EQ(bench.Wnd().Spc().GetDeviceData().strSerialNumber, "VP000001");
}

TEST(SpcBus, LoaderSwitchImageBringsTheLoaderToTheDfuSide)
{
    CBusBench bench("form=spc,spcstate=idle");
    ASSERT_TRUE(WaitUntil([&] { return bench.Wnd().Spc().HasSpcState(); }));
    // Downloading this file over SPC must leave the printer in its Loader mode on the DFU side,
    // found through the DFU list.
    EXPECT_TRUE(bench.Wnd().Spc().SpcDownloadFile(bench.File("SDFU2DFU.sha", "switch image NVSDFU2DFU for the loader")));
    ASSERT_TRUE(WaitUntil([&] { return bench.DfuRecord() != nullptr; }));
    EXPECT_FALSE(bench.Bus().Printer(0).IsSpcForm());
    EXPECT_EQ(bench.Bus().Printer(0).GetMode(), sim::EPrinterMode::Loader);
    EXPECT_EQ(bench.Wnd().Devices().GetDeviceMode(bench.DfuRecord().get()), device::DEVICE_MODE_DFU);
    // It left the SPC driver for good: the monitor took the reset path and
    // looks for it again without a word.
    ASSERT_TRUE(WaitUntil([&] { return !bench.Wnd().Spc().IsSpcPresent(); }));
    EXPECT_FALSE(bench.Services().HasLine("Device Removed"));
}

TEST(SpcBus, DfuToSpcImageBringsTheLoaderToTheSpcForm)
{
    // Starts on the DFU side in Loader, since pid 0x0204 with no mode begins there.
    CBusBench bench("pid=0x0204,bcd=2,transfer=64");
    ASSERT_NE(bench.DfuRecord(), nullptr);
    const std::string strFile = bench.File("DFU2SDFU.dfu", "loader switch NVDFU2SDFU image");
    // The suffix carries the printer's own vendor, product and bcd, so the download engine matches
    // the file to the selected printer.
    device::USB_DEVICE_DESCRIPTOR descriptor;
    descriptor.idVendor = 0x2F1D;
    descriptor.idProduct = 0x0204;
    descriptor.bcdDevice = 2;
    ASSERT_TRUE(firmware::AppendDfuSuffix(descriptor, strFile));
    bool bResult = false;
    std::thread download([&] { bResult = upgrade::DownloadToSelectedDevices(bench.Wnd(), strFile); });
    download.join();
    EXPECT_TRUE(bResult);
    // Both presence on the SPC driver and a read SPC state are required before the state is
    // checked.
    ASSERT_TRUE(WaitUntil([&] { return bench.Wnd().Spc().IsSpcPresent() && bench.Wnd().Spc().HasSpcState(); }));
    EXPECT_TRUE(bench.Bus().Printer(0).IsSpcForm());
    EXPECT_EQ(bench.Wnd().Spc().GetSpcState(), SPC_STATE_UPGRADE_IDLE);
    EXPECT_EQ(bench.Wnd().Devices().GetDeviceMode(nullptr), device::DEVICE_MODE_SPC_LOADER);
    EXPECT_TRUE(bench.Bus().EnumerateDfuInterfaces().empty());
}

TEST(SpcBus, UnknownKeysStayErrors)
{
    sim::CVirtualBus bus{sim::BUSOPTIONS{kSpcTestScale, 0}};
    std::string strError;
    // spcmode is no key and is refused by name, and spcstate takes idle but not sleeping. The last
    // line accepts the other SPC keys together.
    EXPECT_LT(bus.AddPrinter("form=spc,spcmode=idle", strError), 0);
    EXPECT_NE(strError.find("spcmode"), std::string::npos) << strError;
    EXPECT_LT(bus.AddPrinter("form=spc,spcstate=sleeping", strError), 0);
    EXPECT_GE(bus.AddPrinter("form=spc,spcstate=idle,spcnaming=dash,spcstall=0x222000,spcerror=3", strError), 0)
        << strError;
}

// A DFU printer and a printer in its SPC form at once: every rebuild of the
// list (each show and hide of the window) leaves both shown.
TEST(SpcBus, RebuildsKeepTheSpcRowBesideTheDfuRow)
{
    sim::CVirtualBus bus{sim::BUSOPTIONS{kSpcTestScale, 0}};
    std::string strError;
    ASSERT_EQ(bus.AddPrinter("pid=0x0204,bcd=2", strError), 0) << strError;
    ASSERT_EQ(bus.AddPrinter("pid=0x0303,form=spc", strError), 1) << strError;
    bus.WaitUntilIdle();
    TESTWINDOWOPTIONS options;
    options.pTransport = &bus;
    options.pSpcDriver = &bus.SpcPort();
    CTestWindow window(options);
    auto rows = [&] {
        int nDfu = 0;
        int nSpc = 0;
        for (const auto& row : window.Wnd().DeviceListModel().Snapshot())
            ++(row.pRecord ? nDfu : nSpc);
        return std::pair{nDfu, nSpc};
    };
    ASSERT_TRUE(WaitUntil([&] { return window.Wnd().Spc().HasSpcState(); }));
    // Each show rebuilds the list. FlushUi runs the queued UI work, so the rows are read after the
    // rebuild has finished.
    for (int nShow = 0; nShow < 3; ++nShow) {
        window.Wnd().OnShowWindow();
        window.Services().FlushUi();
        EXPECT_EQ(rows(), (std::pair{1, 1})) << "show " << nShow;
        // The window's SPC row index must name a row without a DFU record, whose fourth column
        // shows the SPC printer's product id 0x0303 as "0x303".
        const int nSpcRow = window.Wnd().Devices().nSpcRow.load();
        ASSERT_GE(nSpcRow, 0);
        const auto row = window.Wnd().DeviceListModel().GetRow(nSpcRow);
        ASSERT_TRUE(row);
        EXPECT_FALSE(row->pRecord);
        EXPECT_EQ(row->arrTexts[3], "0x303");
    }
}

} // namespace
} // namespace velmora::test
