/*
 * Recognizes what a firmware image is from its bytes, and builds the mark texts that the scan
 * later reads back. ReadImageMark first tests for an exact erase command record. Failing that, it
 * scans once for every "NV" tag, keeps at most one mark per kind and returns the kind that comes
 * first in EImageKind. MarkText cuts a mark's text out of the image and rejects non-printable
 * bytes. ParseBsp and IsMarkDate check a BSP mark's version and date. BspMark, BootMark and
 * AppMark produce the texts this scan accepts.
 */
#include "image_marks.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include "plugin/firmware/adler32.h"
#include "plugin/firmware/image_record.h"

namespace velmora::sim {

namespace {

// The erase command records: an image record header of the Morrel format
// with record type 1 whose bytes 8..15 name the command; byte 14 tells what
// is erased. Nothing else in a printer's input erases anything.
constexpr std::array<std::uint8_t, 14> kEraseCommandHead = {0xC0, 0xDE, 0xFA, 0xDE, 0xA9, 0x01, 0x01,
                                                            0x00, 0x41, 0x20, 0xCD, 0xDF, 0xC0, 0x07};
// The kind byte follows directly after the 14-byte head compared in EraseRecordKind, and the byte
// after it must be zero.
constexpr std::size_t kEraseKindOffset = 14;
constexpr std::uint8_t kEraseSerialFlash = 0x01;
constexpr std::uint8_t kEraseUserSettings = 0x0B;

// Only an image exactly one record header long can match: the fixed head, a zero byte 15, zero
// bytes 16..27, and a checksum in bytes 28..31 equal to RecordHeaderChecksum over bytes 0..27. A
// kind byte other than the two known values gives no erase kind, so such a record is then scanned
// like any other image.
std::optional<EImageKind> EraseRecordKind(std::span<const std::uint8_t> image)
{
    if (image.size() != firmware::kRecordHeaderLength || !std::equal(kEraseCommandHead.begin(), kEraseCommandHead.end(),
                                                                      image.begin()))
        return std::nullopt;
    if (image[kEraseKindOffset + 1] != 0 ||
        std::any_of(image.begin() + 16, image.begin() + 28, [](std::uint8_t b) { return b != 0; }))
        return std::nullopt;
    // Bytes 28..31 are read least significant first, e.g. 0x78 0x56 0x34 0x12 gives 0x12345678.
    const std::uint32_t dwStored = static_cast<std::uint32_t>(image[28]) | (static_cast<std::uint32_t>(image[29]) << 8) |
                                   (static_cast<std::uint32_t>(image[30]) << 16) |
                                   (static_cast<std::uint32_t>(image[31]) << 24);
    if (dwStored != firmware::RecordHeaderChecksum(image.first(28)))
        return std::nullopt;
    switch (image[kEraseKindOffset]) {
    case kEraseSerialFlash: return EImageKind::EraseSerialFlash;
    case kEraseUserSettings: return EImageKind::EraseUserSettings;
    default: return std::nullopt;
    }
}

// The mark's text after its tag: printable characters up to NUL, CR, LF or
// the length limit.
std::string MarkText(std::string_view strImage, std::size_t nStart)
{
    std::string strText;
    // Stops at the end of the image or after kMaxMarkText characters, so a mark of 70 printable
    // characters yields its first 64 without error.
    for (std::size_t n = nStart; n < strImage.size() && strText.size() < kMaxMarkText; ++n) {
        const char c = strImage[n];
        if (c == '\0' || c == '\r' || c == '\n')
            break;
        // Any other control or non-ASCII byte before a terminator empties the whole text, which
        // every caller treats as no mark.
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            return {};
        strText += c;
    }
    return strText;
}

// For "v11 2017-02-24" this needs exactly two digits after 'v', a space at index 3 and a date at
// indexes 4..13; anything after index 13 is ignored. mark is written only on success, here giving
// nBspVersion 11 and strBspDate "2017-02-24".
bool ParseBsp(std::string_view strText, IMAGEMARK& mark)
{
    // "vNN YYYY-MM-DD"
    if (strText.size() < 14 || strText[0] != 'v' || strText[3] != ' ')
        return false;
    if (strText[1] < '0' || strText[1] > '9' || strText[2] < '0' || strText[2] > '9')
        return false;
    const std::string_view strDate = strText.substr(4, 10);
    if (!IsMarkDate(strDate))
        return false;
    mark.nBspVersion = (strText[1] - '0') * 10 + (strText[2] - '0');
    mark.strBspDate = std::string(strDate);
    return true;
}

// A mark of the given kind with every other field at its default.
IMAGEMARK Mark(EImageKind eKind)
{
    IMAGEMARK mark;
    mark.eKind = eKind;
    return mark;
}

} // namespace

// Checks shape and ranges only, so "2017-02-31" passes because the day is not checked against its
// month, while "2017-13-01" and "2017-00-10" fail.
bool IsMarkDate(std::string_view strDate)
{
    if (strDate.size() != 10 || strDate[4] != '-' || strDate[7] != '-')
        return false;
    for (std::size_t n : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (strDate[n] < '0' || strDate[n] > '9')
            return false;
    const int nMonth = (strDate[5] - '0') * 10 + (strDate[6] - '0');
    const int nDay = (strDate[8] - '0') * 10 + (strDate[9] - '0');
    return nMonth >= 1 && nMonth <= 12 && nDay >= 1 && nDay <= 31;
}

IMAGEMARK ReadImageMark(std::span<const std::uint8_t> image)
{
    // An exact erase record returns before any scan, so its bytes are never searched for marks.
    if (const auto eErase = EraseRecordKind(image))
        return Mark(*eErase);

    // One pass over the image: a 16 MiB download must not cost the host's
    // side of a measurement a second look.
    const std::string_view strImage(reinterpret_cast<const char*>(image.data()), image.size());
    // One slot per kind from Plain (0) to Application (6), indexed by the enum value; the erase
    // kinds never reach the scan.
    std::optional<IMAGEMARK> arrFound[7];
    auto found = [&](EImageKind eKind) -> std::optional<IMAGEMARK>& { return arrFound[static_cast<int>(eKind)]; };
    // Each search restarts one byte after the last hit, so overlapping text such as "NVNVAPP x"
    // still finds the "NVAPP " at offset 2.
    for (std::size_t nAt = strImage.find("NV"); nAt != std::string_view::npos; nAt = strImage.find("NV", nAt + 1)) {
        const std::string_view strRest = strImage.substr(nAt);
        auto tagged = [&](std::string_view strTag) { return strRest.starts_with(strTag); };
        // The three fixed tags carry no text and are simply set again on each repeat. None of the
        // tags begins with another, so the order of these tests does not change which one matches.
        if (tagged(kMarkFlushBsp)) {
            found(EImageKind::FlushBsp) = Mark(EImageKind::FlushBsp);
        } else if (tagged(kMarkLoaderToDfu)) {
            found(EImageKind::LoaderToDfu) = Mark(EImageKind::LoaderToDfu);
        } else if (tagged(kMarkLoaderToSpc)) {
            found(EImageKind::LoaderToSpc) = Mark(EImageKind::LoaderToSpc);
        } else if (tagged(kMarkBoot) && !found(EImageKind::BootUpgrade)) {
            const std::string strVersion = MarkText(strImage, nAt + sizeof kMarkBoot - 1);
            if (!strVersion.empty()) {
                IMAGEMARK mark = Mark(EImageKind::BootUpgrade);
                mark.strBootVersion = strVersion;
                found(EImageKind::BootUpgrade) = mark;
            }
        } else if (tagged(kMarkBsp) && !found(EImageKind::Bsp)) {
            IMAGEMARK mark = Mark(EImageKind::Bsp);
            if (ParseBsp(MarkText(strImage, nAt + sizeof kMarkBsp - 1), mark))
                found(EImageKind::Bsp) = mark;
        } else if (tagged(kMarkApp) && !found(EImageKind::Application)) {
            IMAGEMARK mark = Mark(EImageKind::Application);
            mark.strAppName = MarkText(strImage, nAt + sizeof kMarkApp - 1);
            if (!mark.strAppName.empty())
                found(EImageKind::Application) = mark;
        }
    }
    // Taking the first filled slot in enum order means an image holding both "NVAPP Tavik" and
    // "NVFLUSHBSP" reads as FlushBsp.
    for (const auto& mark : arrFound)
        if (mark)
            return *mark;
    return IMAGEMARK{};
}

// The version is clamped to 0..99 and printed with two digits, so 7 gives "NVBSP v07 2017-02-24"
// and 120 gives "v99". The date is appended unchecked, so it must pass IsMarkDate for
// ReadImageMark to read the mark back.
std::string BspMark(int nVersion, std::string_view strDate)
{
    char sz[8];
    std::snprintf(sz, sizeof sz, "v%02d ", std::clamp(nVersion, 0, 99));
    return std::string(kMarkBsp) + sz + std::string(strDate);
}

std::string BootMark(std::string_view strVersion) { return std::string(kMarkBoot) + std::string(strVersion); }

std::string AppMark(std::string_view strName) { return std::string(kMarkApp) + std::string(strName); }

} // namespace velmora::sim
