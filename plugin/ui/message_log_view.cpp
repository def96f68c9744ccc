#include "plugin/core/display_text.h"
#include "message_log_view.h"

#include <QFont>
#include <QScrollBar>
#include <QTextCursor>

namespace velmora::ui {

CMessageLogView::CMessageLogView(QWidget* pParent) : QPlainTextEdit(pParent)
{
    setObjectName("MessageLog");
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setFrameShape(QFrame::Box);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The log is read, never typed into: no caret, even after a click;
    // text can still be selected and copied with mouse and keyboard.
    setCursorWidth(0);
    // "Courier" 7 point; where it is missing the fixed-pitch fallback of the
    // machine stands in for it.
    QFont font("Courier");
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPointSizeF(7.0);
    font.setWeight(QFont::Normal);
    setFont(font);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, QColor(20, 20, 20));
    setPalette(pal);
}

void CMessageLogView::AppendLines(const std::vector<std::string>& vecLines)
{
    QString strBatch;
    size_t nChars = 0;
    for (const auto& strLine : vecLines)
        nChars += strLine.size() + 1;
    strBatch.reserve(static_cast<qsizetype>(nChars));
    for (const auto& strLine : vecLines) {
        strBatch += QString::fromStdString(core::DisplayText(strLine));
        strBatch += '\n';
    }
    // Append at the end and follow it, whatever the user has selected.
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(strBatch);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void CMessageLogView::ClearLog() { setPlainText(" "); }

} // namespace velmora::ui
