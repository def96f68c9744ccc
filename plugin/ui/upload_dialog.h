#pragma once
// CDfuUIUploadDlg (template 10057, "Firmware Upload"): the upload-and-compare
// dialog as widgets. Everything it shows comes from its model
// (transfer::CUploadCompareModel); everything the user does goes back to it.
// Two read-only hex panes in a Courier face with the differing device bytes
// in red, one scroll bar for both, "Open ...", "Upload", "Save As ...", the
// progress bar and the status line.

#include <QDialog>
#include <QFont>

#include <atomic>
#include <memory>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollBar;
class QTextEdit;

namespace velmora::core { class CDfuUIWnd; }
namespace velmora::transfer {
class CUploadCompareModel;
struct HEXPANE;
}

namespace velmora::ui {

class CDfuUIUploadDlg final : public QDialog {
    Q_OBJECT
public:
    CDfuUIUploadDlg(std::shared_ptr<transfer::CUploadCompareModel> pModel, QWidget* pParent);
    ~CDfuUIUploadDlg() override;

    transfer::CUploadCompareModel& Model() { return *m_pModel; }
    QWidget* Control(int nId) const;
    // Brings the widgets up to date with the model now (the dialog does it
    // by itself after every change as well).
    void SyncNow();

    // Closing stops an upload still running (Escape, the close box, done()).
    void done(int nResult) override;

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    void OnScrollAction(int nAction);
    void RenderPane(QTextEdit* pPane, const transfer::HEXPANE& pane, std::string& strShown);

    std::shared_ptr<transfer::CUploadCompareModel> m_pModel;
    // Set while a refresh is on its way to the GUI thread, so a worker's
    // stream of progress changes becomes one refresh at a time.
    std::shared_ptr<std::atomic<bool>> m_pRefreshPending = std::make_shared<std::atomic<bool>>(false);
    QFont m_fontPane; // fits a page of 36 lines into a pane
    QTextEdit* m_pReferencePane;
    QScrollBar* m_pScroll;
    QTextEdit* m_pDevicePane;
    QLabel* m_pCompares;
    QLabel* m_pReferenceName;
    QPushButton* m_pOpen;
    QPushButton* m_pUpload;
    QPushButton* m_pSaveAs;
    QProgressBar* m_pProgress;
    QLabel* m_pStatus;
    std::string m_strReferenceShown; // what each pane shows, to redraw only on change
    std::string m_strDeviceShown;
};

// Hooks the main window's "Upload" button: its checks, then this dialog,
// modal over pParent.
void RegisterUploadDialog(core::CDfuUIWnd& hub, QWidget* pParent);

} // namespace velmora::ui
