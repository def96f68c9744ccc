#pragma once
// The device list (control 10237): six centred columns rendering the device
// list model, a progress bar in a row's "Progress" cell while its record
// shows one, and multiple selection with Ctrl. A click writes the selection
// back into the model and then tells the window (the click callback), which
// dispatches it as the list's command so the device code can follow it.

#include <QAbstractTableModel>
#include <QTableView>

#include <functional>
#include <vector>

#include "plugin/device/device_list_model.h"

class QProgressBar;

namespace velmora::ui {

class CDeviceRowsModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int nRole) const override;
    QVariant headerData(int nSection, Qt::Orientation eOrientation, int nRole) const override;

    // Takes a fresh copy of the rows; true when the row set changed shape.
    bool SetRows(std::vector<device::DEVICEROW> vecRows);
    const std::vector<device::DEVICEROW>& Rows() const { return m_vecRows; }

private:
    std::vector<device::DEVICEROW> m_vecRows;
};

class CDeviceListView final : public QTableView {
    Q_OBJECT
public:
    CDeviceListView(device::CDeviceListModel& model, QWidget* pParent);

    // A row's item state changed by the user (bits: 0x1 focused, 0x2
    // selected). With a sink the logic records the selection in the model;
    // without one the view writes it there itself.
    void SetRowStateSink(std::function<void(int nRow, unsigned uOld, unsigned uNew)> fnRowState)
    {
        m_fnRowState = std::move(fnRowState);
    }
    // After the user changed the selection and it is in the model.
    void SetClickCallback(std::function<void()> fnClicked) { m_fnClicked = std::move(fnClicked); }
    // Re-reads the model (GUI thread).
    void Refresh();
    QProgressBar* ProgressBarOfRow(int nRow) const;

    static constexpr int kColumnWidths[device::kDeviceListColumns] = {300, 60, 60, 60, 80, 200};

private:
    void OnSelectionChanged();

    device::CDeviceListModel& m_model;
    CDeviceRowsModel m_rows;
    std::vector<QProgressBar*> m_vecBars; // one per row, null where hidden
    std::function<void(int, unsigned, unsigned)> m_fnRowState;
    std::function<void()> m_fnClicked;
    int m_nFocusRow = -1;
    bool m_bApplying = false; // selection set from the model, not by the user
};

} // namespace velmora::ui
