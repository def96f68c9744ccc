// ConfigSave.txt: read at start, written on a click of either option box.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/test_window.h"

namespace velmora::test {
namespace {

using namespace core;
namespace fs = std::filesystem;

// The options file lives two folder levels below the window's AppData directory.
fs::path OptionsFile(const CTestWindow& window)
{
    return window.AppData().Path() / "Norvane" / "Norvane RUV Irezedorar" / "ConfigSave.txt";
}

// Reads raw bytes so CR LF line ends are compared exactly; a file that cannot be opened gives an
// empty string.
std::string ReadAll(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream ss;
    ss << file.rdbuf();
    return ss.str();
}

// One load case: the file's text and the expected state of both options afterwards.
struct LOADCASE {
    const char* pszName;
    const char* pszContent; // null: no file
    bool bBarcode;
    bool bShortTicket;
};

class SavedOptionsLoad : public ::testing::TestWithParam<LOADCASE> {};

TEST_P(SavedOptionsLoad, LoadsIntoBoxesAndFlags)
{
    const LOADCASE& c = GetParam();
    // bInit false holds back initialisation, so the file can be written before OnInitDialog reads
    // it.
    CTestWindow window(TESTWINDOWOPTIONS{.bInit = false});
    if (c.pszContent != nullptr) {
        fs::create_directories(OptionsFile(window).parent_path());
        std::ofstream(OptionsFile(window), std::ios::binary) << c.pszContent;
    }
    window.Wnd().OnInitDialog();
    // Loaded values must reach both the atomic flags and the check boxes.
    EXPECT_EQ(window.Wnd().bBarcodeOverride.load(), c.bBarcode);
    EXPECT_EQ(window.Wnd().bShortTicketSupport.load(), c.bShortTicket);
    EXPECT_EQ(window.Wnd().Form().IsChecked(IDC_BARCODE_OVERRIDE), c.bBarcode);
    EXPECT_EQ(window.Wnd().Form().IsChecked(IDC_SHORT_TICKET), c.bShortTicket);
    // The boxes stay hidden whatever the file says.
    EXPECT_FALSE(window.Wnd().Form().IsVisible(IDC_BARCODE_OVERRIDE));
    EXPECT_FALSE(window.Wnd().Form().IsVisible(IDC_SHORT_TICKET));
}

// Reading rules shown by the cases: keys may come in any order and lines may end in CR LF, LF or
// nothing; a later line for a key overrides an earlier one; an empty value or a line without '='
// is skipped; unknown keys are ignored; the value is everything after the first '='; and any value
// other than 0 turns the option on, as yes, 2 and 0=0 show.
INSTANTIATE_TEST_SUITE_P(
    Cases, SavedOptionsLoad,
    ::testing::Values(LOADCASE{"Missing", nullptr, false, false},
                      LOADCASE{"BothOffCrLf", "BarcodeOverride=0\r\nShortTicketSupport=0\r\n", false, false},
                      LOADCASE{"BothOnLf", "BarcodeOverride=1\nShortTicketSupport=1\n", true, true},
                      LOADCASE{"YesMeansOn", "BarcodeOverride=yes\r\nShortTicketSupport=0\r\n", true, false},
                      LOADCASE{"OtherOrder", "ShortTicketSupport=1\r\nBarcodeOverride=0\r\n", false, true},
                      LOADCASE{"LastValueWins", "BarcodeOverride=1\r\nBarcodeOverride=0\r\n", false, false},
                      LOADCASE{"EmptyValueSkipped", "BarcodeOverride=1\r\nBarcodeOverride=\r\n", true, false},
                      LOADCASE{"NoEqualsSkippedAndUnknownKeysIgnored",
                               "BarcodeOverride\r\nColour=1\r\nShortTicketSupport=2\r\n", false, true},
                      LOADCASE{"ValueIsRestOfLine", "BarcodeOverride=0=0\r\n", true, false},
                      LOADCASE{"NoFinalLineEnd", "ShortTicketSupport=0\r\nBarcodeOverride=1", true, false},
                      LOADCASE{"Empty", "", false, false}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.pszName); });

// A click saves both options in a fixed order with CR LF endings and drops lines for keys it does
// not know, such as Extra.
TEST(SavedOptionsSave, ClickRewritesWholeFileInFixedOrder)
{
    CTestWindow window;
    fs::create_directories(OptionsFile(window).parent_path());
    std::ofstream(OptionsFile(window), std::ios::binary) << "ShortTicketSupport=1\r\nExtra=9\r\nBarcodeOverride=0\r\n";
    window.Wnd().OnInitDialog(); // reload the file written above
    auto& form = window.Wnd().Form();
    form.SetCheck(IDC_BARCODE_OVERRIDE, true); // the view writes the click into the form first
    window.Wnd().OnCommand(IDC_BARCODE_OVERRIDE);
    EXPECT_TRUE(window.Wnd().bBarcodeOverride.load());
    EXPECT_EQ(ReadAll(OptionsFile(window)), "BarcodeOverride=1\r\nShortTicketSupport=1\r\n");

    // The second click rewrites the file again, keeping the barcode value saved by the first.
    form.SetCheck(IDC_SHORT_TICKET, false);
    window.Wnd().OnCommand(IDC_SHORT_TICKET);
    EXPECT_EQ(ReadAll(OptionsFile(window)), "BarcodeOverride=1\r\nShortTicketSupport=0\r\n");
}

// Saving creates the file's own folder when it is missing; a new window starts without it, as the
// assertion checks.
TEST(SavedOptionsSave, CreatesTheLastFolderLevel)
{
    CTestWindow window;
    ASSERT_FALSE(fs::exists(OptionsFile(window).parent_path()));
    window.Wnd().Form().SetCheck(IDC_SHORT_TICKET, true);
    window.Wnd().OnCommand(IDC_SHORT_TICKET);
    // The option that was not clicked is written with its current value, off here.
    EXPECT_EQ(ReadAll(OptionsFile(window)), "BarcodeOverride=0\r\nShortTicketSupport=1\r\n");
}

// With the folder above the file's folder gone, saving creates no folders and shows no message
// box, yet the clicked value stays in memory.
TEST(SavedOptionsSave, MissingParentFolderWritesNothing)
{
    CTestWindow window;
    fs::remove_all(window.AppData().Path() / "Norvane");
    window.Wnd().Form().SetCheck(IDC_BARCODE_OVERRIDE, true);
    window.Wnd().OnCommand(IDC_BARCODE_OVERRIDE);
    EXPECT_TRUE(window.Wnd().bBarcodeOverride.load()); // kept in memory
    EXPECT_FALSE(fs::exists(window.AppData().Path() / "Norvane"));
    EXPECT_TRUE(window.Services().Boxes().empty());
}

} // namespace
} // namespace velmora::test
