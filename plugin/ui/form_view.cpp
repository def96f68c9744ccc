/*
 * Builds form 10053 from the form model's control snapshot: one widget per control id, placed with
 * DluRect and kept in m_mapControls along with the kind it was made as. ApplyForm re-reads the
 * snapshot and changes only what differs, recreating a widget whose kind changed. ApplyDevices
 * refreshes the device list and mirrors the hidden combo. Check boxes and edits write into the
 * form model, and clicks then go to the command sink. ApplyForm repaints only the lamp's rectangle
 * when the model's lamp colour changes.
 */
#include "plugin/core/display_text.h"
#include "form_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCommandLinkButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>

#include "device_list_view.h"
#include "dialog_units.h"
#include "message_log_view.h"
#include "owner_draw_button.h"
#include "plugin/core/form_ids.h"
#include "plugin/device/device_list_model.h"
#include "system_trace_pane.h"

namespace velmora::ui {

namespace {

using core::EControlKind;

QString FromLocal(const std::string& str)
{
    // The text goes through core::DisplayText, and fromStdString then reads the result as UTF-8.
    return QString::fromStdString(core::DisplayText(str));
}

QColor FromColorRef(std::uint32_t dw)
{
    // Red comes from the low byte, green from the next and blue from the third; the top byte is
    // ignored. For example 0x0000FF00 gives (0, 255, 0).
    return QColor(static_cast<int>(dw & 0xFF), static_cast<int>((dw >> 8) & 0xFF), static_cast<int>((dw >> 16) & 0xFF));
}

// A check box whose mark only the logic sets: a click reports, never toggles.
class CManualCheckBox final : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    // An empty nextCheckState makes a click emit clicked with the mark unchanged; ApplyForm later
    // sets the mark from the model's bChecked.
    void nextCheckState() override {}
};

// The colour of the enabled control; a disabled one keeps the style's grey.
void SetTextColour(QWidget* pWidget, const QColor& clr)
{
    QPalette pal = pWidget->palette();
    // All three roles are set because labels, buttons and edits each draw with a different one;
    // the Disabled group is left alone.
    for (QPalette::ColorGroup eGroup : {QPalette::Active, QPalette::Inactive}) {
        pal.setColor(eGroup, QPalette::WindowText, clr);
        pal.setColor(eGroup, QPalette::ButtonText, clr);
        pal.setColor(eGroup, QPalette::Text, clr);
    }
    pWidget->setPalette(pal);
}

} // namespace

CFormView::CFormView(core::CFormModel& form, device::CDeviceListModel& devices, QWidget* pParent)
    : QWidget(pParent), m_form(form), m_devices(devices)
{
    setObjectName("Form10053");
    setFont(DialogFont());
    // The size is fixed here, before PlaceLogAndTrace reads width() and height().
    setFixedSize(DluToPixelsX(core::CFormModel::kFormWidth), DluToPixelsY(core::CFormModel::kFormHeight));
    for (const auto& state : m_form.Snapshot())
        m_mapControls[state.nId] = CONTROL{CreateControl(state), state.eKind};

    // The trace pane and the log are not in m_mapControls, so ApplyForm never touches them.
    m_pTrace = new CSystemTracePane(this);
    m_pTrace->hide();
    m_pLog = new CMessageLogView(this);
    PlaceLogAndTrace();
    // Both Apply calls use m_pDeviceList and m_pCombo, which are set while the ListView and Combo
    // controls are created above.
    ApplyForm();
    ApplyDevices();
}

QWidget* CFormView::CreateControl(const core::CONTROLSTATE& state)
{
    // The id is copied so the lambdas below capture a plain int rather than the snapshot entry.
    const int nId = state.nId;
    const QString strText = FromLocal(state.strText);
    QWidget* pWidget = nullptr;
    switch (state.eKind) {
    case EControlKind::OwnerButton: {
        auto* p = new COwnerDrawButton(strText, this);
        connect(p, &QPushButton::clicked, this, [this, nId] {
            if (m_fnCommand)
                m_fnCommand(nId);
        });
        pWidget = p;
        break;
    }
    case EControlKind::CommandLink: {
        auto* p = new QCommandLinkButton(strText, this);
        p->setAutoDefault(false);
        connect(p, &QPushButton::clicked, this, [this, nId] {
            if (m_fnCommand)
                m_fnCommand(nId);
        });
        pWidget = p;
        break;
    }
    case EControlKind::CheckBox:
    case EControlKind::ManualCheckBox: {
        QCheckBox* p = state.eKind == EControlKind::CheckBox ? new QCheckBox(strText, this)
                                                            : new CManualCheckBox(strText, this);
        SetTextColour(p, QColor(20, 20, 20));
        // The kind is looked up at click time, and only a plain CheckBox writes its new mark into
        // the model; a ManualCheckBox just reports. The model is written before the command, so
        // the command handler already sees the new state.
        connect(p, &QCheckBox::clicked, this, [this, nId, p] {
            if (m_mapControls[nId].eKind == EControlKind::CheckBox)
                m_form.SetCheck(nId, p->isChecked());
            if (m_fnCommand)
                m_fnCommand(nId);
        });
        pWidget = p;
        break;
    }
    case EControlKind::Static: {
        auto* p = new QLabel(strText, this);
        SetTextColour(p, QColor(20, 20, 20));
        // An unfilled background lets the form's gradient show behind the label.
        p->setAutoFillBackground(false);
        pWidget = p;
        break;
    }
    case EControlKind::Edit: {
        auto* p = new QLineEdit(strText, this);
        QPalette pal = p->palette();
        // setColor without a colour group sets every group, so the white field stays white even
        // when the edit is disabled.
        pal.setColor(QPalette::Base, Qt::white);
        pal.setColor(QPalette::Text, QColor(20, 20, 20));
        p->setPalette(pal);
        // textEdited fires only for the user's typing, not for setText in ApplyForm, so applying
        // the model's text never writes it back.
        connect(p, &QLineEdit::textEdited, this,
                [this, nId](const QString& str) { m_form.SetText(nId, str.toLocal8Bit().toStdString()); });
        pWidget = p;
        break;
    }
    case EControlKind::ListView: {
        // ApplyDevices, SetDeviceSinks and LampRect all reach the list through m_pDeviceList.
        m_pDeviceList = new CDeviceListView(m_devices, this);
        m_pDeviceList->SetClickCallback([this, nId] {
            if (m_fnCommand)
                m_fnCommand(nId);
        });
        pWidget = m_pDeviceList;
        break;
    }
    case EControlKind::Combo: {
        m_pCombo = new QComboBox(this);
        // activated fires only when the user picks an entry, not on setCurrentIndex in
        // ApplyDevices, so mirroring the model causes no feedback. Without a combo sink the view
        // stores the selection in the device model itself.
        connect(m_pCombo, &QComboBox::activated, this, [this, nId](int nIndex) {
            if (m_fnComboSel)
                m_fnComboSel(nIndex);
            else
                m_devices.SetCurSel(nIndex);
            if (m_fnCommand)
                m_fnCommand(nId);
        });
        pWidget = m_pCombo;
        break;
    }
    case EControlKind::GroupBox:
    case EControlKind::GreyFrame: {
        auto* p = new QGroupBox(strText, this);
        SetTextColour(p, QColor(160, 160, 160));
        pWidget = p;
        break;
    }
    }
    // The id becomes the object name, so id 1005 gives "Control1005".
    pWidget->setObjectName(QString("Control%1").arg(nId));
    pWidget->setProperty("controlId", nId);
    pWidget->setFont(font());
    pWidget->setGeometry(DluRect(state.x, state.y, state.cx, state.cy));
    // Frames go to the bottom of the sibling stack so the controls inside them stay visible and
    // clickable.
    if (state.eKind == EControlKind::GroupBox || state.eKind == EControlKind::GreyFrame)
        pWidget->lower();
    return pWidget;
}

void CFormView::PlaceLogAndTrace()
{
    // The log spans from 8 below "Clear Window" to 8 above the form's
    // bottom, 4 in from either side.
    const auto clear = m_form.Get(core::IDC_CLEAR_WINDOW);
    // IDC_CLEAR_WINDOW and IDC_GROUP_FRAME must be in the form model. bottom() is inclusive, so +1
    // is the first pixel below the button and +8 is the gap: with top 200 and height 23, bottom()
    // is 222 and the log starts at 231.
    const int nTop = DluRect(clear->x, clear->y, clear->cx, clear->cy).bottom() + 1 + 8;
    // The height is what remains above an 8-pixel bottom margin; on a form 400 high that is 400 -
    // 8 - 231 = 161.
    m_pLog->setGeometry(4, nTop, width() - 8, height() - 8 - nTop);
    const auto frame = m_form.Get(core::IDC_GROUP_FRAME);
    const QRect rcFrame = DluRect(frame->x, frame->y, frame->cx, frame->cy);
    // The top is the frame's height plus 18, not its bottom, so the pane does not follow the
    // frame's y position.
    m_pTrace->setGeometry(0, rcFrame.height() + 18, rcFrame.width(), 200);
}

QWidget* CFormView::Control(int nId) const
{
    auto it = m_mapControls.find(nId);
    // An unknown id gives null without inserting an entry, unlike the operator[] lookups
    // elsewhere.
    return it == m_mapControls.end() ? nullptr : it->second.pWidget;
}

void CFormView::ApplyForm()
{
    for (const auto& state : m_form.Snapshot()) {
        // operator[] adds an empty entry for a new id, and the null check below then fills it.
        CONTROL& control = m_mapControls[state.nId];
        if (control.pWidget == nullptr || control.eKind != state.eKind) {
            // A style change (the loop button becoming a check box).
            delete control.pWidget;
            control = CONTROL{CreateControl(state), state.eKind};
        }
        QWidget* pWidget = control.pWidget;
        const QRect rc = DluRect(state.x, state.y, state.cx, state.cy);
        // Each setter is guarded by a comparison, so an unchanged model causes no relayout, cursor
        // reset or extra toggled signal.
        if (pWidget->geometry() != rc)
            pWidget->setGeometry(rc);
        pWidget->setEnabled(state.bEnabled);
        const QString strText = FromLocal(state.strText);
        // Check boxes, command links and owner buttons all take this branch; the checked state is
        // applied only to checkable ones.
        if (auto* pButton = qobject_cast<QAbstractButton*>(pWidget)) {
            if (pButton->text() != strText)
                pButton->setText(strText);
            if (pButton->isCheckable() && pButton->isChecked() != state.bChecked)
                pButton->setChecked(state.bChecked);
        } else if (auto* pLabel = qobject_cast<QLabel*>(pWidget)) {
            if (pLabel->text() != strText)
                pLabel->setText(strText);
        } else if (auto* pEdit = qobject_cast<QLineEdit*>(pWidget)) {
            if (pEdit->text() != strText)
                pEdit->setText(strText);
            pEdit->setReadOnly(state.bReadOnly);
        } else if (auto* pGroup = qobject_cast<QGroupBox*>(pWidget)) {
            pGroup->setTitle(strText);
        }
        // isVisibleTo(this) reads the widget's own visibility relative to the form, so this works
        // while the form itself is hidden.
        if (pWidget->isVisibleTo(this) != state.bVisible)
            pWidget->setVisible(state.bVisible);
    }
    // m_dwLampColour starts at 0, so the first non-zero colour causes exactly one repaint of the
    // lamp.
    const std::uint32_t dwLamp = m_form.GetLampColour();
    if (dwLamp != m_dwLampColour) {
        m_dwLampColour = dwLamp;
        update(LampRect());
    }
}

void CFormView::SetDeviceSinks(std::function<void(int, unsigned, unsigned)> fnRowState,
                               std::function<void(int)> fnComboSel)
{
    // This must follow construction, since it goes through m_pDeviceList.
    m_pDeviceList->SetRowStateSink(std::move(fnRowState));
    m_fnComboSel = std::move(fnComboSel);
}

void CFormView::ApplyDevices()
{
    m_pDeviceList->Refresh();
    // The hidden combo mirrors the model's entries and current selection.
    const int nCount = m_devices.GetComboCount();
    QStringList entries;
    for (int i = 0; i < nCount; ++i)
        entries << FromLocal(m_devices.GetComboText(i));
    QStringList current;
    for (int i = 0; i < m_pCombo->count(); ++i)
        current << m_pCombo->itemText(i);
    // Items are rebuilt only when the texts differ, because clear() also drops the current index.
    if (current != entries) {
        m_pCombo->clear();
        m_pCombo->addItems(entries);
    }
    // The index is applied on every call; setCurrentIndex does not emit activated, so the combo
    // handler is not triggered.
    m_pCombo->setCurrentIndex(m_devices.GetCurSel());
}

QRect CFormView::LampRect() const
{
    const QRect rcList = m_pDeviceList->geometry();
    // right() is inclusive, so nRight is one past the list. A list at x 10, 200 wide, gives nRight
    // 210 and a lamp from x 185 to 209, from y top-30 to top-6.
    const int nRight = rcList.right() + 1;
    return QRect(QPoint(nRight - 25, rcList.top() - 30), QPoint(nRight - 1, rcList.top() - 5 - 1));
}

void CFormView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The gradient runs vertically, mid grey at the top to white at the bottom, over the whole
    // form height.
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0.0, QColor(112, 112, 112));
    gradient.setColorAt(1.0, QColor(255, 255, 255));
    painter.fillRect(rect(), gradient);

    // The lamp: a 3-D frame, dark at the top left and light at the bottom
    // right, around a square of the lamp colour.
    const QRect rc = LampRect();
    painter.setPen(QColor(40, 40, 40));
    painter.drawLine(rc.topLeft(), rc.topRight());
    painter.drawLine(rc.topLeft(), rc.bottomLeft());
    painter.setPen(QColor(200, 200, 200));
    painter.drawLine(rc.bottomLeft(), rc.bottomRight());
    painter.drawLine(rc.topRight(), rc.bottomRight());
    // The fill is inset one pixel to keep the frame lines. Its colour is read from the model at
    // paint time, not from m_dwLampColour.
    painter.fillRect(rc.adjusted(1, 1, -1, -1), FromColorRef(m_form.GetLampColour()));
}

} // namespace velmora::ui
