// The geometry of a laid-out line: the x on screen of an offset, the offset nearest an x, and the
// edges of a character, in either direction.

#include "editor/line_layout.h"

#include "text/utf8.h"

#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace editor {

// Finds the directions before the layout is asked, as xOf and offsetAt also do.
bool LineLayouter::rightToLeft()
{
    findDirections();
    return m_layout.rightToLeft();
}

double LineLayouter::leftIn(double scrollX, double areaWidth)
{
    // A right-to-left line has its levels, so it was walked to its end: its width is exact.
    if (!rightToLeft())
        return 0;
    return std::max(0.0, scrollX + areaWidth - m_layout.width);
}

// Without level runs, walk x is screen x. Otherwise the run's walk start, or its walk end for an
// odd level, is reflected to screen; that point lands on the run's left edge.
double LineLayouter::screenLeft(const Run &run) const
{
    if (m_layout.levels.empty())
        return run.x;
    return m_layout.levels.toScreen(
        m_layout.levels.indexAt(run.from), (run.level & 1) ? run.x + run.width : run.x);
}

double LineLayouter::leadingX(const Run &run, qint64 offset)
{
    const double left = screenLeft(run);
    const bool rightToLeft = run.level & 1;
    // For left to right, an offset at or before the run's start sits at its left edge.
    if (offset <= run.from && !rightToLeft)
        return left;
    // Simple text sums one advance per character from the run's start up to `offset`.
    if (run.kind == Run::Text && run.simple) {
        const QByteArray bytes = m_document.bytes(m_lineStart + run.from, m_lineStart + offset);
        const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
        double x = left;
        for (qsizetype i = 0; i < bytes.size();) {
            const Character c = classify(p + i, bytes.size() - i);
            x += m_metrics.advance(c.code);
            i += c.length;
        }
        return x;
    }
    if (run.kind == Run::Text) {
        const ShapedRun shaped = shape(run);
        // Shaped text takes the layout's cursor x for the offset, measured from the run's left
        // edge.
        return left + shaped.layout->lineAt(0).cursorToX(shaped.indexOf(offset));
    }
    // Any other run counts as one piece: a right-to-left offset inside it stands at its right
    // edge, and anything else at its left.
    return rightToLeft && offset < run.to ? left + run.width : left;
}

double LineLayouter::xOf(qint64 offset)
{
    offset = std::clamp<qint64>(offset, 0, m_length);
    findDirections();
    // Example: in a right-to-left paragraph whose whole line is one level-1 stretch from 0 to
    // width, the end reflects to 0 + width - width = 0, the line's left.
    if (offset == m_length && m_layout.bidi()) {
        // After the last character, on the side its direction leaves it.
        return m_layout.levels.toScreen(m_layout.levels.size() - 1, m_layout.width);
    }
    double result = -1;
    // The walk goes on while the callback returns true and stops at the run holding `offset`.
    walkFromOffset(offset, [&](const Run &run) {
        if (offset >= run.to)
            return true;
        result = leadingX(run, offset);
        return false;
    });
    // When no run held the offset, the result is the line's width if the line is completely laid
    // out, else 0.
    if (result < 0)
        result = m_layout.complete ? m_layout.width : 0;
    return result;
}

std::pair<double, double> LineLayouter::characterEdges(qint64 offset)
{
    offset = std::clamp<qint64>(offset, 0, m_length);
    std::pair<double, double> edges { -1, -1 };
    walkFromOffset(offset, [&](const Run &run) {
        if (offset >= run.to)
            return true;
        const double left = screenLeft(run);
        if (run.kind != Run::Text) {
            edges = { left, left + run.width };
        } else if (run.simple) {
            const double a = leadingX(run, offset);
            // Four bytes hold the longest UTF-8 sequence, enough for classify to read one
            // character.
            const QByteArray bytes = m_document.bytes(
                m_lineStart + offset, m_lineStart + std::min(m_length, offset + 4));
            const Character c
                = classify(reinterpret_cast<const uchar *>(bytes.constData()), bytes.size());
            edges = { a, a + m_metrics.advance(c.code) };
        } else {
            const ShapedRun shaped = shape(run);
            const int index = shaped.indexOf(offset);
            const auto *p = reinterpret_cast<const uchar *>(shaped.bytes.constData());
            const qint64 inRun = offset - run.from;
            const qint64 next
                = offset + text::utf8::characterLength(p + inRun, shaped.bytes.size() - inRun);
            const QTextLine line = shaped.layout->lineAt(0);
            const double a = line.cursorToX(index);
            const double b = line.cursorToX(shaped.indexOf(next));
            // In right-to-left text the next character's cursor x is the smaller one, so the pair
            // is ordered.
            edges = { left + std::min(a, b), left + std::max(a, b) };
        }
        return false;
    });
    // At the line's end, or past the laid-out runs, both edges sit at the end's x.
    if (edges.first < 0) {
        const double end = xOf(m_length);
        edges = { end, end };
    }
    return edges;
}

qint64 LineLayouter::offsetAt(double x)
{
    findDirections();
    if (m_layout.bidi())
        return bidiOffsetAt(x);
    // Without bidi, screen x is walk x. A point at or left of 0 is offset 0, and one past every
    // run is the line's length.
    if (x <= 0)
        return 0;
    qint64 result = -1;
    walkFromX(x, [&](const Run &run) {
        if (x >= run.x + run.width)
            return true;
        if (x <= run.x) {
            result = run.from;
            return false;
        }
        result = offsetInRun(run, x, x);
        return false;
    });
    return result < 0 ? m_length : result;
}

qint64 LineLayouter::offsetInRun(const Run &run, double logicalX, double screenX)
{
    if (run.kind == Run::Text && run.simple) {
        const QByteArray bytes = m_document.bytes(m_lineStart + run.from, m_lineStart + run.to);
        const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
        double left = run.x;
        for (qsizetype i = 0; i < bytes.size();) {
            const Character c = classify(p + i, bytes.size() - i);
            const double advance = m_metrics.advance(c.code);
            // Nearest boundary: with an advance of 8 and logicalX 13 in a character starting at 8,
            // 13 - 8 = 5 is at least half of 8, so the offset after the character is returned.
            if (logicalX < left + advance)
                return run.from + i + (logicalX - left >= advance / 2 ? c.length : 0);
            left += advance;
            i += c.length;
        }
        return run.to;
    }
    const double left = screenLeft(run);
    if (run.kind == Run::Text) {
        // The nearest cursor position the layout allows: QTextLine::xToCursor picks a far one
        // in right-to-left text that ends in neutral characters (", ").
        const ShapedRun shaped = shape(run);
        const QTextLine line = shaped.layout->lineAt(0);
        const double x = screenX - left;
        int best = 0;
        double bestDistance = std::numeric_limits<double>::infinity();
        for (int i = 0; i <= shaped.text.size(); ++i) {
            if (!shaped.layout->isValidCursorPosition(i))
                continue;
            const double distance = std::abs(line.cursorToX(i) - x);
            if (distance < bestDistance) {
                best = i;
                bestDistance = distance;
            }
        }
        return shaped.offsetOf(best);
    }
    // Other runs snap to their nearer end, with the halves swapped for an odd level.
    const bool rightHalf = screenX - left >= run.width / 2;
    return rightHalf != bool(run.level & 1) ? run.to : run.from;
}

qint64 LineLayouter::bidiOffsetAt(double x)
{
    const LevelRuns &levels = m_layout.levels;
    // fromScreen gives the level run under x and x's place in the walk, and the search below is
    // limited to that level run.
    const auto [index, logicalX] = levels.fromScreen(std::clamp(x, 0.0, m_layout.width));
    const LevelRun level = levels[index];
    const bool rightToLeft = level.level & 1;
    // At or past the right end, the answer is the level run's screen-right end, which is its start
    // when it runs right to left.
    if (x >= m_layout.width)
        return rightToLeft ? level.from : level.to;
    qint64 result = -1;
    walkFromX(logicalX, [&](const Run &run) {
        if (run.to <= level.from || logicalX >= run.x + run.width)
            return run.from < level.to;
        result = offsetInRun(run, logicalX, x);
        return false;
    });
    if (result < 0)
        result = rightToLeft ? level.from : level.to;
    return std::clamp(result, level.from, level.to);
}

// Gives the walk x of an offset, before any reflection; it equals xOf when the line has no bidi
// levels.
double LineLayouter::logicalXOf(qint64 offset)
{
    if (!m_layout.bidi())
        return xOf(offset);
    double result = -1;
    walkFromOffset(offset, [&](const Run &run) {
        if (offset >= run.to)
            return true;
        if (offset <= run.from) {
            result = run.x;
        } else {
            const QByteArray bytes = m_document.bytes(m_lineStart + run.from, m_lineStart + offset);
            // Measures the text from the run's start to the offset as one string.
            result = run.x + m_metrics.textWidth(bytes);
        }
        return false;
    });
    return result < 0 ? (m_layout.complete ? m_layout.width : 0) : result;
}

} // namespace editor
