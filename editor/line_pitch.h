#pragma once

// A line's baseline and pitch, one rule for the view and the printed page: every line is the
// font's line spacing high, rounded up to a whole unit of the device, and every glyph, whichever
// fallback font draws it (CJK, Thai, Devanagari, emoji), stands on the font's own baseline at its
// ascent below the line's top. A fallback font's larger ascent or descent never moves a line.

#include <QFontMetricsF>
#include <QTextLine>
#include <QtMath>

#include <algorithm>

namespace editor {

struct LinePitch
{
    explicit LinePitch(const QFontMetricsF &metrics)
        : baseline(metrics.ascent())
        , height(std::max(1, qCeil(metrics.lineSpacing())))
    {
    }

    // Where a laid-out Qt text line goes below the line's top so that its baseline, which stands
    // at the ascent of the tallest font in it, lands on the line's.
    double textLineTop(const QTextLine &line) const { return baseline - line.ascent(); }

    double baseline; // below the line's top
    int height;
};

} // namespace editor
