#pragma once
// Dialog units of the form templates turned into pixels. The templates were
// laid out in "MS Sans Serif" 8 point, whose dialog base units are 6 x 13
// pixels at 96 dots per inch; the same base units are used here whatever
// font stands in, so every control keeps its place and size.

#include <QFont>
#include <QRect>

namespace velmora::ui {

inline constexpr int kBaseUnitX = 6;
inline constexpr int kBaseUnitY = 13;

// Rounded like the platform's MulDiv.
constexpr int DluToPixelsX(int nDlu) { return (nDlu * kBaseUnitX * 2 + (nDlu >= 0 ? 4 : -4)) / 8; }
constexpr int DluToPixelsY(int nDlu) { return (nDlu * kBaseUnitY * 2 + (nDlu >= 0 ? 8 : -8)) / 16; }

inline QRect DluRect(int x, int y, int cx, int cy)
{
    const int nLeft = DluToPixelsX(x);
    const int nTop = DluToPixelsY(y);
    return QRect(nLeft, nTop, DluToPixelsX(x + cx) - nLeft, DluToPixelsY(y + cy) - nTop);
}

// The dialogs' font: "MS Sans Serif" 8 point where present, else the
// nearest sans-serif face at the same pixel height.
QFont DialogFont();

} // namespace velmora::ui
