/*
 * Shows the device list model in a table. CDeviceRowsModel holds a snapshot of rows, and
 * CDeviceListView refreshes that snapshot, attaches a progress bar to each row whose record asks
 * for one, and copies the model's selection into the view. Selection changes made by the user flow
 * back through OnSelectionChanged, either as per-row old and new state bits to a row-state
 * callback or straight into the model. Refresh sets m_bApplying so that its own selection update
 * is not sent back.
 */
#include "plugin/core/display_text.h"
#include "device_list_view.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QProgressBar>
#include <QStyledItemDelegate>

namespace velmora::ui {

namespace {

const char* const kColumnTitles[device::kDeviceListColumns] = {"Name", "Mode", "VID", "PID", "BCD(ID)", "Progress"};

// The request buttons act on the selected rows, or on every row when none
// is. A request that clears the selection leaves the keyboard focus on its
// row, and the style fills a focused cell like a selected one: a focused
// row that is not selected is drawn as any unselected row.
class CDeviceRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* pOption, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(pOption, index);
        if (!(pOption->state & QStyle::State_Selected))
            pOption->state &= ~QStyle::State_HasFocus;
    }
};

} // namespace

int CDeviceRowsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_vecRows.size());
}

int CDeviceRowsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : device::kDeviceListColumns;
}

QVariant CDeviceRowsModel::data(const QModelIndex& index, int nRole) const
{
    // Rows beyond the snapshot give no data, and every cell is centred.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (nRole == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    // The last column holds the progress bar widget, so it has no text.
    if (nRole != Qt::DisplayRole || index.column() >= device::kDeviceListColumns - 1)
        return {};
    const std::string& str = m_vecRows[static_cast<size_t>(index.row())].arrTexts[static_cast<size_t>(index.column())];
    return QString::fromStdString(core::DisplayText(str));
}

QVariant CDeviceRowsModel::headerData(int nSection, Qt::Orientation eOrientation, int nRole) const
{
    if (eOrientation != Qt::Horizontal || nSection < 0 || nSection >= device::kDeviceListColumns)
        return {};
    if (nRole == Qt::DisplayRole)
        return QString(kColumnTitles[nSection]);
    if (nRole == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    return {};
}

// Returns true when the model was reset, which happens when the row count differs or any row's
// record differs. When the records are the same, only dataChanged is emitted, so the index widgets
// stay in place.
bool CDeviceRowsModel::SetRows(std::vector<device::DEVICEROW> vecRows)
{
    bool bSameShape = vecRows.size() == m_vecRows.size();
    for (size_t i = 0; bSameShape && i < vecRows.size(); ++i)
        bSameShape = vecRows[i].pRecord == m_vecRows[i].pRecord;
    if (!bSameShape) {
        beginResetModel();
        m_vecRows = std::move(vecRows);
        endResetModel();
        return true;
    }
    m_vecRows = std::move(vecRows);
    if (!m_vecRows.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, device::kDeviceListColumns - 1));
    return false;
}

CDeviceListView::CDeviceListView(device::CDeviceListModel& model, QWidget* pParent)
    : QTableView(pParent), m_model(model), m_rows(this)
{
    setObjectName("DeviceList");
    setModel(&m_rows);
    setItemDelegate(new CDeviceRowDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    verticalHeader()->hide();
    horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    horizontalHeader()->setHighlightSections(false);
    for (int i = 0; i < device::kDeviceListColumns; ++i)
        setColumnWidth(i, kColumnWidths[i]);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { OnSelectionChanged(); });
    Refresh();
}

QProgressBar* CDeviceListView::ProgressBarOfRow(int nRow) const
{
    // nullptr for a row outside the list or for a row without a bar.
    if (nRow < 0 || static_cast<size_t>(nRow) >= m_vecBars.size())
        return nullptr;
    return m_vecBars[static_cast<size_t>(nRow)];
}

void CDeviceListView::Refresh()
{
    const bool bReset = m_rows.SetRows(m_model.Snapshot());
    const auto& vecRows = m_rows.Rows();
    if (bReset)
        m_vecBars.assign(vecRows.size(), nullptr); // the reset dropped the index widgets
    constexpr int kProgressColumn = device::kDeviceListColumns - 1;
    for (size_t i = 0; i < vecRows.size(); ++i) {
        const auto& pRecord = vecRows[i].pRecord;
        const bool bShow = pRecord && pRecord->bProgressVisible.load();
        // A reference into m_vecBars, so creating or dropping a bar also updates the list.
        QProgressBar*& pBar = m_vecBars[i];
        if (bShow && pBar == nullptr) {
            pBar = new QProgressBar(this);
            // The percentage on the bar: a transfer shows how far it is.
            pBar->setTextVisible(true);
            pBar->setFormat("%p%");
            pBar->setAlignment(Qt::AlignCenter);
            setIndexWidget(m_rows.index(static_cast<int>(i), kProgressColumn), pBar);
        } else if (!bShow && pBar != nullptr) {
            setIndexWidget(m_rows.index(static_cast<int>(i), kProgressColumn), nullptr); // deletes the bar
            pBar = nullptr;
        }
        if (pBar != nullptr) {
            // Range and position are copied from the record on every refresh.
            pBar->setRange(pRecord->wndProgress.GetMin(), pRecord->wndProgress.GetMax());
            pBar->setValue(pRecord->wndProgress.GetPos());
        }
    }
    // The selection as the model has it.
    m_bApplying = true;
    QItemSelection selection;
    for (size_t i = 0; i < vecRows.size(); ++i)
        if (vecRows[i].bSelected)
            selection.select(m_rows.index(static_cast<int>(i), 0),
                             m_rows.index(static_cast<int>(i), kProgressColumn));
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    m_bApplying = false;
}

void CDeviceListView::OnSelectionChanged()
{
    if (m_bApplying)
        return;
    // A row's state bits as passed to m_fnRowState: 0x1 means focused and 0x2 means selected.
    constexpr unsigned kFocused = 0x1;
    constexpr unsigned kSelected = 0x2;
    const int nRows = m_rows.rowCount();
    const int nFocus = currentIndex().isValid() ? currentIndex().row() : -1;
    // The old selection comes from the model's snapshot and the old focus from m_nFocusRow. For
    // example, clicking row 2 while row 0 is selected and focused gives row 0 old 3 and new 0, and
    // row 2 old 0 and new 3.
    const auto vecRows = m_model.Snapshot();
    for (int i = 0; i < nRows; ++i) {
        const bool bWasSelected = static_cast<size_t>(i) < vecRows.size() && vecRows[static_cast<size_t>(i)].bSelected;
        const unsigned uOld = (bWasSelected ? kSelected : 0u) | (i == m_nFocusRow ? kFocused : 0u);
        const unsigned uNew =
            (selectionModel()->isRowSelected(i, QModelIndex()) ? kSelected : 0u) | (i == nFocus ? kFocused : 0u);
        if (uOld == uNew)
            continue;
        // When a row-state callback is set, it decides what happens; otherwise only the selected
        // bit reaches the model.
        if (m_fnRowState)
            m_fnRowState(i, uOld, uNew);
        else
            m_model.SetSelected(i, (uNew & kSelected) != 0);
    }
    m_nFocusRow = nFocus;
    // Called once per selection change, after every row has been handled.
    if (m_fnClicked)
        m_fnClicked();
}

} // namespace velmora::ui
