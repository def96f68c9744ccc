#pragma once
// The verbs of velmora-cli. Each subsystem keeps its verbs in a file of its
// own (cli/<subsystem>_verbs.cpp) with one function returning them, and adds
// one VELMORA_VERB_SOURCE line for it to cli/verb_table.cpp.
//
// A verb's run function gets the hub, the console and the arguments after
// its name words, and returns the exit status: kExitOk, kExitFailure (a
// failure the system reported) or kExitUsage (use ctx.UsageError()).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/device/printer_identity.h"

namespace velmora::core { class CDfuUIWnd; }
namespace velmora::platform { class CPosixPlatform; }

namespace velmora::cli {

class CConsoleServices;

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Decimal or 0x/0X hexadecimal, the whole text, at most dwMax.
bool ParseNumber(std::string_view strText, std::uint64_t& qwValue, std::uint64_t qwMax = UINT32_MAX);

// The arguments after the verb's name. Each Take* removes what it used, so
// Finish() can report whatever is left over. The first problem met is kept
// as the error; later calls then fail too.
class CVerbArgs {
public:
    explicit CVerbArgs(std::vector<std::string> vecArgs) : m_vecArgs(std::move(vecArgs)) {}

    // "--name VALUE" or "--name=VALUE". False when absent (no error) or when
    // the value is missing (error).
    bool TakeOption(std::string_view strName, std::string& strValue);
    // A numeric option; absent: false and no error; bad number: error.
    bool TakeNumber(std::string_view strName, std::uint64_t& qwValue, std::uint64_t qwMax = UINT32_MAX);
    // As TakeNumber, but absence is an error too.
    bool TakeRequiredNumber(std::string_view strName, std::uint64_t& qwValue, std::uint64_t qwMax = UINT32_MAX);
    // "--name" alone.
    bool TakeFlag(std::string_view strName);
    // The next argument that is not an option; strWhat names it in the error.
    bool TakePositional(std::string& strValue, std::string_view strWhat);
    // True when nothing is left and no error was met.
    bool Finish();

    bool HasError() const { return !m_strError.empty(); }
    const std::string& Error() const { return m_strError; }
    void SetError(std::string strError);
    const std::vector<std::string>& Remaining() const { return m_vecArgs; }

private:
    std::vector<std::string> m_vecArgs;
    std::string m_strError;
};

struct VERB;

struct CLICONTEXT {
    core::CDfuUIWnd& wnd;
    CConsoleServices& services;
    platform::CPosixPlatform& platform;
    CVerbArgs& args;
    const VERB& verb;

    // A result line of the verb, in order with the log lines.
    void Print(std::string_view strLine) const;
    // Prints the argument error and the verb's usage to stderr; kExitUsage.
    int UsageError() const;
};

struct VERB {
    std::string strWords;  // its name: one or more words, "suffix check"
    std::string strArgs;   // usage after the name: "FILE --vid V --pid P"
    std::string strHelp;   // one line of what it does
    // Devices are discovered (the window initialised and shown) before run.
    bool bNeedsDevices = false;
    std::function<int(CLICONTEXT&)> fnRun;
    // Its output is a table: the log lines go to standard error.
    bool bTableOutput = false;
};

// Picking printers with --device PATH (cli/device_selection_args.cpp).

// Every "--device PATH" given, in order; a --device without its value
// leaves the error in args.
std::vector<std::string> TakeDevicePaths(CVerbArgs& args);

// The row of the listed printer at strPath: its interface path, in any case,
// its name in messages, or its place alone ("1-2.3"). -1 after saying on
// stderr that no listed printer is there.
int FindListedPrinter(const CLICONTEXT& ctx, std::string_view strPath);

// The run verbs (upgrade, erase, image steps, loop) take "--device PATH"
// and make that printer's row - a DFU row, or the SPC printer's row by its
// place - the only selected one, as a technician's click would. Without
// --device (strDevice empty) the selection stays as it is: the window with
// no row selected. False after saying on stderr that no listed printer is
// there.
inline constexpr char kRunDeviceOption[] = "[--device PATH]";
bool SelectRunPrinter(CLICONTEXT& ctx, const std::string& strDevice);

// A printer's place and serial as the list shows them after the other
// columns: "1-2.3\tVP000001" (the serial empty when there is none).
std::string PlaceColumns(const device::PRINTERIDENTITY& identity);

// The SPC printer's detection runs on its own thread from the window's
// start: waits (bounded) until it is described and has told its state, or
// is known absent (cli/spc_verbs.cpp).
void WaitForSpcPrinter(const CLICONTEXT& ctx);

// Every verb of every subsystem (cli/verb_table.cpp).
std::vector<VERB> CollectVerbs();

// The verb whose name words are the longest prefix of vecWords; null when
// none matches. nWords receives the number of words its name took.
const VERB* FindVerb(const std::vector<VERB>& vecVerbs, const std::vector<std::string>& vecWords, size_t& nWords);

} // namespace velmora::cli
