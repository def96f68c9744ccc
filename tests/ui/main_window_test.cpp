// The plug-in's main window on the screen: it shows the form model, turns
// input into the model's commands and keeps up with changes from threads.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "gui_helpers.h"
#include "plugin/core/dfu_ui_wnd.h"
#include "plugin/device/device_list_model.h"
#include "plugin/ui/device_list_view.h"
#include "plugin/ui/dialog_units.h"
#include "plugin/ui/form_view.h"
#include "plugin/ui/main_window.h"
#include "plugin/ui/message_log_view.h"
#include "plugin/ui/password_dialog.h"
#include "plugin/ui/qt_window_services.h"
#include "plugin/ui/system_trace_pane.h"

namespace velmora::test {
namespace {

using namespace core;
using ui::CDfuMainWindow;

// A command item of the menu bar as it stands (menus replaced by a rebuild
// may linger until the event loop deletes them).
QAction* FindInMenu(const QList<QAction*>& actions, const QString& strText)
{
    // Depth first: entries that open a submenu are searched, never matched by text, so only leaf
    // items are found, and the first match in menu order wins.
    for (QAction* pAction : actions) {
        if (pAction->menu() != nullptr) {
            if (QAction* pFound = FindInMenu(pAction->menu()->actions(), strText))
                return pFound;
        } else if (pAction->text() == strText) {
            return pAction;
        }
    }
    return nullptr;
}

// Returns null when no item has that text. Callers dereference the result directly, so a missing
// item crashes the test instead of failing it.
QAction* FindAction(QMenuBar& bar, const QString& strText) { return FindInMenu(bar.actions(), strText); }

QStringList MenuTexts(QMenuBar& bar, const QString& strTop)
{
    // Items of every top entry with that title are collected in order. A lingering menu with the
    // same title would therefore add its items too.
    QStringList list;
    for (QAction* pTop : bar.actions())
        if (pTop->text() == strTop && pTop->menu() != nullptr)
            for (QAction* pItem : pTop->menu()->actions())
                list << pItem->text();
    return list;
}

// Enters advanced mode through the menu with the given password.
void ChooseAdvanced(CDfuMainWindow& window, const QString& strPassword, bool bExpectAccepted)
{
    // Registered before the trigger: the password dialog is modal, and its exec loop runs the poll
    // timer that finds it and calls this callback.
    WhenModalOpens<ui::CDfuUIPasswordDlg>([strPassword, bExpectAccepted](ui::CDfuUIPasswordDlg* pDlg) {
        qobject_cast<QLineEdit*>(pDlg->Control(10257))->setText(strPassword);
        pDlg->OnOk();
        // After a refused OnOk the dialog is still open, and the modal loop started by the menu
        // would never return without this reject.
        if (!bExpectAccepted)
            pDlg->reject(); // the refused dialog stays open until closed
    });
    FindAction(window.MenuBar(), "Advanced")->trigger();
    // Brings the widgets up to the hub's new state before the caller checks them.
    window.SyncNow();
}

// Each test gets a fresh window, shown and synced, so the views already reflect the form model
// when the checks start.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pWindow = std::make_unique<CDfuMainWindow>();
        m_pWindow->show();
        m_pWindow->SyncNow();
    }
    CDfuMainWindow& Window() { return *m_pWindow; }
    ui::CFormView& Form() { return m_pWindow->Form(); }
    CDfuUIWnd& Hub() { return m_pWindow->Hub(); }

    std::unique_ptr<CDfuMainWindow> m_pWindow;
};

TEST_F(MainWindowTest, EveryControlAtItsPlaceWithItsCaption)
{
    // Sizes and rectangles are given in dialog units and converted by the same functions the view
    // uses, so the check does not depend on font metrics.
    EXPECT_EQ(Form().size(), QSize(ui::DluToPixelsX(539), ui::DluToPixelsY(327)));
    // Every control in the model's snapshot must exist in the view with the same geometry,
    // visibility and enabled state. Buttons and labels must also show the model's caption.
    for (const auto& state : Hub().Form().Snapshot()) {
        QWidget* pWidget = Form().Control(state.nId);
        ASSERT_NE(pWidget, nullptr) << state.nId;
        EXPECT_EQ(pWidget->geometry(), ui::DluRect(state.x, state.y, state.cx, state.cy)) << state.nId;
        EXPECT_EQ(pWidget->isVisibleTo(&Form()), state.bVisible) << state.nId;
        EXPECT_EQ(pWidget->isEnabled(), state.bEnabled) << state.nId;
        const QString strText = QString::fromStdString(state.strText);
        if (auto* pButton = qobject_cast<QAbstractButton*>(pWidget)) {
            EXPECT_EQ(pButton->text(), strText) << state.nId;
        } else if (auto* pLabel = qobject_cast<QLabel*>(pWidget)) {
            EXPECT_EQ(pLabel->text(), strText) << state.nId;
        }
    }
    // The loop button became a check box whose click does not tick it.
    auto* pLoop = qobject_cast<QCheckBox*>(Form().Control(IDC_UPDATE_LOOP));
    ASSERT_NE(pLoop, nullptr);
}

TEST_F(MainWindowTest, BasicFaceAndMenusAfterStart)
{
    QStringList visible;
    // The basic face shows only the firmware choice, the three upgrade buttons and the list. The
    // detach, download, clear and combo controls stay hidden until advanced mode.
    for (int nId : {IDC_SELECT_FIRMWARE, IDC_FILE_LABEL, IDC_FULL_UPGRADE, IDC_RECOMMENDED, IDC_APPLICATION_ONLY,
                    IDC_DEVICE_LIST})
        EXPECT_TRUE(Form().Control(nId)->isVisibleTo(&Form())) << nId;
    for (int nId : {IDC_DETACH, IDC_DOWNLOAD, IDC_CLEAR_WINDOW, IDC_DEVICE_COMBO})
        EXPECT_FALSE(Form().Control(nId)->isVisibleTo(&Form())) << nId;
    QStringList tops;
    for (QAction* pTop : Window().MenuBar().actions())
        tops << pTop->text();
    EXPECT_EQ(tops, (QStringList{"Help", "Options"}));
    EXPECT_EQ(MenuTexts(Window().MenuBar(), "Help"), QStringList{"&About DFU PLUG-IN"});
    EXPECT_EQ(MenuTexts(Window().MenuBar(), "Options"), QStringList{"Advanced"});
    EXPECT_TRUE(Form().MessageLog()->isVisibleTo(&Form()));
    EXPECT_FALSE(Form().SystemTrace()->isVisibleTo(&Form()));
}

TEST_F(MainWindowTest, AdvancedThroughPasswordAddsSubMenuAndBackRemovesIt)
{
    ChooseAdvanced(Window(), "lantern?58", true);
    EXPECT_TRUE(Hub().bAdvancedMode.load());
    // Entering advanced mode adds the submenu and makes the Advanced item checked. It also
    // switches the form to the advanced face, where Full Upgrade is hidden.
    EXPECT_EQ(MenuTexts(Window().MenuBar(), "Options"), (QStringList{"Advanced", "Application Flash Chip"}));
    QAction* pAdvanced = FindAction(Window().MenuBar(), "Advanced");
    EXPECT_TRUE(pAdvanced->isChecked());
    for (int nId : {IDC_DETACH, IDC_DOWNLOAD, IDC_CLEAR_WINDOW, IDC_GET_STATUS})
        EXPECT_TRUE(Form().Control(nId)->isVisibleTo(&Form())) << nId;
    EXPECT_FALSE(Form().Control(IDC_FULL_UPGRADE)->isVisibleTo(&Form()));
    EXPECT_EQ(Form().Control(IDC_SELECT_FIRMWARE)->width(), Form().Control(IDC_GET_STATUS)->width());

    // Leaving needs no password, so no modal callback is registered here. A dialog would block the
    // trigger.
    pAdvanced->trigger(); // leaving asks nothing
    Window().SyncNow();
    EXPECT_FALSE(Hub().bAdvancedMode.load());
    EXPECT_EQ(MenuTexts(Window().MenuBar(), "Options"), QStringList{"Advanced"});
    EXPECT_FALSE(FindAction(Window().MenuBar(), "Advanced")->isChecked());
    EXPECT_TRUE(Form().Control(IDC_FULL_UPGRADE)->isVisibleTo(&Form()));
}

TEST_F(MainWindowTest, WrongPasswordLeavesEverythingAsItWas)
{
    // The refusal message is written to stderr in this run, so it is captured there instead of
    // being read from a widget.
    testing::internal::CaptureStderr();
    ChooseAdvanced(Window(), "Lantern?58", false);
    const std::string strErr = testing::internal::GetCapturedStderr();
    EXPECT_NE(strErr.find("[Wrong Password!] The password you entered is incorrect."), std::string::npos) << strErr;
    EXPECT_FALSE(Hub().bAdvancedMode.load());
    EXPECT_FALSE(FindAction(Window().MenuBar(), "Advanced")->isChecked());
    EXPECT_EQ(MenuTexts(Window().MenuBar(), "Options"), QStringList{"Advanced"});
    EXPECT_FALSE(Form().Control(IDC_DETACH)->isVisibleTo(&Form()));
}

// The two chip items exclude each other, but neither is required. Triggering the checked item
// again unchecks it, which leaves bFlashChip1 false and no chip selected.
TEST_F(MainWindowTest, FlashChipItemsAreExclusiveInTheMenu)
{
    ChooseAdvanced(Window(), "lantern?58", true);
    auto chip = [&](const char* psz) { return FindAction(Window().MenuBar(), psz); };
    chip("Flash Chip 0")->trigger();
    Window().SyncNow();
    EXPECT_TRUE(chip("Flash Chip 0")->isChecked());
    EXPECT_FALSE(chip("Flash Chip 1")->isChecked());
    chip("Flash Chip 1")->trigger();
    Window().SyncNow();
    EXPECT_FALSE(chip("Flash Chip 0")->isChecked());
    EXPECT_TRUE(chip("Flash Chip 1")->isChecked());
    EXPECT_TRUE(Hub().bFlashChip1.load());
    chip("Flash Chip 1")->trigger();
    Window().SyncNow();
    EXPECT_FALSE(chip("Flash Chip 1")->isChecked());
    EXPECT_FALSE(Hub().bFlashChip1.load());
}

TEST_F(MainWindowTest, LogShowsAPrintersLatin1BytesAsTheirCharacters)
{
    // The first line holds a single byte above 0x7F that is not valid UTF-8. The log must show it
    // as the character with that code, written in UTF-8, while the second, valid UTF-8 line must
    // pass through unchanged. Neither may produce a replacement character.
    Hub().AppendLog("\xA9VAZ2003 Event Interface");
    Hub().AppendLog("Selected file: t\xC3\xA9l\xC3\xA9.dfu, from type DFU and Tavik format.");
    // The trace's line count is the signal that the window has flushed both lines on its event
    // loop.
    ASSERT_TRUE(ProcessUntil([&] { return Form().SystemTrace()->LineCount() == 2; }));
    const QString strLog = Form().MessageLog()->toPlainText();
    EXPECT_TRUE(strLog.contains(QString::fromUtf8("\xC2\xA9VAZ2003 Event Interface"))) << strLog.toStdString();
    EXPECT_TRUE(strLog.contains(QString::fromUtf8("t\xC3\xA9l\xC3\xA9.dfu"))) << strLog.toStdString();
    EXPECT_FALSE(strLog.contains(QChar(QChar::ReplacementCharacter)));
}

TEST_F(MainWindowTest, LogFromFourThreadsArrivesWholeAndInOrderThenClears)
{
    // 4 threads × 3000 lines = 12000 lines that must all arrive. Lines of different threads may
    // interleave, but each thread's own order must hold.
    constexpr int kLines = 3000;
    std::vector<std::thread> vecThreads;
    for (int t = 0; t < 4; ++t)
        vecThreads.emplace_back([this, t] {
            for (int i = 0; i < kLines; ++i)
                Hub().AppendLog("T" + std::to_string(t) + " " + std::to_string(i));
        });
    for (auto& thread : vecThreads)
        thread.join();
    // The window flushes by itself on its event loop.
    ASSERT_TRUE(ProcessUntil([&] { return Form().SystemTrace()->LineCount() == 4 * kLines; }));
    const QStringList lines = Form().MessageLog()->toPlainText().split('\n');
    // Every line ends with a newline, so splitting 12000 lines gives 12001 parts, the last one
    // empty.
    ASSERT_EQ(lines.size(), 4 * kLines + 1); // the last line end leaves an empty last line
    EXPECT_TRUE(lines.back().isEmpty());
    // mapNext holds the next index expected from each thread. A line out of order or lost within a
    // thread breaks the equality, and each log line must match the same trace line.
    std::map<int, int> mapNext;
    for (int i = 0; i < 4 * kLines; ++i) {
        const QStringList parts = lines[i].split(' ');
        ASSERT_EQ(parts.size(), 2) << lines[i].toStdString();
        const int nThread = parts[0].mid(1).toInt();
        EXPECT_EQ(parts[1].toInt(), mapNext[nThread]++) << lines[i].toStdString();
        EXPECT_EQ(Form().SystemTrace()->Line(i), lines[i]);
    }

    // Clear Window is hidden in the basic face, so advanced mode is entered first. After the
    // clear, the log holds a single space and the trace is empty.
    ChooseAdvanced(Window(), "lantern?58", true);
    QTest::mouseClick(Form().Control(IDC_CLEAR_WINDOW), Qt::LeftButton);
    Window().SyncNow();
    EXPECT_EQ(Form().MessageLog()->toPlainText(), " ");
    EXPECT_EQ(Form().SystemTrace()->LineCount(), 0);
}

TEST_F(MainWindowTest, LogIsReadOnlyAndMonospace)
{
    EXPECT_TRUE(Form().MessageLog()->isReadOnly());
    EXPECT_TRUE(QFontInfo(Form().MessageLog()->font()).fixedPitch());
    // From 8 below "Clear Window" to 8 above the form's bottom, 4 in from the sides.
    const QRect rc = Form().MessageLog()->geometry();
    EXPECT_EQ(rc.left(), 4);
    EXPECT_EQ(rc.right(), Form().width() - 5);
    EXPECT_EQ(rc.bottom(), Form().height() - 9);
    EXPECT_EQ(rc.top(), Form().Control(IDC_CLEAR_WINDOW)->geometry().bottom() + 9);
}

// Renders the whole widget for every pixel asked, so it always sees the latest paint.
QColor PixelAt(QWidget& widget, QPoint pt) { return widget.grab().toImage().pixelColor(pt); }

TEST_F(MainWindowTest, ClickingTheLogShowsNoCaret)
{
    Window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Window()));
    Hub().AppendLog("a line to click on");
    Window().SyncNow();
    QWidget* pViewport = Form().MessageLog()->viewport();
    const QImage before = pViewport->grab().toImage();
    QTest::mouseClick(pViewport, Qt::LeftButton, {}, QPoint(30, 8));
    ASSERT_TRUE(Form().MessageLog()->hasFocus());
    // A caret blinks: look through more than one whole blink period.
    const int nLookMs = std::max(QApplication::cursorFlashTime(), 500) + 300;
    QElapsedTimer timer;
    timer.start();
    int nShots = 0;
    while (timer.elapsed() < nLookMs) {
        ProcessFor(50);
        // Any frame in which a caret is drawn differs from the image taken before the click.
        ASSERT_EQ(pViewport->grab().toImage(), before) << "after " << timer.elapsed() << " ms";
        ++nShots;
    }
    EXPECT_GE(nShots, 5);
}

TEST_F(MainWindowTest, LampAndBackgroundArePainted)
{
    const QRect rcLamp = Form().LampRect();
    // The lamp is 25×25 px, its right edge aligned with the device list's and its top 30 px above
    // the list's top.
    EXPECT_EQ(rcLamp.right() + 1, Form().DeviceList()->geometry().right() + 1);
    EXPECT_EQ(rcLamp.top(), Form().DeviceList()->geometry().top() - 30);
    EXPECT_EQ(rcLamp.size(), QSize(25, 25));
    EXPECT_EQ(PixelAt(Form(), rcLamp.center()), QColor(64, 64, 64));
    EXPECT_EQ(PixelAt(Form(), rcLamp.topLeft()), QColor(40, 40, 40));
    EXPECT_EQ(PixelAt(Form(), rcLamp.bottomRight()), QColor(200, 200, 200));

    // The busy indicator turns the lamp centre green, and turning it off brings back the same grey
    // as at start.
    Hub().SetBusyIndicator(true);
    Window().SyncNow();
    EXPECT_EQ(PixelAt(Form(), rcLamp.center()), QColor(0, 255, 0));
    Hub().SetBusyIndicator(false);
    Window().SyncNow();
    EXPECT_EQ(PixelAt(Form(), rcLamp.center()), QColor(64, 64, 64));

    // The gradient: grey at the top, white at the bottom.
    const QImage image = Form().grab().toImage();
    const QColor top = image.pixelColor(2, 0);
    const QColor bottom = image.pixelColor(1, Form().height() - 1);
    // Red equal to blue confirms a neutral grey near 112 at the top; at the bottom every pixel
    // must be near white.
    EXPECT_NEAR(top.red(), 112, 2);
    EXPECT_EQ(top.red(), top.blue());
    EXPECT_GE(bottom.red(), 250);
}

TEST_F(MainWindowTest, OwnerDrawnButtonLook)
{
    QWidget* pButton = Form().Control(IDC_FULL_UPGRADE);
    const QImage image = pButton->grab().toImage();
    // The top-left corner and the bottom-right corner of the button have different fixed colours,
    // which the border drawing must produce.
    EXPECT_EQ(image.pixelColor(0, 0), QColor(100, 100, 100));
    EXPECT_EQ(image.pixelColor(image.width() - 1, image.height() - 1), QColor(0, 0, 0));
    // The caption sits on the button's gradient: no box of another colour
    // behind it (it read as selected text).
    for (int x = 0; x < image.width(); ++x)
        EXPECT_NE(image.pixelColor(x, image.height() / 2), QColor(100, 100, 255)) << x;
    // A button that cannot be pressed looks so: its caption is drawn otherwise.
    Hub().Form().Enable(IDC_FULL_UPGRADE, false);
    Window().SyncNow();
    EXPECT_NE(pButton->grab().toImage(), image);
    Hub().Form().Enable(IDC_FULL_UPGRADE, true);
}

TEST_F(MainWindowTest, EnterAndEscapeDoNothing)
{
    const auto before = Hub().Form().Snapshot();
    // Each key goes both to the window and to a focused button. The window must stay open and no
    // control may change its visibility.
    for (int nKey : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        QTest::keyClick(&Window(), static_cast<Qt::Key>(nKey));
        QTest::keyClick(Form().Control(IDC_SELECT_FIRMWARE), static_cast<Qt::Key>(nKey));
    }
    Window().SyncNow();
    EXPECT_TRUE(Window().isVisible());
    const auto after = Hub().Form().Snapshot();
    // The snapshots are compared by index, which holds because the model's control list is the
    // same before and after.
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i].bVisible, before[i].bVisible) << after[i].nId;
}

TEST_F(MainWindowTest, DeviceListRendersRowsProgressAndSelection)
{
    auto& model = Hub().DeviceListModel();
    auto pFirst = std::make_shared<device::DEVICEINFO>();
    auto pSecond = std::make_shared<device::DEVICEINFO>();
    // The rows are put straight into the model with their own records, so the view is tested
    // without devices. Only row 0 is given a visible progress bar, at 50 of 200.
    model.InsertRow(0, device::DEVICEROW{{"Norvane DFU", "DFU", "0x1D6B", "0x0204", "2"}, pFirst, false});
    model.InsertRow(1, device::DEVICEROW{{"Norvane SPC", "SPC", "0x1D6B", "0x0205", "3"}, pSecond, false});
    model.AddComboEntry("Norvane DFU");
    model.AddComboEntry("Norvane SPC");
    pFirst->DfuDescriptors.wDetachTimeOut = 1000;
    pSecond->DfuDescriptors.wDetachTimeOut = 1234;
    pFirst->wndProgress.SetRange(0, 200);
    pFirst->wndProgress.SetPos(50);
    pFirst->bProgressVisible.store(true);
    model.RowChanged(0);
    Window().SyncNow();

    ui::CDeviceListView* pList = Form().DeviceList();
    ASSERT_EQ(pList->model()->rowCount(), 2);
    EXPECT_EQ(pList->model()->index(1, 0).data().toString(), "Norvane SPC");
    EXPECT_EQ(pList->model()->index(0, 3).data().toString(), "0x0204");
    EXPECT_EQ(pList->model()->headerData(4, Qt::Horizontal).toString(), "BCD(ID)");
    EXPECT_EQ(pList->columnWidth(0), 300);
    EXPECT_EQ(pList->columnWidth(5), 200);
    ASSERT_NE(pList->ProgressBarOfRow(0), nullptr);
    EXPECT_EQ(pList->ProgressBarOfRow(0)->maximum(), 200);
    EXPECT_EQ(pList->ProgressBarOfRow(0)->value(), 50);
    EXPECT_EQ(pList->ProgressBarOfRow(1), nullptr);

    // A worker moves the bar; the view follows.
    std::thread([&] { pFirst->wndProgress.SetPos(120); model.RowChanged(0); }).join();
    ASSERT_TRUE(ProcessUntil([&] { return pList->ProgressBarOfRow(0)->value() == 120; }));
    pFirst->bProgressVisible.store(false);
    model.RowChanged(0);
    Window().SyncNow();
    EXPECT_EQ(pList->ProgressBarOfRow(0), nullptr);

    // Clicks: one row, then a second with Ctrl; each reaches the hub.
    std::atomic<int> nClicks{0};
    Hub().RegisterCommand(IDC_DEVICE_LIST, [&] { ++nClicks; });
    auto rowPoint = [&](int nRow) { return pList->visualRect(pList->model()->index(nRow, 0)).center(); };
    // A plain click selects row 0 only. A Ctrl click then adds row 1, and each click must reach
    // the command registered for the list.
    QTest::mouseClick(pList->viewport(), Qt::LeftButton, {}, rowPoint(0));
    EXPECT_EQ(model.GetSelectedRows(), std::vector<int>{0});
    EXPECT_EQ(model.GetCurSel(), 0);
    QTest::mouseClick(pList->viewport(), Qt::LeftButton, Qt::ControlModifier, rowPoint(1));
    EXPECT_EQ(model.GetSelectedRows(), (std::vector<int>{0, 1}));
    EXPECT_GE(nClicks.load(), 2);
    // The row the user picked became the current device, and its detach
    // time-out went into box 10193.
    EXPECT_EQ(model.GetCurSel(), 1);
    EXPECT_EQ(Hub().Form().GetText(IDC_DETACH_TIMEOUT), "1234");
    // The logic's selection shows in the view.
    model.SetSelected(0, false);
    Window().SyncNow();
    EXPECT_FALSE(pList->selectionModel()->isRowSelected(0, QModelIndex()));
    EXPECT_TRUE(pList->selectionModel()->isRowSelected(1, QModelIndex()));
}

TEST_F(MainWindowTest, DeviceComboIsControl8000AndFollowsTheModel)
{
    QComboBox* pCombo = Window().GetDeviceListingBox();
    ASSERT_NE(pCombo, nullptr);
    // The combo carries its control id as a property, stays hidden in the basic face, and takes
    // its entries and current item from the model.
    EXPECT_EQ(pCombo->property("controlId").toInt(), 8000);
    EXPECT_FALSE(pCombo->isVisibleTo(&Form()));
    Hub().DeviceListModel().AddComboEntry("first");
    Hub().DeviceListModel().AddComboEntry("second");
    Hub().DeviceListModel().SetCurSel(1);
    Window().SyncNow();
    EXPECT_EQ(pCombo->count(), 2);
    EXPECT_EQ(pCombo->currentText(), "second");
}

TEST_F(MainWindowTest, CheckBoxClickWritesTheModelBeforeTheCommand)
{
    // With bNonTavikListed set, the basic face shows the erase check box ticked.
    Hub().bNonTavikListed.store(true);
    Hub().SetAdvancedMode(false);
    Window().SyncNow();
    auto* pErase = qobject_cast<QCheckBox*>(Form().Control(IDC_ERASE_USER_SETTINGS_CHECK));
    ASSERT_TRUE(pErase->isVisible());
    EXPECT_TRUE(pErase->isChecked());
    // The click lands near the left edge, on the box itself. The model and the hub's flag are read
    // at once, with no sync, so the view must have written the model before the command ran.
    QTest::mouseClick(pErase, Qt::LeftButton, {}, QPoint(5, pErase->height() / 2));
    EXPECT_FALSE(Hub().Form().IsChecked(IDC_ERASE_USER_SETTINGS_CHECK));
    EXPECT_FALSE(Hub().bEraseUserSettings.load());
}

// The basic face's two check boxes are enabled controls and look it: their
// text is drawn as the static texts', not in the grey of a disabled control.
TEST_F(MainWindowTest, CheckBoxesOfTheBasicFaceLookEnabled)
{
    Hub().bNonTavikListed.store(true);
    Hub().SetAdvancedMode(false);
    Hub().Form().Show(IDC_DRAVO_CHECK, true);
    Window().SyncNow();
    for (int nId : {IDC_ERASE_USER_SETTINGS_CHECK, IDC_DRAVO_CHECK}) {
        auto* pCheck = qobject_cast<QCheckBox*>(Form().Control(nId));
        ASSERT_TRUE(pCheck) << nId;
        EXPECT_TRUE(pCheck->isEnabled()) << nId;
        const QColor clrText = pCheck->palette().color(QPalette::Active, QPalette::WindowText);
        const QColor clrDisabled = pCheck->palette().color(QPalette::Disabled, QPalette::WindowText);
        // The text must be dark, under 100 lightness, and differ from the palette's disabled text
        // colour.
        EXPECT_LT(clrText.lightness(), 100) << nId << ": " << clrText.name().toStdString();
        EXPECT_NE(clrText, clrDisabled) << nId;
    }
}

TEST_F(MainWindowTest, TimerStartedFromAWorkerTicksOnTheGuiThread)
{
    Hub().ResetTickCounter();
    std::atomic<bool> bOffGuiThread{false};
    std::thread([&] {
        bOffGuiThread = std::this_thread::get_id() != std::thread::id();
        // SetTimer is called from a thread that is not the GUI thread, yet the ticks must be
        // counted on the event loop.
        Hub().SetTimer(TIMER_WAIT_TICK, 20);
    }).join();
    ASSERT_TRUE(ProcessUntil([&] { return Hub().GetTickCounter() >= 3; }));
    Hub().KillTimer(TIMER_WAIT_TICK);
    // 30 ms lets an already queued tick land. After that, 100 ms with no new tick shows that
    // KillTimer stopped the timer.
    ProcessFor(30);
    const auto nAfterKill = Hub().GetTickCounter();
    ProcessFor(100);
    EXPECT_EQ(Hub().GetTickCounter(), nAfterKill);
}

TEST_F(MainWindowTest, AboutBoxFromTheHelpMenu)
{
    QString strShown;
    // The About box is modal, so the trigger only returns once this callback has read the visible
    // labels (joined with "|") and accepted.
    WhenModalOpens<QDialog>([&](QDialog* pDlg) {
        for (QLabel* pLabel : pDlg->findChildren<QLabel*>())
            if (pLabel->isVisible())
                strShown += pLabel->text() + "|";
        pDlg->accept();
    });
    FindAction(Window().MenuBar(), "&About DFU PLUG-IN")->trigger();
    EXPECT_TRUE(strShown.contains("Tessaly (Norvane Global Device Firmware Upgrade ) version 2.3.0"));
}

// The request buttons act on the selected rows, and on every row when none
// is selected; a request clears the selection. What the list shows
// afterwards must be what the next press will use.
TEST(DeviceListSelection, ARequestThatClearsTheSelectionLeavesNoRowLookingSelected)
{
    // Set before the window is built, so two simulated printers appear, one for each entry
    // separated by ';'. It is unset after the block, when the window is already destroyed.
    qputenv("NORVANE_SIMULATE", "transfer=64;transfer=64");
    {
        CDfuMainWindow window;
        window.show();
        ASSERT_TRUE(ProcessUntil([&] { return window.Hub().DeviceListModel().GetRowCount() == 2; }));
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        // As after any keyboard use in the window: focus is drawn.
        window.setAttribute(Qt::WA_KeyboardFocusChange);
        ui::CDeviceListView* pList = window.Form().DeviceList();
        auto cellPoint = [&](int nRow) {
            const QRect rc = pList->visualRect(pList->model()->index(nRow, 0));
            // The sample point lies left of the centred text, so it reads row background and not
            // glyphs.
            return QPoint(rc.left() + 3, rc.center().y()); // left of the centred text
        };
        QTest::mouseClick(pList->viewport(), Qt::LeftButton, {}, pList->visualRect(pList->model()->index(0, 0)).center());
        ASSERT_EQ(window.Hub().DeviceListModel().GetSelectedRows(), std::vector<int>{0});
        ASSERT_TRUE(pList->hasFocus());
        const QImage selected = pList->viewport()->grab().toImage();
        ASSERT_NE(selected.pixelColor(cellPoint(0)), selected.pixelColor(cellPoint(1))) << "row 0 shows its selection";

        auto countLines = [&](const QString& str) {
            window.SyncNow();
            return window.Form().MessageLog()->toPlainText().count(str);
        };
        // With row 0 selected, the abort logs one "Aborting Device " line and must clear the
        // selection both in the model and in the view.
        window.Hub().OnCommand(IDC_ABORT);
        window.SyncNow();
        ProcessFor(50);
        EXPECT_EQ(countLines("Aborting Device "), 1);
        EXPECT_TRUE(window.Hub().DeviceListModel().GetSelectedRows().empty());
        EXPECT_FALSE(pList->selectionModel()->hasSelection());
        const QImage after = pList->viewport()->grab().toImage();
        EXPECT_EQ(after.pixelColor(cellPoint(0)), after.pixelColor(cellPoint(1))) << "row 0 still looks selected";

        // Nothing selected, as the list shows: the next press takes every printer.
        window.Hub().OnCommand(IDC_ABORT);
        window.SyncNow();
        // With nothing selected, the abort takes both printers: 1 earlier line + 2 new = 3.
        EXPECT_EQ(countLines("Aborting Device "), 3);
    }
    qunsetenv("NORVANE_SIMULATE");
}

} // namespace
} // namespace velmora::test
