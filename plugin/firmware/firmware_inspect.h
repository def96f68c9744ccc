#pragma once
// Classification of a selected firmware file: DFU images by their format
// marker, SHA images by their SHA-1 trailer, BIN files as either.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velmora::core { class CDfuUIWnd; }

namespace velmora::firmware {

class IByteSource;

inline constexpr std::size_t kShaTrailerLength = 24;
inline constexpr std::uint64_t kShaPayloadOffset = 24;

// True when the file ends in a bit count N (32-bit big-endian) and a SHA-1
// digest, stored as five words least significant byte first, of the N/8
// bytes from offset 24. A file shorter than the trailer, or a count that
// reaches past the end of the file, does not verify.
bool VerifyShaTrailer(IByteSource& source);

// The classification without the window: nFileType is the selection's file
// type (a BIN type is turned into DFU or SHA), fnLog receives the lines.
int InspectImage(IByteSource& source, int& nFileType, std::string_view strPath,
                 const std::function<void(std::string_view)>& fnLog);

// Classifies the file at strPath for the window's selection: reads and may
// change the selection's nFileType, logs, returns the format code
// (FILE_FORMAT_TAVIK, _MORREL, _INVALID or _MORREL_SHA).
int InspectFirmwareFile(core::CDfuUIWnd& wnd, const std::string& strPath);

} // namespace velmora::firmware
