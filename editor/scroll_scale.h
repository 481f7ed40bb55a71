#pragma once

#include <QtGlobal>

namespace editor {

// Maps the view's scroll positions (lines, pixels), which may run past what an int holds, onto a
// scroll bar, whose range is an int: one to one while they fit, in proportion beyond, so that
// every position stays reachable and the bar's ends are the text's ends.
class ScrollScale
{
public:
    // The largest range a bar is given. Far below INT_MAX, so that a page added to a value never
    // overflows inside the bar.
    static constexpr qint64 barLimit = qint64(1) << 30;

    // Positions 0 to `maximum`; a negative maximum counts as 0.
    explicit ScrollScale(qint64 maximum = 0);

    qint64 maximum() const { return m_maximum; }
    int barMaximum() const;
    // True while one bar step is one position.
    bool isExact() const { return m_maximum <= barLimit; }

    // The bar value that shows `position` (clamped to the range).
    int toBar(qint64 position) const;
    // The position a bar value stands for: the first position that maps to it, the maximum at
    // the bar's end.
    qint64 fromBar(int value) const;
    // How many bar steps cover `positions` positions, at least one.
    int barSpan(qint64 positions) const;

private:
    qint64 m_maximum;
};

} // namespace editor
