#pragma once
// The values of the option records put in front of converted images. The
// build fixes defaults (cmake/options.cmake); a site gives the vendor's at
// run time in the file "option-values" of its site folder, one value a
// line, each overriding the build's:
//
//   # the vendor's option record values, 40 hex digits each
//   chip0 = 0123...
//   chip1 = 4567...
//   created = 89AB...
//
// A line that is not a known name with 40 hex digits is reported and left
// out; the build's value stays for that record.

#include <string>
#include <vector>

#include "image_record.h"

namespace velmora::platform { class IPlatform; }

namespace velmora::firmware {

inline constexpr char kOptionValuesFileName[] = "option-values";

struct OPTIONVALUES {
    OPTIONVALUE chip0{};
    OPTIONVALUE chip1{};
    OPTIONVALUE created{};
    std::vector<std::string> vecProblems; // one text per line left out
};

// The build's values.
OPTIONVALUES BuildOptionValues();
// The build's values with the site file's over them (a missing file gives
// the build's).
OPTIONVALUES SiteOptionValues(const platform::IPlatform& platform);
// Parses the file's text over values.
void ApplyOptionValuesText(std::string_view strText, OPTIONVALUES& values);
// A development build's placeholder, not a vendor's value.
bool IsPlaceholderOption(const OPTIONVALUE& value);

} // namespace velmora::firmware
