#pragma once
// Window services for tests: keeps every log line and box, answers boxes and
// file dialogs from a script, and runs timers and posted work on a loop
// thread of its own (as the window's thread would).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plugin/core/ui_thread_loop.h"
#include "plugin/core/window_services.h"

namespace velmora::test {

struct RECORDEDBOX {
    std::string strText;
    std::string strCaption;
    core::EMsgButtons eButtons = core::EMsgButtons::Ok;
    core::EMsgIcon eIcon = core::EMsgIcon::None;
    core::EMsgAnswer eAnswer = core::EMsgAnswer::Ok;
};

class CRecordingServices : public core::IWindowServices {
public:
    ~CRecordingServices() override;

    // ---- script ----
    // Answers for the next Yes/No questions, in order; when none is left a
    // question is answered No and an OK box OK.
    void QueueAnswer(core::EMsgAnswer eAnswer);
    // Results of the next file dialogs (std::nullopt: cancelled).
    void QueueFileDialog(std::optional<std::string> strPath);
    void SetPasswordAccepted(bool bAccepted) { m_bPasswordAccepted = bAccepted; }
    // While held, a box stays open (its caller waits) until released, as
    // one a person has not answered yet.
    void HoldBoxes(bool bHold);
    int OpenBoxes() const;

    // ---- what happened ----
    std::vector<std::string> Lines() const;   // every line since the last ClearLogView
    std::vector<std::string> AllLines() const; // every line ever logged
    std::vector<RECORDEDBOX> Boxes() const;
    std::vector<std::string> BoxTexts() const;
    std::vector<core::FILEDIALOG> FileDialogs() const;
    int ClearCount() const;
    int AboutBoxCount() const;
    bool HasLine(std::string_view strLine) const;
    bool HasBox(std::string_view strText) const;
    void Reset(); // forget lines and boxes

    // Waits until everything posted to the loop so far has run.
    void FlushUi() { m_loop.Flush(); }
    // How many tasks were posted to the loop so far: a flush after which it
    // has not grown left nothing behind.
    std::uint64_t PostedCount() const { return m_qwPosted.load(); }
    void StopLoop() { m_loop.Stop(); }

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
    mutable std::mutex m_mtx;
    std::condition_variable m_cvHold;
    bool m_bHoldBoxes = false;
    int m_nOpenBoxes = 0;
    std::vector<std::string> m_vecLines;
    std::vector<std::string> m_vecAllLines;
    std::vector<RECORDEDBOX> m_vecBoxes;
    std::vector<core::FILEDIALOG> m_vecDialogs;
    std::deque<core::EMsgAnswer> m_queAnswers;
    std::deque<std::optional<std::string>> m_queFiles;
    int m_nClears = 0;
    int m_nAboutBoxes = 0;
    bool m_bPasswordAccepted = false;
    std::atomic<std::uint64_t> m_qwPosted{0};
    core::CUiThreadLoop m_loop;
};

} // namespace velmora::test
