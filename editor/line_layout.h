#pragma once

// How one line of a document is measured and laid out: cut into short runs (text, a tab, a marker
// for a byte that has no glyph), with the x of a run start remembered every few kilobytes, so that
// any place of a line of any length is found by walking at most a few kilobytes from a
// remembered place, and only the runs on screen are ever shaped. A line with right-to-left text
// also gets its bidirectional levels, found once over the whole line, and its runs are placed on
// screen in the visual order those levels give.

#include "text/document.h"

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
// right to left. Its x and width are those of the logical walk, visualX where it stands on screen.
struct LevelRun
{
    qint64 from = 0;
    qint64 to = 0;
    uchar level = 0;
    double x = 0;
    double width = 0;
    double visualX = 0;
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
    // some, its level runs in logical order and their indices in visual order, else both empty.
    bool directionsKnown = false;
    std::vector<LevelRun> levels;
    std::vector<quint32> visualOrder;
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
    const LevelRun &levelRunAt(qint64 offset) const;
    // Notes the x of the level runs starting in [from, to) from a walk; places every level run.
    void measureLevels(qint64 from, qint64 to);
    void placeLevels();
    // Places the level runs [from, to), all at `level` or deeper, from screen x `x` on, as rule
    // L2 of the bidirectional algorithm orders them: a stretch at an odd level reads right to
    // left, each deeper stretch inside it as one block.
    void placeBlock(size_t from, size_t to, uchar level, double x);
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
