#pragma once

#include "text/tuning.h"

#include <QtGlobal>

#include <utility>
#include <vector>

namespace editor {

// The character that sets a paragraph's direction: its first letter of a strong direction (left
// to right, or right to left) outside isolates, as Qt's text widgets and ICU's default
// left-to-right paragraph level take it.
struct ParagraphDirection
{
    qint64 firstStrong = -1; // its line offset, -1 when the bytes looked at hold none
    bool rightToLeft = false;
};

// A stretch of a line whose characters share one bidirectional embedding level; an odd level runs
// right to left. Its x and width are those of the logical walk.
struct LevelRun
{
    qint64 from = 0;
    qint64 to = 0;
    uchar level = 0;
    double x = 0;
    double width = 0;
};

// The level runs of a line in logical order, by index, kept in chunks of a few thousand runs (24
// bytes each), each chunk with a pending shift of its offsets and x, so that an edit rewrites the
// chunks it falls in and moves the runs after it by adding to the shifts of the later chunks.
// No run stores where it stands on screen, which an edit would change for every run after it:
// rule L2 reverses, from the deepest level to level 1, each longest stretch at that level or
// deeper, and a reversal leaves every stretch of a lower level where it was, so a point of the
// walk reaches the screen by reflecting it in the stretch around it at each of its levels, from
// its own level down (and back by the same reflections from level 1 up). In a left-to-right
// paragraph level 0 stays in walk order; in a right-to-left one every run is at level 1 or
// deeper, and the reflection at level 1 turns the whole line round.
class LevelRuns
{
public:
    bool empty() const { return m_size == 0; }
    size_t size() const { return m_size; }
    void clear();
    // The line's direction, which its first strong character sets.
    const ParagraphDirection &direction() const { return m_direction; }
    void setDirection(const ParagraphDirection &direction) { m_direction = direction; }
    uchar paragraphLevel() const { return m_direction.rightToLeft ? 1 : 0; }
    // Adds a run after the last one, which ends at `from`.
    void append(qint64 from, uchar level);
    // Where the last run ends: the line's length and its width in the walk.
    void setEnd(qint64 offset, double x);

    LevelRun operator[](size_t i) const;
    uchar level(size_t i) const { return entry(i).level; }
    qint64 from(size_t i) const;
    qint64 to(size_t i) const { return i + 1 < m_size ? from(i + 1) : m_endOffset; }
    double x(size_t i) const;
    double xEnd(size_t i) const { return i + 1 < m_size ? x(i + 1) : m_endX; }
    void setX(size_t i, double x);
    // The run holding line offset `offset`, and the last run starting at or before walk x `x`.
    size_t indexAt(qint64 offset) const;
    size_t indexAtX(double x) const;
    // The longest stretch of runs [first, last) around run `i`, all at `level` or deeper.
    std::pair<size_t, size_t> stretch(size_t i, uchar level) const;

    // Where a point of run `i`, at walk x `x`, stands on screen; and the run and walk x of a
    // point on screen.
    double toScreen(size_t i, double x) const;
    std::pair<size_t, double> fromScreen(double x) const;
    double screenLeft(size_t i) const { return toScreen(i, (level(i) & 1) ? xEnd(i) : x(i)); }
    // The stretches of the walk, as [from, to] in walk x, one for each run or part of a run that
    // shows between `left` and `right` on screen, unsorted.
    std::vector<std::pair<double, double>> visibleStretches(double left, double right) const;

    // Replaces runs [first, last) by `runs` (their x kept, -1 for one still to be measured),
    // merging neighbours of one level, and moves the offsets of the runs after them by `delta`.
    void splice(size_t first, size_t last, const std::vector<LevelRun> &runs, qint64 delta);
    // Adds `dx` to the x of every run from run `first` on.
    void shiftX(size_t first, double dx);

    // Runs per chunk: tests make it small to put chunk edges where they can see them.
    void setChunkSize(size_t runs) { m_chunkSize = runs; }

private:
    struct Entry
    {
        qint64 from = 0;
        double x = 0;
        uchar level = 0;
    };
    struct Chunk
    {
        std::vector<Entry> runs;
        size_t first = 0; // the index of its first run
        qint64 shift = 0; // to add to every run's from
        double xShift = 0; // to add to every run's x
        uchar lowest = 0; // the lowest level of its runs
    };
    size_t chunkOf(size_t i) const;
    const Entry &entry(size_t i) const;
    // The last run whose `field` (offset or walk x), with its chunk's `shift`, is at or before
    // `value`.
    template <typename T>
    size_t lastStartingAtOrBefore(T value, T Entry::*field, T Chunk::*shift) const;
    // Adds to `out` the stretches of runs [first, last) (all at `level` or deeper) that show
    // between `left` and `right`, both taken as the reversals of the levels below `level` leave
    // them.
    void addVisibleStretches(double left, double right, size_t first, size_t last, uchar level,
        std::vector<std::pair<double, double>> &out) const;
    void settle(Chunk &chunk);
    void renumber(size_t fromChunk);

    std::vector<Chunk> m_chunks;
    mutable size_t m_recentChunk = 0; // where chunkOf found its last answer
    size_t m_size = 0;
    size_t m_chunkSize = text::tuning::layout::levelChunk;
    qint64 m_endOffset = 0;
    double m_endX = 0;
    ParagraphDirection m_direction;
};

} // namespace editor
