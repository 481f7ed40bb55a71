#pragma once

#include <QColor>
#include <QRect>

// The window's stored layout and colours. Positions are kept in twips, the unit they were designed
// in, and turned into device-independent pixels (1440 twips an inch at 96 dpi) so that Qt's own
// high-DPI scaling keeps them right on any screen.
namespace app::stored {

constexpr int twipsPerPixel = 15;

constexpr QRect twips(int left, int top, int width, int height)
{
    return QRect(left / twipsPerPixel, top / twipsPerPixel, width / twipsPerPixel,
                 height / twipsPerPixel);
}

// Colour values are stored as 0x00BBGGRR.
inline QColor colour(unsigned int bgr)
{
    return QColor(int(bgr & 0xff), int((bgr >> 8) & 0xff), int((bgr >> 16) & 0xff));
}

inline const QRect clientArea = twips(0, 0, 10950, 5745);
inline const QRect text1 = twips(120, 960, 6135, 4575);
inline const QRect label1 = twips(9840, 5280, 1095, 255);
inline const QRect calendar1 = twips(6960, 1680, 3975, 3135);

inline const QColor windowBack = colour(0x00E0E0E0);
inline const QColor linkFore = colour(0x00FF0000);
inline const QColor calendarBack = colour(0x00E0E0E0);
inline const QColor dayNameFore = colour(0x00000000);
inline const QColor dayNumberFore = colour(0x00A00000);

} // namespace app::stored
