/*
 * Pulls a verb's arguments out of a list one request at a time. Each Take call removes what it
 * matched, so Finish can reject whatever is left. The first error is kept, and every later Take
 * call then returns false, so callers can chain them and check once. A "--" entry ends the search
 * for options and flags. FindVerb picks the verb whose words match the longest start of the
 * command line.
 */
#include "verbs.h"

#include <cstdio>
#include <sstream>

#include "console_services.h"

namespace velmora::cli {

bool ParseNumber(std::string_view strText, std::uint64_t& qwValue, std::uint64_t qwMax)
{
    unsigned nBase = 10;
    // The prefix counts only when text follows it: "0x" alone stays decimal and then fails on the
    // 'x'.
    if (strText.size() > 2 && strText[0] == '0' && (strText[1] == 'x' || strText[1] == 'X')) {
        nBase = 16;
        strText.remove_prefix(2);
    }
    if (strText.empty())
        return false;
    std::uint64_t qw = 0;
    for (char ch : strText) {
        unsigned nDigit;
        if (ch >= '0' && ch <= '9')
            nDigit = static_cast<unsigned>(ch - '0');
        else if (nBase == 16 && ch >= 'a' && ch <= 'f')
            nDigit = static_cast<unsigned>(ch - 'a' + 10);
        else if (nBase == 16 && ch >= 'A' && ch <= 'F')
            nDigit = static_cast<unsigned>(ch - 'A' + 10);
        else
            return false;
        // Checked before multiplying so the value never wraps. With qwMax 255 and "0x100", qw is
        // 16 at the last digit, and 16 > (255-0)/16 = 15 rejects it. The nDigit test keeps qwMax -
        // nDigit from underflowing.
        if (nDigit > qwMax || qw > (qwMax - nDigit) / nBase)
            return false;
        qw = qw * nBase + nDigit;
    }
    // On failure qwValue is left as the caller set it.
    qwValue = qw;
    return true;
}

void CVerbArgs::SetError(std::string strError)
{
    // Only the first error is stored, so a later failure cannot hide its cause.
    if (m_strError.empty())
        m_strError = std::move(strError);
}

bool CVerbArgs::TakeOption(std::string_view strName, std::string& strValue)
{
    if (HasError())
        return false;
    const std::string strPrefix = std::string(strName) + "=";
    for (size_t n = 0; n < m_vecArgs.size(); ++n) {
        const std::string& strArg = m_vecArgs[n];
        if (strArg == "--")
            break;
        // "--name value" removes two entries and "--name=value" removes one; only the first
        // occurrence is taken.
        if (strArg == strName) {
            if (n + 1 >= m_vecArgs.size()) {
                SetError("option " + std::string(strName) + " needs a value");
                return false;
            }
            strValue = m_vecArgs[n + 1];
            m_vecArgs.erase(m_vecArgs.begin() + static_cast<std::ptrdiff_t>(n),
                            m_vecArgs.begin() + static_cast<std::ptrdiff_t>(n + 2));
            return true;
        }
        if (strArg.starts_with(strPrefix)) {
            strValue = strArg.substr(strPrefix.size());
            m_vecArgs.erase(m_vecArgs.begin() + static_cast<std::ptrdiff_t>(n));
            return true;
        }
    }
    return false;
}

bool CVerbArgs::TakeNumber(std::string_view strName, std::uint64_t& qwValue, std::uint64_t qwMax)
{
    std::string strValue;
    // An absent option sets no error, so the caller's default value stands.
    if (!TakeOption(strName, strValue))
        return false;
    if (!ParseNumber(strValue, qwValue, qwMax)) {
        SetError("option " + std::string(strName) + ": '" + strValue + "' is not a number up to " +
                 std::to_string(qwMax) + " (decimal or 0x hex)");
        return false;
    }
    return true;
}

bool CVerbArgs::TakeRequiredNumber(std::string_view strName, std::uint64_t& qwValue, std::uint64_t qwMax)
{
    if (TakeNumber(strName, qwValue, qwMax))
        return true;
    // After a malformed number this message is dropped, because SetError keeps the earlier one.
    SetError("option " + std::string(strName) + " is required");
    return false;
}

bool CVerbArgs::TakeFlag(std::string_view strName)
{
    if (HasError())
        return false;
    for (size_t n = 0; n < m_vecArgs.size(); ++n) {
        if (m_vecArgs[n] == "--")
            break;
        if (m_vecArgs[n] == strName) {
            m_vecArgs.erase(m_vecArgs.begin() + static_cast<std::ptrdiff_t>(n));
            return true;
        }
    }
    return false;
}

bool CVerbArgs::TakePositional(std::string& strValue, std::string_view strWhat)
{
    if (HasError())
        return false;
    bool bAfterDashes = false;
    for (size_t n = 0; n < m_vecArgs.size(); ++n) {
        if (!bAfterDashes && m_vecArgs[n] == "--") {
            bAfterDashes = true;
            // Only the first "--" is removed; stepping n back keeps the entry that slides into its
            // place from being skipped.
            m_vecArgs.erase(m_vecArgs.begin() + static_cast<std::ptrdiff_t>(n));
            --n;
            continue;
        }
        // Before "--", anything not starting with "--" is positional, including "-x"; after it,
        // everything is.
        if (bAfterDashes || !m_vecArgs[n].starts_with("--")) {
            strValue = m_vecArgs[n];
            m_vecArgs.erase(m_vecArgs.begin() + static_cast<std::ptrdiff_t>(n));
            return true;
        }
    }
    SetError("missing " + std::string(strWhat));
    return false;
}

bool CVerbArgs::Finish()
{
    if (HasError())
        return false;
    if (!m_vecArgs.empty()) {
        // Names only the first leftover argument.
        SetError("unexpected argument '" + m_vecArgs.front() + "'");
        return false;
    }
    return true;
}

void CLICONTEXT::Print(std::string_view strLine) const { services.PrintLine(strLine); }

int CLICONTEXT::UsageError() const
{
    // "bad arguments" covers a verb that returns UsageError without setting an error.
    std::fprintf(stderr, "velmora-cli: %s\nusage: velmora-cli %s %s\n",
                 args.HasError() ? args.Error().c_str() : "bad arguments", verb.strWords.c_str(),
                 verb.strArgs.c_str());
    return kExitUsage;
}

const VERB* FindVerb(const std::vector<VERB>& vecVerbs, const std::vector<std::string>& vecWords, size_t& nWords)
{
    const VERB* pBest = nullptr;
    nWords = 0;
    for (const VERB& verb : vecVerbs) {
        std::istringstream words(verb.strWords);
        std::string strWord;
        size_t n = 0;
        bool bMatch = true;
        while (words >> strWord) {
            if (n >= vecWords.size() || vecWords[n] != strWord) {
                bMatch = false;
                break;
            }
            ++n;
        }
        // The strict > keeps the earlier verb on a tie. A verb with no words never beats a count
        // of zero, so none with zero matches is returned.
        if (bMatch && n > nWords) {
            pBest = &verb;
            nWords = n;
        }
    }
    return pBest;
}

} // namespace velmora::cli
