/*
 * Keeps the trace lines in a list model and shows them in a QListView on a plain pane. Append
 * converts each line with core::DisplayText and reports the rows as inserted, Clear resets the
 * model, and Line reads a row back through data.
 */
#include "plugin/core/display_text.h"
#include "system_trace_pane.h"

#include <QLabel>
#include <QListView>
#include <QVBoxLayout>

namespace velmora::ui {

int CTraceLinesModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(m_vecLines.size());
}

QVariant CTraceLinesModel::data(const QModelIndex& index, int nRole) const
{
    // Only the display role of a row inside the list has a value; anything else gets an empty
    // QVariant.
    if (nRole != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount())
        return {};
    return m_vecLines[static_cast<size_t>(index.row())];
}

void CTraceLinesModel::Append(const std::vector<std::string>& vecLines)
{
    // An empty batch returns early, because an insert range whose last row comes before its first
    // is invalid.
    if (vecLines.empty())
        return;
    const int nFirst = rowCount();
    // With 5 rows and 3 new lines, rows 5 to 7 are reported as inserted.
    beginInsertRows(QModelIndex(), nFirst, nFirst + static_cast<int>(vecLines.size()) - 1);
    for (const auto& strLine : vecLines)
        m_vecLines.push_back(QString::fromStdString(core::DisplayText(strLine)));
    endInsertRows();
}

void CTraceLinesModel::Clear()
{
    // A reset drops every row at once instead of reporting each one removed.
    beginResetModel();
    m_vecLines.clear();
    endResetModel();
}

CSystemTracePane::CSystemTracePane(QWidget* pParent) : QWidget(pParent), m_model(this), m_pList(new QListView(this))
{
    setObjectName("SystemTrace");
    setWindowTitle("System Trace");
    auto* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->addWidget(new QLabel("System Trace", this));
    m_pList->setModel(&m_model);
    // Uniform sizes let the view avoid measuring each row.
    m_pList->setUniformItemSizes(true);
    pLayout->addWidget(m_pList);
}

QString CSystemTracePane::Line(int nRow) const { return m_model.data(m_model.index(nRow), Qt::DisplayRole).toString(); }

} // namespace velmora::ui
