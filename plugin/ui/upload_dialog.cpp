/*
 * Shows the reference and device firmware as two hex panes that share one scroll bar, all driven
 * by a CUploadCompareModel. Buttons and bar actions call the model; the model reports changes
 * through its change sink from any thread, and the sink merges them into one queued SyncNow on the
 * GUI thread. SyncNow copies the model state into the labels, buttons, progress bar and scroll
 * bar, and redraws a pane only when its text, offset or colours change. RegisterUploadDialog links
 * the upload command to a modal dialog built on the model it is given.
 */
#include "plugin/core/display_text.h"
#include "upload_dialog.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>

#include "dialog_units.h"
#include "plugin/core/dfu_ui_wnd.h"
#include "plugin/transfer/upload_button.h"
#include "plugin/transfer/upload_compare_model.h"

namespace velmora::ui {

namespace {

using namespace transfer;

// Names, tags and positions one widget in the units DluRect takes; Control finds it by the name
// "Control<id>".
template <typename T> T* Place(T* pWidget, int nId, int x, int y, int cx, int cy)
{
    pWidget->setObjectName(QString("Control%1").arg(nId));
    pWidget->setProperty("controlId", nId);
    pWidget->setGeometry(DluRect(x, y, cx, cy));
    return pWidget;
}

constexpr int kPaneMargin = 2;  // pixels between a pane's frame and its text
// The fitting loop stops above this size, so the smallest size it sets is 7 pixels.
constexpr int kSmallestPanePixels = 6;

QFont PaneFont()
{
    // The face name is taken from kHexFace; typewriter and fixed-pitch hints choose a monospace
    // fallback where that face is missing.
    QFont font(QString::fromLatin1(kHexFace.data(), static_cast<qsizetype>(kHexFace.size())));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPointSize(8);
    return font;
}

// The pane shows a whole page - the 36 lines drawn from the bar's position -
// at once: the face at 8 points where that fits, smaller where it does not.
// A pane that held more lines than it shows would scroll inside itself and
// hide lines from the shared bar.
QFont FitPaneFont(int nTextHeight)
{
    QFont font = PaneFont();
    // The loop starts at the pixel size of the 8-point face and shrinks one pixel at a time; if
    // lines were 13 pixels apart, 36 lines (468 pixels) would not fit in 440 and the next size
    // down is tried.
    for (int nPixels = QFontInfo(font).pixelSize(); nPixels > kSmallestPanePixels; --nPixels) {
        font.setPixelSize(nPixels);
        if (QFontMetrics(font).lineSpacing() * static_cast<int>(kHexLinesPerPage) <= nTextHeight)
            break;
    }
    return font;
}

QTextEdit* HexPane(QWidget* pParent)
{
    // The pane has no scroll bars and no wrapping; the shared bar decides which page it shows.
    auto* p = new QTextEdit(pParent);
    p->setReadOnly(true);
    p->setLineWrapMode(QTextEdit::NoWrap);
    p->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    p->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // This margin is the one subtracted twice from the pane height when the font is fitted.
    p->document()->setDocumentMargin(kPaneMargin);
    p->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return p;
}

// 0x00BBGGRR as the model keeps colours.
QColor PaneColour(std::uint32_t dwColour)
{
    // For example 0x00336699 gives red 0x99, green 0x66 and blue 0x33.
    return QColor(static_cast<int>(dwColour & 0xFF), static_cast<int>((dwColour >> 8) & 0xFF),
                  static_cast<int>((dwColour >> 16) & 0xFF));
}

// Model texts go through core::DisplayText before they reach a widget.
QString Text(const std::string& str) { return QString::fromStdString(core::DisplayText(str)); }

} // namespace

CDfuUIUploadDlg::CDfuUIUploadDlg(std::shared_ptr<CUploadCompareModel> pModel, QWidget* pParent)
    : QDialog(pParent), m_pModel(std::move(pModel))
{
    setObjectName("UploadDialog10057");
    setWindowTitle("Firmware Upload");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFont(DialogFont());
    // The size is fixed, so the placed geometry and the fitted pane font stay valid.
    setFixedSize(DluToPixelsX(636), DluToPixelsY(372));

    Place(new QGroupBox(this), IDC_UPLOAD_FRAME, 7, 4, 622, 362);
    Place(new QLabel("Reference Firmware", this), IDC_REFERENCE_CAPTION, 14, 14, 150, 8);
    Place(new QLabel("Device Firmware", this), IDC_DEVICE_CAPTION, 326, 14, 150, 8);
    m_pReferencePane = Place(HexPane(this), IDC_REFERENCE_PANE, 14, 24, 293, 290);
    m_pScroll = Place(new QScrollBar(Qt::Vertical, this), IDC_PANE_SCROLL, 309, 24, 10, 290);
    m_pDevicePane = Place(HexPane(this), IDC_DEVICE_PANE, 321, 24, 300, 290);
    // The fit uses the reference pane's text height, the contents rectangle less the margin at top
    // and bottom, and the same font serves both panes.
    m_fontPane = FitPaneFont(m_pReferencePane->contentsRect().height() - 2 * kPaneMargin);
    for (QTextEdit* pPane : {m_pReferencePane, m_pDevicePane}) {
        pPane->setFont(m_fontPane);
        // The wheel and the page keys move the shared bar, never one pane alone.
        pPane->installEventFilter(this);
        // Wheel events of a text edit arrive at its viewport and key events at the edit itself, so
        // both are filtered.
        pPane->viewport()->installEventFilter(this);
    }
    Place(new QLabel("Compares:", this), IDC_COMPARES_CAPTION, 14, 320, 40, 8);
    m_pCompares = Place(new QLabel("N/A", this), IDC_COMPARES, 56, 320, 60, 8);
    m_pOpen = Place(new QPushButton("Open ...", this), IDC_OPEN_REFERENCE, 14, 340, 50, 14);
    m_pReferenceName = Place(new QLabel(this), IDC_REFERENCE_NAME, 70, 343, 235, 8);
    m_pStatus = Place(new QLabel("Ready.", this), IDC_UPLOAD_STATUS, 321, 320, 300, 8);
    m_pUpload = Place(new QPushButton("Upload", this), IDC_START_UPLOAD, 321, 340, 50, 14);
    m_pSaveAs = Place(new QPushButton("Save As ...", this), IDC_SAVE_AS, 377, 340, 55, 14);
    m_pProgress = Place(new QProgressBar(this), IDC_UPLOAD_PROGRESS, 440, 342, 181, 10);
    m_pProgress->setTextVisible(false);
    m_pScroll->setSingleStep(1);
    // One page step of the bar is one page of hex lines.
    m_pScroll->setPageStep(static_cast<int>(kHexLinesPerPage));
    // With auto-default off, none of these buttons becomes the default button when it takes focus.
    for (QPushButton* p : {m_pOpen, m_pUpload, m_pSaveAs})
        p->setAutoDefault(false);

    connect(m_pOpen, &QPushButton::clicked, this, [this] { m_pModel->OnOpenReference(); });
    connect(m_pUpload, &QPushButton::clicked, this, [this] { m_pModel->OnUpload(); });
    connect(m_pSaveAs, &QPushButton::clicked, this, [this] { m_pModel->OnSaveAs(); });
    connect(m_pScroll, &QScrollBar::actionTriggered, this, &CDfuUIUploadDlg::OnScrollAction);
    // Drag moves arrive as ThumbTrack through actionTriggered; the release sends the final thumb
    // position once.
    connect(m_pScroll, &QScrollBar::sliderReleased, this, [this] {
        m_pModel->OnScroll(EScrollRequest::ThumbPosition, m_pScroll->sliderPosition());
        SyncNow();
    });

    // Changes come from any thread (the upload worker); the widgets are
    // brought up to date on the GUI thread, one refresh at a time.
    QPointer<CDfuUIUploadDlg> pThis(this);
    // The pending flag lives in a shared pointer, so the sink can still use it after the dialog is
    // gone.
    auto pPending = m_pRefreshPending;
    m_pModel->SetChangeSink([pThis, pPending] {
        // exchange returns the old value: if a refresh is already queued, this change is covered
        // by it, so fifty changes before the GUI's next turn cause one SyncNow.
        if (pPending->exchange(true))
            return;
        QMetaObject::invokeMethod(
            qApp,
            [pThis, pPending] {
                // The flag is cleared before syncing, so a change that arrives during the sync
                // queues a new refresh and is not lost.
                pPending->store(false);
                // The call is queued on the application object, and the QPointer turns null if the
                // dialog has been destroyed before it runs.
                if (pThis)
                    pThis->SyncNow();
            },
            Qt::QueuedConnection);
    });
    // The first sync fills the widgets before the dialog is shown.
    SyncNow();
}

// The model drops the sink here, so it stops queueing refreshes for this dialog.
CDfuUIUploadDlg::~CDfuUIUploadDlg() { m_pModel->SetChangeSink(nullptr); }

QWidget* CDfuUIUploadDlg::Control(int nId) const
{
    return findChild<QWidget*>(QString("Control%1").arg(nId));
}

void CDfuUIUploadDlg::done(int nResult)
{
    // accept, reject and the close button all end in done, so the model hears of every close
    // before the dialog ends.
    m_pModel->OnClose();
    QDialog::done(nResult);
}

bool CDfuUIUploadDlg::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    const bool bPane = pWatched == m_pReferencePane || pWatched == m_pDevicePane ||
                       pWatched == m_pReferencePane->viewport() || pWatched == m_pDevicePane->viewport();
    // The wheel goes to the shared bar; returning true keeps the pane from handling it.
    if (bPane && pEvent->type() == QEvent::Wheel) {
        QApplication::sendEvent(m_pScroll, pEvent);
        return true;
    }
    if (bPane && pEvent->type() == QEvent::KeyPress) {
        const int nKey = static_cast<QKeyEvent*>(pEvent)->key();
        if (nKey == Qt::Key_PageUp || nKey == Qt::Key_PageDown) {
            // triggerAction emits actionTriggered, so page keys take the same path through
            // OnScrollAction as clicks on the bar.
            m_pScroll->triggerAction(nKey == Qt::Key_PageUp ? QAbstractSlider::SliderPageStepSub
                                                            : QAbstractSlider::SliderPageStepAdd);
            return true;
        }
    }
    // Other events, arrow keys included, stay with the pane.
    return QDialog::eventFilter(pWatched, pEvent);
}

void CDfuUIUploadDlg::OnScrollAction(int nAction)
{
    EScrollRequest eRequest;
    switch (nAction) {
    case QAbstractSlider::SliderSingleStepSub: eRequest = EScrollRequest::LineUp; break;
    case QAbstractSlider::SliderSingleStepAdd: eRequest = EScrollRequest::LineDown; break;
    case QAbstractSlider::SliderPageStepSub: eRequest = EScrollRequest::PageUp; break;
    case QAbstractSlider::SliderPageStepAdd: eRequest = EScrollRequest::PageDown; break;
    case QAbstractSlider::SliderToMinimum: eRequest = EScrollRequest::Top; break;
    case QAbstractSlider::SliderToMaximum: eRequest = EScrollRequest::Bottom; break;
    case QAbstractSlider::SliderMove: eRequest = EScrollRequest::ThumbTrack; break;
    // Actions with no model request change nothing.
    default: return;
    }
    m_pModel->OnScroll(eRequest, m_pScroll->sliderPosition());
    // The model decides where the bar goes; the slider follows it.
    m_pScroll->setSliderPosition(m_pModel->GetState().nScrollPos);
    SyncNow();
}

void CDfuUIUploadDlg::RenderPane(QTextEdit* pPane, const HEXPANE& pane, std::string& strShown)
{
    // What the pane shows, colours included, in one string: redraw on change only.
    std::string strKey = std::to_string(pane.dwOffset) + '|' + pane.strText + '|';
    for (std::uint32_t dwColour : pane.vecColours)
        strKey += dwColour == kHexBlack ? '0' : '1';
    if (strKey == strShown)
        return;
    strShown = std::move(strKey);

    // The pane is rebuilt from scratch on each change.
    pPane->clear();
    QTextCursor cursor(pPane->document());
    QTextCharFormat format;
    format.setFont(m_fontPane);
    // Bytes of one colour go in one run; a line end ends the line's run.
    const std::size_t nBytes = pane.vecColours.size();
    std::size_t nByte = 0;
    // Bytes of one colour form a run: colours black, black, red, red, red, black give runs 0-2,
    // 2-5 and 5-6.
    while (nByte < nBytes) {
        const std::uint32_t dwColour = pane.vecColours[nByte];
        std::size_t nEnd = nByte + 1;
        while (nEnd < nBytes && pane.vecColours[nEnd] == dwColour)
            ++nEnd;
        const std::size_t nFrom = HexTextOffset(nByte);
        // HexTextOffset turns a byte index into a text offset; the last run reaches the end of the
        // text, so text after the last byte is shown too.
        const std::size_t nTo = nEnd < nBytes ? HexTextOffset(nEnd) : pane.strText.size();
        QString strRun = Text(pane.strText.substr(nFrom, nTo - nFrom));
        // Carriage returns are dropped, so only '\n' breaks lines in the pane.
        strRun.remove(QLatin1Char('\r'));
        // The page's last line end would open an empty 37th line.
        if (nEnd == nBytes && strRun.endsWith(QLatin1Char('\n')))
            strRun.chop(1);
        format.setForeground(PaneColour(dwColour));
        cursor.insertText(strRun, format);
        nByte = nEnd;
    }
    // The caret stays at the end of the text, the page in view from its top.
    pPane->moveCursor(QTextCursor::End);
    // With the pane's own bar hidden, this keeps the page shown from its first line.
    pPane->verticalScrollBar()->setValue(0);
}

void CDfuUIUploadDlg::SyncNow()
{
    // The widgets are filled from one copy of the state, so they all show the same moment.
    const UPLOADDLGSTATE state = m_pModel->GetState();
    m_pStatus->setText(Text(state.strStatus));
    m_pCompares->setText(Text(state.strCompares));
    m_pReferenceName->setText(Text(state.strReferenceName));
    m_pUpload->setEnabled(state.bUploadEnabled);
    m_pSaveAs->setEnabled(state.bSaveAsEnabled);
    m_pProgress->setRange(state.nProgressMin, state.nProgressMax);
    m_pProgress->setValue(state.nProgressPos);
    {
        // Signals are blocked while the range and value are set, so these updates are not passed
        // on as changes made by the user.
        const QSignalBlocker blocker(m_pScroll);
        m_pScroll->setRange(state.nScrollMin, state.nScrollMax);
        // While the user drags, the thumb is not pulled back to the model's position.
        if (!m_pScroll->isSliderDown())
            m_pScroll->setValue(state.nScrollPos);
    }
    // Each pane keeps its own last key, so an unchanged pane is not redrawn.
    RenderPane(m_pReferencePane, state.reference, m_strReferenceShown);
    RenderPane(m_pDevicePane, state.device, m_strDeviceShown);
}

void RegisterUploadDialog(core::CDfuUIWnd& hub, QWidget* pParent)
{
    // The QPointer gives a null parent if the owner widget is destroyed before the command runs.
    QPointer<QWidget> pOwner(pParent);
    transfer::RegisterUploadCommand(hub, [pOwner](const std::shared_ptr<CUploadCompareModel>& pModel) {
        CDfuUIUploadDlg dialog(pModel, pOwner.data());
        // The dialog is modal and lives only for this call; closing it reaches the model through
        // done.
        dialog.exec();
    });
}

} // namespace velmora::ui
