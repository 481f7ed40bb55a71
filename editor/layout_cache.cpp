/*
 * Keeps one LineLayout per line number in a hash map. layout() creates entries on demand,
 * followChange re-keys them to match each edit, and trim drops those far from the view. The widths
 * of dropped layouts are folded into m_widestForgotten, so widest() does not fall below a line
 * once counted until clear() resets both.
 */
#include "editor/layout_cache.h"

#include "editor/caret_motion.h"
#include "text/tuning.h"

#include <algorithm>

namespace editor {

void LayoutCache::clear()
{
    m_layouts.clear();
    m_widestForgotten = 0;
}

void LayoutCache::followChange(
    const text::Document &document, const LineMetrics &metrics, const text::Change &change)
{
    std::unordered_map<qint64, LineLayout> kept;
    const qint64 shift = change.linesInserted - change.linesRemoved;
    const qint64 changedStart = document.lineStart(change.line);
    for (auto &[line, layout] : m_layouts) {
        if (line < change.line) {
            kept.emplace(line, std::move(layout));
        } else if (line == change.line) {
            const qint64 from = change.from - changedStart;
            // An edit inside one line lets the layouter adjust the layout in place, given the
            // edited span [from, from + removed) and the change of length.
            if (change.linesInserted == 0 && change.linesRemoved == 0) {
                LineLayouter(
                    document, metrics, layout, changedStart, motion::lineLength(document, line))
                    .followEdit(from, from + change.removed, change.inserted - change.removed);
            } else {
                // A character is completed or cut up to three bytes before the change.
                layout.forgetFrom(std::max<qint64>(0, from - 4));
            }
            kept.emplace(line, std::move(layout));
        } else if (line > change.line + change.linesRemoved) {
            kept.emplace(line + shift, std::move(layout));
        }
    }
    m_layouts = std::move(kept);
}

void LayoutCache::trim(qint64 first, qint64 last, qint64 keep, double averageAdvance)
{
    // Below the tuning limit nothing is dropped.
    if (m_layouts.size() < text::tuning::view::layoutsKept)
        return;
    for (auto it = m_layouts.begin(); it != m_layouts.end();) {
        if ((it->first < first || it->first > last) && it->first != keep) {
            m_widestForgotten
                = std::max(m_widestForgotten, it->second.estimatedWidth(averageAdvance));
            it = m_layouts.erase(it);
        } else {
            ++it;
        }
    }
}

double LayoutCache::widest(double averageAdvance) const
{
    double widest = m_widestForgotten;
    for (const auto &entry : m_layouts)
        widest = std::max(widest, entry.second.estimatedWidth(averageAdvance));
    return widest;
}

} // namespace editor
