#pragma once
// CAboutDlg (template 10054), opened by "Help" -> "About DFU PLUG-IN".

#include <QDialog>

namespace velmora::ui {

class CAboutDlg final : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* pParent);
};

} // namespace velmora::ui
