#pragma once
// The DFU state and status vocabulary with the texts every message prints.
// The request layer clamps codes a device should never send to the tables'
// sentinel rows (state 11, status 16), so a lookup stays inside the tables;
// the lookups clamp as well, for any caller that did not.

#include <cstdint>
#include <string_view>

namespace velmora::device {

struct DFUTEXT {
    std::uint8_t bCode;
    std::string_view strText;
};

inline constexpr int kDfuStateRows = 12;
inline constexpr int kDfuStatusRows = 17;

extern const DFUTEXT g_arrDfuStates[kDfuStateRows];
extern const DFUTEXT g_arrDfuStatuses[kDfuStatusRows];

const char* DfuStateText(std::uint8_t bState);
const char* DfuStatusText(std::uint8_t bStatus);

} // namespace velmora::device
