// The console window services: how log lines and boxes print and how a
// question is answered.

#include <gtest/gtest.h>

#include <cstdio>
#include <atomic>
#include <future>
#include <memory>

#include "cli/console_services.h"

namespace velmora::test {
namespace {

using namespace core;
using cli::CConsoleServices;
using cli::EPresetAnswer;

// A temporary FILE that closes with it.
struct CTempStream {
    // fclose is the deleter, so the temporary file is closed and removed when the object goes.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> p{std::tmpfile(), &std::fclose};
    std::string Contents() const
    {
        // Buffered writes are flushed before the rewind, and reading from the start means each
        // call returns everything written so far.
        std::fflush(p.get());
        std::rewind(p.get());
        std::string str;
        int ch;
        while ((ch = std::fgetc(p.get())) != EOF)
            str.push_back(static_cast<char>(ch));
        return str;
    }
};

TEST(ConsoleServices, LogLinesPrintAsTheLogShowsThem)
{
    CTempStream out;
    CConsoleServices services(EPresetAnswer::None, false, out.p.get(), nullptr);
    services.AppendLogLine("Morrel printer detected...");
    services.AppendLogLine("\r\n***Printer Successfully Updated.***\r\n");
    services.AppendLogLine("a\rb");
    services.PrintLine("result: 0");
    // CR, LF and CRLF inside a log line each become one newline, and each line ends with one: the
    // surrounding CRLFs give a blank line before and after the banner, and "a\rb" prints as two
    // lines.
    EXPECT_EQ(out.Contents(), "Morrel printer detected...\n\n***Printer Successfully Updated.***\n\na\nb\nresult: 0\n");
}

TEST(ConsoleServices, BoxesAreOneLineWithTheAnswerTaken)
{
    struct CASE {
        EPresetAnswer ePreset;
        bool bInteractive;
        const char* pszTyped;
        EMsgButtons eButtons;
        EMsgAnswer eAnswer;
        const char* pszAnswerLine;
    };
    // A preset answers yes/no boxes before any input is read. An OK box answers OK whatever the
    // preset. Without interactive mode typed input is ignored and the answer is No. Interactively,
    // lines are read until one is recognised ("maybe" is skipped, "N" taken), and end of input
    // answers No.
    const CASE cases[] = {
        {EPresetAnswer::None, false, "", EMsgButtons::Ok, EMsgAnswer::Ok, "-> OK"},
        {EPresetAnswer::Yes, false, "", EMsgButtons::Ok, EMsgAnswer::Ok, "-> OK"},
        {EPresetAnswer::Yes, false, "", EMsgButtons::YesNo, EMsgAnswer::Yes, "-> Yes"},
        {EPresetAnswer::No, true, "y\n", EMsgButtons::YesNo, EMsgAnswer::No, "-> No"},
        {EPresetAnswer::None, false, "y\n", EMsgButtons::YesNo, EMsgAnswer::No, "-> No"},
        {EPresetAnswer::None, true, "yes\n", EMsgButtons::YesNo, EMsgAnswer::Yes, "-> Yes"},
        {EPresetAnswer::None, true, "maybe\nN\n", EMsgButtons::YesNo, EMsgAnswer::No, "-> No"},
        {EPresetAnswer::None, true, "", EMsgButtons::YesNo, EMsgAnswer::No, "-> No"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.pszTyped) + c.pszAnswerLine);
        CTempStream out, in;
        // The typed text is written and rewound so the services read it from the start, as if
        // typed.
        std::fputs(c.pszTyped, in.p.get());
        std::rewind(in.p.get());
        CConsoleServices services(c.ePreset, c.bInteractive, out.p.get(), in.p.get());
        EXPECT_EQ(services.MessageBox("Morrel, Solvar and Brisa Printers do not support Application only upgrades."
                                      "\r\nPlease run the Full Upgrade.",
                                      "Error", c.eButtons, EMsgIcon::Error),
                  c.eAnswer);
        const std::string strOut = out.Contents();
        // The box prints on one line as "[caption] text", with CR LF in the text shown as the
        // characters \r\n; the answer line comes last.
        const std::string strBox = "[Error] Morrel, Solvar and Brisa Printers do not support Application only "
                                   "upgrades.\\r\\nPlease run the Full Upgrade.\n";
        EXPECT_TRUE(strOut.starts_with(strBox)) << strOut;
        EXPECT_TRUE(strOut.ends_with(std::string(c.pszAnswerLine) + "\n")) << strOut;
    }
}

TEST(ConsoleServices, BoxWithoutCaptionTakesTheHostsName)
{
    // An empty caption is replaced by the host's name.
    EXPECT_EQ(CConsoleServices::FormatBox("No Device is selected.", ""), "[Tessaly] No Device is selected.");
}

TEST(ConsoleServices, DialogsCancelPasswordRefusedAboutPrinted)
{
    CTempStream out;
    CConsoleServices services(EPresetAnswer::Yes, false, out.p.get(), nullptr);
    // Even with the Yes preset the file dialog returns no file, the admin password is refused, and
    // the about box prints one line.
    EXPECT_EQ(services.FileDialog(FILEDIALOG{}), std::nullopt);
    EXPECT_FALSE(services.AskAdminPassword());
    services.ShowAboutBox();
    EXPECT_EQ(out.Contents(), "Tessaly (Norvane Global Device Firmware Upgrade ) version 2.3.0\n");
}

TEST(ConsoleServices, TimersAndPostedWorkRunOnItsLoop)
{
    CTempStream out;
    CConsoleServices services(EPresetAnswer::None, false, out.p.get(), nullptr);
    std::promise<int> ticked;
    std::atomic<bool> bOnce{false};
    services.SetTimerSink([&](int nId) {
        // The sink may run again before the timer is killed; bOnce lets only the first tick set
        // the promise, since a second set_value would throw.
        if (!bOnce.exchange(true))
            ticked.set_value(nId);
    });
    services.SetTimer(777, 1);
    auto future = ticked.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get(), 777);
    services.KillTimer(777);
    std::promise<void> posted;
    services.PostToUiThread([&] { posted.set_value(); });
    EXPECT_EQ(posted.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    services.StopLoop();
}

} // namespace
} // namespace velmora::test
