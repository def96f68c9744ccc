// The progress bars' text, and how the console keeps them below its lines
// and leaves them out with --quiet. Their run on a real terminal:
// progress_pty_test.py.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "cli/console_services.h"
#include "cli/transfer_progress.h"

namespace velmora::test {
namespace {

using cli::CConsoleServices;
using cli::EPresetAnswer;
using cli::PROGRESSSAMPLE;

struct CTempStream {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> p{std::tmpfile(), &std::fclose};
    std::string Contents() const
    {
        std::fflush(p.get());
        std::rewind(p.get());
        std::string str;
        int ch;
        while ((ch = std::fgetc(p.get())) != EOF)
            str.push_back(static_cast<char>(ch));
        return str;
    }
};

TEST(TransferProgress, BytesInTheirUnit)
{
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KiB"}, {1536, "1.5 KiB"}, {1024 * 1024 - 1, "1024.0 KiB"},
        {1024 * 1024, "1.0 MiB"}, {16u * 1024 * 1024 + 512 * 1024, "16.5 MiB"},
    };
    for (const auto& [qwBytes, pszText] : cases)
        EXPECT_EQ(cli::FormatBytes(qwBytes), pszText) << qwBytes;
}

TEST(TransferProgress, LinesShowBytesShareRateAndTimeLeft)
{
    struct CASE {
        PROGRESSSAMPLE sample;
        std::size_t nWidth;
        const char* pszLine;
    };
    const CASE cases[] = {
        // A quarter of 64 KiB in 2 s: 8 KiB/s, 48 KiB to go, 6 s.
        {{"\\Device\\USBPDO-0-1", false, 16384, 65536, 2.0}, 80,
         "\\Device\\USBPDO-0-1 dn [##......] 16.0 KiB/64.0 KiB  25%  8.0 KiB/s  0:06 left"},
        // Wider terminal, wider bar (at most 30 cells).
        {{"\\Device\\USBPDO-0-1", false, 16384, 65536, 2.0}, 200,
         "\\Device\\USBPDO-0-1 dn [#######.......................] 16.0 KiB/64.0 KiB  25%  8.0 KiB/s  0:06 left"},
        // Just seen: no rate yet, so no time left.
        {{"\\Device\\USBPDO-0-2", false, 0, 1000, 0.0}, 80, "\\Device\\USBPDO-0-2 dn [........] 0 B/1000 B   0%  --/s"},
        // Done; more than the total never shows more than all of it.
        {{"p", false, 70000, 65536, 1.0}, 100,
         "p dn [##############################] 64.0 KiB/64.0 KiB 100%  64.0 KiB/s  0:00 left"},
        // Hours left.
        {{"p", false, 1024, 16u * 1024 * 1024, 1.0}, 100,
         "p dn [..............................] 1.0 KiB/16.0 MiB   0%  1.0 KiB/s  4:33:03 left"},
        // An upload: its length is not known before its end.
        {{"\\Device\\USBPDO-0-1", true, 3 * 256, 0, 0.5}, 80, "\\Device\\USBPDO-0-1 up 768 B  1.5 KiB/s"},
        // A narrow terminal: the bar keeps six cells, the rest is cut.
        {{"\\Device\\USBPDO-0-1", false, 16384, 65536, 2.0}, 40, "\\Device\\USBPDO-0-1 dn [#.....] 16.0 KiB"},
    };
    for (const CASE& c : cases) {
        const std::string strLine = cli::FormatProgressLine(c.sample, c.nWidth);
        EXPECT_EQ(strLine, c.pszLine);
        EXPECT_LT(strLine.size(), c.nWidth) << strLine;
    }
}

// The bars sit below the output: a line written takes them away first, the
// next frame redraws them in place, and the end takes them away for good.
TEST(TransferProgress, ConsoleKeepsTheBarsBelowItsLines)
{
    CTempStream out;
    CTempStream terminal;
    CConsoleServices services(EPresetAnswer::None, false, out.p.get(), nullptr);
    services.ShowStatus(terminal.p.get(), {});
    EXPECT_EQ(terminal.Contents(), "") << "no bars, nothing drawn";
    services.ShowStatus(terminal.p.get(), {"a 10%", "b 20%"});
    services.ShowStatus(terminal.p.get(), {"a 11%", "b 21%"});
    services.AppendLogLine("a line");
    services.ShowStatus(terminal.p.get(), {"b 30%"});
    services.ClearStatus();
    services.ClearStatus();
    EXPECT_EQ(terminal.Contents(), "a 10%\x1b[K\nb 20%\x1b[K\n\x1b[J"
                                   "\x1b[2A\ra 11%\x1b[K\nb 21%\x1b[K\n\x1b[J"
                                   "\x1b[2A\r\x1b[J"
                                   "b 30%\x1b[K\n\x1b[J"
                                   "\x1b[1A\r\x1b[J");
    EXPECT_EQ(out.Contents(), "a line\n");
}

TEST(TransferProgress, QuietKeepsBoxesAndResultsOnly)
{
    CTempStream out;
    CConsoleServices services(EPresetAnswer::None, false, out.p.get(), nullptr);
    services.SetQuiet(true);
    services.AppendLogLine("Starting download: app.dfu");
    services.MessageBox("No DFU Suffix Detected. Continue?", "Error", core::EMsgButtons::YesNo, core::EMsgIcon::Error);
    services.PrintLine("result: 0");
    EXPECT_EQ(out.Contents(), "[Error] No DFU Suffix Detected. Continue?\n-> No\nresult: 0\n");
}

} // namespace
} // namespace velmora::test
