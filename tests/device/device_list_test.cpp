// The device list: what the rebuild shows, arrival and removal as the window's
// thread handles them, the family-dependent face, and the selection queries.

#include "device_bench.h"

#include <future>

#include "plugin/core/form_ids.h"

namespace velmora::test {
namespace {

using namespace device;
using core::IDC_APPLICATION_ONLY;
using core::IDC_DRAVO_CHECK;
using core::IDC_ERASE_USER_SETTINGS_BUTTON;
using core::IDC_ERASE_USER_SETTINGS_CHECK;
using core::IDC_FLASH_ERASE;

TEST(DeviceList, RebuildListsEveryPrinterWithItsColumnsAndLogsTheCount)
{
    // Two printers: the first has no vid in its profile, and the second gives its own. Each row
    // shows the interface text with the device path, the mode, the vid in hex, the pid in hex
    // without leading zeros, and the bcd.
    CDeviceBench b({"pid=0x0204,bcd=2,iface=NORVANE DFU v10", "pid=0x0303,bcd=3,vid=0x1234,iface=Morrel App"});
    using ROW = std::array<std::string, 5>;
    EXPECT_EQ(b.RowTexts(), (std::vector<ROW>{
                                ROW{"NORVANE DFU v10 is functional (\\Device\\USBPDO-0-1)", "DFU", "0x2f1d", "0x204", "2"},
                                ROW{"Morrel App is functional (\\Device\\USBPDO-0-2)", "RUN", "0x1234", "0x303", "3"}}));
    ASSERT_EQ(b.Model().GetComboCount(), 2);
    EXPECT_EQ(b.Model().GetComboText(1), "Morrel App is functional (\\Device\\USBPDO-0-2)");
    // After a rebuild the first row is current, and the detach timeout field shows that device's
    // value.
    EXPECT_EQ(b.Model().GetCurSel(), 0);
    EXPECT_TRUE(b.Services().HasLine("2 devices connected"));
    EXPECT_EQ(b.Wnd().Form().GetText(core::IDC_DETACH_TIMEOUT), "5000");
    // Every record built by the rebuild shows its progress bar, with range 0 to 100 and position
    // 0.
    for (int n : {0, 1}) {
        const auto pRecord = b.Record(n);
        ASSERT_TRUE(pRecord);
        EXPECT_TRUE(pRecord->bProgressVisible.load());
        EXPECT_EQ(pRecord->wndProgress.GetMax(), 100);
        EXPECT_EQ(pRecord->wndProgress.GetPos(), 0);
    }
    // The rebuild closes every connection it opened on the bus.
    EXPECT_EQ(b.bus.GetOpenConnections(), 0);

    // Every show of the window rebuilds the list afresh.
    b.Services().Reset();
    // Showing the window again rebuilds the list rather than appending to it, so the count stays 2
    // instead of 4.
    b.Wnd().OnShowWindow();
    EXPECT_EQ(b.Model().GetRowCount(), 2);
    EXPECT_TRUE(b.Services().HasLine("2 devices connected"));
}

TEST(DeviceList, OneDeviceIsCountedInTheSingularAndNoneLogsNothing)
{
    {
        // An empty profile still plugs in one printer, which is logged with the singular wording.
        CDeviceBench b({""});
        EXPECT_TRUE(b.Services().HasLine("1 device connected"));
    }
    {
        // With no printers there is no log line and no message box, and the current selection
        // stays -1.
        CDeviceBench b;
        EXPECT_TRUE(b.Services().Lines().empty());
        EXPECT_TRUE(b.Services().Boxes().empty());
        EXPECT_EQ(b.Model().GetCurSel(), -1);
    }
}

TEST(DeviceList, ArrivalIntoAnEmptyListBecomesCurrentLaterOnesDoNot)
{
    CDeviceBench b;
    // The printer arrives after the window is shown, so it enters through the arrival path, not
    // the rebuild.
    b.Add("pid=0x0204,detach=1234");
    b.Settle();
    ASSERT_EQ(b.Model().GetRowCount(), 1);
    EXPECT_EQ(b.Model().GetCurSel(), 0);
    EXPECT_EQ(b.Wnd().Form().GetText(core::IDC_DETACH_TIMEOUT), "1234");
    EXPECT_TRUE(b.Wnd().bDeviceArrived.load());

    b.Add("pid=0x0304,detach=777");
    b.Settle();
    ASSERT_EQ(b.Model().GetRowCount(), 2);
    // The second device's detach value 777 does not replace 1234 in the field, because the current
    // device did not change.
    EXPECT_EQ(b.Model().GetCurSel(), 0) << "a later arrival leaves the current device";
    EXPECT_EQ(b.Wnd().Form().GetText(core::IDC_DETACH_TIMEOUT), "1234");
    EXPECT_TRUE(b.Services().Boxes().empty());
    EXPECT_EQ(b.List().MapSnapshot().size(), 2u);
}

TEST(DeviceList, ReArrivalUnderAPathWithARowReplacesTheRecord)
{
    CDeviceBench b({"pid=0x0203,reenum=1"});
    const PDEVICEINFO pOld = b.Record(0);
    ASSERT_TRUE(pOld);
    // The arrival comes while the row of the old device is still there.
    b.List().OnDeviceArrival(pOld->strDevicePath);
    ASSERT_EQ(b.Model().GetRowCount(), 1);
    const PDEVICEINFO pNew = b.Record(0);
    ASSERT_TRUE(pNew);
    EXPECT_NE(pNew, pOld);
    EXPECT_EQ(pNew->strDevicePath, pOld->strDevicePath);
    EXPECT_EQ(b.List().MapSnapshot(), std::vector<PDEVICEINFO>{pNew});
}

TEST(DeviceList, DetachAndCycleBringTheLoaderBackIntoTheList)
{
    CDeviceBench b({"pid=0x0503,reenum=5"});
    EXPECT_EQ(b.RowTexts()[0][1], "RUN");
    // After the detach and the settle, the single row shows DFU mode with pid 0x504 and stays
    // current.
    b.Wnd().OnCommand(core::IDC_DETACH);
    b.Settle();
    ASSERT_EQ(b.Model().GetRowCount(), 1);
    EXPECT_EQ(b.RowTexts()[0][1], "DFU");
    EXPECT_EQ(b.RowTexts()[0][3], "0x504");
    EXPECT_EQ(b.Model().GetCurSel(), 0);
}

TEST(DeviceList, RemovalWithoutAWorkerDropsRowComboEntryAndRecord)
{
    CDeviceBench b({"pid=0x0204", "pid=0x0304"});
    // The second row is made current, so its removal has to move the current selection to the
    // remaining row 0.
    b.Model().SetCurSel(1);
    b.bus.Unplug(1);
    b.Settle();
    ASSERT_EQ(b.Model().GetRowCount(), 1);
    EXPECT_EQ(b.Model().GetComboCount(), 1);
    EXPECT_EQ(b.Model().GetCurSel(), 0) << "the last remaining entry becomes current";
    EXPECT_EQ(b.List().MapSnapshot().size(), 1u);

    // The download button is disabled first, so that the removal of the last device can be seen to
    // enable it again.
    b.Wnd().Form().Enable(core::IDC_DOWNLOAD, false);
    b.bus.Unplug(0);
    b.Settle();
    EXPECT_EQ(b.Model().GetRowCount(), 0);
    EXPECT_EQ(b.Model().GetCurSel(), -1);
    EXPECT_TRUE(b.Wnd().Form().IsEnabled(core::IDC_DOWNLOAD));
    EXPECT_TRUE(b.List().MapSnapshot().empty());

    // A removal for a path without a row does nothing.
    b.List().OnDeviceRemoval("usb-0-9-if0");
    EXPECT_TRUE(b.Services().Boxes().empty());
}

TEST(DeviceList, RemovalWhileAWorkerRunsWaitsForItsEnd)
{
    CDeviceBench b({"pid=0x0204"});
    const PDEVICEINFO pRecord = b.Record(0);
    pRecord->SetThread(std::make_shared<core::CWorkerHandle>(7));
    b.bus.Unplug(0);
    b.Settle();
    ASSERT_EQ(b.Model().GetRowCount(), 1) << "the row stays while the worker runs";
    // The deferred removal marks the record as pending and hides its progress bar, while its row
    // stays.
    EXPECT_TRUE(pRecord->bRemovePending.load());
    EXPECT_FALSE(pRecord->bProgressVisible.load());

    pRecord->SetThread(nullptr);
    // Once the worker is gone, RemoveDeviceRow drops both the row and the map entry. The settle
    // that follows must not bring anything back.
    b.List().RemoveDeviceRow(pRecord);
    EXPECT_EQ(b.Model().GetRowCount(), 0);
    EXPECT_TRUE(b.List().MapSnapshot().empty());
    b.Settle();
    EXPECT_EQ(b.Model().GetRowCount(), 0);
}

TEST(DeviceList, PrinterBackBeforeItsDeferredRemovalIsListedAfterIt)
{
    CDeviceBench b({"pid=0x0203,reenum=1"});
    const PDEVICEINFO pOld = b.Record(0);
    pOld->SetThread(std::make_shared<core::CWorkerHandle>(7));
    // The printer leaves and comes back while the old record still has a worker. Its arrival finds
    // the old entry in the map, so the row keeps pOld.
    b.Wnd().OnCommand(core::IDC_DETACH); // leaves as an application, comes back as its loader
    b.Settle();
    ASSERT_EQ(b.Model().GetRowCount(), 1);
    EXPECT_EQ(b.Record(0), pOld) << "its arrival found the old entry still in the map";

    pOld->SetThread(nullptr);
    // Finishing the deferred removal lets the returned printer be listed under a new record in DFU
    // mode, so one row remains instead of none.
    b.List().RemoveDeviceRow(pOld);
    b.Settle();
    ASSERT_EQ(b.Model().GetRowCount(), 1);
    EXPECT_NE(b.Record(0), pOld);
    EXPECT_EQ(b.RowTexts()[0][1], "DFU");
}

// The printer comes back only after its deferred removal took the row: its
// arrival notice lists it, and nothing else does it a second time.
TEST(DeviceList, PrinterBackAfterItsDeferredRemovalIsListedOnce)
{
    CDeviceBench b({"pid=0x0204"});
    // Counts descriptor requests to the printer, which is how the test tells how many times the
    // printer was described.
    const auto dwDescriptorReads = [&] { return b.bus.Printer(0).Counters().dwDescriptorRequests; };
    b.bus.Unplug(0);
    b.Settle();
    const auto dwBeforeOne = dwDescriptorReads();
    b.bus.Replug(0);
    b.Settle();
    // One plain arrival is measured first as the baseline; it must read at least one descriptor.
    const auto dwOneArrival = dwDescriptorReads() - dwBeforeOne;
    ASSERT_GT(dwOneArrival, 0u);

    const PDEVICEINFO pOld = b.Record(0);
    ASSERT_TRUE(pOld);
    pOld->SetThread(std::make_shared<core::CWorkerHandle>(7));
    b.bus.Unplug(0);
    b.Settle();
    // The window's thread is held while the row goes and the printer comes
    // back, so that whatever the removal leaves to do meets the arrival.
    std::promise<void> release;
    // The posted task blocks the window's thread until release is set. A shared_future is used
    // because it can be copied into the posted callable, while a plain future cannot.
    b.Services().PostToUiThread([released = release.get_future().share()] { released.wait(); });
    pOld->SetThread(nullptr);
    b.List().RemoveDeviceRow(pOld);
    const auto dwBefore = dwDescriptorReads();
    b.bus.Replug(0);
    // The bus is allowed to finish the replug while the window's thread is still blocked, so the
    // arrival notice waits behind whatever the removal queued.
    b.bus.WaitUntilIdle();
    release.set_value();
    b.Settle();
    ASSERT_EQ(b.Model().GetRowCount(), 1);
    EXPECT_NE(b.Record(0), pOld);
    // The reads since the replug must equal exactly one arrival's worth; a second description
    // would show the printer was listed twice.
    EXPECT_EQ(dwDescriptorReads() - dwBefore, dwOneArrival) << "the printer was described more than once";
}

TEST(DeviceList, RemovingARowThatIsGoneLogsTheMissingMapEntry)
{
    CDeviceBench b({"pid=0x0204"});
    const PDEVICEINFO pRecord = b.Record(0);
    // The rebuild gives row 0 a new record, so pRecord no longer has a row and removing it logs
    // nothing.
    b.Wnd().OnShowWindow(); // a rebuild puts a new record into the map
    b.List().RemoveDeviceRow(pRecord);
    EXPECT_FALSE(b.Services().HasLine("Failed to remove an entry from Map for: \\Device\\USBPDO-0-1"))
        << "the old record has no row any more";
    const PDEVICEINFO pNew = b.Record(0);
    {
        std::lock_guard lock(b.Wnd().WindowLock());
        // The enumeration runs under the window lock and replaces the map records, while the row
        // still points at pNew. Removing pNew then finds no map entry: the failure is logged, and
        // the row is still removed.
        b.List().EnumerateDevices(); // the map gets fresh records; the row keeps pNew
    }
    b.List().RemoveDeviceRow(pNew);
    EXPECT_TRUE(b.Services().HasLine("Failed to remove an entry from Map for: \\Device\\USBPDO-0-1"));
    EXPECT_EQ(b.Model().GetRowCount(), 0);
}

struct FACECASE {
    const char* pszProfile;
    bool bAdvanced;
    // These are the expected visibility of the application-only control and the Dravo check, and
    // the expected value of the window's bNonTavikListed flag.
    bool bAppOnly, bDravo, bNonTavik;
};

class FamilyFace : public ::testing::TestWithParam<FACECASE> {};

TEST_P(FamilyFace, InsertingARowSetsTheFamilyControls)
{
    const FACECASE& c = GetParam();
    // Each case runs once with the family controls all shown and once with them all hidden. Either
    // way the inserted row must set them fully, whatever they showed before.
    for (bool bBefore : {false, true}) {
        SCOPED_TRACE(bBefore ? "all shown before" : "all hidden before");
        // bShow is false so that advanced mode is set before any list is built; the printer then
        // arrives through the arrival path.
        CDeviceBench b({}, false);
        core::CFormModel& form = b.Wnd().Form();
        b.Wnd().bAdvancedMode.store(c.bAdvanced);
        for (int nId : {IDC_APPLICATION_ONLY, IDC_FLASH_ERASE, IDC_ERASE_USER_SETTINGS_CHECK,
                        IDC_ERASE_USER_SETTINGS_BUTTON, IDC_DRAVO_CHECK})
            form.Show(nId, bBefore);
        b.Add(c.pszProfile);
        b.Settle();
        ASSERT_EQ(b.Model().GetRowCount(), 1);
        EXPECT_EQ(form.IsVisible(IDC_APPLICATION_ONLY), c.bAppOnly);
        // When the row is not of the non-Tavik kind, all four family controls are hidden.
        // Otherwise advanced mode shows the erase controls, and normal mode shows the settings
        // check and sets the Dravo check from the table.
        if (!c.bNonTavik) {
            for (int nId : {IDC_FLASH_ERASE, IDC_ERASE_USER_SETTINGS_CHECK, IDC_ERASE_USER_SETTINGS_BUTTON,
                            IDC_DRAVO_CHECK})
                EXPECT_FALSE(form.IsVisible(nId)) << nId;
        } else if (c.bAdvanced) {
            EXPECT_TRUE(form.IsVisible(IDC_FLASH_ERASE));
            EXPECT_TRUE(form.IsVisible(IDC_ERASE_USER_SETTINGS_BUTTON));
        } else {
            EXPECT_TRUE(form.IsVisible(IDC_ERASE_USER_SETTINGS_CHECK));
            EXPECT_EQ(form.IsVisible(IDC_DRAVO_CHECK), c.bDravo);
        }
        EXPECT_EQ(b.Wnd().bNonTavikListed.load(), c.bNonTavik);
    }
}

// The same pid 0x0204 with bcd 2 shows the application-only control only outside advanced mode.
// With bcd 3 it shows the Dravo check instead and sets the non-Tavik flag.
INSTANTIATE_TEST_SUITE_P(Table, FamilyFace,
                         ::testing::Values(FACECASE{"pid=0x0204,bcd=2", false, true, false, false},
                                           FACECASE{"pid=0x0204,bcd=2", true, false, false, false},
                                           FACECASE{"pid=0x0204,bcd=3", false, false, true, true},
                                           FACECASE{"pid=0x0304", true, false, false, true},
                                           FACECASE{"pid=0x0704", false, false, false, true},
                                           FACECASE{"pid=0x0999", false, false, true, true}),
                         [](const auto& param) { return "Case" + std::to_string(param.index); });

TEST(DeviceList, SelectedDevicesAreTheSelectedRowsElseAllAndTheQueryClearsTheSelection)
{
    CDeviceBench b({"pid=0x0204", "pid=0x0304", "pid=0x0404"});
    std::vector<PDEVICEINFO> vec;
    // With no row selected, every row's record is returned in row order.
    ASSERT_TRUE(b.List().GetSelectedDevices(vec));
    EXPECT_EQ(vec, (std::vector<PDEVICEINFO>{b.Record(0), b.Record(1), b.Record(2)}));

    b.Model().SetSelected(2, true);
    b.Model().SetSelected(0, true);
    ASSERT_TRUE(b.List().GetSelectedDevices(vec));
    // Rows selected in the order 2, 0 come back in row order 0, 2, and the query leaves no row
    // selected.
    EXPECT_EQ(vec, (std::vector<PDEVICEINFO>{b.Record(0), b.Record(2)}));
    EXPECT_TRUE(b.Model().GetSelectedRows().empty());
}

TEST(DeviceList, SingleSelectedDevice)
{
    CDeviceBench b({"pid=0x0204", "pid=0x0304"});
    PDEVICEINFO p;
    // Two rows with none selected count as two devices, so the query fails and shows the abort
    // box.
    EXPECT_FALSE(b.List().GetSingleSelectedDevice(p)) << "both rows count when none is selected";
    EXPECT_TRUE(b.Services().HasBox("Only support one device at this time - Abort"));

    b.Click(1);
    EXPECT_EQ(b.Model().GetCurSel(), 1) << "a click makes the row current";
    ASSERT_TRUE(b.List().GetSingleSelectedDevice(p));
    EXPECT_EQ(p, b.Record(1));

    b.Click(0);
    EXPECT_TRUE(b.List().GetSingleSelectedDeviceQuiet(p));
    EXPECT_EQ(p, b.Record(0));
    b.Services().Reset();
    // Asked again right after, the quiet query gives false and, unlike the loud one, shows no
    // message box.
    EXPECT_FALSE(b.List().GetSingleSelectedDeviceQuiet(p));
    EXPECT_TRUE(b.Services().Boxes().empty()) << "the quiet variant says nothing";

    b.Wnd().Spc().bSpcPresent.store(true);
    // With the SPC device present the query succeeds but gives a null record.
    EXPECT_TRUE(b.List().GetSingleSelectedDevice(p));
    EXPECT_FALSE(p) << "the SPC device has no record";
    b.Wnd().Spc().bSpcPresent.store(false);
}

TEST(DeviceList, EmptyListQueriesGiveNothingSilently)
{
    CDeviceBench b;
    PDEVICEINFO p;
    // On an empty list the query fails without the box that two rows produce.
    EXPECT_FALSE(b.List().GetSingleSelectedDevice(p));
    EXPECT_TRUE(b.Services().Boxes().empty());
}

TEST(DeviceList, ChangeStepEnablesAbortOnlyWithoutAWorker)
{
    CDeviceBench b({"pid=0x0204,detach=42", "pid=0x0304,detach=43"});
    core::CFormModel& form = b.Wnd().Form();
    b.Record(1)->SetThread(std::make_shared<core::CWorkerHandle>(1));
    form.Enable(core::IDC_ABORT, false);
    // Changing to a device that has a worker leaves abort disabled but enables download, and shows
    // that device's detach value 43.
    b.List().OnComboSelChange(1);
    EXPECT_FALSE(form.IsEnabled(core::IDC_ABORT));
    EXPECT_TRUE(form.IsEnabled(core::IDC_DOWNLOAD));
    EXPECT_EQ(form.GetText(core::IDC_DETACH_TIMEOUT), "43");
    b.List().OnComboSelChange(0);
    EXPECT_TRUE(form.IsEnabled(core::IDC_ABORT));
    EXPECT_EQ(form.GetText(core::IDC_DETACH_TIMEOUT), "42");
    // An index of -1 is rejected with a message box.
    b.List().OnComboSelChange(-1);
    EXPECT_TRUE(b.Services().HasBox("Invalid device selection"));
    b.Record(1)->SetThread(nullptr);

    // Only a row going from no state to some state becomes current.
    b.List().OnListSelectionChanged(1, LIST_STATE_FOCUSED, LIST_STATE_FOCUSED | LIST_STATE_SELECTED);
    EXPECT_EQ(b.Model().GetCurSel(), -1);
    EXPECT_EQ(b.Model().GetSelectedRows(), std::vector<int>{1});
}

} // namespace
} // namespace velmora::test
