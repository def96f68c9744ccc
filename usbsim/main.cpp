// velmora-usbsim: runs a command on an emulated USB bus with virtual
// printers, so that an unmodified libusb program - velmora-cli without
// --simulate, dfu-util - talks to them as to real printers.
//
//   velmora-usbsim [--printer KEYS]... [--trace] [--stats] -- COMMAND [ARGS]

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "sim/printer_profile.h"
#include "usbdevfs_bus.h"
#include "usbsim_log.h"

namespace velmora::usbsim {

namespace {

// What the command line asked for. Printers are kept in the order given, which is also the order
// of their ports.
struct USBSIMOPTIONS {
    std::vector<std::string> vecPrinters;
    std::vector<std::string> vecCommand;
    bool bTrace = false;
    bool bStats = false;
    bool bHelp = false;
};

void PrintHelp(std::FILE* pOut)
{
    std::fputs("usage: velmora-usbsim [--printer KEYS]... [--trace] [--stats] -- COMMAND [ARGS]\n"
               "\n"
               "Runs COMMAND on an emulated USB bus (umockdev) with one virtual printer per\n"
               "--printer, so that a libusb program sees them as real USB devices: in sysfs,\n"
               "in udev (with hotplug events) and as device nodes whose usbfs ioctls reach\n"
               "the printer. The exit status is COMMAND's (128 + N when signal N ended it);\n"
               "125 when the bus cannot be set up, 126/127 when COMMAND cannot be run.\n"
               "\n"
               "Options:\n"
               "  --printer KEYS  one virtual printer, described with the keys of\n"
               "                  velmora-cli --simulate (below); repeatable, ports 1, 2, ...\n"
               "  --trace         log every ioctl, URB and arrival on stderr\n"
               "  --stats         print what each device node saw when COMMAND ends\n"
               "  --help          this text\n"
               "\n"
               "COMMAND finds in VELMORA_USBSIM_CONTROL a named pipe that takes one line\n"
               "per change of the bus while it runs:\n"
               "  plug KEYS    plug a new printer into the next port\n"
               "  unplug N     pull printer N (numbered from 1)\n"
               "  replug N     plug printer N in again, freshly powered\n"
               "\n"
               "A printer with form=spc appears in its SPC class form: vendor-specific\n"
               "interfaces with functional descriptors of type 0x41, an interrupt IN\n"
               "endpoint each and a bulk OUT endpoint on the download interface, for the\n"
               "SPC class driver of velmora-cli.\n"
               "\n"
               "NORVANE_TIME_SCALE speeds up the printers' own delays (re-enumeration,\n"
               "detach time-out, latency) as it speeds up the program's pauses.\n"
               "\n"
               "Printer keys (key=value,...):\n",
               pOut);
    // The key list comes from the printer profiles, so this help follows whatever keys they
    // accept.
    std::fputs(sim::PrinterProfileHelp().c_str(), pOut);
    std::fputc('\n', pOut);
}

// False for a usage error, with the message on stderr.
bool ParseOptions(int argc, char** argv, USBSIMOPTIONS& options)
{
    // n is shared by both loops: options are read up to "--", and everything after it is the
    // command.
    int n = 1;
    for (; n < argc; ++n) {
        const std::string strArg = argv[n];
        // Words after "--" are taken as the command even when they look like options.
        if (strArg == "--") {
            ++n;
            break;
        }
        if (strArg == "--printer") {
            if (n + 1 >= argc) {
                std::fputs("velmora-usbsim: --printer needs a printer description\n", stderr);
                return false;
            }
            options.vecPrinters.emplace_back(argv[++n]);
        } else if (strArg.starts_with("--printer=")) {
            // 10 is the length of "--printer=", so "--printer=form=spc" keeps "form=spc".
            options.vecPrinters.push_back(strArg.substr(10));
        } else if (strArg == "--trace") {
            options.bTrace = true;
        } else if (strArg == "--stats") {
            options.bStats = true;
        } else if (strArg == "--help" || strArg == "-h") {
            options.bHelp = true;
            // Help returns at once, so later arguments and a missing command are not checked.
            return true;
        } else {
            std::fprintf(stderr, "velmora-usbsim: unknown option '%s' (the command follows --)\n", strArg.c_str());
            return false;
        }
    }
    for (; n < argc; ++n)
        options.vecCommand.emplace_back(argv[n]);
    // A command is required, e.g. "velmora-usbsim --printer KEYS" without "--" fails here.
    if (options.vecCommand.empty()) {
        std::fputs("velmora-usbsim: no command given after --\n", stderr);
        return false;
    }
    return true;
}

} // namespace

// Steps run in this order: make sure the preload library is loaded (re-executing if needed), parse
// the options, start the bus, run the command, then print statistics if asked. Every setup or
// usage failure returns 125; otherwise the command's status is returned.
int Main(int argc, char** argv)
{
    // The test bed sends each uevent after reading the device back through
    // libudev in this process, which sees the test bed's sysfs only with the
    // preload library loaded - as the command does. Without a test bed
    // (UMOCKDEV_DIR unset) the library passes everything through.
    if (!IsPreloadLoaded()) {
        // LD_PRELOAD already names the library but it is not loaded, so another re-exec would fail
        // the same way. Stopping here avoids a restart loop.
        if (IsPreloadRequested()) {
            LogError(std::string("the umockdev preload library ") + kPreloadLibrary +
                     " cannot be loaded (Debian package umockdev)");
            return kExitSetupFailed;
        }
        int nErrno = 0;
        // On success this process image is replaced, and Main starts over with the library loaded.
        // Only a failed re-exec gets past this call.
        ReexecPreloaded(argv, nErrno);
        LogError(std::string("cannot start again with the umockdev preload library: ") + std::strerror(nErrno));
        return kExitSetupFailed;
    }

    USBSIMOPTIONS options;
    // Options are parsed only in the preloaded process, so a usage error is reported once.
    if (!ParseOptions(argc, argv, options)) {
        std::fputs("Try 'velmora-usbsim --help'.\n", stderr);
        return kExitSetupFailed;
    }
    if (options.bHelp) {
        PrintHelp(stdout);
        return 0;
    }
    // Set before the bus starts, so everything the bus logs from then on follows --trace.
    SetTraceEnabled(options.bTrace);

    CUsbdevfsBus bus;
    std::string strError;
    // A bus that cannot be set up ends the run with 125 before the command is started.
    if (!bus.Start(options.vecPrinters, strError)) {
        LogError(strError);
        return kExitSetupFailed;
    }
    const int nStatus = bus.RunCommand(options.vecCommand);
    // Statistics are printed after the command has ended and do not change the status returned.
    if (options.bStats)
        bus.PrintStatistics();
    return nStatus;
}

} // namespace velmora::usbsim

// main only forwards to Main.
int main(int argc, char** argv) { return velmora::usbsim::Main(argc, argv); }
