/*
 * Keeps the device list's rows, the hidden combo's entries and the combo's current selection
 * behind one mutex, so the view can read them from the GUI thread while device code changes them.
 * Each mutator changes the data under the lock, leaves the lock's scope, and only then calls
 * Notify, so the change sink's callback runs without the model's mutex held and can read the model
 * back. Readers return copies (a row, a snapshot, a string) rather than references into the
 * vectors. Setters and deleters ignore out-of-range indices, and getters answer them with nullopt
 * or an empty string.
 */
#include "device_list_model.h"

namespace velmora::device {

int CDeviceListModel::GetRowCount() const
{
    std::lock_guard lock(m_mtx);
    return static_cast<int>(m_vecRows.size());
}

std::optional<DEVICEROW> CDeviceListModel::GetRow(int nRow) const
{
    std::lock_guard lock(m_mtx);
    if (nRow < 0 || static_cast<size_t>(nRow) >= m_vecRows.size())
        return std::nullopt;
    return m_vecRows[static_cast<size_t>(nRow)];
}

std::vector<DEVICEROW> CDeviceListModel::Snapshot() const
{
    std::lock_guard lock(m_mtx);
    return m_vecRows;
}

int CDeviceListModel::InsertRow(int nRow, DEVICEROW row)
{
    int nIndex;
    {
        std::lock_guard lock(m_mtx);
        // An index below zero or past the end appends: with 3 rows, InsertRow(7, r) and
        // InsertRow(-1, r) both put r at index 3 and return 3, as does InsertRow(3, r).
        if (nRow < 0 || static_cast<size_t>(nRow) > m_vecRows.size())
            nRow = static_cast<int>(m_vecRows.size());
        m_vecRows.insert(m_vecRows.begin() + nRow, std::move(row));
        nIndex = nRow;
    }
    Notify();
    return nIndex;
}

void CDeviceListModel::DeleteRow(int nRow)
{
    {
        std::lock_guard lock(m_mtx);
        if (nRow < 0 || static_cast<size_t>(nRow) >= m_vecRows.size())
            return;
        m_vecRows.erase(m_vecRows.begin() + nRow);
    }
    Notify();
}

void CDeviceListModel::DeleteAllRows()
{
    {
        std::lock_guard lock(m_mtx);
        m_vecRows.clear();
    }
    Notify();
}

void CDeviceListModel::SetSelected(int nRow, bool bSelected)
{
    {
        std::lock_guard lock(m_mtx);
        if (nRow < 0 || static_cast<size_t>(nRow) >= m_vecRows.size())
            return;
        // Setting a row to the state it already has returns before Notify, so repeated selection
        // reports from the view raise no change.
        if (m_vecRows[static_cast<size_t>(nRow)].bSelected == bSelected)
            return;
        m_vecRows[static_cast<size_t>(nRow)].bSelected = bSelected;
    }
    Notify();
}

std::vector<int> CDeviceListModel::GetSelectedRows() const
{
    std::lock_guard lock(m_mtx);
    std::vector<int> vecRows;
    for (size_t i = 0; i < m_vecRows.size(); ++i)
        if (m_vecRows[i].bSelected)
            vecRows.push_back(static_cast<int>(i));
    return vecRows;
}

// Takes no lock and changes nothing; the sink gets no row index, so a listener learns only that
// something changed.
void CDeviceListModel::RowChanged(int) { Notify(); }

int CDeviceListModel::GetComboCount() const
{
    std::lock_guard lock(m_mtx);
    return static_cast<int>(m_vecCombo.size());
}

std::string CDeviceListModel::GetComboText(int nIndex) const
{
    std::lock_guard lock(m_mtx);
    if (nIndex < 0 || static_cast<size_t>(nIndex) >= m_vecCombo.size())
        return {};
    return m_vecCombo[static_cast<size_t>(nIndex)];
}

int CDeviceListModel::AddComboEntry(std::string strText)
{
    int nIndex;
    {
        std::lock_guard lock(m_mtx);
        m_vecCombo.push_back(std::move(strText));
        // Entries only ever append, so the new index is the size minus one: adding to a combo of
        // two entries returns 2.
        nIndex = static_cast<int>(m_vecCombo.size()) - 1;
    }
    Notify();
    return nIndex;
}

void CDeviceListModel::DeleteComboEntry(int nIndex)
{
    {
        std::lock_guard lock(m_mtx);
        if (nIndex < 0 || static_cast<size_t>(nIndex) >= m_vecCombo.size())
            return;
        m_vecCombo.erase(m_vecCombo.begin() + nIndex);
        // A combo loses its selection when the selected entry goes, and the
        // entries after it move up by one.
        if (m_nCurSel == nIndex)
            m_nCurSel = -1;
        else if (m_nCurSel > nIndex)
            --m_nCurSel;
    }
    Notify();
}

void CDeviceListModel::ResetCombo()
{
    {
        std::lock_guard lock(m_mtx);
        m_vecCombo.clear();
        // The selection is cleared with the entries, so GetCurSel returns -1 rather than an index
        // into an empty combo.
        m_nCurSel = -1;
    }
    Notify();
}

int CDeviceListModel::GetCurSel() const
{
    std::lock_guard lock(m_mtx);
    return m_nCurSel;
}

void CDeviceListModel::SetCurSel(int nIndex)
{
    {
        std::lock_guard lock(m_mtx);
        // An index outside the entries, including any index while the combo is empty, clears the
        // selection to -1 instead of keeping the old one; Notify runs even when the value did not
        // change.
        m_nCurSel = (nIndex >= 0 && static_cast<size_t>(nIndex) < m_vecCombo.size()) ? nIndex : -1;
    }
    Notify();
}

void CDeviceListModel::SetChangeSink(std::function<void()> fnChanged) { m_sink.Set(std::move(fnChanged)); }

void CDeviceListModel::Notify() { m_sink.Notify(); }

} // namespace velmora::device
