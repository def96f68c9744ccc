/*
 * Carries the core's window-service calls over to Qt. Log lines and clears queue under m_mtxLog
 * and reach the sinks from SetLogSinks through a queued FlushSome on the GUI thread, at most
 * kMaxBatch entries per turn. Boxes and dialogs go through RunOnGui, which runs them directly on
 * the GUI thread or queues them there and blocks the calling worker on m_cvWait until a result
 * arrives or Close is called. Timers live in a map touched only on the GUI thread, so SetTimer and
 * KillTimer forward there. Close sets m_bClosed, which RunOnGui, timer starts and posted work
 * check.
 */
#include "plugin/core/display_text.h"
#include "qt_window_services.h"

#include <QFileDialog>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include "platform/qt/message_box.h"

namespace velmora::ui {

namespace {

// The text goes through core::DisplayText before fromStdString reads it as UTF-8.
QString FromLocal(std::string_view str)
{
    return QString::fromStdString(core::DisplayText(str));
}

// "Text (*.x)|*.x|All Files (*.*)|*.*||" -> "Text (*.x);;All Files (*)".
QString ToQtFilter(const std::string& strFilter)
{
    // Splitting "Text (*.x)|*.x|All Files (*.*)|*.*||" gives six parts: two name and pattern
    // pairs, then two empty ones.
    const QStringList parts = FromLocal(strFilter).split('|');
    QStringList filters;
    // Parts are taken in pairs; a trailing name without a pattern is dropped by the i + 1 check.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        // An empty name is the double bar that ends the list, so in the example the loop stops at
        // part 4.
        if (parts[i].isEmpty())
            break;
        QString strPatterns = parts[i + 1];
        // Qt separates patterns with spaces, so "*.a;*.b" becomes "*.a *.b", and "*.*" becomes
        // "*".
        strPatterns.replace(';', ' ').replace("*.*", "*");
        QString strName = parts[i];
        // The pattern already written in the name is cut off and rebuilt from the pattern part:
        // "All Files (*.*)" becomes "All Files (*)".
        const qsizetype nParen = strName.indexOf('(');
        if (nParen >= 0)
            strName = strName.left(nParen).trimmed();
        filters << strName + " (" + strPatterns + ")";
    }
    return filters.join(";;");
}

// Error and Stop both show the stop icon; None and any other value give no icon.
platform::EBoxIcon ToBoxIcon(core::EMsgIcon eIcon)
{
    switch (eIcon) {
    case core::EMsgIcon::Error:
    case core::EMsgIcon::Stop: return platform::EBoxIcon::Stop;
    case core::EMsgIcon::Warning: return platform::EBoxIcon::Warning;
    case core::EMsgIcon::Information: return platform::EBoxIcon::Information;
    case core::EMsgIcon::None: break;
    }
    return platform::EBoxIcon::None;
}

} // namespace

CQtWindowServices::CQtWindowServices() = default;

// Closing here releases any worker still waiting for a box and clears the timer sink.
CQtWindowServices::~CQtWindowServices() { Close(); }

// The GUI thread is the thread this object lives on, which is why it has to be created there.
bool CQtWindowServices::IsGuiThread() const { return QThread::currentThread() == thread(); }

void CQtWindowServices::SetLogSinks(std::function<void(const std::vector<std::string>&)> fnLines,
                                    std::function<void()> fnClear)
{
    m_fnLines = std::move(fnLines);
    m_fnClear = std::move(fnClear);
}

void CQtWindowServices::Close()
{
    {
        // The flag is set under the wait mutex, so a worker between testing its wait predicate and
        // starting to wait cannot miss the notify.
        std::lock_guard lock(m_mtxWait);
        m_bClosed.store(true);
    }
    m_cvWait.notify_all();
    // The map may only be touched on the GUI thread; from another thread the timers keep running,
    // but the sink is cleared below, so their ticks do nothing.
    if (IsGuiThread()) {
        for (auto& [nId, pTimer] : m_mapTimers)
            pTimer->stop();
    }
    std::lock_guard lock(m_mtxSink);
    m_fnOnTimer = nullptr;
}

// ---- log ----------------------------------------------------------------------

void CQtWindowServices::ScheduleFlushLocked()
{
    // The caller holds m_mtxLog; at most one flush is queued at a time, so a thousand lines
    // appended before the GUI's next turn cost one queued call.
    if (m_bFlushScheduled)
        return;
    m_bFlushScheduled = true;
    QMetaObject::invokeMethod(this, [this] { FlushSome(kMaxBatch); }, Qt::QueuedConnection);
}

void CQtWindowServices::AppendLogLine(std::string_view strLine)
{
    std::lock_guard lock(m_mtxLog);
    // The line is copied because the view need not outlive this call.
    m_vecPending.push_back(LOGENTRY{std::string(strLine), false});
    ScheduleFlushLocked();
}

void CQtWindowServices::ClearLogView()
{
    std::lock_guard lock(m_mtxLog);
    // Lines queued before the clear would be wiped by it anyway.
    m_vecPending.clear();
    // A clear travels through the queue as an entry with no text and bClear set, so it keeps its
    // place among the lines.
    m_vecPending.push_back(LOGENTRY{{}, true});
    ScheduleFlushLocked();
}

// The largest size_t is never below the queue size, so the whole queue is taken and the scheduled
// flag reset; a flush queued earlier then finds nothing to do.
void CQtWindowServices::FlushLog() { FlushSome(static_cast<size_t>(-1)); }

void CQtWindowServices::FlushSome(size_t nMax)
{
    std::vector<LOGENTRY> vecTaken;
    {
        std::lock_guard lock(m_mtxLog);
        // With 10,000 lines pending, turns take 4,000, 4,000 and then the last 2,000; the
        // scheduled flag stays set until that last turn, so new lines add no extra queued calls.
        if (m_vecPending.size() <= nMax) {
            vecTaken.swap(m_vecPending);
            m_bFlushScheduled = false;
        } else {
            vecTaken.assign(std::make_move_iterator(m_vecPending.begin()),
                            std::make_move_iterator(m_vecPending.begin() + static_cast<std::ptrdiff_t>(nMax)));
            m_vecPending.erase(m_vecPending.begin(), m_vecPending.begin() + static_cast<std::ptrdiff_t>(nMax));
            // The rest goes in a later turn, after input and painting.
            QMetaObject::invokeMethod(this, [this] { FlushSome(kMaxBatch); }, Qt::QueuedConnection);
        }
    }
    // The sinks run after the lock is released, so workers can keep appending while the view
    // updates.
    std::vector<std::string> vecLines;
    for (auto& entry : vecTaken) {
        if (entry.bClear) {
            vecLines.clear(); // nothing before a clear survives it
            // The clear sink runs at the clear's place in the batch, before the lines that
            // followed it.
            if (m_fnClear)
                m_fnClear();
            continue;
        }
        vecLines.push_back(std::move(entry.strLine));
    }
    // The lines collected after the last clear reach the view in one call.
    if (!vecLines.empty() && m_fnLines)
        m_fnLines(vecLines);
}

// ---- questions ----------------------------------------------------------------

template <typename T> T CQtWindowServices::RunOnGui(std::function<T()> fn, T eDefault)
{
    // Once closed, the default comes back without touching the GUI.
    if (m_bClosed.load())
        return eDefault;
    // On the GUI thread fn runs directly; queuing it and waiting would leave this thread waiting
    // on itself.
    if (IsGuiThread())
        return fn();
    struct WAIT {
        bool bDone = false;
        T result;
    };
    // The wait state is shared because the queued call can still run after this function has
    // returned with the default on Close.
    auto pWait = std::make_shared<WAIT>(WAIT{false, eDefault});
    QMetaObject::invokeMethod(
        this,
        [this, pWait, fn = std::move(fn)] {
            {
                std::lock_guard lock(m_mtxWait);
                // A call that runs after Close does nothing, so no box appears for a worker that
                // has already got its default.
                if (pWait->bDone || m_bClosed.load())
                    return;
            }
            // fn runs without the mutex, so a modal box does not block Close or other workers.
            T result = fn();
            {
                std::lock_guard lock(m_mtxWait);
                pWait->result = std::move(result);
                pWait->bDone = true;
            }
            m_cvWait.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(m_mtxWait);
    // The predicate wakes the worker on a result or on Close and ignores spurious wakeups.
    m_cvWait.wait(lock, [&] { return pWait->bDone || m_bClosed.load(); });
    return pWait->bDone ? pWait->result : eDefault;
}

core::EMsgAnswer CQtWindowServices::MessageBox(std::string_view strText, std::string_view strCaption,
                                               core::EMsgButtons eButtons, core::EMsgIcon eIcon)
{
    // Any buttons other than Ok count as a yes/no question; YesNoDefaultNo keeps its default, the
    // rest become plain YesNo.
    const bool bYesNo = eButtons != core::EMsgButtons::Ok;
    const platform::EBoxButtons eBox = eButtons == core::EMsgButtons::YesNoDefaultNo ? platform::EBoxButtons::YesNoDefaultNo
                                       : bYesNo                                       ? platform::EBoxButtons::YesNo
                                                                                      : platform::EBoxButtons::Ok;
    const core::EMsgAnswer eDefault = bYesNo ? core::EMsgAnswer::No : core::EMsgAnswer::Ok;
    // Non-interactive mode shows the box with no parent and no icon; an Ok box always answers Ok.
    if (platform::IsNonInteractive()) {
        // Written at once, from the asking thread, in the order asked; the
        // answer is the one the environment asks for.
        const auto eAnswer = platform::ShowMessageBox(nullptr, strText, strCaption, eBox, platform::EBoxIcon::None);
        if (!bYesNo)
            return core::EMsgAnswer::Ok;
        return eAnswer == platform::EBoxAnswer::Yes ? core::EMsgAnswer::Yes : core::EMsgAnswer::No;
    }
    // The lambda owns copies of the texts, because it can run after the caller has returned with
    // the default.
    std::function<core::EMsgAnswer()> fn = [this, strText = std::string(strText),
                                            strCaption = std::string(strCaption), bYesNo, eBox, eIcon] {
        const auto eAnswer =
            platform::ShowMessageBox(m_pParent.data(), strText, strCaption, eBox, ToBoxIcon(eIcon));
        if (!bYesNo)
            return core::EMsgAnswer::Ok;
        return eAnswer == platform::EBoxAnswer::Yes ? core::EMsgAnswer::Yes : core::EMsgAnswer::No;
    };
    return RunOnGui(std::move(fn), eDefault);
}

std::optional<std::string> CQtWindowServices::FileDialog(const core::FILEDIALOG& dialog)
{
    // Non-interactive mode gives the same result as a cancelled dialog.
    if (platform::IsNonInteractive())
        return std::nullopt;
    std::function<std::optional<std::string>()> fn = [this, dialog]() -> std::optional<std::string> {
        QFileDialog box(m_pParent.data(), FromLocal(dialog.strTitle), FromLocal(dialog.strInitialFolder),
                        ToQtFilter(dialog.strFilter));
        box.setAcceptMode(dialog.bSave ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        // A save dialog takes any name; an open dialog requires an existing file only when
        // bMustExist is set.
        box.setFileMode(dialog.bSave ? QFileDialog::AnyFile
                                     : (dialog.bMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile));
        // Qt appends the default suffix to a typed name that has none.
        if (!dialog.strDefaultExt.empty())
            box.setDefaultSuffix(FromLocal(dialog.strDefaultExt));
        if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty())
            return std::nullopt;
        // Only the first selected file is returned, converted back to the local 8-bit encoding.
        return box.selectedFiles().front().toLocal8Bit().toStdString();
    };
    return RunOnGui(std::move(fn), std::optional<std::string>());
}

// The password dialog and the about box are windows of their own, not
// boxes: they open in every mode (the boxes inside them follow the rule).
bool CQtWindowServices::AskAdminPassword()
{
    // With no password dialog set, the answer is the same as a refusal.
    if (!m_fnAskPassword)
        return false;
    return RunOnGui(std::function<bool()>(m_fnAskPassword), false);
}

void CQtWindowServices::ShowAboutBox()
{
    if (!m_fnAbout)
        return;
    // RunOnGui needs a result type, so the about box is wrapped in a function that returns true;
    // false is just the default after Close.
    RunOnGui(std::function<bool()>([this] {
                 m_fnAbout();
                 return true;
             }),
             false);
}

// ---- timers and posted work ------------------------------------------------

void CQtWindowServices::SetTimerSink(std::function<void(int)> fnOnTimer)
{
    std::lock_guard lock(m_mtxSink);
    m_fnOnTimer = std::move(fnOnTimer);
}

void CQtWindowServices::StartTimerOnGui(int nId, std::uint32_t dwPeriodMs)
{
    if (m_bClosed.load())
        return;
    // operator[] adds a null entry for a new id; the timer is created once per id and reused, and
    // starting an active one again restarts it with the new period.
    QTimer*& pTimer = m_mapTimers[nId];
    if (pTimer == nullptr) {
        pTimer = new QTimer(this); // owned by this object
        // A precise timer keeps ticks close to the requested period.
        pTimer->setTimerType(Qt::PreciseTimer);
        connect(pTimer, &QTimer::timeout, this, [this, nId] {
            std::function<void(int)> fn;
            {
                std::lock_guard lock(m_mtxSink);
                // The sink is copied under its lock and called outside it, so Close or
                // SetTimerSink on another thread can clear it safely, and a sink that sets timers
                // cannot deadlock.
                fn = m_fnOnTimer;
            }
            if (fn)
                fn(nId);
        });
    }
    pTimer->start(static_cast<int>(dwPeriodMs));
}

// An unknown id is ignored; a stopped timer stays in the map for a later SetTimer.
void CQtWindowServices::StopTimerOnGui(int nId)
{
    auto it = m_mapTimers.find(nId);
    if (it != m_mapTimers.end())
        it->second->stop();
}

// From a worker the start is queued to the GUI thread, so calls posted by one worker run in the
// order posted.
void CQtWindowServices::SetTimer(int nId, std::uint32_t dwPeriodMs)
{
    if (IsGuiThread())
        StartTimerOnGui(nId, dwPeriodMs);
    else
        QMetaObject::invokeMethod(this, [this, nId, dwPeriodMs] { StartTimerOnGui(nId, dwPeriodMs); },
                                  Qt::QueuedConnection);
}

void CQtWindowServices::KillTimer(int nId)
{
    if (IsGuiThread())
        StopTimerOnGui(nId);
    else
        QMetaObject::invokeMethod(this, [this, nId] { StopTimerOnGui(nId); }, Qt::QueuedConnection);
}

void CQtWindowServices::PostToUiThread(std::function<void()> fn)
{
    // After Close the work is dropped; the second check covers a Close that happens between
    // posting and running.
    if (m_bClosed.load())
        return;
    QMetaObject::invokeMethod(
        this,
        [this, fn = std::move(fn)] {
            if (!m_bClosed.load())
                fn();
        },
        Qt::QueuedConnection);
}

} // namespace velmora::ui
