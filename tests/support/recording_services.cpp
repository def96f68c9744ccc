/*
 * Records every window-service call in containers guarded by one mutex. Message boxes and file
 * dialogs take their answers from queues that the test fills beforehand. Timers and posted work go
 * to a CUiThreadLoop running on its own thread. Tests read the records through getters that lock
 * the same mutex and return copies, so they may call them while the window works on other threads.
 * HoldBoxes can make MessageBox block, to model a box nobody has answered yet.
 */
#include "recording_services.h"

#include <algorithm>

namespace velmora::test {

// Stops the loop thread while the recorder's other members still exist.
CRecordingServices::~CRecordingServices() { m_loop.Stop(); }

void CRecordingServices::QueueAnswer(core::EMsgAnswer eAnswer)
{
    std::lock_guard lock(m_mtx);
    m_queAnswers.push_back(eAnswer);
}

void CRecordingServices::QueueFileDialog(std::optional<std::string> strPath)
{
    std::lock_guard lock(m_mtx);
    m_queFiles.push_back(std::move(strPath));
}

std::vector<std::string> CRecordingServices::Lines() const
{
    std::lock_guard lock(m_mtx);
    return m_vecLines;
}

std::vector<std::string> CRecordingServices::AllLines() const
{
    std::lock_guard lock(m_mtx);
    return m_vecAllLines;
}

std::vector<RECORDEDBOX> CRecordingServices::Boxes() const
{
    std::lock_guard lock(m_mtx);
    return m_vecBoxes;
}

std::vector<std::string> CRecordingServices::BoxTexts() const
{
    std::lock_guard lock(m_mtx);
    std::vector<std::string> vec;
    for (const auto& box : m_vecBoxes)
        vec.push_back(box.strText);
    return vec;
}

std::vector<core::FILEDIALOG> CRecordingServices::FileDialogs() const
{
    std::lock_guard lock(m_mtx);
    return m_vecDialogs;
}

int CRecordingServices::ClearCount() const
{
    std::lock_guard lock(m_mtx);
    return m_nClears;
}

int CRecordingServices::AboutBoxCount() const
{
    std::lock_guard lock(m_mtx);
    return m_nAboutBoxes;
}

bool CRecordingServices::HasLine(std::string_view strLine) const
{
    std::lock_guard lock(m_mtx);
    return std::find(m_vecAllLines.begin(), m_vecAllLines.end(), strLine) != m_vecAllLines.end();
}

bool CRecordingServices::HasBox(std::string_view strText) const
{
    std::lock_guard lock(m_mtx);
    return std::any_of(m_vecBoxes.begin(), m_vecBoxes.end(),
                       [strText](const RECORDEDBOX& box) { return box.strText == strText; });
}

// Counts of clears and about boxes are kept, and so are the queued answers and file results.
void CRecordingServices::Reset()
{
    std::lock_guard lock(m_mtx);
    m_vecLines.clear();
    m_vecAllLines.clear();
    m_vecBoxes.clear();
    m_vecDialogs.clear();
}

void CRecordingServices::AppendLogLine(std::string_view strLine)
{
    std::lock_guard lock(m_mtx);
    m_vecLines.emplace_back(strLine);
    // Both lists get the line; only m_vecLines is emptied by ClearLogView.
    m_vecAllLines.emplace_back(strLine);
}

void CRecordingServices::ClearLogView()
{
    std::lock_guard lock(m_mtx);
    m_vecLines.clear();
    ++m_nClears;
}

core::EMsgAnswer CRecordingServices::MessageBox(std::string_view strText, std::string_view strCaption,
                                                core::EMsgButtons eButtons, core::EMsgIcon eIcon)
{
    std::unique_lock lock(m_mtx);
    const bool bQuestion = eButtons != core::EMsgButtons::Ok;
    // Only question boxes consume a queued answer. An OK-only box answers Ok and leaves the queue
    // alone, and a question with the queue empty answers No.
    core::EMsgAnswer eAnswer = bQuestion ? core::EMsgAnswer::No : core::EMsgAnswer::Ok;
    if (bQuestion && !m_queAnswers.empty()) {
        eAnswer = m_queAnswers.front();
        m_queAnswers.pop_front();
    }
    // Recorded before any hold, so Boxes() already shows a box whose caller is still waiting.
    m_vecBoxes.push_back(RECORDEDBOX{std::string(strText), std::string(strCaption), eButtons, eIcon, eAnswer});
    // A person who has not answered yet.
    ++m_nOpenBoxes;
    // wait releases the mutex while blocked, so other recorder calls and HoldBoxes proceed; the
    // answer was fixed before the wait.
    m_cvHold.wait(lock, [this] { return !m_bHoldBoxes; });
    --m_nOpenBoxes;
    return eAnswer;
}

void CRecordingServices::HoldBoxes(bool bHold)
{
    {
        std::lock_guard lock(m_mtx);
        m_bHoldBoxes = bHold;
    }
    // Notified after the lock is released; every waiting box rechecks the flag.
    m_cvHold.notify_all();
}

int CRecordingServices::OpenBoxes() const
{
    std::lock_guard lock(m_mtx);
    return m_nOpenBoxes;
}

std::optional<std::string> CRecordingServices::FileDialog(const core::FILEDIALOG& dialog)
{
    std::lock_guard lock(m_mtx);
    m_vecDialogs.push_back(dialog);
    // The dialog is recorded even when nothing is queued, and an empty queue answers as a cancel.
    if (m_queFiles.empty())
        return std::nullopt;
    auto strPath = std::move(m_queFiles.front());
    m_queFiles.pop_front();
    return strPath;
}

void CRecordingServices::SetTimer(int nId, std::uint32_t dwPeriodMs) { m_loop.SetTimer(nId, dwPeriodMs); }
void CRecordingServices::KillTimer(int nId) { m_loop.KillTimer(nId); }
void CRecordingServices::SetTimerSink(std::function<void(int)> fnOnTimer) { m_loop.SetTimerSink(std::move(fnOnTimer)); }
void CRecordingServices::PostToUiThread(std::function<void()> fn)
{
    // Counted before the task reaches the loop, so any task that has run was already counted;
    // SettleBusAndUi compares this count around a flush.
    m_qwPosted.fetch_add(1);
    m_loop.Post(std::move(fn));
}

bool CRecordingServices::AskAdminPassword()
{
    std::lock_guard lock(m_mtx);
    return m_bPasswordAccepted;
}

void CRecordingServices::ShowAboutBox()
{
    std::lock_guard lock(m_mtx);
    ++m_nAboutBoxes;
}

} // namespace velmora::test
