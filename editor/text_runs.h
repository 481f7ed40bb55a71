#pragma once

// How a line's bytes are cut into runs: the kind of run each character starts (text, a tab, a
// marker for a byte or control character without a glyph), and where a text run may end so that
// each is short to shape, the plain text in it is placed by adding advances, and no character is
// drawn other than it would be in the whole line.

#include "editor/line_metrics.h"

#include <QtGlobal>

namespace editor {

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

// One character of a line as the runs see it.
struct Character
{
    int length = 1;
    Run::Kind kind = Run::Text;
    bool simple = true;
    bool invalid = false; // a byte that is no character; `code` is the byte
    uint code = 0;
};

// Whether a character shows as a marker with its code: a control character other than a tab, and
// the line and paragraph separators, which would break a shaped line.
inline bool isControlMarker(uint code)
{
    return (code < 0x20 && code != '\t') || (code >= 0x7F && code < 0xA0) || code == 0x2028
        || code == 0x2029;
}

// Whether a character is drawn the same whatever stands beside it, so that a run of such
// characters is placed by adding advances: no mark, joiner, right-to-left or shaped script.
bool isSimple(uint code);

// The character starting at `p`, of the `available` bytes there.
Character classify(const uchar *p, qint64 available);

// The run starting at line offset `from` and walk x `x`, from the `available` bytes at `p` (which
// it never crosses: the caller ends them where the level changes). `level` is their embedding
// level; in a line with levels (`lineHasLevels`) each word of shaped text is a run of its own,
// as words recur and each is measured once.
Run cutRun(const uchar *p, qint64 available, qint64 from, double x, uchar level, bool lineHasLevels,
    const LineMetrics &metrics);

} // namespace editor
