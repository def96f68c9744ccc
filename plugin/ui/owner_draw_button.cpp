#include "owner_draw_button.h"

#include <QLinearGradient>
#include <QPainter>

namespace velmora::ui {

namespace {

// A 3-D frame: top and left in one colour, bottom and right in the other.
void Draw3dRect(QPainter& painter, const QRect& rc, const QColor& clrTopLeft, const QColor& clrBottomRight)
{
    painter.setPen(clrTopLeft);
    painter.drawLine(rc.left(), rc.top(), rc.right(), rc.top());
    painter.drawLine(rc.left(), rc.top(), rc.left(), rc.bottom());
    painter.setPen(clrBottomRight);
    painter.drawLine(rc.left(), rc.bottom(), rc.right(), rc.bottom());
    painter.drawLine(rc.right(), rc.top(), rc.right(), rc.bottom());
}

} // namespace

COwnerDrawButton::COwnerDrawButton(const QString& strText, QWidget* pParent) : QPushButton(strText, pParent)
{
    setAutoDefault(false);
    setDefault(false);
    setFocusPolicy(Qt::TabFocus);
}

void COwnerDrawButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect rcAll = rect();
    QLinearGradient gradient(rcAll.topLeft(), rcAll.bottomLeft());
    gradient.setColorAt(0.0, QColor(160, 160, 160));
    gradient.setColorAt(1.0, QColor(255, 255, 255));
    painter.fillRect(rcAll, gradient);

    Draw3dRect(painter, rcAll, QColor(100, 100, 100), Qt::black);
    const bool bEnabled = isEnabled();
    // The edge inside the frame: sunken while pressed, raised otherwise.
    const QRect rcEdge = rcAll.adjusted(1, 1, -1, -1);
    if (isDown())
        Draw3dRect(painter, rcEdge, QColor(128, 128, 128), Qt::white);
    else
        Draw3dRect(painter, rcEdge, Qt::white, QColor(128, 128, 128));

    // At most 260 characters, on one line, centred both ways.
    const QString strCaption = text().left(260);
    painter.setFont(font());
    // The caption sits on the button's own gradient: an opaque box behind it
    // read as selected text. A button that cannot be pressed shows its
    // caption greyed and engraved, as a disabled button does.
    painter.setBackgroundMode(Qt::TransparentMode);
    QRect rcText = painter.boundingRect(rcAll, Qt::AlignCenter | Qt::TextSingleLine, strCaption);
    if (isDown())
        rcText.translate(1, 1);
    if (!bEnabled) {
        painter.setPen(Qt::white);
        painter.drawText(rcText.translated(1, 1), Qt::AlignCenter | Qt::TextSingleLine, strCaption);
    }
    painter.setPen(bEnabled ? QColor(20, 20, 20) : QColor(128, 128, 128));
    painter.drawText(rcText, Qt::AlignCenter | Qt::TextSingleLine, strCaption);
}

} // namespace velmora::ui
