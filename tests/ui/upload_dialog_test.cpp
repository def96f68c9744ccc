// The upload-and-compare dialog on screen (offscreen): the widgets follow
// the model - hex panes in a Courier face with red device bytes, the
// Compares label, the shared scroll bar - and the main window's Upload
// button opens it.

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QWheelEvent>

#include "gui_helpers.h"
#include "plugin/core/dfu_ui_wnd.h"
#include "plugin/transfer/upload_button.h"
#include "plugin/transfer/upload_compare_model.h"
#include "plugin/ui/main_window.h"
#include "plugin/ui/upload_dialog.h"
#include "transfer/transfer_fixture.h"

namespace velmora::test {
namespace {

using transfer::CUploadCompareModel;

// The colour of every character of a pane, in order.
std::vector<QColor> CharacterColours(QTextEdit* pPane)
{
    std::vector<QColor> vec;
    // Walks every fragment of every block and pushes one colour per character. The result
    // therefore lines up index for index with the pane's plain text once newlines are removed.
    for (QTextBlock block = pPane->document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            for (int n = 0; n < fragment.length(); ++n)
                vec.push_back(fragment.charFormat().foreground().color());
        }
    return vec;
}

// static_cast assumes the control with this id is a QLabel.
QString Label(ui::CDfuUIUploadDlg& dialog, int nId) { return static_cast<QLabel*>(dialog.Control(nId))->text(); }

class UploadDialogView : public ::testing::Test {
protected:
    UploadDialogView() : m_bench({"transfer=64,fill=2000"})
    {
        // The model can come back empty, which is why each test asserts it before use.
        m_pModel = transfer::PrepareUploadDialog(m_bench.Wnd());
        // The reference: the printer's memory with one byte changed and a
        // suffix's worth more.
        auto vecReference = m_bench.Printer(0).Flash();
        // XOR with a nonzero mask always changes the byte, so exactly one byte of the shared range
        // differs.
        vecReference[37] ^= 0x5A;
        // Sixteen extra bytes make the reference one line longer than the printer's memory. The
        // scroll test's 2016 assumes 2000 + 16.
        vecReference.insert(vecReference.end(), 16, 0xCC);
        m_pathReference = m_folder.Path() / "reference.dfu";
        WriteFile(m_pathReference, vecReference);
    }

    // Members are built in this order and destroyed in reverse. The model is released before the
    // bench it was prepared from, and the folder goes last, after everything that used its file.
    CTempFolder m_folder;
    CTransferBench m_bench;
    std::shared_ptr<CUploadCompareModel> m_pModel;
    std::filesystem::path m_pathReference;
};

TEST_F(UploadDialogView, ShowsTheModelAndFollowsAnUpload)
{
    ASSERT_TRUE(m_pModel);
    ui::CDfuUIUploadDlg dialog(m_pModel, nullptr);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Firmware Upload");
    // Before any reference or upload, the status reads "Ready.", Compares reads "N/A", and Save As
    // stays disabled until an upload has finished.
    EXPECT_EQ(Label(dialog, transfer::IDC_UPLOAD_STATUS), "Ready.");
    EXPECT_EQ(Label(dialog, transfer::IDC_COMPARES), "N/A");
    auto* pSaveAs = static_cast<QPushButton*>(dialog.Control(transfer::IDC_SAVE_AS));
    auto* pUpload = static_cast<QPushButton*>(dialog.Control(transfer::IDC_START_UPLOAD));
    EXPECT_FALSE(pSaveAs->isEnabled());

    ASSERT_TRUE(m_pModel->LoadReference(m_pathReference.string()));
    dialog.SyncNow();
    auto* pReference = static_cast<QTextEdit*>(dialog.Control(transfer::IDC_REFERENCE_PANE));
    auto* pDevice = static_cast<QTextEdit*>(dialog.Control(transfer::IDC_DEVICE_PANE));
    EXPECT_TRUE(pReference->isReadOnly());
    // Matching only the first seven letters accepts both "Courier" and "Courier New".
    EXPECT_EQ(pReference->font().family().left(7), "Courier");
    // One page is 36 lines of 16 bytes, so the pane holds 36 blocks.
    EXPECT_EQ(pReference->document()->blockCount(), 36); // a page, no empty line after it
    EXPECT_TRUE(Label(dialog, transfer::IDC_REFERENCE_NAME).endsWith("reference.dfu"));

    pUpload->click();
    // The upload runs off the GUI thread, so events are pumped until the status label shows
    // completion.
    ASSERT_TRUE(ProcessUntil([&] { return Label(dialog, transfer::IDC_UPLOAD_STATUS) == "Firmware upload complete"; }));
    // "No" because byte 37 differs and the reference is also longer.
    EXPECT_EQ(Label(dialog, transfer::IDC_COMPARES), "No");
    EXPECT_TRUE(pSaveAs->isEnabled());
    EXPECT_TRUE(pUpload->isEnabled());
    EXPECT_EQ(static_cast<QProgressBar*>(dialog.Control(transfer::IDC_UPLOAD_PROGRESS))->value(), 1000);

    // Byte 37 (line 2, byte 5) alone is red on the first page.
    const auto vecColours = CharacterColours(pDevice);
    QString strText = pDevice->toPlainText();
    // 36 lines joined by 35 line breaks.
    EXPECT_EQ(strText.count(QLatin1Char('\n')), 35);
    strText.remove(QLatin1Char('\n')); // line ends are no characters of the blocks
    ASSERT_EQ(static_cast<int>(vecColours.size()), strText.size());
    const int nRed = 2 * 48 + 5 * 3; // two lines of 16 " XX", then five bytes
    for (int n = 0; n < strText.size(); ++n) {
        const bool bRed = n >= nRed && n < nRed + 3;
        EXPECT_EQ(vecColours[static_cast<std::size_t>(n)], bRed ? QColor(255, 0, 0) : QColor(0, 0, 0)) << n;
    }
    // Only the device pane marks differences; the reference pane stays black throughout.
    for (const QColor& colour : CharacterColours(pReference))
        EXPECT_EQ(colour, QColor(0, 0, 0));
}

TEST_F(UploadDialogView, TheScrollBarMovesBothPanes)
{
    ASSERT_TRUE(m_pModel);
    ui::CDfuUIUploadDlg dialog(m_pModel, nullptr);
    dialog.show();
    ASSERT_TRUE(m_pModel->LoadReference(m_pathReference.string()));
    dialog.SyncNow();
    auto* pScroll = static_cast<QScrollBar*>(dialog.Control(transfer::IDC_PANE_SCROLL));
    // 2016 bytes / 16 = 126 lines is the bar's maximum.
    EXPECT_EQ(pScroll->maximum(), 2016 / 16);
    pScroll->triggerAction(QAbstractSlider::SliderPageStepAdd);
    // A page step moves one page of 36 lines, and the model's scroll position follows the bar.
    EXPECT_EQ(m_pModel->GetState().nScrollPos, 36);
    EXPECT_EQ(pScroll->value(), 36);
    pScroll->triggerAction(QAbstractSlider::SliderSingleStepSub);
    // A single step is one line.
    EXPECT_EQ(m_pModel->GetState().nScrollPos, 35);
    auto* pReference = static_cast<QTextEdit*>(dialog.Control(transfer::IDC_REFERENCE_PANE));
    const auto vecReference = ReadFile(m_pathReference);
    char szFirst[8];
    std::snprintf(szFirst, sizeof szFirst, " %.2X", vecReference[35 * 16]);
    EXPECT_TRUE(pReference->toPlainText().startsWith(szFirst));
    pScroll->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(pScroll->value(), 126);
    pScroll->triggerAction(QAbstractSlider::SliderPageStepSub);
    // From the maximum 126, one page back is 126 − 36 = 90.
    EXPECT_EQ(pScroll->value(), 90);
    pScroll->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(m_pModel->GetState().nScrollPos, 0);
}

// The lines of a pane that lie wholly inside its viewport, as block numbers.
std::vector<int> LinesInView(QTextEdit* pPane)
{
    std::vector<int> vec;
    const int nScroll = pPane->verticalScrollBar()->value();
    const int nHeight = pPane->viewport()->height();
    QAbstractTextDocumentLayout* pLayout = pPane->document()->documentLayout();
    for (QTextBlock block = pPane->document()->begin(); block.isValid(); block = block.next()) {
        // Shifting by the scroll value puts the rectangle in viewport coordinates. Only blocks
        // lying wholly between 0 and the viewport height count, so a line cut off at the edge is
        // left out.
        const QRectF rc = pLayout->blockBoundingRect(block).translated(0, -nScroll);
        if (rc.top() >= 0 && rc.bottom() <= nHeight)
            vec.push_back(block.blockNumber());
    }
    return vec;
}

// Line nLine of an image as a pane writes it.
QString HexLine(const std::vector<std::uint8_t>& vecData, int nLine)
{
    QString str;
    // Stops at the end of the data, so a last partial line is shorter than 48 characters.
    for (int i = nLine * 16; i < (nLine + 1) * 16 && i < static_cast<int>(vecData.size()); ++i)
        str += QString::asprintf(" %.2X", vecData[static_cast<std::size_t>(i)]);
    return str;
}

TEST_F(UploadDialogView, BothPanesShowTheWholePageFromTheBarsPosition)
{
    ASSERT_TRUE(m_pModel);
    // A reference that differs from the printer at byte 4.
    auto vecReference = m_bench.Printer(0).Flash();
    // The unchanged copy is what the device pane must show.
    const auto vecDevice = vecReference;
    // Byte 4 sits on the first line. The file is rewritten without the extra suffix, so both
    // images have the same length.
    vecReference[4] ^= 0x5A;
    WriteFile(m_pathReference, vecReference);
    ui::CDfuUIUploadDlg dialog(m_pModel, nullptr);
    dialog.show();
    ASSERT_TRUE(m_pModel->LoadReference(m_pathReference.string()));
    static_cast<QPushButton*>(dialog.Control(transfer::IDC_START_UPLOAD))->click();
    ASSERT_TRUE(ProcessUntil([&] { return Label(dialog, transfer::IDC_UPLOAD_STATUS) == "Firmware upload complete"; }));
    dialog.SyncNow();
    ASSERT_EQ(Label(dialog, transfer::IDC_COMPARES), "No");
    auto* pScroll = static_cast<QScrollBar*>(dialog.Control(transfer::IDC_PANE_SCROLL));
    auto* pReference = static_cast<QTextEdit*>(dialog.Control(transfer::IDC_REFERENCE_PANE));
    auto* pDevice = static_cast<QTextEdit*>(dialog.Control(transfer::IDC_DEVICE_PANE));

    // The pane holds only the current page, so blocks are always numbered 0–35, and all 36 must be
    // wholly visible.
    std::vector<int> vecPage(36);
    for (int i = 0; i < 36; ++i)
        vecPage[static_cast<std::size_t>(i)] = i;
    auto expectPageAt = [&](int nLine, const char* pszWhen) {
        SCOPED_TRACE(pszWhen);
        EXPECT_EQ(pScroll->value(), nLine);
        EXPECT_EQ(m_pModel->GetState().nScrollPos, nLine);
        for (QTextEdit* pPane : {pReference, pDevice}) {
            EXPECT_EQ(LinesInView(pPane), vecPage) << pPane->objectName().toStdString();
            // The first block must be line nLine of that pane's own image.
            EXPECT_EQ(pPane->document()->begin().text(),
                      HexLine(pPane == pReference ? vecReference : vecDevice, nLine));
        }
    };
    expectPageAt(0, "after the upload");

    // The differing byte's red cell is on screen.
    const QTextBlock first = pDevice->document()->begin();
    int nRedChar = -1;
    for (auto it = first.begin(); !it.atEnd() && nRedChar < 0; ++it)
        if (it.fragment().charFormat().foreground().color() == QColor(255, 0, 0))
            nRedChar = it.fragment().position() + 1; // past the leading space
    // Byte 4 starts at 4 × 3 = 12 with its space, so its first digit is at 13.
    ASSERT_EQ(nRedChar, 4 * 3 + 1);
    QTextCursor cursor(pDevice->document());
    cursor.setPosition(nRedChar);
    // The red cell's cursor rectangle lying inside the viewport shows it is actually on screen,
    // not scrolled out sideways.
    EXPECT_TRUE(pDevice->viewport()->rect().contains(pDevice->cursorRect(cursor)));

    pScroll->triggerAction(QAbstractSlider::SliderPageStepAdd);
    expectPageAt(36, "after a page down on the bar");
    // Page keys in either pane move the shared bar by 36 lines, so both panes go 36 → 72 → 36.
    QTest::keyClick(pReference, Qt::Key_PageDown);
    expectPageAt(72, "after Page Down in a pane");
    QTest::keyClick(pDevice, Qt::Key_PageUp);
    expectPageAt(36, "after Page Up in a pane");

    // One wheel step down over a pane moves the shared bar, both panes with it.
    const QPoint ptAt = pDevice->viewport()->rect().center();
    // An angle delta of −120 is one notch down.
    QWheelEvent wheel(ptAt, pDevice->viewport()->mapToGlobal(ptAt), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(pDevice->viewport(), &wheel);
    dialog.SyncNow();
    // The expected move uses the platform's wheelScrollLines() setting rather than a fixed count.
    expectPageAt(36 + QApplication::wheelScrollLines(), "after a wheel step");
}

TEST_F(UploadDialogView, ClosingStopsARunningUpload)
{
    CTransferBench slow({"transfer=64,fill=1000000,latency=1000"});
    auto pModel = transfer::PrepareUploadDialog(slow.Wnd());
    ASSERT_TRUE(pModel);
    // Kept past the dialog's scope so the thread can be checked after the dialog is gone.
    auto pRecord = pModel->Job().pDevice;
    {
        ui::CDfuUIUploadDlg dialog(pModel, nullptr);
        dialog.show();
        static_cast<QPushButton*>(dialog.Control(transfer::IDC_START_UPLOAD))->click();
        ASSERT_TRUE(ProcessUntil([&] { return Label(dialog, transfer::IDC_UPLOAD_STATUS) == "Uploading firmware ..."; }));
        EXPECT_FALSE(dialog.Control(transfer::IDC_START_UPLOAD)->isEnabled());
        // Lets the transfer get under way before the dialog is closed.
        ProcessFor(30);
        dialog.reject();
    }
    // By the time the dialog's destructor has run, the record has no thread and no upload is
    // counted.
    EXPECT_FALSE(pRecord->HasThread());
    EXPECT_EQ(slow.Wnd().GetRunningUploads(), 0u);
    slow.Wnd().Shutdown();
    // After Shutdown the bus has no connection left open.
    EXPECT_EQ(slow.Bus().GetOpenConnections(), 0);
}

TEST(UploadDialogWindow, TheMainWindowsUploadButtonOpensTheDialog)
{
    // Set before the window is built, since the window reads NORVANE_SIMULATE as it starts.
    qputenv("NORVANE_SIMULATE", "transfer=64,fill=300");
    qputenv("NORVANE_TIME_SCALE", "1000");
    bool bOpened = false;
    QString strStatus;
    {
        ui::CDfuMainWindow window;
        window.show();
        // Waits until the simulated printer appears as the one row.
        ASSERT_TRUE(ProcessUntil([&] { return window.Hub().DeviceListModel().GetRowCount() == 1; }));
        // Armed before the command, because OnCommand is what opens the dialog. The reject()
        // inside the callback ends the dialog again.
        WhenModalOpens<ui::CDfuUIUploadDlg>([&](ui::CDfuUIUploadDlg* pDialog) {
            bOpened = true;
            static_cast<QPushButton*>(pDialog->Control(transfer::IDC_START_UPLOAD))->click();
            // Save As becoming enabled marks a finished upload. SyncNow then pushes the model to
            // the widgets before the label is read.
            ProcessUntil([&] { return pDialog->Model().GetState().bSaveAsEnabled; });
            pDialog->SyncNow();
            strStatus = static_cast<QLabel*>(pDialog->Control(transfer::IDC_UPLOAD_STATUS))->text();
            pDialog->reject();
        });
        window.Hub().OnCommand(core::IDC_UPLOAD);
        // Once the dialog has closed, no upload is left running.
        EXPECT_EQ(window.Hub().GetRunningUploads(), 0u);
    }
    // Clears the printer setting so later tests start without it.
    qunsetenv("NORVANE_SIMULATE");
    // Checked after the window is destroyed, from values the callback copied out.
    EXPECT_TRUE(bOpened);
    EXPECT_EQ(strStatus, "Firmware upload complete");
}

} // namespace
} // namespace velmora::test
