#pragma once
// The "System Trace" pane: it receives every line of the message log and is
// cleared with it, but stays hidden; nothing in the window shows it.

#include <QAbstractListModel>
#include <QWidget>

#include <string>
#include <vector>

class QListView;

namespace velmora::ui {

class CTraceLinesModel final : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int nRole) const override;
    void Append(const std::vector<std::string>& vecLines);
    void Clear();

private:
    std::vector<QString> m_vecLines;
};

class CSystemTracePane final : public QWidget {
    Q_OBJECT
public:
    explicit CSystemTracePane(QWidget* pParent);
    void AppendLines(const std::vector<std::string>& vecLines) { m_model.Append(vecLines); }
    void Clear() { m_model.Clear(); }
    int LineCount() const { return m_model.rowCount(); }
    QString Line(int nRow) const;

private:
    CTraceLinesModel m_model;
    QListView* m_pList;
};

} // namespace velmora::ui
