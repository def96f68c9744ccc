/*
 * Builds the dialogs' font from a list of sans-serif families tried in order, at a fixed 11-pixel
 * height that matches the base units.
 */
#include "dialog_units.h"

#include <QStringList>

namespace velmora::ui {

QFont DialogFont()
{
    QFont font;
    font.setFamilies(QStringList{"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans", "Arial",
                                 "DejaVu Sans Condensed", "DejaVu Sans"});
    font.setStyleHint(QFont::SansSerif);
    // 8 point at 96 dots per inch.
    font.setPixelSize(11);
    return font;
}

} // namespace velmora::ui
