/*
 * Turns a line's runs into pieces that can be drawn. shapeRun labels markers with their code in
 * hex and lays a text run out as one QTextLayout line in its level's direction; ShapedRun maps
 * between byte offsets in the run and UTF-16 indices of its text. LineLayouter::shapeWindow fills
 * layout.shaped with the runs that overlap a horizontal window and records that window, so an
 * unchanged one is not shaped again. A bidi line walks each visible stretch of level runs, and any
 * other line walks once from the window's left edge.
 */
#include "editor/run_shaper.h"

#include "editor/line_layout.h"
#include "text/utf8.h"

#include <QTextOption>

#include <algorithm>

namespace editor {
namespace {

QString markerLabel(uint code)
{
    // Uppercase hex, zero-padded to two digits, or to four above 0xFF: 0x7 gives "07" and 0x200E
    // gives "200E"; a longer number is not cut.
    return QString::number(code, 16).toUpper().rightJustified(
        code > 0xFF ? 4 : 2, QLatin1Char('0'));
}

} // namespace

int ShapedRun::indexOf(qint64 offset) const
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    // Offsets past the run are clamped to its bytes; each whole character adds
    // text::utf8::utf16Units of its byte length.
    const qint64 end = std::min<qint64>(offset - run.from, bytes.size());
    int index = 0;
    qint64 i = 0;
    while (i < end) {
        const int length = text::utf8::characterLength(p + i, bytes.size() - i);
        index += text::utf8::utf16Units(length);
        i += length;
    }
    return index;
}

qint64 ShapedRun::offsetOf(int index) const
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    int units = 0;
    qint64 i = 0;
    // An index that falls inside a character's units rounds up to that character's end.
    while (i < bytes.size() && units < index) {
        const int length = text::utf8::characterLength(p + i, bytes.size() - i);
        units += text::utf8::utf16Units(length);
        i += length;
    }
    return run.from + i;
}

ShapedRun shapeRun(const Run &run, const QByteArray &bytes, double left, const LineMetrics &metrics)
{
    ShapedRun shaped;
    shaped.run = run;
    shaped.left = left;
    shaped.bytes = bytes;
    if (run.kind == Run::Marker) {
        shaped.text = markerLabel(run.code);
    } else if (run.kind == Run::Text) {
        shaped.text = text::utf8::toQString(shaped.bytes);
        auto layout = std::make_shared<QTextLayout>(shaped.text, metrics.font());
        QTextOption option;
        // No wrapping and a huge width keep the whole run in one line, which the painter reads as
        // lineAt(0).
        option.setWrapMode(QTextOption::NoWrap);
        // All the run's characters share one level, so its direction alone orders them.
        option.setTextDirection((run.level & 1) ? Qt::RightToLeft : Qt::LeftToRight);
        // AlignAbsolute keeps the layout's left edge at x 0 even for a right-to-left run.
        option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
        layout->setTextOption(option);
        layout->setCacheEnabled(true);
        layout->beginLayout();
        QTextLine line = layout->createLine();
        line.setLineWidth(1e6);
        // A fallback font (CJK, emoji) has its own ascent, which would move the run's baseline:
        // every run stands on the editor font's.
        line.setPosition(QPointF(0, metrics.pitch().textLineTop(line)));
        layout->endLayout();
        shaped.layout = std::move(layout);
    }
    return shaped;
}

ShapedRun LineLayouter::shape(const Run &run) const
{
    // Bytes are fetched at document offsets, and the run is placed at its screen left edge.
    return shapeRun(run, m_document.bytes(m_lineStart + run.from, m_lineStart + run.to),
        screenLeft(run), m_metrics);
}

void LineLayouter::shapeWindow(double left, double right)
{
    findDirections();
    if (m_layout.windowValid && m_layout.windowLeft == left && m_layout.windowRight == right)
        return;
    m_layout.shaped.clear();
    bool stopped = false;
    if (m_layout.bidi()) {
        // The level runs on screen, each as the stretch of the logical walk it shows; stretches
        // next to each other are walked once.
        std::vector<std::pair<double, double>> stretches = m_layout.levels.visibleStretches(
            std::max(0.0, left), std::min(right, m_layout.width));
        std::sort(stretches.begin(), stretches.end());
        std::vector<std::pair<double, double>> merged;
        for (const auto &stretch : stretches) {
            // Sorted stretches that overlap or touch are joined: (0,50), (40,90) and (120,150)
            // become (0,90) and (120,150).
            if (!merged.empty() && stretch.first <= merged.back().second)
                merged.back().second = std::max(merged.back().second, stretch.second);
            else
                merged.push_back(stretch);
        }
        for (const auto &[from, to] : merged) {
            walkFromX(from, [&](const Run &run) {
                // Runs are walked in logical x, yet they are kept only if their screen position
                // meets the window.
                if (run.x > to)
                    return false;
                if (run.x + run.width < from)
                    return true;
                ShapedRun shaped = shape(run);
                if (shaped.left <= right && shaped.left + run.width >= left)
                    m_layout.shaped.push_back(std::move(shaped));
                return true;
            });
        }
        // The window ends short of the line when its right edge is below the line's width.
        stopped = right < m_layout.width;
    } else {
        // The walk starts at the checkpoint at or before left and stops at the first run past
        // right, which marks the window as not reaching the end.
        walkFromX(left, [&](const Run &run) {
            if (run.x > right) {
                stopped = true;
                return false;
            }
            if (run.x + run.width >= left)
                m_layout.shaped.push_back(shape(run));
            return true;
        });
    }
    m_layout.windowValid = true;
    m_layout.windowLeft = left;
    m_layout.windowRight = right;
    m_layout.windowReachesEnd = !stopped;
    // endX is meaningful only when the window reaches the end; the painter reads it only then.
    m_layout.endX = stopped ? 0 : m_layout.width;
}

} // namespace editor
