// The upload-and-compare dialog on screen (offscreen): the widgets follow
// the model - hex panes in a Courier face with red device bytes, the
// Compares label, the shared scroll bar - and the main window's Upload
// button opens it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextEdit>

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
    for (QTextBlock block = pPane->document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            for (int n = 0; n < fragment.length(); ++n)
                vec.push_back(fragment.charFormat().foreground().color());
        }
    return vec;
}

QString Label(ui::CDfuUIUploadDlg& dialog, int nId) { return static_cast<QLabel*>(dialog.Control(nId))->text(); }

class UploadDialogView : public ::testing::Test {
protected:
    UploadDialogView() : m_bench({"transfer=64,fill=2000"})
    {
        m_pModel = transfer::PrepareUploadDialog(m_bench.Wnd());
        // The reference: the printer's memory with one byte changed and a
        // suffix's worth more.
        auto vecReference = m_bench.Printer(0).Flash();
        vecReference[37] ^= 0x5A;
        vecReference.insert(vecReference.end(), 16, 0xCC);
        m_pathReference = m_folder.Path() / "reference.dfu";
        WriteFile(m_pathReference, vecReference);
    }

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
    EXPECT_EQ(pReference->font().family().left(7), "Courier");
    EXPECT_EQ(pReference->document()->blockCount(), 37); // 36 lines and the empty one after the last line end
    EXPECT_TRUE(Label(dialog, transfer::IDC_REFERENCE_NAME).endsWith("reference.dfu"));

    pUpload->click();
    ASSERT_TRUE(ProcessUntil([&] { return Label(dialog, transfer::IDC_UPLOAD_STATUS) == "Firmware upload complete"; }));
    EXPECT_EQ(Label(dialog, transfer::IDC_COMPARES), "No");
    EXPECT_TRUE(pSaveAs->isEnabled());
    EXPECT_TRUE(pUpload->isEnabled());
    EXPECT_EQ(static_cast<QProgressBar*>(dialog.Control(transfer::IDC_UPLOAD_PROGRESS))->value(), 1000);

    // Byte 37 (line 2, byte 5) alone is red on the first page.
    const auto vecColours = CharacterColours(pDevice);
    QString strText = pDevice->toPlainText();
    EXPECT_EQ(strText.count(QLatin1Char('\n')), 36);
    strText.remove(QLatin1Char('\n')); // line ends are no characters of the blocks
    ASSERT_EQ(static_cast<int>(vecColours.size()), strText.size());
    const int nRed = 2 * 48 + 5 * 3; // two lines of 16 " XX", then five bytes
    for (int n = 0; n < strText.size(); ++n) {
        const bool bRed = n >= nRed && n < nRed + 3;
        EXPECT_EQ(vecColours[static_cast<std::size_t>(n)], bRed ? QColor(255, 0, 0) : QColor(0, 0, 0)) << n;
    }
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
    EXPECT_EQ(pScroll->maximum(), 2016 / 16);
    pScroll->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(m_pModel->GetState().nScrollPos, 36);
    EXPECT_EQ(pScroll->value(), 36);
    pScroll->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(m_pModel->GetState().nScrollPos, 35);
    auto* pReference = static_cast<QTextEdit*>(dialog.Control(transfer::IDC_REFERENCE_PANE));
    const auto vecReference = ReadFile(m_pathReference);
    char szFirst[8];
    std::snprintf(szFirst, sizeof szFirst, " %.2X", vecReference[35 * 16]);
    EXPECT_TRUE(pReference->toPlainText().startsWith(szFirst));
    pScroll->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(pScroll->value(), 126);
    pScroll->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(pScroll->value(), 90);
    pScroll->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(m_pModel->GetState().nScrollPos, 0);
}

TEST_F(UploadDialogView, ClosingStopsARunningUpload)
{
    CTransferBench slow({"transfer=64,fill=1000000,latency=1000"});
    auto pModel = transfer::PrepareUploadDialog(slow.Wnd());
    ASSERT_TRUE(pModel);
    auto pRecord = pModel->Job().pDevice;
    {
        ui::CDfuUIUploadDlg dialog(pModel, nullptr);
        dialog.show();
        static_cast<QPushButton*>(dialog.Control(transfer::IDC_START_UPLOAD))->click();
        ASSERT_TRUE(ProcessUntil([&] { return Label(dialog, transfer::IDC_UPLOAD_STATUS) == "Uploading firmware ..."; }));
        EXPECT_FALSE(dialog.Control(transfer::IDC_START_UPLOAD)->isEnabled());
        ProcessFor(30);
        dialog.reject();
    }
    EXPECT_FALSE(pRecord->HasThread());
    EXPECT_EQ(slow.Wnd().GetRunningUploads(), 0u);
    slow.Wnd().Shutdown();
    EXPECT_EQ(slow.Bus().GetOpenConnections(), 0);
}

TEST(UploadDialogWindow, TheMainWindowsUploadButtonOpensTheDialog)
{
    qputenv("NORVANE_SIMULATE", "transfer=64,fill=300");
    qputenv("NORVANE_TIME_SCALE", "1000");
    bool bOpened = false;
    QString strStatus;
    {
        ui::CDfuMainWindow window;
        window.show();
        ASSERT_TRUE(ProcessUntil([&] { return window.Hub().DeviceListModel().GetRowCount() == 1; }));
        WhenModalOpens<ui::CDfuUIUploadDlg>([&](ui::CDfuUIUploadDlg* pDialog) {
            bOpened = true;
            static_cast<QPushButton*>(pDialog->Control(transfer::IDC_START_UPLOAD))->click();
            ProcessUntil([&] { return pDialog->Model().GetState().bSaveAsEnabled; });
            pDialog->SyncNow();
            strStatus = static_cast<QLabel*>(pDialog->Control(transfer::IDC_UPLOAD_STATUS))->text();
            pDialog->reject();
        });
        window.Hub().OnCommand(core::IDC_UPLOAD);
        EXPECT_EQ(window.Hub().GetRunningUploads(), 0u);
    }
    qunsetenv("NORVANE_SIMULATE");
    EXPECT_TRUE(bOpened);
    EXPECT_EQ(strStatus, "Firmware upload complete");
}

} // namespace
} // namespace velmora::test
