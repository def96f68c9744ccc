#include "synthetic_image.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "image_record.h"

namespace velmora::firmware {

namespace {

bool Contains(std::span<const std::uint8_t> image, std::span<const std::uint8_t> pattern)
{
    return std::search(image.begin(), image.end(),
                       std::boyer_moore_horspool_searcher(pattern.begin(), pattern.end())) != image.end();
}

bool Contains(std::span<const std::uint8_t> image, std::string_view strText)
{
    const std::vector<std::uint8_t> pattern(strText.begin(), strText.end());
    return Contains(image, pattern);
}

// An option record's fixed head followed by the placeholder prefix: the
// record says itself that its value is no vendor's.
bool HasPlaceholderOption(std::span<const std::uint8_t> image)
{
    const RECORDBYTES record = MakeOptionRecord(OPTIONVALUE{});
    std::vector<std::uint8_t> pattern(record.begin(), record.begin() + 8);
    pattern.insert(pattern.end(), kOptionPlaceholderPrefix.begin(), kOptionPlaceholderPrefix.end());
    return Contains(image, pattern);
}

} // namespace

EImageUnfit FindUnfitImage(std::span<const std::uint8_t> image)
{
    if (Contains(image, kSyntheticImageText) || Contains(image, kSyntheticPartitionMapText))
        return EImageUnfit::Synthetic;
    if (HasPlaceholderOption(image))
        return EImageUnfit::PlaceholderOptions;
    return EImageUnfit::None;
}

std::string UnfitImageBox(std::string_view strPath, std::string_view strPrinter, EImageUnfit eUnfit)
{
    const std::string_view strWhy =
        eUnfit == EImageUnfit::Synthetic
            ? "it is a synthetic image made for virtual printers, not the vendor's"
            : "its option records carry the placeholder values of a development build, not the vendor's "
              "(give them in the site folder's option-values file)";
    return "The file " + std::string(strPath) + " is not sent to " + std::string(strPrinter) + ": " +
           std::string(strWhy) + ". Nothing was sent - Abort";
}

} // namespace velmora::firmware
