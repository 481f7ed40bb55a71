#pragma once

// How one line of a document is measured and laid out: cut into short runs (text, a tab, a marker
// for a byte that has no glyph), with the x of a run start remembered every few kilobytes, so that
// any place of a line of any length is found by walking at most a few kilobytes from a
// remembered place, and only the runs on screen are ever shaped. A line with right-to-left text
// also gets its bidirectional levels, found once over the whole line, and its runs are placed on
// screen in the visual order those levels give.
//
// The layouter's work is kept in a file per job: walking the line and following edits
// (line_walk.cpp), the x of an offset and back (line_geometry.cpp), shaping the window on screen
// (run_shaper.cpp); the runs, metrics and levels it uses have their own headers.

#include "editor/level_runs.h"
#include "editor/line_metrics.h"
#include "editor/run_shaper.h"
#include "editor/text_runs.h"
#include "text/document.h"

#include <functional>
#include <utility>
#include <vector>

namespace editor {

// A place of a line remembered by the walk, from which it can start again.
struct Checkpoint
{
    qint64 offset = 0;
    double x = 0;
    bool tabAfter = false; // a tab lies between this checkpoint and the next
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
    // A line whose first strong character is right to left reads, and is aligned, from the right.
    bool rightToLeft() const { return levels.direction().rightToLeft; }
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

    // Where the line's left edge stands in a text area `areaWidth` wide scrolled by `scrollX`,
    // in the area's own x from its left edge. A left-to-right line starts at 0. A right-to-left
    // line ends at the right edge of what shows, wherever the area is scrolled, so that a short
    // line is never left out of sight at the far end of a long one; a line wider than the area
    // starts at 0 until scrolling brings its end (where it starts to read) to that edge, and
    // then stays there.
    double leftIn(double scrollX, double areaWidth);
    bool rightToLeft();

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
    // the width it added, and past a tab by the change of the stop the tab reaches.
    void followEdit(qint64 from, qint64 oldEnd, qint64 delta);

private:
    void walk(const Checkpoint &from, const std::function<bool(const Run &)> &visit);
    // Finds the line's levels when it may hold right-to-left text; lines without any keep the
    // plain walk.
    void findDirections();
    // Notes the x of the level runs starting in [from, to) from a walk.
    void measureLevels(qint64 from, qint64 to);
    // Follows an edit in a line with levels; false when the line must be walked again instead.
    bool followEditWithLevels(qint64 from, qint64 oldEnd, qint64 delta);
    // How an edit moved the walk's x of what follows it: by `steps` (each from its offset in
    // the new text up to the next), and by amounts walked again in `remeasured` ([from, to)),
    // where a tab changed the move partway.
    struct EditShift
    {
        std::vector<std::pair<qint64, double>> steps;
        std::vector<std::pair<qint64, qint64>> remeasured;
    };
    // Moves the checkpoints after an edit.
    EditShift followCheckpoints(qint64 from, qint64 oldEnd, qint64 delta);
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
