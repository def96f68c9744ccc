/*
 * Decides whether a text or an interface path names a printer's place, a bus number, a dash and a
 * dot-separated port chain, each part all decimal digits. PlaceFromPath cuts a case-insensitive
 * "usb-" prefix and the last "-if" suffix from a path, and keeps the middle only when IsPlace
 * accepts it.
 */
#include "printer_identity.h"

#include <cctype>

namespace velmora::device {

namespace {

bool IsNumber(std::string_view str)
{
    // Empty is not a number, so "1-" and "1-2..3" both fail in IsPlace.
    if (str.empty())
        return false;
    for (char c : str)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

} // namespace

bool PRINTERIDENTITY::SameAs(const PRINTERIDENTITY& other) const
{
    // An unknown place never matches, not even another unknown one.
    if (!IsKnown() || strPlace != other.strPlace)
        return false;
    // A serial missing on either side does not block a match: "1-2.3" with a serial matches
    // "1-2.3" without one.
    return strSerial.empty() || other.strSerial.empty() || strSerial == other.strSerial;
}

std::string PRINTERIDENTITY::Text() const
{
    std::string strText = strPlace.empty() ? std::string("unknown place") : strPlace;
    if (!strSerial.empty())
        strText += ", serial " + strSerial;
    return strText;
}

bool IsPlace(std::string_view strText)
{
    const size_t nDash = strText.find('-');
    if (nDash == std::string_view::npos || !IsNumber(strText.substr(0, nDash)))
        return false;
    std::string_view strChain = strText.substr(nDash + 1);
    for (;;) {
        const size_t nDot = strChain.find('.');
        if (!IsNumber(strChain.substr(0, nDot)))
            return false;
        if (nDot == std::string_view::npos)
            return true;
        strChain.remove_prefix(nDot + 1);
    }
}

std::string PlaceFromPath(std::string_view strPath)
{
    constexpr std::string_view kPrefix = "usb-";
    if (strPath.size() <= kPrefix.size())
        return {};
    for (size_t i = 0; i < kPrefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(strPath[i])) != kPrefix[i])
            return {};
    std::string_view strRest = strPath.substr(kPrefix.size());
    // The last "-if" is taken: "USB-1-2.3-if0" leaves "1-2.3".
    const size_t nIf = strRest.rfind("-if");
    if (nIf == std::string_view::npos)
        return {};
    const std::string_view strPlace = strRest.substr(0, nIf);
    return IsPlace(strPlace) ? std::string(strPlace) : std::string();
}

} // namespace velmora::device
