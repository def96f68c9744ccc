/*
 * Classifies a firmware file by reading through an IByteSource, so the same logic runs on a file
 * or on memory. InspectImage first resolves a BIN selection by its format marker. It then judges
 * DFU input by that marker and SHA input by its SHA-1 trailer, with a Morrel marker as the last
 * fallback. InspectFirmwareFile wraps it for the window and writes a changed file type back into
 * the selection.
 */
#include "firmware_inspect.h"

#include <array>
#include <vector>

#include "firmware_io.h"
#include "image_record.h"
#include "plugin/core/dfu_ui_wnd.h"
#include "sha1.h"

namespace velmora::firmware {

namespace {

// The format marker, or 0 (no format) when the file is too short to hold it.
std::uint8_t ReadFormatMarker(IByteSource& source)
{
    std::array<std::uint8_t, 1> marker{};
    // A failed read gives 0, which matches neither format marker.
    return source.Read(kFormatMarkerOffset, marker) ? marker[0] : 0;
}

} // namespace

bool VerifyShaTrailer(IByteSource& source)
{
    const std::uint64_t qwSize = source.Size();
    if (qwSize < kShaTrailerLength)
        return false;
    std::array<std::uint8_t, kShaTrailerLength> trailer{};
    if (!source.Read(qwSize - kShaTrailerLength, trailer))
        return false;
    const std::uint32_t dwBits = (std::uint32_t{trailer[0]} << 24) | (std::uint32_t{trailer[1]} << 16) |
                                 (std::uint32_t{trailer[2]} << 8) | trailer[3];
    // The count is in bits: 0x00002000 is 8192 bits, so 1024 bytes from offset 24 are hashed.
    const std::uint64_t qwBytes = dwBits / 8;
    if (qwBytes > qwSize - kShaPayloadOffset || qwSize < kShaPayloadOffset)
        return false;

    CSha1 sha;
    std::vector<std::uint8_t> vecChunk(64 * 1024);
    // The payload is hashed in 64 KiB pieces, so a large image is never held whole.
    for (std::uint64_t qwDone = 0; qwDone < qwBytes;) {
        const auto nTake = static_cast<std::size_t>(std::min<std::uint64_t>(vecChunk.size(), qwBytes - qwDone));
        const std::span<std::uint8_t> chunk(vecChunk.data(), nTake);
        if (!source.Read(kShaPayloadOffset + qwDone, chunk))
            return false;
        sha.Update(chunk);
        qwDone += nTake;
    }
    // Trailer byte 4+n is matched with the low two bits of n reversed: trailer bytes 4..7 against
    // digest bytes 3, 2, 1, 0.
    const SHA1DIGEST digest = sha.Final();
    // Each 32-bit word of the digest is stored least significant byte first.
    for (std::size_t n = 0; n < digest.size(); ++n)
        if (trailer[4 + n] != digest[(n & ~std::size_t{3}) + 3 - (n & 3)])
            return false;
    return true;
}

int InspectImage(IByteSource& source, int& nFileType, std::string_view strPath,
                 const std::function<void(std::string_view)>& fnLog)
{
    if (nFileType == core::FILE_TYPE_BIN) {
        const std::uint8_t byMarker = ReadFormatMarker(source);
        fnLog("Inspecting BIN file...");
        // A BIN with neither marker becomes SHA and is checked by its trailer below.
        nFileType = byMarker == kFormatTavik || byMarker == kFormatMorrel ? core::FILE_TYPE_DFU : core::FILE_TYPE_SHA;
    }
    if (nFileType == core::FILE_TYPE_DFU) {
        switch (ReadFormatMarker(source)) {
        case kFormatTavik: return core::FILE_FORMAT_TAVIK;
        case kFormatMorrel: return core::FILE_FORMAT_MORREL;
        default: return core::FILE_FORMAT_INVALID;
        }
    }
    if (VerifyShaTrailer(source))
        return core::FILE_FORMAT_TAVIK;
    // A short file has no trailer at all: nothing to take it for.
    if (source.Size() >= kShaTrailerLength && ReadFormatMarker(source) == kFormatMorrel) {
        fnLog("Fake Morrel SHA file found!");
        return core::FILE_FORMAT_MORREL_SHA;
    }
    fnLog("Invalid SHA digest found in file: " + std::string(strPath));
    return core::FILE_FORMAT_INVALID;
}

int InspectFirmwareFile(core::CDfuUIWnd& wnd, const std::string& strPath)
{
    CFileSource file(strPath);
    if (!file.IsOpen()) {
        wnd.AppendLog("Failed to open DFU file: " + strPath + " to check Format.");
        return core::FILE_FORMAT_INVALID;
    }
    int nFileType = wnd.GetSelection().nFileType;
    const int nOldType = nFileType;
    const int nFormat = InspectImage(file, nFileType, strPath, [&wnd](std::string_view strLine) { wnd.AppendLog(strLine); });
    // The selection is only written back when the type changed, from BIN to DFU or SHA.
    if (nFileType != nOldType) {
        core::FIRMWARESELECTION selection = wnd.GetSelection();
        selection.nFileType = nFileType;
        wnd.SetSelection(selection);
    }
    return nFormat;
}

} // namespace velmora::firmware
