#pragma once
// Window services of velmora-cli: every log line goes to stdout as the
// window's message log shows it, every message box as one line
// "[Caption] text" followed by a line "-> OK", "-> Yes" or "-> No" with the
// answer taken. Yes/No questions take the preset answer (--yes/--no), else
// are asked on the terminal, else answered No. File dialogs are cancelled.

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/core/ui_thread_loop.h"
#include "plugin/core/window_services.h"

namespace velmora::cli {

enum class EPresetAnswer { None, Yes, No };

class CConsoleServices final : public core::IWindowServices {
public:
    // pOut receives lines; pIn answers questions when bInteractive.
    CConsoleServices(EPresetAnswer ePreset, bool bInteractive, std::FILE* pOut = stdout, std::FILE* pIn = stdin);
    ~CConsoleServices() override;

    // A line of the program's own (results such as "result: 0"), kept in
    // order with the log lines.
    void PrintLine(std::string_view strLine);
    void StopLoop() { m_loop.Stop(); }
    // Every file dialog from now on is answered with strPath, as if the user
    // had picked it (the verbs that run the advanced buttons).
    void AnswerFileDialogs(std::string strPath);
    // Boxes shown so far: each one reports a failure or asks a question.
    int GetBoxCount() const { return m_nBoxes.load(); }

    // Log lines are left out; boxes, results and errors stay (--quiet).
    void SetQuiet(bool bQuiet) { m_bQuiet.store(bQuiet); }
    // Log lines go to pLog instead of the output (a verb whose output is a
    // table keeps them on standard error). Set before any line is written.
    void SetLogStream(std::FILE* pLog) { m_pLog.store(pLog); }
    // Status lines (the progress bars) kept below the output on the terminal
    // pTerminal: every line written takes them away first, the next call
    // puts them back. Skips the frame while a box holds the output.
    void ShowStatus(std::FILE* pTerminal, const std::vector<std::string>& vecLines);
    // Takes the status lines away for good.
    void ClearStatus();

    // A box as one line: line breaks inside the text are shown as \r and \n.
    static std::string FormatBox(std::string_view strText, std::string_view strCaption);
    // A log line as the message log shows it: CR LF (and a lone CR) break lines.
    static std::string FormatLogLine(std::string_view strLine);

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
    void WriteLocked(std::string_view strText, std::FILE* pStream = nullptr);
    void EraseStatusLocked();
    core::EMsgAnswer AskLocked();

    const EPresetAnswer m_ePreset;
    const bool m_bInteractive;
    std::FILE* const m_pOut;
    std::FILE* const m_pIn;
    // Held across a whole box, so a question and its answer stay together.
    std::mutex m_mtxOut;
    std::atomic<int> m_nBoxes{0};
    std::mutex m_mtxFile;
    std::optional<std::string> m_strFileAnswer; // under m_mtxFile
    std::atomic<bool> m_bQuiet{false};
    std::atomic<std::FILE*> m_pLog{nullptr}; // null: the output
    std::FILE* m_pStatus = nullptr;  // under m_mtxOut, as is:
    std::size_t m_nStatusLines = 0;  // the status lines on the screen now
    core::CUiThreadLoop m_loop;
};

} // namespace velmora::cli
