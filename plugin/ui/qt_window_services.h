#pragma once
// The window services of the plug-in's Qt window. Every call may come from
// any thread; what needs a widget runs on the GUI thread:
//  - log lines go into a queue and reach the view in batches, flushed on the
//    GUI thread, so a worker never waits for the screen and a flood of lines
//    costs one document update per batch instead of one per line;
//  - a box or file dialog asked from a worker is shown on the GUI thread
//    while the worker waits for the answer; once the window closes, waiting
//    workers get the default answer (OK, No, cancelled) instead of hanging;
//  - timers are QTimers living on the GUI thread; ticks go to the sink.

#include <QObject>
#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/core/window_services.h"

class QTimer;
class QWidget;

namespace velmora::ui {

class CQtWindowServices final : public QObject, public core::IWindowServices {
    Q_OBJECT
public:
    // Create on the GUI thread.
    CQtWindowServices();
    ~CQtWindowServices() override;

    // Where the lines go (GUI thread): a batch of whole lines, or a clear.
    void SetLogSinks(std::function<void(const std::vector<std::string>&)> fnLines, std::function<void()> fnClear);
    // Parent of boxes and dialogs; the two dialogs of the window.
    void SetDialogParent(QWidget* pParent) { m_pParent = pParent; }
    void SetPasswordDialog(std::function<bool()> fnAsk) { m_fnAskPassword = std::move(fnAsk); }
    void SetAboutBox(std::function<void()> fnShow) { m_fnAbout = std::move(fnShow); }

    // From now on nothing waits for the GUI: pending and new questions get
    // their default answer, timers stop, posted work is dropped. Called by
    // the window before it stops its workers.
    void Close();

    // Delivers every queued log line now (GUI thread). Tests and the
    // screenshot tool use it; the window flushes by itself.
    void FlushLog();

    // At most this many lines reach the view per turn of the event loop.
    static constexpr size_t kMaxBatch = 4000;

    // ---- IWindowServices ----
    void AppendLogLine(std::string_view strLine) override;
    void ClearLogView() override;
    core::EMsgAnswer MessageBox(std::string_view strText, std::string_view strCaption, core::EMsgButtons eButtons,
                                core::EMsgIcon eIcon) override;
    std::optional<std::string> FileDialog(const core::FILEDIALOG& dialog) override;
    void SetTimer(int nId, std::uint32_t dwPeriodMs) override;
    void KillTimer(int nId) override;
    void SetTimerSink(std::function<void(int)> fnOnTimer) override;
    void PostToUiThread(std::function<void()> fn) override;
    bool AskAdminPassword() override;
    void ShowAboutBox() override;

private:
    struct LOGENTRY {
        std::string strLine;
        bool bClear = false;
    };
    bool IsGuiThread() const;
    void ScheduleFlushLocked();
    void FlushSome(size_t nMax);
    // Runs fn on the GUI thread and waits for its result; gives eDefault
    // once the window has closed.
    template <typename T> T RunOnGui(std::function<T()> fn, T eDefault);

    void StartTimerOnGui(int nId, std::uint32_t dwPeriodMs);
    void StopTimerOnGui(int nId);

    std::mutex m_mtxLog;
    std::vector<LOGENTRY> m_vecPending; // under m_mtxLog
    bool m_bFlushScheduled = false;     // under m_mtxLog
    std::function<void(const std::vector<std::string>&)> m_fnLines;
    std::function<void()> m_fnClear;

    QPointer<QWidget> m_pParent;
    std::function<bool()> m_fnAskPassword;
    std::function<void()> m_fnAbout;

    std::mutex m_mtxSink;
    std::function<void(int)> m_fnOnTimer; // under m_mtxSink
    std::map<int, QTimer*> m_mapTimers;  // GUI thread only

    // Waits of workers for the GUI, released by Close.
    std::mutex m_mtxWait;
    std::condition_variable m_cvWait;
    std::atomic<bool> m_bClosed{false};
};

} // namespace velmora::ui
