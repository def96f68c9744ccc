#include "plugin/core/display_text.h"
#include "main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QMenuBar>
#include <QVBoxLayout>

#include <cstdio>

#include "plugin/device/device_list.h"
#include "about_dialog.h"
#include "form_view.h"
#include "message_log_view.h"
#include "password_dialog.h"
#include "platform/qt/qt_platform.h"
#include "plugin/core/dfu_ui_wnd.h"
#include "plugin/device/device_list_model.h"
#include "qt_window_services.h"
#include "system_trace_pane.h"
#include "upload_dialog.h"

namespace velmora::ui {

namespace {

platform::DEVICEBACKENDS CreateBackends()
{
    platform::DEVICEBACKENDS backends;
    std::string strError;
    if (platform::CreateDeviceBackends(platform::SimulateSpecsFromEnvironment(), backends, strError))
        return backends;
    // A bad NORVANE_SIMULATE must not leave the window without devices:
    // say so and look for real printers instead.
    std::fprintf(stderr, "NORVANE_SIMULATE: %s; using real hardware\n", strError.c_str());
    backends = {};
    platform::CreateDeviceBackends({}, backends, strError);
    return backends;
}

// Same texts and commands, position by position (check marks aside).
bool SameStructure(const std::vector<core::MENUITEM>& a, const std::vector<core::MENUITEM>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].strText != b[i].strText || a[i].nCommand != b[i].nCommand || !SameStructure(a[i].vecItems, b[i].vecItems))
            return false;
    return true;
}

QString MenuText(const std::string& str)
{
    return QString::fromStdString(core::DisplayText(str));
}

} // namespace

CDfuMainWindow::CDfuMainWindow(QWidget* pParent)
    : QWidget(pParent),
      m_pServices(std::make_unique<CQtWindowServices>()),
      m_pPlatform(std::make_unique<platform::CQtPlatform>()),
      m_backends(CreateBackends())
{
    setObjectName("DfuMainWindow");
    setWindowTitle(QString()); // the form has no caption text
    m_pHub = std::make_unique<core::CDfuUIWnd>(core::WINDOWCONTEXT{*m_pServices, *m_pPlatform,
                                                                   core::CClock::FromEnvironment(),
                                                                   *m_backends.pTransport, *m_backends.pSpcDriver});

    m_pMenuBar = new QMenuBar(this);
    m_pMenuBar->setNativeMenuBar(false);
    m_pForm = new CFormView(m_pHub->Form(), m_pHub->DeviceListModel(), this);
    m_pForm->SetCommandSink([this](int nId) { OnCommand(nId); });
    m_pForm->SetDeviceSinks(
        [this](int nRow, unsigned uOld, unsigned uNew) { m_pHub->Devices().OnListSelectionChanged(nRow, uOld, uNew); },
        [this](int nIndex) { m_pHub->Devices().OnComboSelChange(nIndex); });
    auto* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->setSpacing(0);
    pLayout->setMenuBar(m_pMenuBar);
    pLayout->addWidget(m_pForm);

    m_pServices->SetDialogParent(this);
    m_pServices->SetLogSinks(
        [this](const std::vector<std::string>& vecLines) {
            m_pForm->MessageLog()->AppendLines(vecLines);
            m_pForm->SystemTrace()->AppendLines(vecLines);
        },
        [this] {
            m_pForm->MessageLog()->ClearLog();
            m_pForm->SystemTrace()->Clear();
        });
    m_pServices->SetPasswordDialog([this] { return RunPasswordDialog(); });
    m_pServices->SetAboutBox([this] { RunAboutBox(); });
    RegisterUploadDialog(*m_pHub, this);

    m_pHub->Form().SetChangeSink([this] { RequestFormRefresh(); });
    m_pHub->DeviceListModel().SetChangeSink([this] { RequestDeviceRefresh(); });
    m_pHub->RunStatus().SetChangeSink([this] { RequestStatusRefresh(); });
    m_pStatusTimer = new QTimer(this);
    m_pStatusTimer->setInterval(250);
    connect(m_pStatusTimer, &QTimer::timeout, this, [this] { ApplyStatus(); });

    m_pHub->OnInitDialog();
    SyncNow();
    setFixedSize(m_pForm->width(), m_pMenuBar->sizeHint().height() + m_pForm->height());
}

CDfuMainWindow::~CDfuMainWindow()
{
    // Nothing waits for the GUI any more, then every worker ends, then the
    // models stop reporting to widgets that are about to go.
    m_pServices->Close();
    m_pHub->RunStatus().SetChangeSink(nullptr);
    if (m_pWatchedFrame != nullptr)
        m_pWatchedFrame->removeEventFilter(this);
    m_pHub->Shutdown();
    m_pHub->Form().SetChangeSink(nullptr);
    m_pHub->DeviceListModel().SetChangeSink(nullptr);
    m_pHub.reset();
}

QComboBox* CDfuMainWindow::GetDeviceListingBox() const { return m_pForm->DeviceCombo(); }

int CDfuMainWindow::RegisterDeviceEvents() { return m_pHub->RegisterDeviceEvents(); }

void CDfuMainWindow::RequestFormRefresh()
{
    if (m_bFormRefreshPending.exchange(true))
        return;
    m_pServices->PostToUiThread([this] {
        m_bFormRefreshPending.store(false);
        m_pForm->ApplyForm();
        ApplyMenu();
    });
}

void CDfuMainWindow::RequestDeviceRefresh()
{
    if (m_bDeviceRefreshPending.exchange(true))
        return;
    m_pServices->PostToUiThread([this] {
        m_bDeviceRefreshPending.store(false);
        m_pForm->ApplyDevices();
    });
}

void CDfuMainWindow::RequestStatusRefresh()
{
    if (m_bStatusRefreshPending.exchange(true))
        return;
    m_pServices->PostToUiThread([this] {
        m_bStatusRefreshPending.store(false);
        ApplyStatus();
    });
}

QString CDfuMainWindow::StatusText() const
{
    return QString::fromStdString(core::DisplayText(m_pHub->RunStatus().StatusText()));
}

void CDfuMainWindow::ApplyStatus()
{
    const bool bRunning = m_pHub->RunStatus().IsRunning();
    if (bRunning != m_pStatusTimer->isActive())
        bRunning ? m_pStatusTimer->start() : m_pStatusTimer->stop();
    if (m_pStatusPane != nullptr) {
        const QString strText = StatusText();
        if (m_pStatusPane->text() != strText) {
            m_pStatusPane->setText(strText);
            m_pStatusPane->setToolTip(strText);
        }
    }
    // The technician said Yes to closing: once the run has stopped, the
    // frame closes (its close asks nothing more then).
    if (!bRunning && m_pHub->IsRunClosing() && m_pWatchedFrame != nullptr)
        QTimer::singleShot(0, m_pWatchedFrame, [pFrame = m_pWatchedFrame] { pFrame->close(); });
}

// The frame the host embeds this window in: its status bar's message pane
// shows the run's status, and its close is asked about while a run goes.
void CDfuMainWindow::WatchFrame()
{
    QWidget* pFrame = window();
    if (pFrame == this || pFrame == m_pWatchedFrame)
        return;
    if (m_pWatchedFrame != nullptr)
        m_pWatchedFrame->removeEventFilter(this);
    m_pWatchedFrame = pFrame;
    pFrame->installEventFilter(this);
    m_pStatusPane = pFrame->findChild<QLabel*>("StatusMessage");
    ApplyStatus();
}

bool CDfuMainWindow::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    if (pWatched == m_pWatchedFrame && pEvent->type() == QEvent::Close) {
        if (!m_pHub->QueryClose()) {
            pEvent->ignore();
            ApplyStatus();
            return true;
        }
    }
    return QWidget::eventFilter(pWatched, pEvent);
}

void CDfuMainWindow::SyncNow()
{
    m_pForm->ApplyForm();
    m_pForm->ApplyDevices();
    ApplyMenu();
    m_pServices->FlushLog();
}

void CDfuMainWindow::OnCommand(int nId)
{
    m_pHub->OnCommand(nId);
    // A command may have left the model as it was (a refused password) while
    // the widget already moved (a menu check mark): show the model again.
    SyncNow();
}

void CDfuMainWindow::ApplyMenu()
{
    const std::vector<core::MENUITEM> vecMenu = m_pHub->Form().GetMenu();
    if (!SameStructure(vecMenu, m_vecBuiltMenu)) {
        // The old menus may be the sender of the command that got us here:
        // they go once control is back in the event loop.
        for (QMenu* pOld : m_vecMenus)
            pOld->deleteLater();
        m_vecMenus.clear();
        m_vecCommandActions.clear();
        m_pMenuBar->clear();
        std::function<void(QMenu*, const std::vector<core::MENUITEM>&)> fnAdd =
            [&](QMenu* pInto, const std::vector<core::MENUITEM>& vecItems) {
                for (const auto& item : vecItems) {
                    if (item.nCommand == 0) {
                        fnAdd(pInto->addMenu(MenuText(item.strText)), item.vecItems);
                        continue;
                    }
                    QAction* pAction = pInto->addAction(MenuText(item.strText));
                    pAction->setData(item.nCommand);
                    const int nCommand = item.nCommand;
                    connect(pAction, &QAction::triggered, this, [this, nCommand] { OnCommand(nCommand); });
                    m_vecCommandActions.push_back(pAction);
                }
            };
        for (const auto& top : vecMenu) {
            QMenu* pMenu = m_pMenuBar->addMenu(MenuText(top.strText));
            m_vecMenus.push_back(pMenu);
            fnAdd(pMenu, top.vecItems);
        }
        m_vecBuiltMenu = vecMenu;
    }
    // Check marks from the model; an item without one is not checkable, so
    // choosing it does not tick it behind the model's back.
    for (QAction* pAction : m_vecCommandActions) {
        const bool bChecked = m_pHub->Form().IsMenuCommandChecked(pAction->data().toInt());
        pAction->setCheckable(bChecked);
        pAction->setChecked(bChecked);
    }
}

bool CDfuMainWindow::RunPasswordDialog()
{
    CDfuUIPasswordDlg dialog(*m_pPlatform, this);
    return dialog.exec() == QDialog::Accepted;
}

void CDfuMainWindow::RunAboutBox()
{
    CAboutDlg dialog(this);
    dialog.exec();
}

void CDfuMainWindow::showEvent(QShowEvent* pEvent)
{
    QWidget::showEvent(pEvent);
    WatchFrame();
    // Minimising and restoring the frame send spontaneous show and hide
    // events: those are no showing of this window and rebuild nothing.
    if (!pEvent->spontaneous())
        m_pHub->OnShowWindow();
}

void CDfuMainWindow::hideEvent(QHideEvent* pEvent)
{
    QWidget::hideEvent(pEvent);
    if (!pEvent->spontaneous())
        m_pHub->OnShowWindow();
}

} // namespace velmora::ui
