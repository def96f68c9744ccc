// velmora-cli tcl send / recv / query, run as a user runs them, against
// virtual printers given with --simulate.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_test_util.h"

namespace velmora::test {
namespace {

// Passed as the environment of every run the fixture starts.
const std::map<std::string, std::string> kFast{{"NORVANE_TIME_SCALE", "1000"}};

// The lines the TCL commands and their boxes print, without the discovery's.
std::vector<std::string> TclLines(const PROCESSRESULT& result)
{
    std::vector<std::string> vec;
    // Keeps the commands' log lines ("Sending", "Receiving"), the printed answers ("response: "),
    // and each box's bracketed caption line and its "->" answer line. Everything else, discovery
    // output included, is dropped.
    for (const std::string& strLine : result.Lines())
        if (strLine.starts_with("Sending ") || strLine.starts_with("Receiving ") ||
            strLine.starts_with("response: ") || strLine.starts_with("[") || strLine.starts_with("->"))
            vec.push_back(strLine);
    return vec;
}

// Device path of the printer on port nPort; the tests expect the --simulate printers on ports 1, 2
// and so on, in the order given.
std::string Pdo(int nPort) { return "\\Device\\USBPDO-0-" + std::to_string(nPort); }

class TclCli : public ::testing::Test {
protected:
    // Each call is a separate run with its own virtual printers, so nothing carries over between
    // runs.
    PROCESSRESULT Run(const std::vector<std::string>& vecArgs) { return m_cli.Run(vecArgs, kFast); }
    CCliRunner m_cli;
};

TEST_F(TclCli, QueryWithoutDevicesAsksEveryPrinterAndPrintsEachResponse)
{
    // Query sends to every printer before reading any back, then prints each response after its
    // receive line.
    const auto result = Run({"--simulate", "serial=A1", "--simulate", "serial=B2", "tcl", "query", "SN?"});
    EXPECT_EQ(result.nExit, 0) << result.strOut << result.strErr;
    EXPECT_EQ(TclLines(result), (std::vector<std::string>{
                                    "Sending TCLoverUSB command SN? to " + Pdo(1),
                                    "Sending TCLoverUSB command SN? to " + Pdo(2),
                                    "Receiving TCLoverUSB response from " + Pdo(1),
                                    "response: SN A1",
                                    "Receiving TCLoverUSB response from " + Pdo(2),
                                    "response: SN B2",
                                }));
}

TEST_F(TclCli, DevicesChooseThePrintersByPathOrName)
{
    struct CASE {
        std::vector<std::string> vecDevices;
        std::vector<int> vecPorts;
    };
    // The short name matches in either case. Full paths may be given with = or as a separate
    // argument. The printers are still visited in port order, 1 before 3, whatever order they are
    // named in.
    for (const CASE& c : {CASE{{"--device", "usb-0-2-if0"}, {2}}, CASE{{"--device", "USB-0-3-IF0"}, {3}},
                          CASE{{"--device=" + Pdo(3), "--device", Pdo(1)}, {1, 3}}}) {
        // Three default printers; the device arguments come after the verb and its text.
        std::vector<std::string> vecArgs{"--simulate", "", "--simulate", "", "--simulate", "", "tcl", "query", "ID?"};
        vecArgs.insert(vecArgs.end(), c.vecDevices.begin(), c.vecDevices.end());
        const auto result = Run(vecArgs);
        EXPECT_EQ(result.nExit, 0) << result.strOut << result.strErr;
        std::vector<std::string> vecExpected;
        for (int nPort : c.vecPorts)
            vecExpected.push_back("Sending TCLoverUSB command ID? to " + Pdo(nPort));
        for (int nPort : c.vecPorts) {
            vecExpected.push_back("Receiving TCLoverUSB response from " + Pdo(nPort));
            vecExpected.push_back(
                "response: ID Norvane Global, Norvane Ticket Printer, VID 0x2F1D, PID 0x0204, BCD 0x0002");
        }
        EXPECT_EQ(TclLines(result), vecExpected) << c.vecDevices.back();
    }
}

TEST_F(TclCli, SendAndRecvAreSeparateRuns)
{
    // The -- ends option parsing, so the text may start with a dash.
    const auto sent = Run({"--simulate", "", "tcl", "send", "--", "-PRINT TEST-"});
    EXPECT_EQ(sent.nExit, 0) << sent.strOut << sent.strErr;
    EXPECT_EQ(TclLines(sent), std::vector<std::string>{"Sending TCLoverUSB command -PRINT TEST- to " + Pdo(1)});

    // A fresh printer has nothing pending: the response is empty.
    const auto received = Run({"--simulate", "", "tcl", "recv"});
    EXPECT_EQ(received.nExit, 0) << received.strOut << received.strErr;
    EXPECT_EQ(TclLines(received),
              (std::vector<std::string>{"Receiving TCLoverUSB response from " + Pdo(1), "response: "}));
}

TEST_F(TclCli, StalledSendShowsItsBoxGoesOnAndFails)
{
    // The box prints as a caption line and an answer line. The loop goes on to port 2, but the run
    // exits 1.
    const auto sent = Run({"--simulate", "stall=tclsend", "--simulate", "", "tcl", "send", "HI"});
    EXPECT_EQ(sent.nExit, 1);
    EXPECT_EQ(TclLines(sent), (std::vector<std::string>{
                                  "Sending TCLoverUSB command HI to " + Pdo(1),
                                  "[Error] Command TCLoverUSB send Stalled.",
                                  "-> OK",
                                  "Sending TCLoverUSB command HI to " + Pdo(2),
                              }));

    // A query whose command did not reach every printer reads nothing back.
    const auto queried = Run({"--simulate", "", "--simulate", "stall=tclsend", "tcl", "query", "HI"});
    EXPECT_EQ(queried.nExit, 1);
    EXPECT_EQ(TclLines(queried), (std::vector<std::string>{
                                     "Sending TCLoverUSB command HI to " + Pdo(1),
                                     "Sending TCLoverUSB command HI to " + Pdo(2),
                                     "[Error] Command TCLoverUSB send Stalled.",
                                     "-> OK",
                                 }));
}

TEST_F(TclCli, StalledReceivePrintsNoResponseForThatPrinter)
{
    // Port 1's stalled receive prints its box and no response line; port 2 still answers, yet the
    // exit is 1.
    const auto result = Run({"--simulate", "stall=tclrecv", "--simulate", "", "tcl", "query", "STATUS?"});
    EXPECT_EQ(result.nExit, 1);
    EXPECT_EQ(TclLines(result), (std::vector<std::string>{
                                    "Sending TCLoverUSB command STATUS? to " + Pdo(1),
                                    "Sending TCLoverUSB command STATUS? to " + Pdo(2),
                                    "Receiving TCLoverUSB response from " + Pdo(1),
                                    "[Error] Command TCLoverUSB recv Stalled.",
                                    "-> OK",
                                    "Receiving TCLoverUSB response from " + Pdo(2),
                                    "response: STATUS READY",
                                }));
}

TEST_F(TclCli, TooLongCommandIsRefused)
{
    // One past the limit: refused with a box before any printer is sent to.
    const auto result = Run({"--simulate", "", "tcl", "send", std::string(61411, 'x')});
    EXPECT_EQ(result.nExit, 1);
    EXPECT_EQ(TclLines(result),
              (std::vector<std::string>{
                  "[Error] The TCL command is too long: 61411 characters, at most 61410 can be sent.", "-> OK"}));
}

TEST_F(TclCli, UnknownDeviceAndBadArgumentsAreRefused)
{
    // An unknown device name exits 1, is named on stderr, and comes before any TCL line.
    const auto unknown = Run({"--simulate", "", "tcl", "query", "VER?", "--device", "usb-0-9-if0"});
    EXPECT_EQ(unknown.nExit, 1);
    EXPECT_TRUE(TclLines(unknown).empty()) << unknown.strOut;
    EXPECT_NE(unknown.strErr.find("usb-0-9-if0"), std::string::npos) << unknown.strErr;

    // Usage errors exit 2: missing text, an extra argument, text given to recv, --device with no
    // value, and an unknown option.
    for (const std::vector<std::string>& vecArgs :
         {std::vector<std::string>{"tcl", "send"}, {"tcl", "query"}, {"tcl", "send", "A", "B"},
          {"tcl", "recv", "A"}, {"tcl", "recv", "--device"}, {"tcl", "send", "A", "--bogus"}}) {
        std::vector<std::string> vecAll{"--simulate", ""};
        vecAll.insert(vecAll.end(), vecArgs.begin(), vecArgs.end());
        const auto result = Run(vecAll);
        EXPECT_EQ(result.nExit, 2) << vecArgs.back() << ": " << result.strOut;
        EXPECT_TRUE(TclLines(result).empty()) << vecArgs.back();
    }
}

TEST_F(TclCli, HelpListsTheVerbs)
{
    // Help must show each verb's usage exactly as written.
    const auto result = Run({"--help"});
    EXPECT_EQ(result.nExit, 0);
    for (const char* szVerb : {"tcl send TEXT [--device PATH]...", "tcl recv [--device PATH]...",
                               "tcl query TEXT [--device PATH]..."})
        EXPECT_NE(result.strOut.find(szVerb), std::string::npos) << szVerb;
}

} // namespace
} // namespace velmora::test
