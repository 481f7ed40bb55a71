#pragma once

// How one line of a document is measured and laid out: cut into short runs (text, a tab, a marker
// for a byte that has no glyph), with the x of a run start remembered every few kilobytes, so that
// any place of a line of any length is found by walking at most a few kilobytes from a
// remembered place, and only the runs on screen are ever shaped. A line with right-to-left text
// also gets its bidirectional levels, found once over the whole line, and its runs are placed on
// screen in the visual order those levels give.

#include "text/document.h"
#include "text/tuning.h"

#include <QFont>
#include <QFontMetricsF>
#include <QTextLayout>

#include <QHash>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace editor {

// The font's measures that placing runs needs: one table lookup per ASCII character, one hash
// lookup per other character that needs no shaping.
class LineMetrics
{
public:
    explicit LineMetrics(const QFont &font = QFont());

    const QFont &font() const { return m_font; }
    const QFont &markerFont() const { return m_markerFont; }
    double asciiAdvance(uchar c) const { return m_ascii[c & 0x7F]; }
    // Adds the advances of the printable ASCII bytes from `at` up to `limit`, stopping at the
    // first other byte, and moves `at` past them.
    double sumAsciiAdvances(const uchar *bytes, qint64 &at, qint64 limit) const;
    // The advance of a character that needs no shaping (see isSimple).
    double advance(uint code) const { return code < 0x80 ? m_ascii[code] : otherAdvance(code); }
    // Whether a character is drawn the same whatever stands beside it, so that a run of such
    // characters is placed by adding advances: no mark, joiner, right-to-left or shaped script.
    static bool isSimple(uint code);
    // The width of valid UTF-8 text shaped as one run.
    double textWidth(const QByteArray &bytes) const;
    double cellWidth() const { return m_cell; }
    double tabWidth() const { return 8 * m_cell; }
    // A marker shows a byte or a control character's code in hex: two digits, or four for the
    // line and paragraph separators.
    double markerWidth(uint code) const { return code > 0xFF ? m_wideMarkerWidth : m_markerWidth; }
    int lineHeight() const { return m_lineHeight; }
    int ascent() const { return m_ascent; }
    // Where every run's baseline stands below the line's top, whichever fonts draw the run.
    double baseline() const { return m_baseline; }

private:
    struct Advance
    {
        uint code = 0; // never asked for: codes below 0x80 have their own table
        double advance = 0;
    };
    double otherAdvance(uint code) const;
    double lookUpAdvance(uint code) const;

    QFont m_font;
    QFont m_markerFont;
    mutable QHash<uint, double> m_advances;
    mutable Advance m_recentAdvances[256];
    mutable QHash<QByteArray, double> m_textWidths;
    QFontMetricsF m_metrics;
    double m_ascii[128] = {};
    double m_cell = 0;
    double m_markerWidth = 0;
    double m_wideMarkerWidth = 0;
    int m_lineHeight = 0;
    int m_ascent = 0;
    double m_baseline = 0;
};

// A run of a line: positions are bytes from the line's start and pixels from its left edge.
struct Run
{
    enum Kind { Text, Tab, Marker };
    Kind kind = Text;
    qint64 from = 0;
    qint64 to = 0;
    double x = 0;
    double width = 0;
    bool simple = true; // a text run placed by adding advances alone
    bool invalid = false; // a marker for a byte that is no character (else a control character)
    uint code = 0; // a marker's byte or control character
    uchar level = 0; // the bidirectional embedding level of all its characters
};

// A run on screen, shaped.
struct ShapedRun
{
    Run run;
    QByteArray bytes;
    QString text; // text runs: the characters; markers: the hex label
    std::shared_ptr<QTextLayout> layout; // text runs only
    double left = 0; // where the run stands on screen, from the line's left edge

    // UTF-16 index in `text` of line offset `offset` inside the run, and back.
    int indexOf(qint64 offset) const;
    qint64 offsetOf(int index) const;
};

struct Checkpoint
{
    qint64 offset = 0;
    double x = 0;
    bool tabAfter = false; // a tab lies between this checkpoint and the next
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
// its own level down (and back by the same reflections from level 1 up). With the view's one
// left-to-right base direction, level 0 stays in walk order.
class LevelRuns
{
public:
    bool empty() const { return m_size == 0; }
    size_t size() const { return m_size; }
    void clear();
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
    void settle(Chunk &chunk);
    void renumber(size_t fromChunk);

    std::vector<Chunk> m_chunks;
    mutable size_t m_recentChunk = 0; // where chunkOf found its last answer
    size_t m_size = 0;
    size_t m_chunkSize = text::tuning::layout::levelChunk;
    qint64 m_endOffset = 0;
    double m_endX = 0;
};

// What is known of one line: checkpoints from its start, its width once walked to its end, and
// the runs shaped for the last window asked for.
struct LineLayout
{
    std::vector<Checkpoint> checkpoints { Checkpoint() };
    bool complete = false;
    double width = 0; // exact when complete
    // The shaped runs overlapping [windowLeft, windowRight].
    bool windowValid = false;
    double windowLeft = 0;
    double windowRight = 0;
    std::vector<ShapedRun> shaped;
    bool windowReachesEnd = false; // the window holds the line's end, at endX
    double endX = 0;

    // Forgets what lies at or after line offset `offset`.
    void forgetFrom(qint64 offset);
    // Forgets the shaped runs.
    void forgetWindow();
    // The width if known, else a guess from the last checkpoint.
    double estimatedWidth(double averageAdvance) const;
    qint64 length = 0; // the line's length when it was last laid out

    // Whether the line was looked at for right-to-left text since it last changed; when it holds
    // some, its level runs, else none.
    bool directionsKnown = false;
    LevelRuns levels;
    bool explicitControls = false; // embeddings, overrides or isolates, whose reach is unbounded
    bool bidi() const { return !levels.empty(); }
    void forgetDirections();
};

// Walks and shapes one line of a document.
class LineLayouter
{
public:
    LineLayouter(const text::Document &document, const LineMetrics &metrics, LineLayout &layout,
        qint64 lineStart, qint64 length);

    // Calls `visit` for each run from the checkpoint at or before `offset` (or before x) on,
    // until it returns false or the line ends; remembers checkpoints and the width on the way.
    void walkFromOffset(qint64 offset, const std::function<bool(const Run &)> &visit);
    void walkFromX(double x, const std::function<bool(const Run &)> &visit);

    double xOf(qint64 offset); // of a character boundary of the line, 0..length
    qint64 offsetAt(double x); // the nearest character boundary
    // Walks to the end when the line is at most `limit` bytes long; returns the width or a guess.
    double width(qint64 limit);
    // The shaped runs overlapping [left, right], kept in the layout.
    void shapeWindow(double left, double right);

    ShapedRun shape(const Run &run) const;
    // The left and right edge on screen of the character at `offset` (before the line's end).
    std::pair<double, double> characterEdges(qint64 offset);

    // Follows an edit inside the line that replaced old bytes [from, oldEnd) and moved what
    // follows by `delta` bytes: what lies before it stays, the checkpoints after it move by
    // the width it added, up to the first tab (whose width depends on where it starts).
    void followEdit(qint64 from, qint64 oldEnd, qint64 delta);

private:
    void walk(const Checkpoint &from, const std::function<bool(const Run &)> &visit);
    // Finds the line's levels when it may hold right-to-left text; lines without any keep the
    // plain walk.
    void findDirections();
    // Notes the x of the level runs starting in [from, to) from a walk.
    void measureLevels(qint64 from, qint64 to);
    // Adds to `out` the stretches of the walk, as [from, to] in walk x, of the runs [first, last)
    // (all at `level` or deeper) that show between `left` and `right` on screen, both taken as
    // the reversals of the levels below `level` leave them.
    void visibleStretches(double left, double right, size_t first, size_t last, uchar level,
        std::vector<std::pair<double, double>> &out) const;
    // Follows an edit in a line with levels; false when the line must be walked again instead.
    bool followEditWithLevels(qint64 from, qint64 oldEnd, qint64 delta);
    // Moves the checkpoints after an edit; returns the width it added.
    double followCheckpoints(qint64 from, qint64 oldEnd, qint64 delta);
    // The x of a run boundary in the walk's own left-to-right terms.
    double logicalXOf(qint64 offset);
    // Where a run of the walk stands on screen.
    double screenLeft(const Run &run) const;
    // The screen x of the edge of the character at `offset` in `run` that comes first in reading
    // order (its left edge left to right, its right edge right to left).
    double leadingX(const Run &run, qint64 offset);
    // The nearest character boundary in a run to a point at `logicalX` in the walk's terms and
    // `screenX` on screen.
    qint64 offsetInRun(const Run &run, double logicalX, double screenX);
    qint64 bidiOffsetAt(double x);

    const text::Document &m_document;
    const LineMetrics &m_metrics;
    LineLayout &m_layout;
    qint64 m_lineStart;
    qint64 m_length;
};

} // namespace editor
