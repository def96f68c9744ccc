// Text shown to a person: UTF-8 stays, a printer's Latin-1 bytes become
// their characters.

#include <gtest/gtest.h>

#include "plugin/core/display_text.h"

namespace velmora::test {
namespace {

TEST(DisplayText, KeepsUtf8AndReadsOtherBytesAsLatin1)
{
    const std::pair<std::string, std::string> kCases[] = {
        {"Norvane DFU v10", "Norvane DFU v10"},
        {"\xA9VAZ2003 Event Interface", "\xC2\xA9VAZ2003 Event Interface"},           // the SPC event mark
        {"/home/t\xC3\xA9l\xC3\xA9/app.dfu", "/home/t\xC3\xA9l\xC3\xA9/app.dfu"},     // a UTF-8 path stays
        {"caf\xE9", "caf\xC3\xA9"},                                                    // a lone Latin-1 byte
        {"\xC3", "\xC3\x83"},                                                          // a sequence cut short
        {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                                              // an overlong form
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},                                  // a surrogate
        {"", ""},
    };
    for (const auto& [strIn, strOut] : kCases)
        EXPECT_EQ(core::DisplayText(strIn), strOut) << strIn;
}

} // namespace
} // namespace velmora::test
