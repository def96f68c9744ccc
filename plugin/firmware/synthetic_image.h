#pragma once
// What makes an image unfit for a printer of the field: the synthetic
// support set (written for the virtual printers, never the vendor's), and
// option records that carry the placeholder values of a development build.
// The generator of the synthetic set writes these texts; the last step
// before an image goes out looks for them.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmora::firmware {

// In front of the mark of every synthetic image, and the title of the
// synthetic partition map.
inline constexpr std::string_view kSyntheticImageText =
    "Norvane synthetic firmware image for virtual printers; not a vendor image.";
inline constexpr std::string_view kSyntheticPartitionMapText = "Norvane partition map (synthetic)";
// The first 8 bytes of every placeholder option value ("NORVOPT" and NUL).
inline constexpr std::string_view kOptionPlaceholderPrefix{"NORVOPT\0", 8};

enum class EImageUnfit {
    None,
    Synthetic,          // carries the synthetic set's text
    PlaceholderOptions, // an option record holds a placeholder value
};

EImageUnfit FindUnfitImage(std::span<const std::uint8_t> image);

// The box of a refused image: which file, which printer, why. Nothing has
// been sent when it shows.
std::string UnfitImageBox(std::string_view strPath, std::string_view strPrinter, EImageUnfit eUnfit);

} // namespace velmora::firmware
