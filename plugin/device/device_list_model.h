#pragma once
// The device list (control 10237) and its hidden combo (control 8000) as data:
// rows with their texts, record and progress cell, the selection, the combo
// entries and the current device. The view renders it and reports clicks.
// Compound changes run under the window lock in the device code; the model
// also guards itself so the view may read it from the GUI thread at any time.

#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../core/change_sink.h"
#include "device_info.h"

namespace velmora::device {

inline constexpr int kDeviceListColumns = 6;

struct DEVICEROW {
    // "Name", "Mode", "VID", "PID", "BCD(ID)"; the "Progress" cell shows
    // pRecord->wndProgress while pRecord->bProgressVisible is set.
    std::array<std::string, kDeviceListColumns - 1> arrTexts;
    PDEVICEINFO pRecord; // null for the SPC row
    bool bSelected = false;
};

class CDeviceListModel {
public:
    // Rows.
    int GetRowCount() const;
    std::optional<DEVICEROW> GetRow(int nRow) const;
    std::vector<DEVICEROW> Snapshot() const;
    int InsertRow(int nRow, DEVICEROW row); // nRow beyond the end appends; returns the index
    void DeleteRow(int nRow);
    void DeleteAllRows();
    void SetSelected(int nRow, bool bSelected);
    std::vector<int> GetSelectedRows() const; // in row order
    // Tells the view to redraw a row (progress, texts).
    void RowChanged(int nRow);

    // Combo entries, same order as the rows.
    int GetComboCount() const;
    std::string GetComboText(int nIndex) const;
    int AddComboEntry(std::string strText); // returns the index
    void DeleteComboEntry(int nIndex);
    void ResetCombo();
    int GetCurSel() const; // -1 when none
    void SetCurSel(int nIndex);

    void SetChangeSink(std::function<void()> fnChanged);

private:
    void Notify();
    mutable std::mutex m_mtx;
    std::vector<DEVICEROW> m_vecRows;
    std::vector<std::string> m_vecCombo;
    int m_nCurSel = -1;
    core::CChangeSink m_sink;
};

} // namespace velmora::device
