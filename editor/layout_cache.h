#pragma once

// What is known of each line's layout, kept across paints and moved along with the text by each
// edit, and the widest line seen, which sizes the horizontal scroll bar.

#include "editor/line_layout.h"
#include "text/document.h"

#include <unordered_map>

namespace editor {

class LayoutCache
{
public:
    // Created empty when the line has none yet.
    LineLayout &layout(qint64 line) { return m_layouts[line]; }
    void clear();
    // Lines before the change keep what is known of them, the changed line what lies before the
    // change, and lines after it only move.
    void followChange(
        const text::Document &document, const LineMetrics &metrics, const text::Change &change);
    // Lets go of the layouts outside [first, last] but the one of `keep`, once there are many;
    // their widths are still counted by widest().
    void trim(qint64 first, qint64 last, qint64 keep, double averageAdvance);
    // The widest line known: a guess for a long line not walked to its end, exact once it is.
    double widest(double averageAdvance) const;

private:
    std::unordered_map<qint64, LineLayout> m_layouts;
    double m_widestForgotten = 0; // the widest of the lines whose layouts were let go
};

} // namespace editor
