#include "main_frame.h"

#include <QLabel>
#include <QStatusBar>

namespace tessaly {

namespace {

QLabel* Indicator(const char* pszText, QWidget* pParent)
{
    auto* pLabel = new QLabel(pszText, pParent);
    pLabel->setFrameShape(QFrame::Panel);
    pLabel->setFrameShadow(QFrame::Sunken);
    pLabel->setAlignment(Qt::AlignCenter);
    pLabel->setMinimumWidth(pLabel->fontMetrics().horizontalAdvance(pszText) + 10);
    // The lock-key states are not readable portably; the panes keep their
    // place and show their names greyed, as an inactive indicator does.
    pLabel->setEnabled(false);
    return pLabel;
}

} // namespace

CMainFrame::CMainFrame()
    : QMainWindow(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                               Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
    setObjectName("MainFrame");
    setWindowTitle(kFrameTitle);
    // No menu bar, no tool bar; the initial size until a plug-in sets it.
    setFixedSize(160, 280);

    QStatusBar* pStatus = statusBar();
    pStatus->setSizeGripEnabled(false);
    auto* pReady = new QLabel("Ready", pStatus);
    pReady->setObjectName("StatusMessage");
    pStatus->addWidget(pReady, 1);
    pStatus->addPermanentWidget(Indicator("CAP", pStatus));
    pStatus->addPermanentWidget(Indicator("NUM", pStatus));
    pStatus->addPermanentWidget(Indicator("SCRL", pStatus));
}

// The design came from a platform where the plug-in window was a captioned
// dialog re-parented into the frame and moved by (-12, -32) with 20 more
// pixels of width and 61 of height, so that its caption and borders fell
// outside the frame's client area and only its menu bar and form showed,
// the form's bottom strip cut off by the frame's edge. Here the plug-in
// window is a plain widget - menu bar and form, no caption or border - so it
// sits at (0, 0) of the frame's content with nothing to hide at the top or
// the sides; the content area stops kHiddenBottom pixels short of the
// window's bottom, which leaves the same strip of the form (the TCL
// controls) unseen, and the status bar follows below.
void CMainFrame::EmbedPluginWindow(QWidget* pPluginWnd)
{
    auto* pContent = new QWidget(this);
    pContent->setObjectName("PluginClient");
    pPluginWnd->setParent(pContent);
    pPluginWnd->move(0, 0);
    pPluginWnd->show();

    const QSize size = pPluginWnd->size();
    pContent->setFixedSize(size.width(), size.height() - kHiddenBottom);
    setCentralWidget(pContent);
    setFixedSize(size.width(), size.height() - kHiddenBottom + statusBar()->sizeHint().height());
    move(kFramePosition);
    show();
    pPluginWnd->show();
}

} // namespace tessaly
