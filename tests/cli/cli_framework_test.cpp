// The framework of velmora-cli: numbers, argument taking, verb matching,
// global flags, help and exit statuses.

#include <gtest/gtest.h>

#include <set>

#include "cli/verbs.h"
#include "cli_test_util.h"

namespace velmora::test {
namespace {

using namespace cli;

// Each case parses with an inclusive limit of 0xFFFF. Decimal and 0x or 0X hex in any letter case
// are accepted. An empty string, a bare "0x", trailing letters and a sign are rejected. One past
// the limit fails in both bases (65536, 0x10000) while 65535 passes, and leading zeros after 0x do
// not make a value too large.
TEST(CliFramework, NumbersInDecimalOrHex)
{
    struct CASE {
        const char* pszText;
        bool bOk;
        std::uint64_t qwValue;
    };
    for (const CASE& c : {CASE{"0", true, 0}, CASE{"4660", true, 4660}, CASE{"0x1234", true, 0x1234},
                          CASE{"0XfFfF", true, 0xFFFF}, CASE{"0x", false, 0}, CASE{"", false, 0}, CASE{"12a", false, 0},
                          CASE{"-1", false, 0}, CASE{"0x10000", false, 0}, CASE{"65536", false, 0},
                          CASE{"65535", true, 65535}, CASE{"0x0000000000000000FFFF", true, 0xFFFF}}) {
        SCOPED_TRACE(c.pszText);
        // qw starts at 77, so a success that never wrote its output shows up as a mismatch; a
        // failed parse's output is not checked.
        std::uint64_t qw = 77;
        EXPECT_EQ(ParseNumber(c.pszText, qw, 0xFFFF), c.bOk);
        if (c.bOk) {
            EXPECT_EQ(qw, c.qwValue);
        }
    }
    std::uint64_t qw = 0;
    // The limit is checked in both bases: "2" over 1 and 0xA (10) over 9 both fail. With
    // UINT64_MAX as the limit the largest value parses, and one more, which does not fit in 64
    // bits, must fail rather than wrap.
    EXPECT_FALSE(ParseNumber("2", qw, 1));
    EXPECT_FALSE(ParseNumber("0xA", qw, 9));
    EXPECT_TRUE(ParseNumber("18446744073709551615", qw, UINT64_MAX));
    EXPECT_FALSE(ParseNumber("18446744073709551616", qw, UINT64_MAX));
}

TEST(CliFramework, ArgumentsAreTakenInAnyOrder)
{
    // Options come before or after the positional, as "--pid=0x0204" or "--vid" followed by its
    // value; each Take removes what it matched, so a second TakeFlag of the same name is false.
    CVerbArgs args({"--pid=0x0204", "file.dfu", "--vid", "4660", "--created"});
    std::uint64_t qwVid = 0, qwPid = 0, qwBcd = 9;
    std::string strFile;
    EXPECT_TRUE(args.TakeFlag("--created"));
    EXPECT_FALSE(args.TakeFlag("--created"));
    EXPECT_TRUE(args.TakeNumber("--vid", qwVid));
    EXPECT_TRUE(args.TakeNumber("--pid", qwPid));
    // An absent option returns false and leaves its output alone, so qwBcd keeps 9.
    EXPECT_FALSE(args.TakeNumber("--bcd", qwBcd));
    EXPECT_TRUE(args.TakePositional(strFile, "FILE"));
    // Finish passes only because every argument has been taken.
    EXPECT_TRUE(args.Finish());
    EXPECT_EQ(qwVid, 4660u);
    EXPECT_EQ(qwPid, 0x204u);
    EXPECT_EQ(qwBcd, 9u);
    EXPECT_EQ(strFile, "file.dfu");
}

TEST(CliFramework, ArgumentErrorsAreKept)
{
    {
        CVerbArgs args({"--vid"});
        std::uint64_t qw = 0;
        // An option at the end with nothing after it fails, and the message stays in Error().
        EXPECT_FALSE(args.TakeNumber("--vid", qw));
        EXPECT_EQ(args.Error(), "option --vid needs a value");
    }
    {
        CVerbArgs args({"a", "b"});
        std::string str;
        EXPECT_TRUE(args.TakePositional(str, "FILE"));
        // Finish names the first argument nothing took.
        EXPECT_FALSE(args.Finish());
        EXPECT_EQ(args.Error(), "unexpected argument 'b'");
    }
    {
        // After "--" a dashed word is a positional, not an option.
        CVerbArgs args({"--", "--odd-name"});
        std::string str;
        EXPECT_TRUE(args.TakePositional(str, "FILE"));
        EXPECT_EQ(str, "--odd-name");
        EXPECT_TRUE(args.Finish());
    }
    {
        CVerbArgs args({});
        std::uint64_t qw = 0;
        // Unlike TakeNumber, TakeRequiredNumber fails and records an error when the option is
        // absent.
        EXPECT_FALSE(args.TakeRequiredNumber("--pid", qw));
        EXPECT_EQ(args.Error(), "option --pid is required");
    }
}

TEST(CliFramework, LongestVerbNameWins)
{
    std::vector<VERB> vecVerbs{VERB{"suffix", "", "", false, nullptr}, VERB{"suffix check", "", "", false, nullptr},
                               VERB{"spc detach", "", "", false, nullptr}};
    size_t nWords = 0;
    // FindVerb matches verb words against the leading arguments and prefers the verb with the most
    // words; nWords is how many arguments it consumed (2 here), leaving "f.dfu" for the verb.
    const VERB* pVerb = FindVerb(vecVerbs, {"suffix", "check", "f.dfu"}, nWords);
    ASSERT_NE(pVerb, nullptr);
    EXPECT_EQ(pVerb->strWords, "suffix check");
    EXPECT_EQ(nWords, 2u);
    pVerb = FindVerb(vecVerbs, {"suffix", "f.dfu"}, nWords);
    ASSERT_NE(pVerb, nullptr);
    EXPECT_EQ(pVerb->strWords, "suffix");
    // A prefix of a multi-word verb matches nothing, and no arguments find no verb.
    EXPECT_EQ(FindVerb(vecVerbs, {"spc"}, nWords), nullptr);
    EXPECT_EQ(FindVerb(vecVerbs, {}, nWords), nullptr);
}

TEST(CliFramework, VerbNamesAreUnique)
{
    std::set<std::string> setNames;
    for (const VERB& verb : CollectVerbs())
        EXPECT_TRUE(setNames.insert(verb.strWords).second) << verb.strWords;
}

TEST(CliBinary, HelpListsEveryVerbAndTheFormats)
{
    CCliRunner cli;
    const auto result = cli.Run({"--help"});
    EXPECT_EQ(result.nExit, 0);
    // Each verb must appear as a help line of two spaces, its words, a space and its argument
    // text; the formats and the exit-status section must be shown too.
    for (const VERB& verb : CollectVerbs())
        EXPECT_NE(result.strOut.find("  " + verb.strWords + " " + verb.strArgs + "\n"), std::string::npos)
            << verb.strWords;
    for (const char* pszText : {"--simulate PRINTER", "--yes, --no", "[Caption] text", "\"-> Yes\"", "Exit status"})
        EXPECT_NE(result.strOut.find(pszText), std::string::npos) << pszText;
}

TEST(CliBinary, VersionIsTheProjectsAndStartsNothing)
{
    CCliRunner cli;
    const auto result = cli.Run({"--version"});
    EXPECT_EQ(result.nExit, 0);
    // The version line goes to stdout alone, with nothing on stderr.
    EXPECT_EQ(result.strOut, "velmora-cli (Norvane firmware downloader) " VELMORA_TEST_VERSION "\n");
    EXPECT_EQ(result.strErr, "");
}

TEST(CliBinary, UsageErrorsExitTwo)
{
    CCliRunner cli;
    // Every case is a usage error: no arguments, an unknown verb, --yes with --no, an unknown
    // global flag, --simulate without its value, too few or too many arguments, a required option
    // missing, and a number over its limit.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"no-such-verb"},
        {"--yes", "--no", "crc", "x"},
        {"--bogus", "crc", "x"},
        {"--simulate"},
        {"crc"},
        {"crc", "a", "b"},
        {"suffix", "add", "f", "--vid", "1", "--pid", "2"},
        {"suffix", "add", "f", "--vid", "0x10000", "--pid", "2", "--bcd", "3"},
        {"convert", "f.sha", "--flash-chip", "2"},
    };
    for (const auto& vecArgs : cases) {
        std::string strArgs;
        for (const auto& str : vecArgs)
            strArgs += str + " ";
        SCOPED_TRACE(strArgs);
        const auto result = cli.Run(vecArgs);
        // Exit status 2 marks a usage error, and a message must reach stderr.
        EXPECT_EQ(result.nExit, 2);
        EXPECT_FALSE(result.strErr.empty());
    }
}

} // namespace
} // namespace velmora::test
