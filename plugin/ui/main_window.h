#pragma once
// CDfuMainWindow: the Qt window of the hub CDfuUIWnd - its menu bar and form
// 10053 - together with what the hub runs on: the Qt window services, the
// platform with the host's profile and the device backends (virtual printers
// when NORVANE_SIMULATE names some, else real hardware). Created hidden as a
// top-level window; the host re-parents it into its frame.

#include <QWidget>

#include <atomic>
#include <memory>
#include <vector>

#include "platform/backends.h"

class QComboBox;
class QAction;
class QLabel;
class QTimer;
class QMenu;
class QMenuBar;

namespace velmora::core { class CDfuUIWnd; struct MENUITEM; }
namespace velmora::platform { class CQtPlatform; }

namespace velmora::ui {

class CFormView;
class CQtWindowServices;

class CDfuMainWindow final : public QWidget {
    Q_OBJECT
public:
    explicit CDfuMainWindow(QWidget* pParent = nullptr);
    ~CDfuMainWindow() override; // stops every worker before anything goes

    core::CDfuUIWnd& Hub() { return *m_pHub; }
    CQtWindowServices& Services() { return *m_pServices; }
    platform::CQtPlatform& Platform() { return *m_pPlatform; }
    CFormView& Form() { return *m_pForm; }
    QMenuBar& MenuBar() { return *m_pMenuBar; }
    QComboBox* GetDeviceListingBox() const;
    int RegisterDeviceEvents();

    // Brings the widgets up to date with the models and delivers queued log
    // lines now (tests, screenshots); the window does it by itself as well.
    void SyncNow();

    // The run's status as the frame's status bar shows it (GUI thread).
    QString StatusText() const;

    // The admin password dialog, modal; true when it ended with OK.
    bool RunPasswordDialog();
    void RunAboutBox();

protected:
    void showEvent(QShowEvent* pEvent) override;
    void hideEvent(QHideEvent* pEvent) override;
    // Watches the frame it is embedded in for its close: a run going asks first.
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    void OnCommand(int nId);
    void ApplyMenu();
    void RequestFormRefresh();
    void RequestDeviceRefresh();
    void RequestStatusRefresh();
    void ApplyStatus();
    void WatchFrame();

    std::unique_ptr<CQtWindowServices> m_pServices;
    std::unique_ptr<platform::CQtPlatform> m_pPlatform;
    platform::DEVICEBACKENDS m_backends;
    std::unique_ptr<core::CDfuUIWnd> m_pHub; // last: goes first
    QMenuBar* m_pMenuBar = nullptr;
    CFormView* m_pForm = nullptr;
    std::vector<core::MENUITEM> m_vecBuiltMenu; // the structure the menu bar shows
    std::vector<QMenu*> m_vecMenus;              // its top-level pop-ups
    std::vector<QAction*> m_vecCommandActions;   // its command items
    std::atomic<bool> m_bFormRefreshPending{false};
    std::atomic<bool> m_bDeviceRefreshPending{false};
    std::atomic<bool> m_bStatusRefreshPending{false};
    // The frame's status bar message pane ("Ready"); null outside a frame.
    QLabel* m_pStatusPane = nullptr;
    QWidget* m_pWatchedFrame = nullptr;
    // Redraws the status while a run goes: its countdowns change with time alone.
    QTimer* m_pStatusTimer = nullptr;
};

} // namespace velmora::ui
