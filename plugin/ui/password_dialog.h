#pragma once
// CDfuUIPasswordDlg (template 10055): the lock in front of advanced mode.
// The rules live in core::CAdminPassword; this dialog shows its two faces
// (check, change) and the box each refusal names.

#include <QDialog>

#include <memory>

#include "plugin/core/admin_password.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace velmora::platform { class IPlatform; }

namespace velmora::ui {

class CDfuUIPasswordDlg final : public QDialog {
    Q_OBJECT
public:
    CDfuUIPasswordDlg(platform::IPlatform& platform, QWidget* pParent);

    bool IsChangeMode() const { return m_bChangeMode; }
    QWidget* Control(int nId) const;

    // Button handlers, also driven by the tests.
    void OnOk();
    void OnChange();
    void OnChangeOk();

private:
    bool Accept(const core::PASSWORDVERDICT& verdict);

    core::CAdminPassword m_password;
    bool m_bChangeMode = false;
    QLabel* m_pPasswordLabel;
    QLineEdit* m_pPassword;
    QPushButton* m_pOk;
    QPushButton* m_pChange;
    QLabel* m_pNewLabel;
    QLineEdit* m_pNew;
    QLabel* m_pRepeatLabel;
    QLineEdit* m_pRepeat;
    QPushButton* m_pChangeOk;
};

} // namespace velmora::ui
