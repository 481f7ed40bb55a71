// Walking a line run by run from its nearest checkpoint, finding its levels at the first walk,
// and following an edit of the line without walking it again from its start.

#include "editor/line_layout.h"

#include "editor/bidi_levels.h"
#include "text/tuning.h"

#include <algorithm>
#include <cmath>

namespace editor {
namespace {

using namespace text::tuning::layout;

// A run never needs more than this much ahead of its start.
constexpr qint64 readAhead = 2 * hardRunLength + 16;

} // namespace

void LineLayout::forgetWindow()
{
    windowValid = false;
    shaped.clear();
}

void LineLayout::forgetDirections()
{
    directionsKnown = false;
    levels.clear();
}

void LineLayout::forgetFrom(qint64 offset)
{
    // Levels hang on the whole line: a change anywhere may change them everywhere.
    if (bidi())
        offset = 0;
    forgetDirections();
    while (checkpoints.size() > 1 && checkpoints.back().offset >= offset)
        checkpoints.pop_back();
    complete = false;
    windowValid = false;
    shaped.clear();
}

double LineLayout::estimatedWidth(double averageAdvance) const
{
    if (complete)
        return width;
    const Checkpoint &last = checkpoints.back();
    return last.x + double(length - last.offset) * averageAdvance;
}

LineLayouter::LineLayouter(const text::Document &document, const LineMetrics &metrics,
    LineLayout &layout, qint64 lineStart, qint64 length)
    : m_document(document)
    , m_metrics(metrics)
    , m_layout(layout)
    , m_lineStart(lineStart)
    , m_length(length)
{
    m_layout.length = length;
}

void LineLayouter::walk(const Checkpoint &from, const std::function<bool(const Run &)> &visit)
{
    std::vector<Checkpoint> &points = m_layout.checkpoints;
    qint64 pos = from.offset;
    double x = from.x;
    // The checkpoint whose stretch holds `pos`, to note the tabs in it.
    size_t segment
        = size_t(std::upper_bound(points.begin(), points.end(), pos,
                     [](qint64 value, const Checkpoint &point) { return value < point.offset; })
            - points.begin() - 1);
    const LevelRuns &levels = m_layout.levels;
    size_t level = levels.empty() ? 0 : levels.indexAt(pos);
    QByteArray buffer;
    qint64 bufferFrom = 0;
    while (pos < m_length) {
        const qint64 bufferEnd = bufferFrom + buffer.size();
        if (buffer.isEmpty() || (pos + readAhead > bufferEnd && bufferEnd < m_length)) {
            bufferFrom = pos;
            buffer = m_document.bytes(
                m_lineStart + pos, m_lineStart + std::min(m_length, pos + readChunk));
        }
        const auto *data = reinterpret_cast<const uchar *>(buffer.constData());
        qint64 available = bufferFrom + buffer.size() - pos;
        const uchar *p = data + (pos - bufferFrom);
        uchar runLevel = 0;
        if (!levels.empty()) {
            // A run never crosses a change of level: each level's runs are placed on their own.
            qint64 levelEnd = levels.to(level);
            while (levelEnd <= pos)
                levelEnd = levels.to(++level);
            available = std::min(available, levelEnd - pos);
            runLevel = levels.level(level);
        }

        if (pos - points.back().offset >= checkpointSpacing)
            points.push_back({ pos, x, false });
        while (segment + 1 < points.size() && points[segment + 1].offset <= pos)
            ++segment;

        const Run run = cutRun(p, available, pos, x, runLevel, !levels.empty(), m_metrics);
        if (run.kind == Run::Tab)
            points[segment].tabAfter = true;
        pos = run.to;
        x += run.width;
        if (!visit(run))
            return;
    }
    m_layout.complete = true;
    m_layout.width = x;
}

void LineLayouter::walkFromOffset(qint64 offset, const std::function<bool(const Run &)> &visit)
{
    findDirections();
    const auto &points = m_layout.checkpoints;
    auto it = std::upper_bound(points.begin(), points.end(), offset,
        [](qint64 value, const Checkpoint &point) { return value < point.offset; });
    walk(*(it - 1), visit);
}

void LineLayouter::walkFromX(double x, const std::function<bool(const Run &)> &visit)
{
    findDirections();
    const auto &points = m_layout.checkpoints;
    auto it = std::upper_bound(points.begin(), points.end(), x,
        [](double value, const Checkpoint &point) { return value < point.x; });
    walk(it == points.begin() ? points.front() : *(it - 1), visit);
}

double LineLayouter::width(qint64 limit)
{
    findDirections();
    if (!m_layout.complete && m_length <= limit)
        walkFromOffset(m_length, [](const Run &) { return true; });
    return m_layout.estimatedWidth(m_metrics.cellWidth());
}

void LineLayouter::findDirections()
{
    if (m_layout.directionsKnown)
        return;
    m_layout.directionsKnown = true;
    m_layout.levels.clear();
    m_layout.explicitControls = findLineLevels(m_document, m_lineStart, m_length, m_layout.levels);
    if (m_layout.levels.empty())
        return;

    // One walk over the whole line measures each level run.
    m_layout.checkpoints.assign(1, Checkpoint());
    m_layout.complete = false;
    m_layout.forgetWindow();
    measureLevels(0, m_length);
    m_layout.levels.setEnd(m_length, m_layout.width);
}

void LineLayouter::measureLevels(qint64 from, qint64 to)
{
    LevelRuns &levels = m_layout.levels;
    size_t at = levels.indexAt(from);
    walkFromOffset(from, [&](const Run &run) {
        if (run.from >= to)
            return false;
        while (levels.to(at) <= run.from)
            ++at;
        if (levels.from(at) == run.from)
            levels.setX(at, run.x);
        return true;
    });
}

bool LineLayouter::followEditWithLevels(qint64 from, qint64 oldEnd, qint64 delta)
{
    // Levels change near an edit only, unless the line holds explicit embeddings: the levels of
    // a window around the edit are found again, with the text beyond it as ICU's context, and
    // take the place of the old ones there.
    if (m_layout.explicitControls || !m_layout.complete)
        return false;
    const qint64 newEnd = oldEnd + delta;
    LevelRuns &levels = m_layout.levels;

    // An edit at or before the character that sets the line's direction may bring another: the
    // new text is looked at, and the old text after it only when that character went.
    ParagraphDirection direction = levels.direction();
    if (direction.firstStrong < 0 || from <= direction.firstStrong) {
        ParagraphDirection found = findParagraphDirection(m_document, m_lineStart, from, newEnd);
        if (found.firstStrong < 0 && direction.firstStrong >= oldEnd)
            found = { direction.firstStrong + delta, direction.rightToLeft };
        else if (found.firstStrong < 0 && direction.firstStrong >= 0)
            found = findParagraphDirection(m_document, m_lineStart, newEnd, m_length);
        if (found.rightToLeft != direction.rightToLeft)
            return false;
        direction = found;
    }

    const std::vector<LevelRun> window = findWindowLevels(
        m_document, m_lineStart, m_length, from, newEnd, levels.paragraphLevel());
    if (window.empty())
        return false;
    const qint64 a = window.front().from;
    const qint64 b = window.back().to;

    // Where the text did not change, the window's levels must be the old ones: else something
    // reaches further (a bracket pair, a long run of numbers) and the whole line is looked at.
    if (!levelsAgree(window, levels, a, from, 0) || !levelsAgree(window, levels, newEnd, b, delta))
        return false;

    // The old runs overlapping the window give way to the window's, cut where they leave it.
    const qint64 oldB = b - delta;
    const size_t first = levels.indexAt(a);
    const size_t last
        = oldB < levels.to(levels.size() - 1) ? levels.indexAt(oldB) + 1 : levels.size();
    std::vector<LevelRun> middle;
    if (levels.from(first) < a)
        middle.push_back(levels[first]);
    middle.insert(middle.end(), window.begin(), window.end());
    if (levels.to(last - 1) > oldB) {
        LevelRun tail = levels[last - 1];
        tail.from = oldB + delta;
        tail.x = -1;
        middle.push_back(tail);
    }
    levels.splice(first, last, middle, delta);
    levels.setDirection(direction);

    // The checkpoints as for any edit, with the whole window as the edit; then the level runs
    // from the window on are measured again, up to the first one that only moved.
    const EditShift shift = followCheckpoints(a, oldB, delta);
    if (!m_layout.complete)
        walkFromOffset(m_length, [](const Run &) { return true; });
    double applied = 0;
    for (const auto &[offset, dx] : shift.steps) {
        size_t first = levels.indexAt(offset);
        if (levels.from(first) < offset)
            ++first;
        if (first < levels.size())
            levels.shiftX(first, dx - applied);
        applied = dx;
    }
    measureLevels(a, shift.steps.empty() ? m_length : shift.steps.front().first);
    for (const auto &[stretchFrom, stretchTo] : shift.remeasured)
        measureLevels(stretchFrom, stretchTo);
    levels.setEnd(m_length, m_layout.width);
    return true;
}

void LineLayouter::followEdit(qint64 from, qint64 oldEnd, qint64 delta)
{
    m_layout.forgetWindow();
    if (m_layout.bidi()) {
        if (!followEditWithLevels(from, oldEnd, delta))
            m_layout.forgetFrom(0);
        return;
    }
    // Right-to-left text typed into a line without any gives it levels: it is walked again.
    const qint64 newEnd = std::min(m_length, oldEnd + delta);
    if (m_layout.directionsKnown && newEnd > from
        && mayHoldRightToLeft(m_document.bytes(m_lineStart + std::max<qint64>(0, from - 4),
            m_lineStart + std::min(m_length, newEnd + 4)))) {
        m_layout.forgetFrom(0);
        return;
    }
    followCheckpoints(from, oldEnd, delta);
}

LineLayouter::EditShift LineLayouter::followCheckpoints(qint64 from, qint64 oldEnd, qint64 delta)
{
    std::vector<Checkpoint> &points = m_layout.checkpoints;
    // A character is completed or cut up to three bytes either side of the edit.
    const qint64 keepBefore = from - 4;
    const qint64 moveFrom = oldEnd + 4;
    size_t kept = 1;
    while (kept < points.size() && points[kept].offset <= keepBefore)
        ++kept;
    std::vector<Checkpoint> moved;
    for (size_t i = kept; i < points.size(); ++i) {
        if (points[i].offset >= moveFrom)
            moved.push_back(points[i]);
    }
    const bool wasComplete = m_layout.complete;
    const double oldWidth = m_layout.width;
    points.resize(kept);
    m_layout.complete = false;
    EditShift shift;
    if (moved.empty())
        return shift;

    // A tab ends at the next stop, so past one what follows moves by the change of the stop it
    // reached: a whole number of stops, which every later tab keeps. Only a stretch holding a tab
    // while the move is not yet whole stops is walked again, to learn the move after it.
    const double tab = m_metrics.tabWidth();
    const auto wholeStops = [tab](double dx) {
        const double stops = dx / tab;
        return std::abs(stops - std::round(stops)) < 1e-6;
    };
    double dx = 0;
    bool measure = true;
    for (size_t i = 0; i < moved.size(); ++i) {
        Checkpoint point = moved[i];
        point.offset += delta;
        if (measure) {
            const qint64 stretchFrom = points.back().offset;
            const double measured = logicalXOf(point.offset) - point.x;
            if (i > 0)
                shift.remeasured.emplace_back(stretchFrom, point.offset);
            if (i == 0 || measured != dx)
                shift.steps.emplace_back(point.offset, measured);
            dx = measured;
        }
        point.x += dx;
        // The walk that measured may have noted this very checkpoint, without the tabs after it.
        if (point.offset > points.back().offset)
            points.push_back(point);
        else if (point.offset == points.back().offset)
            points.back().tabAfter = points.back().tabAfter || point.tabAfter;
        measure = point.tabAfter && !wholeStops(dx);
    }
    if (measure) {
        shift.remeasured.emplace_back(points.back().offset, m_length);
    } else if (wasComplete) {
        m_layout.complete = true;
        m_layout.width = oldWidth + dx;
    }
    return shift;
}

} // namespace editor
