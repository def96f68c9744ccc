/*
 * Provides the window services for a terminal. Log lines, program lines, boxes and status lines
 * all pass through m_mtxOut, and every write first erases the status lines, so those stay below
 * the output until ShowStatus draws them again. A message box prints its formatted line, takes an
 * answer from the preset, the terminal or a default No, and prints that answer under the same
 * lock. File dialogs all return the one path set by AnswerFileDialogs, or nothing until it is set.
 * Timers and posted calls go to the owned UI thread loop, which the destructor stops.
 */
#include "console_services.h"

#include "plugin/core/display_text.h"

namespace velmora::cli {

namespace {

constexpr std::string_view kAboutLine = "Tessaly (Norvane Global Device Firmware Upgrade ) version 2.3.0";

// Ok and any value not listed in the switch fall through to "-> OK".
std::string_view AnswerText(core::EMsgAnswer eAnswer)
{
    switch (eAnswer) {
    case core::EMsgAnswer::Yes: return "-> Yes";
    case core::EMsgAnswer::No: return "-> No";
    case core::EMsgAnswer::Cancel: return "-> Cancel";
    case core::EMsgAnswer::Ok: break;
    }
    return "-> OK";
}

} // namespace

CConsoleServices::CConsoleServices(EPresetAnswer ePreset, bool bInteractive, std::FILE* pOut, std::FILE* pIn)
    : m_ePreset(ePreset), m_bInteractive(bInteractive), m_pOut(pOut), m_pIn(pIn)
{
}

CConsoleServices::~CConsoleServices() { m_loop.Stop(); }

// An empty caption takes core::kDefaultCaption. With caption "Error" and text "a\r\nb", the result
// is the single line [Error] a\r\nb, with literal backslashes.
std::string CConsoleServices::FormatBox(std::string_view strText, std::string_view strCaption)
{
    std::string strLine = "[";
    strLine += strCaption.empty() ? core::kDefaultCaption : strCaption;
    strLine += "] ";
    for (char ch : strText) {
        if (ch == '\r')
            strLine += "\\r";
        else if (ch == '\n')
            strLine += "\\n";
        else
            strLine.push_back(ch);
    }
    return core::DisplayText(strLine);
}

std::string CConsoleServices::FormatLogLine(std::string_view strLine)
{
    std::string strOut;
    strOut.reserve(strLine.size());
    // A CR LF pair and a lone CR each become one LF, and a lone LF is kept, so "a\r\nb\rc" gives
    // "a\nb\nc".
    for (size_t n = 0; n < strLine.size(); ++n) {
        if (strLine[n] == '\r') {
            strOut.push_back('\n');
            // The LF after a CR is skipped so that CR LF makes one break, not two.
            if (n + 1 < strLine.size() && strLine[n + 1] == '\n')
                ++n;
        } else {
            strOut.push_back(strLine[n]);
        }
    }
    // Standard output is UTF-8: a printer's Latin-1 bytes become their characters.
    return core::DisplayText(strOut);
}

void CConsoleServices::EraseStatusLocked()
{
    // When nothing is on screen, no control bytes are written at all.
    if (m_nStatusLines == 0)
        return;
    // Up to the first status line, then clear to the end of the screen.
    std::fprintf(m_pStatus, "\x1b[%zuA\r\x1b[J", m_nStatusLines);
    std::fflush(m_pStatus);
    m_nStatusLines = 0;
}

void CConsoleServices::ShowStatus(std::FILE* pTerminal, const std::vector<std::string>& vecLines)
{
    // try_to_lock drops this frame rather than block while another thread holds the output, for
    // example a box waiting for an answer. The next call draws the lines again.
    std::unique_lock lock(m_mtxOut, std::try_to_lock);
    if (!lock.owns_lock() || (vecLines.empty() && m_nStatusLines == 0))
        return;
    std::string strFrame;
    // On the same terminal, the cursor moves up over the old lines and the new frame overwrites
    // them in place. A different terminal first has its old lines erased on their own stream.
    if (m_nStatusLines > 0 && pTerminal == m_pStatus)
        strFrame = "\x1b[" + std::to_string(m_nStatusLines) + "A\r";
    else
        EraseStatusLocked();
    // Each line overwrites the one before it in place, so the bars do not flicker.
    for (const std::string& strLine : vecLines)
        strFrame += strLine + "\x1b[K\n";
    // This clears what is left below when the frame shrinks, for example when 3 old lines are
    // replaced by 2.
    strFrame += "\x1b[J";
    std::fwrite(strFrame.data(), 1, strFrame.size(), pTerminal);
    std::fflush(pTerminal);
    // The stream and count are kept so the next ShowStatus or erase knows where to move and how
    // far up.
    m_pStatus = pTerminal;
    m_nStatusLines = vecLines.size();
}

void CConsoleServices::ClearStatus()
{
    std::lock_guard lock(m_mtxOut);
    EraseStatusLocked();
}

// The caller must hold m_mtxOut. A null pStream means m_pOut, and each line gets a newline and a
// flush.
void CConsoleServices::WriteLocked(std::string_view strText, std::FILE* pStream)
{
    EraseStatusLocked();
    std::FILE* pOut = pStream != nullptr ? pStream : m_pOut;
    std::fwrite(strText.data(), 1, strText.size(), pOut);
    std::fputc('\n', pOut);
    std::fflush(pOut);
}

void CConsoleServices::PrintLine(std::string_view strLine)
{
    std::lock_guard lock(m_mtxOut);
    WriteLocked(core::DisplayText(strLine));
}

void CConsoleServices::AppendLogLine(std::string_view strLine)
{
    // Quiet mode is checked before taking the lock, so dropped lines never wait on the output.
    if (m_bQuiet.load())
        return;
    std::lock_guard lock(m_mtxOut);
    WriteLocked(FormatLogLine(strLine), m_pLog.load());
}

// A terminal keeps what was printed; clearing the log view has nothing to do.
void CConsoleServices::ClearLogView() {}

// A preset Yes wins, then a preset No, a non-interactive run or missing input gives No. Otherwise
// only the first character counts: "yes" means Yes, "nope" means No, and an empty line asks again.
// End of input gives No, so a closed input never loops.
core::EMsgAnswer CConsoleServices::AskLocked()
{
    if (m_ePreset == EPresetAnswer::Yes)
        return core::EMsgAnswer::Yes;
    if (m_ePreset == EPresetAnswer::No || !m_bInteractive || m_pIn == nullptr)
        return core::EMsgAnswer::No;
    for (;;) {
        std::fputs("Yes or No? [y/n] ", m_pOut);
        std::fflush(m_pOut);
        std::string strReply;
        int ch;
        while ((ch = std::fgetc(m_pIn)) != EOF && ch != '\n')
            strReply.push_back(static_cast<char>(ch));
        if (!strReply.empty() && (strReply[0] == 'y' || strReply[0] == 'Y'))
            return core::EMsgAnswer::Yes;
        if ((!strReply.empty() && (strReply[0] == 'n' || strReply[0] == 'N')) || ch == EOF)
            return core::EMsgAnswer::No;
    }
}

core::EMsgAnswer CConsoleServices::MessageBox(std::string_view strText, std::string_view strCaption,
                                              core::EMsgButtons eButtons, core::EMsgIcon)
{
    std::lock_guard lock(m_mtxOut);
    // Every box is counted, OK-only ones too, and callers compare the count before and after a
    // command.
    ++m_nBoxes;
    WriteLocked(FormatBox(strText, strCaption));
    // Only boxes with more than an OK button read an answer.
    const core::EMsgAnswer eAnswer = eButtons != core::EMsgButtons::Ok ? AskLocked() : core::EMsgAnswer::Ok;
    WriteLocked(AnswerText(eAnswer));
    return eAnswer;
}

void CConsoleServices::AnswerFileDialogs(std::string strPath)
{
    std::lock_guard lock(m_mtxFile);
    m_strFileAnswer = std::move(strPath);
}

// The same stored path is returned whatever the dialog asks for; it is nullopt (cancelled) until a
// path is set.
std::optional<std::string> CConsoleServices::FileDialog(const core::FILEDIALOG&)
{
    std::lock_guard lock(m_mtxFile);
    return m_strFileAnswer;
}

void CConsoleServices::SetTimer(int nId, std::uint32_t dwPeriodMs) { m_loop.SetTimer(nId, dwPeriodMs); }
void CConsoleServices::KillTimer(int nId) { m_loop.KillTimer(nId); }
void CConsoleServices::SetTimerSink(std::function<void(int)> fnOnTimer) { m_loop.SetTimerSink(std::move(fnOnTimer)); }
void CConsoleServices::PostToUiThread(std::function<void()> fn) { m_loop.Post(std::move(fn)); }

// Always false on the console.
bool CConsoleServices::AskAdminPassword() { return false; }

void CConsoleServices::ShowAboutBox() { PrintLine(kAboutLine); }

} // namespace velmora::cli
