#pragma once

// The bidirectional embedding levels of a line: a quick scan of its bytes for anything that can
// give it levels other than 0, ICU's algorithm over the whole line, or over a window around an
// edit, and the check that a window's levels are the ones the line had there.

#include "editor/level_runs.h"
#include "text/document.h"

#include <QByteArrayView>

#include <vector>

namespace editor {

// Whether bytes may hold a character that is right to left, an Arabic number or a
// directional control: only such characters give a line levels other than 0. Lead bytes D6-DF
// (U+0580-07FF), E0 A0-A3 (U+0800-08FF), E2 80 8F (the right-to-left mark), E2 80 AA-AE and
// E2 81 A6-A9 (embeddings, overrides and isolates), EF AC-B7 and B9-BB (presentation forms),
// F0 90 A0-BF and F0 9E (the historic and Arabic mathematical blocks). A few neighbours are let
// in too, and a sequence cut at the end of the bytes; they only cost the levels' search.
bool mayHoldRightToLeft(QByteArrayView bytes);

// The first strong character of line bytes [from, to), counting isolates from `from` on.
ParagraphDirection findParagraphDirection(
    const text::Document &document, qint64 lineStart, qint64 from, qint64 to);

// The level runs of line bytes [lineStart, lineStart + length) of `document`, as one paragraph
// whose direction is its first strong character's (left to right when it has none), added to the
// empty `levels` with their x still to be measured, and that direction kept with them. They stay
// empty when the line has nothing at a level other than 0, or more UTF-16 units than ICU counts.
// Returns whether the line holds embeddings, overrides or isolates, whose reach is unbounded.
bool findLineLevels(
    const text::Document &document, qint64 lineStart, qint64 length, LevelRuns &levels);

// The level runs, their x still to be measured, of a window around an edit that left new bytes
// [from, to) in a line of `length` bytes: the window reaches bidiWindow bytes either side of the
// edit and ICU reads bidiContext bytes more beyond it as context, so that at the text's edges,
// where ICU assumes the paragraph's direction, only the context takes that assumption. Empty when
// the window's levels cannot stand for the line's there: it holds embeddings, overrides or
// isolates, or nothing. `paragraphLevel` is the line's: 1 when it reads right to left.
std::vector<LevelRun> findWindowLevels(const text::Document &document, qint64 lineStart,
    qint64 length, qint64 from, qint64 to, uchar paragraphLevel);

// Whether the window's levels in line bytes [from, to) are those `levels` gave bytes
// [from - shift, to - shift) before the edit.
bool levelsAgree(const std::vector<LevelRun> &window, const LevelRuns &levels, qint64 from,
    qint64 to, qint64 shift);

} // namespace editor
