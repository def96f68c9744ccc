/*
 * Produces the three option record values: the build's hex strings are parsed first, then the site
 * folder's option-values text, when it can be opened, is applied over them line by line. Each line
 * that names no known value or whose value is not 40 hex digits adds a text to vecProblems and
 * changes nothing.
 */
#include "option_values.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "option_values_build.h"
#include "platform/platform.h"
#include "synthetic_image.h"

namespace velmora::firmware {

namespace {

int HexValue(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : -1;
}

bool ParseHexValue(std::string_view strHex, OPTIONVALUE& value)
{
    if (strHex.size() != 2 * value.size())
        return false;
    OPTIONVALUE parsed{};
    for (std::size_t n = 0; n < parsed.size(); ++n) {
        const int nHigh = HexValue(strHex[2 * n]);
        const int nLow = HexValue(strHex[2 * n + 1]);
        if (nHigh < 0 || nLow < 0)
            return false;
        parsed[n] = static_cast<std::uint8_t>(nHigh << 4 | nLow);
    }
    // value changes only once all 20 bytes have parsed, so a rejected line keeps the value it had,
    // and a build string that fails keeps the zero-filled default.
    value = parsed;
    return true;
}

std::string_view Trim(std::string_view str)
{
    while (!str.empty() && std::isspace(static_cast<unsigned char>(str.front())))
        str.remove_prefix(1);
    while (!str.empty() && std::isspace(static_cast<unsigned char>(str.back())))
        str.remove_suffix(1);
    return str;
}

} // namespace

OPTIONVALUES BuildOptionValues()
{
    OPTIONVALUES values;
    ParseHexValue(kOptionChip0Hex, values.chip0);
    ParseHexValue(kOptionChip1Hex, values.chip1);
    ParseHexValue(kOptionCreatedHex, values.created);
    return values;
}

void ApplyOptionValuesText(std::string_view strText, OPTIONVALUES& values)
{
    std::size_t nLine = 0;
    while (!strText.empty()) {
        // A last line without '\n' runs to the end; remove_prefix then takes the whole rest, so
        // the loop ends without counting an extra empty line.
        const std::size_t nEnd = std::min(strText.find('\n'), strText.size());
        std::string_view strLine = strText.substr(0, nEnd);
        strText.remove_prefix(std::min(nEnd + 1, strText.size()));
        // Blank and comment lines are counted too, so reported numbers match the file's lines.
        ++nLine;
        // Text from '#' on is dropped before trimming; trimming also removes the '\r' of CRLF
        // lines, since isspace counts it.
        strLine = Trim(strLine.substr(0, std::min(strLine.find('#'), strLine.size())));
        if (strLine.empty())
            continue;
        const std::size_t nEqual = strLine.find('=');
        const std::string_view strName = Trim(strLine.substr(0, std::min(nEqual, strLine.size())));
        // A line without '=' gets an empty value, which ParseHexValue rejects by its length.
        const std::string_view strValue = nEqual == std::string_view::npos ? "" : Trim(strLine.substr(nEqual + 1));
        OPTIONVALUE* pValue = strName == "chip0"     ? &values.chip0
                              : strName == "chip1"   ? &values.chip1
                              : strName == "created" ? &values.created
                                                     : nullptr;
        if (pValue == nullptr || !ParseHexValue(strValue, *pValue))
            values.vecProblems.push_back("line " + std::to_string(nLine) + ": '" + std::string(strLine) +
                                         "' is not chip0, chip1 or created = 40 hex digits");
    }
}

OPTIONVALUES SiteOptionValues(const platform::IPlatform& platform)
{
    OPTIONVALUES values = BuildOptionValues();
    std::ifstream in(platform.GetSiteFolder() + kOptionValuesFileName);
    if (!in)
        return values;
    std::ostringstream text;
    text << in.rdbuf();
    ApplyOptionValuesText(text.str(), values);
    return values;
}

bool IsPlaceholderOption(const OPTIONVALUE& value)
{
    // True when value begins with the bytes of kOptionPlaceholderPrefix, each character compared
    // as an unsigned byte.
    return std::equal(kOptionPlaceholderPrefix.begin(), kOptionPlaceholderPrefix.end(), value.begin(),
                      [](char ch, std::uint8_t by) { return static_cast<std::uint8_t>(ch) == by; });
}

} // namespace velmora::firmware
