/*
 * Builds the admin password dialog in two faces over one core::CAdminPassword: the check face with
 * the password field, OK and Change, and the change face that OnChange reveals with two more
 * fields and a second OK. Each control gets an object name made from its id, so Control can find
 * it, and each OK button hands the typed texts to the password object, whose verdict Accept turns
 * into closing the dialog or into a stop box.
 */
#include "password_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "dialog_units.h"
#include "platform/qt/message_box.h"

namespace velmora::ui {

namespace {

// Control ids; Place turns each into the object name "Control<id>" and the property controlId,
// which is how Control finds the widgets.
constexpr int IDC_PASSWORD_LABEL = 10264;
constexpr int IDC_PASSWORD = 10257;
constexpr int IDC_OK = 1;
constexpr int IDC_CHANGE = 10258;
constexpr int IDC_NEW_LABEL = 10262;
constexpr int IDC_NEW = 10261;
constexpr int IDC_REPEAT_LABEL = 10263;
constexpr int IDC_REPEAT = 10260;
constexpr int IDC_CHANGE_OK = 10259;

// Names, tags and positions one widget; x, y, cx and cy are in the units DluRect takes, and the
// widget is returned so the caller can keep it.
template <typename T> T* Place(T* pWidget, int nId, int x, int y, int cx, int cy)
{
    pWidget->setObjectName(QString("Control%1").arg(nId));
    pWidget->setProperty("controlId", nId);
    pWidget->setGeometry(DluRect(x, y, cx, cy));
    return pWidget;
}

QLineEdit* MaskedEdit(QWidget* pParent)
{
    auto* p = new QLineEdit(pParent);
    // The current, new and repeated password are all echoed masked.
    p->setEchoMode(QLineEdit::Password);
    return p;
}

} // namespace

CDfuUIPasswordDlg::CDfuUIPasswordDlg(platform::IPlatform& platform, QWidget* pParent)
    : QDialog(pParent), m_password(platform)
{
    setObjectName("PasswordDialog10055");
    setWindowTitle("Enter admin password...");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFont(DialogFont());
    // The size is fixed, so the positions given to Place stay where they were put.
    setFixedSize(DluToPixelsX(197), DluToPixelsY(80));

    m_pPasswordLabel = Place(new QLabel("Password", this), IDC_PASSWORD_LABEL, 7, 10, 60, 8);
    m_pPassword = Place(MaskedEdit(this), IDC_PASSWORD, 70, 8, 120, 12);
    m_pOk = Place(new QPushButton("OK", this), IDC_OK, 70, 56, 55, 14);
    m_pChange = Place(new QPushButton("Change", this), IDC_CHANGE, 135, 56, 55, 14);
    m_pNewLabel = Place(new QLabel("New Password", this), IDC_NEW_LABEL, 7, 26, 60, 8);
    m_pNew = Place(MaskedEdit(this), IDC_NEW, 70, 24, 120, 12);
    m_pRepeatLabel = Place(new QLabel("Repeat", this), IDC_REPEAT_LABEL, 7, 42, 60, 8);
    m_pRepeat = Place(MaskedEdit(this), IDC_REPEAT, 70, 40, 120, 12);
    // The second OK takes exactly the first OK's place (70, 56, 55, 14); only one of the two is
    // visible at a time.
    m_pChangeOk = Place(new QPushButton("OK", this), IDC_CHANGE_OK, 70, 56, 55, 14);
    for (QWidget* p : {static_cast<QWidget*>(m_pNewLabel), static_cast<QWidget*>(m_pNew),
                       static_cast<QWidget*>(m_pRepeatLabel), static_cast<QWidget*>(m_pRepeat),
                       static_cast<QWidget*>(m_pChangeOk)})
        p->hide();
    m_pOk->setDefault(true);
    m_pChange->setAutoDefault(false);
    m_pChangeOk->setAutoDefault(false);
    m_pPassword->setFocus();

    connect(m_pOk, &QPushButton::clicked, this, &CDfuUIPasswordDlg::OnOk);
    connect(m_pChange, &QPushButton::clicked, this, &CDfuUIPasswordDlg::OnChange);
    connect(m_pChangeOk, &QPushButton::clicked, this, &CDfuUIPasswordDlg::OnChangeOk);
}

QWidget* CDfuUIPasswordDlg::Control(int nId) const
{
    return findChild<QWidget*>(QString("Control%1").arg(nId));
}

bool CDfuUIPasswordDlg::Accept(const core::PASSWORDVERDICT& verdict)
{
    // An accepted verdict closes the dialog with the Accepted result and reports true.
    if (verdict.bAccepted) {
        accept();
        return true;
    }
    platform::ShowMessageBox(this, verdict.strMessage, verdict.strCaption, platform::EBoxButtons::Ok,
                             platform::EBoxIcon::Stop);
    // The other refusals keep the texts, as the technician typed them.
    if (verdict.bWrongPassword) {
        m_pPassword->clear();
        m_pPassword->setFocus();
    }
    return false;
}

// The field text goes to the check in the local 8-bit encoding.
void CDfuUIPasswordDlg::OnOk() { Accept(m_password.Check(m_pPassword->text().toLocal8Bit().toStdString())); }

void CDfuUIPasswordDlg::OnChange()
{
    // The password field stays as typed and is relabelled as the current password.
    m_bChangeMode = true;
    m_pOk->hide();
    m_pChange->hide();
    m_pChangeOk->show();
    m_pNew->show();
    m_pRepeat->show();
    m_pNewLabel->show();
    m_pRepeatLabel->show();
    m_pPasswordLabel->setText("Current Password");
    // Enter now means the second OK: the hidden first one would unlock
    // without storing the new password.
    m_pOk->setDefault(false);
    m_pChangeOk->setDefault(true);
}

void CDfuUIPasswordDlg::OnChangeOk()
{
    // All three texts go to Change together; this dialog does not compare the new and repeated one
    // itself.
    Accept(m_password.Change(m_pPassword->text().toLocal8Bit().toStdString(),
                             m_pNew->text().toLocal8Bit().toStdString(),
                             m_pRepeat->text().toLocal8Bit().toStdString()));
}

} // namespace velmora::ui
