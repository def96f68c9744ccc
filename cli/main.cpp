// velmora-cli: the downloader's procedures from a command line, on the same
// hub as the window. Global flags come before the command:
//   velmora-cli [--simulate PRINTER]... [--yes|--no] COMMAND ARGS

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console_services.h"
#include "platform/backends.h"
#include "platform/posix/posix_platform.h"
#include "plugin/core/dfu_ui_wnd.h"
#include "transfer_progress.h"
#include "verbs.h"

namespace velmora::cli {

namespace {

// The transport of verbs that touch no printer: nothing is looked for.
class CNoDevices final : public device::IUsbTransport {
public:
    // An empty list means no printer is ever found, and Open refuses every path with nullptr.
    std::vector<device::USBINTERFACEINFO> EnumerateDfuInterfaces() override { return {}; }
    std::unique_ptr<device::IUsbConnection> Open(std::string_view) override { return nullptr; }
    void SetEventSink(std::function<void(device::EUsbEvent, const std::string&)>) override {}
};

struct GLOBALOPTIONS {
    // One entry per --simulate, in the order given, handed unchanged to CreateDeviceBackends.
    std::vector<std::string> vecSimulate;
    EPresetAnswer ePreset = EPresetAnswer::None;
    bool bQuiet = false;
    bool bHelp = false;
    bool bVersion = false;
    std::vector<std::string> vecCommand; // the command words and its arguments
};

void PrintHelp(std::FILE* pOut, const std::vector<VERB>& vecVerbs)
{
    std::fputs("usage: velmora-cli [--simulate PRINTER]... [--yes|--no] [--quiet] COMMAND ARGS\n"
               "       velmora-cli --help | --version\n"
               "\n"
               "Global flags (before the command):\n"
               "  --simulate PRINTER  attach one virtual printer (repeatable), e.g.\n"
               "                      --simulate pid=0x0204,bcd=2\n"
               "  --yes, --no         answer every Yes/No question so; without either a\n"
               "                      question is asked on the terminal, and answered No\n"
               "                      when there is none\n"
               "  --quiet             print only message boxes, results and errors: no log\n"
               "                      lines, no progress bars\n"
               "  --help              this text\n"
               "  --version           the program's version\n"
               "\n"
               "Commands (numbers in decimal or 0x hex):\n",
               pOut);
    for (const VERB& verb : vecVerbs) {
        std::fprintf(pOut, "  %s %s\n", verb.strWords.c_str(), verb.strArgs.c_str());
        if (!verb.strHelp.empty())
            std::fprintf(pOut, "      %s\n", verb.strHelp.c_str());
    }
    std::fputs("\n"
               "Output: every line of the message log, one per line (a CR LF inside a\n"
               "line breaks it as in the window); every message box as one line\n"
               "  [Caption] text\n"
               "(a line break inside the text written as \\r or \\n), followed by the\n"
               "answer taken on a line of its own: \"-> OK\", \"-> Yes\" or \"-> No\".\n"
               "\n"
               "Progress: while a command sends an image to printers or reads one back, and\n"
               "standard error is a terminal, each printer's transfer is shown there as a\n"
               "bar (bytes, percent, rate, time left), redrawn at most 10 times a second.\n"
               "Nothing of it is written when standard error is not a terminal.\n"
               "\n"
               "Support files: the steps take the vendor's images from the site folder, then\n"
               "from the program folder; the synthetic set of the build (synthetic/ in the\n"
               "program folder, package norvane-downloader-sim) serves virtual printers only.\n"
               "No image of that set, and no image whose option records hold a development\n"
               "build's placeholder values, is sent to a printer without the virtual mark.\n"
               "\n"
               "Environment:\n"
               "  NORVANE_SITE_FOLDER     the site folder (default /var/lib/norvane-downloader)\n"
               "  NORVANE_SIMULATE        virtual printers, ';'-separated, as --simulate takes them\n"
               "  NORVANE_TIME_SCALE      every pause and timer runs this many times faster\n"
               "  NORVANE_COMMON_APPDATA  the common application data folder (else\n"
               "                          XDG_DATA_HOME, else ~/.local/share)\n"
               "\n"
               "Files:\n"
               "  /var/lib/norvane-downloader/\n"
               "      the site folder: the vendor's support files as they lie beside the\n"
               "      program (load_bsp.sha, LoadBSP.dfu, SDFU2DFU.sha, SDFU2DFUMorrel.sha,\n"
               "      DFU2SDFU.dfu, and in \"Support Files/\" R4Bsp_20170224.dfu,\n"
               "      TVKDFUBootUpgrade_20100415.sha, ERASEUSERSET.dfu,\n"
               "      PartitionMapMorrelDef.pfi); no package owns it, upgrades and purges keep it\n"
               "  /var/lib/norvane-downloader/option-values\n"
               "      the vendor's option record values, one a line: chip0 = HEX, chip1 = HEX,\n"
               "      created = HEX (40 hex digits each); '#' starts a comment\n"
               "  /usr/lib/norvane-downloader/synthetic/\n"
               "      the synthetic support files and samples, for virtual printers only\n"
               "  $NORVANE_COMMON_APPDATA/Norvane/Norvane RUV Irezedorar/\n"
               "      the working folder: temporary and converted images, ConfigSave.txt\n"
               "\n"
               "Exit status: 0 success, 1 a failure the system reported, 2 usage error.\n"
               "\n",
               pOut);
    // A newline is added when the keys text lacks one, so the help ends at the end of a line; an
    // empty text adds nothing.
    std::string strKeys = platform::SimulateKeysHelp();
    if (!strKeys.empty() && strKeys.back() != '\n')
        strKeys.push_back('\n');
    std::fputs(strKeys.c_str(), pOut);
}

// False with a message on stderr for a usage error.
bool ParseGlobalOptions(int argc, char** argv, GLOBALOPTIONS& options)
{
    bool bYes = false;
    bool bNo = false;
    // Scanning stops at the first argument not starting with '-'; it and everything after form the
    // command, so in "--yes crc --quiet f" the --quiet goes to the verb.
    int n = 1;
    for (; n < argc; ++n) {
        const std::string strArg = argv[n];
        if (strArg == "--simulate") {
            if (n + 1 >= argc) {
                std::fputs("velmora-cli: --simulate needs a printer description\n", stderr);
                return false;
            }
            // ++n consumes the description so it is not read as the command; a trailing --simulate
            // without one is a usage error.
            options.vecSimulate.emplace_back(argv[++n]);
        } else if (strArg.starts_with("--simulate=")) {
            // 11 is the length of "--simulate=", so "--simulate=pid=0x0204" keeps "pid=0x0204".
            options.vecSimulate.push_back(strArg.substr(11));
        } else if (strArg == "--yes") {
            bYes = true;
        } else if (strArg == "--no") {
            bNo = true;
        } else if (strArg == "--quiet" || strArg == "-q") {
            options.bQuiet = true;
        } else if (strArg == "--help" || strArg == "-h") {
            options.bHelp = true;
        } else if (strArg == "--version") {
            options.bVersion = true;
        } else if (strArg.starts_with("-")) {
            std::fprintf(stderr, "velmora-cli: unknown option '%s'\n", strArg.c_str());
            return false;
        } else {
            break;
        }
    }
    // The conflict is checked after the scan, so repeating one of them is accepted and only the
    // pair is refused.
    if (bYes && bNo) {
        std::fputs("velmora-cli: --yes and --no exclude each other\n", stderr);
        return false;
    }
    options.ePreset = bYes ? EPresetAnswer::Yes : bNo ? EPresetAnswer::No : EPresetAnswer::None;
    for (; n < argc; ++n)
        options.vecCommand.emplace_back(argv[n]);
    return true;
}

// Builds the run's platform, console services, device backends and window, runs the verb, then
// tears them down; the services are interactive only when standard input is a terminal.
int RunVerb(const VERB& verb, const GLOBALOPTIONS& options, std::vector<std::string> vecArgs)
{
    platform::CPosixPlatform platform;
    CConsoleServices services(options.ePreset, ::isatty(STDIN_FILENO) != 0);
    services.SetQuiet(options.bQuiet);
    // Verbs with table output send log lines to stderr, leaving stdout to the printed results.
    if (verb.bTableOutput)
        services.SetLogStream(stderr);

    platform::DEVICEBACKENDS backends;
    // Real or simulated backends are built when the verb needs printers or any --simulate was
    // given, so a file verb run with --simulate still gets them.
    if (verb.bNeedsDevices || !options.vecSimulate.empty()) {
        std::string strError;
        if (!platform::CreateDeviceBackends(options.vecSimulate, backends, strError)) {
            std::fprintf(stderr, "velmora-cli: %s\n", strError.c_str());
            // A creation failure counts as a usage error when --simulate descriptions were given,
            // and as a reported failure without them.
            return options.vecSimulate.empty() ? kExitFailure : kExitUsage;
        }
    } else {
        // These stubs let the window be built for verbs that touch no printer.
        backends.pTransport = std::make_unique<CNoDevices>();
        backends.pSpcDriver = std::make_unique<spc::CNoSpcDriver>();
    }

    auto pWnd = std::make_unique<core::CDfuUIWnd>(core::WINDOWCONTEXT{
        services, platform, core::CClock::FromEnvironment(), *backends.pTransport, *backends.pSpcDriver});
    // Only device verbs start the window as the dialog would; other verbs use it without starting
    // it.
    if (verb.bNeedsDevices) {
        pWnd->OnInitDialog();
        pWnd->OnShowWindow();
    }

    CVerbArgs args(std::move(vecArgs));
    // The context holds references to the window, services, platform and arguments, so all of them
    // must outlive the verb's run.
    CLICONTEXT context{*pWnd, services, platform, args, verb};
    // Bars only for a person at a terminal; scripted output stays as it is.
    std::optional<CTransferProgress> progress;
    // A bar needs a device verb, no --quiet and a terminal on stderr; otherwise nothing is drawn.
    if (verb.bNeedsDevices && !options.bQuiet && ::isatty(STDERR_FILENO) != 0)
        progress.emplace(*pWnd, services, stderr);
    const int nExit = verb.fnRun(context);
    // The progress display was given the window and services, so it is ended before the window is
    // shut down.
    progress.reset();

    // The window is shut down, then the services' loop is stopped, then the window is destroyed,
    // all before platform, services and backends leave scope.
    pWnd->Shutdown();
    services.StopLoop();
    pWnd.reset();
    return nExit;
}

} // namespace

// Parses the global flags, answers --version and help requests, looks the command up and hands the
// remaining words to the verb; each usage problem on the way exits with kExitUsage.
int Main(int argc, char** argv)
{
    GLOBALOPTIONS options;
    if (!ParseGlobalOptions(argc, argv, options)) {
        std::fputs("Try 'velmora-cli --help'.\n", stderr);
        return kExitUsage;
    }
    // --version wins over --help and over any command, since it is checked first.
    if (options.bVersion) {
        std::printf("velmora-cli (Norvane firmware downloader) %s\n", VELMORA_VERSION);
        return kExitOk;
    }
    const std::vector<VERB> vecVerbs = CollectVerbs();
    // A command word "help" is honoured before lookup; requested help goes to stdout with success,
    // while a missing command sends it to stderr as a usage error.
    if (options.bHelp || (!options.vecCommand.empty() && options.vecCommand.front() == "help")) {
        PrintHelp(stdout, vecVerbs);
        return kExitOk;
    }
    if (options.vecCommand.empty()) {
        PrintHelp(stderr, vecVerbs);
        return kExitUsage;
    }
    size_t nWords = 0;
    // nWords receives how many leading command entries the verb's words took, so a two-word verb
    // such as "suffix check" leaves only the entries after them as its arguments.
    const VERB* pVerb = FindVerb(vecVerbs, options.vecCommand, nWords);
    if (pVerb == nullptr) {
        std::fprintf(stderr, "velmora-cli: unknown command '%s'\nTry 'velmora-cli --help'.\n",
                     options.vecCommand.front().c_str());
        return kExitUsage;
    }
    std::vector<std::string> vecArgs(options.vecCommand.begin() + static_cast<std::ptrdiff_t>(nWords),
                                     options.vecCommand.end());
    return RunVerb(*pVerb, options, std::move(vecArgs));
}

} // namespace velmora::cli

// main only forwards to Main inside the namespace.
int main(int argc, char** argv) { return velmora::cli::Main(argc, argv); }
