// The device verbs of velmora-cli against virtual printers: the lines they
// print, the device they act on and their exit status.

#include <gtest/gtest.h>

#include "cli_test_util.h"

namespace velmora::test {
namespace {

using LINES = std::vector<std::string>;

// Every run gets this environment; the time scale shortens the simulated printers' waits, so the
// verbs finish quickly.
const std::map<std::string, std::string> kFast{{"NORVANE_TIME_SCALE", "200"}};

// Puts one "--simulate SPEC" pair in front of the verb for each printer, in the order given. That
// order sets the device paths: the first spec becomes \Device\USBPDO-0-1, the second USBPDO-0-2,
// as the list rows below show.
LINES Args(std::initializer_list<std::string> printers, std::initializer_list<std::string> command)
{
    LINES vec;
    for (const std::string& str : printers) {
        vec.push_back("--simulate");
        vec.push_back(str);
    }
    // The verb and its options come after every printer, so the verb sees the whole simulated bus.
    vec.insert(vec.end(), command);
    return vec;
}

// The first printer is in DFU mode with the default vendor 0x2f1d. The second runs an application
// with its own vendor 0x1234 and product 0x503. The expected rows and device paths below depend on
// this order.
const std::initializer_list<std::string> kTwo = {"pid=0x0204,bcd=2,iface=NORVANE DFU v10",
                                                  "pid=0x0503,vid=0x1234,iface=Brisa App,attrs=0x0b"};

// Standard output is the table alone, for a script to read; the look at the
// bus logs on standard error.
TEST(CliDeviceVerbs, ListPrintsTheRowsAndLogsOnStandardError)
{
    CCliRunner cli;
    const auto r = cli.Run(Args(kTwo, {"list"}), kFast);
    EXPECT_EQ(r.nExit, 0) << r.strErr;
    // One tab-separated row per printer, in the order given. The "2 devices connected" count is
    // not among these rows, because it goes to standard error.
    EXPECT_EQ(r.Lines(), (LINES{"NORVANE DFU v10 is functional (\\Device\\USBPDO-0-1)\tDFU\t0x2f1d\t0x204\t2\t0-1\tVP000001",
                                "Brisa App is functional (\\Device\\USBPDO-0-2)\tRUN\t0x1234\t0x503\t2\t0-2\tVP000002"}));
    EXPECT_EQ(r.strErr, "2 devices connected\n");
    // With no printer at all, list still exits 0, so an empty bus is not an error.
    const auto rNone = cli.Run({"list"}, kFast);
    EXPECT_EQ(rNone.nExit, 0);
}

TEST(CliDeviceVerbs, StateAndStatusPrintTheirBoxText)
{
    CCliRunner cli;
    // Without --device, state reads the first printer; the connection count is printed before it.
    auto r = cli.Run(Args(kTwo, {"state"}), kFast);
    EXPECT_EQ(r.nExit, 0);
    EXPECT_EQ(r.Lines(), (LINES{"2 devices connected", "state: 0x02"}));
    // The second printer is picked by its interface name. The lowercase names in the table below
    // reach it too, so the name match ignores case.
    r = cli.Run(Args(kTwo, {"state", "--device", "USB-0-2-IF0"}), kFast);
    EXPECT_EQ(r.Lines(), (LINES{"2 devices connected", "state: 0x00"}));
    // A status byte the CLI rejects makes the run exit 1. The error box is printed as its text,
    // followed by the answer "-> OK" given without a prompt.
    r = cli.Run(Args({"badstatus=0x11"}, {"status"}), kFast);
    EXPECT_EQ(r.nExit, 1);
    EXPECT_EQ(r.Lines(), (LINES{"1 device connected", "[Error] Received invalid status (0x11) from device.\\n", "-> OK"}));
    r = cli.Run(Args({"stuck"}, {"status"}), kFast);
    EXPECT_EQ(r.Lines(), (LINES{"1 device connected", "status: 0x0e"}));
}

TEST(CliDeviceVerbs, DetachWithTimeOutAndDevice)
{
    CCliRunner cli;
    // A numeric --timeout together with a full device path picks the application printer, and the
    // detach succeeds.
    auto r = cli.Run(Args(kTwo, {"detach", "--timeout", "70000", "--device", "\\Device\\USBPDO-0-2"}), kFast);
    EXPECT_EQ(r.nExit, 0) << r.strOut << r.strErr;
    EXPECT_EQ(r.Lines(), (LINES{"2 devices connected", "Detaching Device \\Device\\USBPDO-0-2"}));
    r = cli.Run(Args(kTwo, {"detach"}), kFast); // the current device: a loader refuses it
    EXPECT_EQ(r.nExit, 1);
    EXPECT_EQ(r.Lines(), (LINES{"2 devices connected", "Detaching Device \\Device\\USBPDO-0-1",
                                "[Error] Command Detach Stalled.", "-> OK"}));
    // A timeout that is not a number is a usage error, exit 2, kept apart from the 1 a device
    // failure gives.
    r = cli.Run(Args(kTwo, {"detach", "--timeout", "soon"}), kFast);
    EXPECT_EQ(r.nExit, 2);
}

TEST(CliDeviceVerbs, RequestVerbsPrintTheWindowsLines)
{
    CCliRunner cli;
    const struct {
        LINES command;
        int nExit;
        LINES lines;
    } cases[] = {
        {{"abort"}, 0, {"Aborting Device \\Device\\USBPDO-0-1"}},
        {{"reset", "--device", "usb-0-2-if0"}, 0, {"Resetting Device \\Device\\USBPDO-0-2"}},
        {{"cycle"}, 0, {"Cycling Device \\Device\\USBPDO-0-1"}},
        {{"version"}, 0, {"MajorVersion.MinorVersion.BuildVersion: 2.3.1"}},
        {{"clrstatus"}, 1, {"[Error] Command Clear Status Stalled.", "-> OK"}},
        {{"state", "--device", "usb-0-7-if0"}, 1, {}},
        {{"state", "--device"}, 2, {}},
        {{"state", "extra"}, 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command.front());
        // The case's command is a vector rather than an initializer list, so Args gets an empty
        // command and the words are appended after the printers.
        LINES vecArgs = Args(kTwo, {});
        vecArgs.insert(vecArgs.end(), c.command.begin(), c.command.end());
        const auto r = cli.Run(vecArgs, kFast);
        EXPECT_EQ(r.nExit, c.nExit) << r.strErr;
        // Usage errors (exit 2) have no lines compared. For an unknown device such as usb-0-7-if0
        // (exit 1), only the count line is expected.
        if (c.nExit != 2) {
            LINES vecWanted{"2 devices connected"};
            vecWanted.insert(vecWanted.end(), c.lines.begin(), c.lines.end());
            EXPECT_EQ(r.Lines(), vecWanted);
        }
    }
}

TEST(CliDeviceVerbs, DescriptorsDumpEverythingInOrder)
{
    CCliRunner cli;
    // stallstring=2 makes reading string index 2 fail. The run still prints every section, but it
    // exits 1.
    const auto r = cli.Run(Args({"pid=0x0704,stallstring=2"}, {"descriptors"}), kFast);
    EXPECT_EQ(r.nExit, 1) << "a string that cannot be read is reported";
    const LINES lines = r.Lines();
    // Gives a line's index, or lines.size() when the line is missing. Two missing lines therefore
    // compare equal, and the EXPECT_LT checks fail.
    auto at = [&](const std::string& str) { return std::find(lines.begin(), lines.end(), str) - lines.begin(); };
    EXPECT_LT(at("Device Descriptor:"), at("Configuration Descriptor:"));
    EXPECT_LT(at("Configuration Descriptor:"), at("Interface Descriptor:"));
    EXPECT_LT(at("Interface Descriptor:"), at("DFU Interface Descriptor:"));
    EXPECT_LT(at("DFU Interface Descriptor:"), at("String Descriptors:"));
    EXPECT_LT(at("[Error] Failed to query string descriptor for device \\Device\\USBPDO-0-1, Interface 2"),
              at("SerialNumber (3): VP000001"));
    // at() returns lines.size() only for a missing line, so this check proves the serial line was
    // printed.
    EXPECT_LT(at("SerialNumber (3): VP000001"), static_cast<std::ptrdiff_t>(lines.size()));
}

TEST(CliDeviceVerbs, HelpListsTheVerbsAndThePrinterKeys)
{
    CCliRunner cli;
    const auto r = cli.Run({"--help"});
    for (const char* psz : {"list", "state [--device PATH]", "detach [--timeout MS] [--device PATH]", "descriptors",
                            "busy=N", "stall=REQ", "garbage=KIND", "noreturn", "latency=MS", "flash=PATH"})
        EXPECT_NE(r.strOut.find(psz), std::string::npos) << psz;
    // An unknown key in a printer spec is a usage error: exit 2, with the key named on standard
    // error.
    const auto rBad = cli.Run({"--simulate", "pid=0x0204,colour=red", "list"});
    EXPECT_EQ(rBad.nExit, 2);
    EXPECT_NE(rBad.strErr.find("unknown key 'colour'"), std::string::npos) << rBad.strErr;
}

} // namespace
} // namespace velmora::test
