#pragma once

// The sizes that trade speed against memory or responsiveness, gathered in one place, each with
// the reason for its value, so that tuning one never means hunting through the code for it.

#include <QtGlobal>

#include <cstddef>

namespace text::tuning {

// The text engine's piece tree.
namespace pieces {
// The largest piece: a query scans at most this much of one piece. Small enough that the scan
// costs less than the descent to it, large enough that 100 MiB needs only 25 600 nodes.
constexpr qint64 maxPiece = 4096;
// The append buffer grows by chunks of this size; a larger insertion gets a chunk of its own.
constexpr qint64 chunkSize = 64 * 1024;
} // namespace pieces

// Caret stops (text/grapheme.cpp).
namespace graphemes {
// Bytes read either side of the offset at first: a cluster of ordinary text is a few bytes, so
// this nearly always holds firm boundaries on both sides. A window that does not is widened this
// many times over, so that a cluster of any length costs a few reads of its size.
constexpr qint64 firstReach = 256;
constexpr qint64 widening = 4;
} // namespace graphemes

// The editor view.
namespace view {
// Word moves and word selection look this far at most, so that a key never reads a whole line.
constexpr qint64 wordReach = 64 * 1024;
// Lines up to this long are measured whole when shown, to size the horizontal scroll bar;
// longer ones are guessed from what was walked of them until their end is reached.
constexpr qint64 measureWholeLimit = 64 * 1024;
// Input methods see this many bytes of the caret's line either side of the caret: enough for
// any conversion context, little enough that a long line costs an input method nothing.
constexpr qint64 surroundingReach = 512;
// The caret stops blinking after this long without input, so that an idle window sleeps.
constexpr int blinkForMs = 10000;
// After the view commits a pre-edit, the same text arriving again from the input method within
// this time is its echo (IBus commits a reset pre-edit itself when the client does not say it
// commits), not new typing: long enough for a busy session bus, too short to type anything.
constexpr int preeditEchoMs = 500;
// Line layouts are let go once this many lines are known, keeping those within layoutMargin lines
// of the screen: scrolling back a little costs no new layout, and a long scroll holds no memory.
constexpr size_t layoutsKept = 512;
constexpr qint64 layoutMargin = 32;
} // namespace view

// How the view measures and shapes a line.
namespace layout {
// A checkpoint (a run start and its x) is kept at the first run start this many bytes after the
// previous one: any place of a line is found by walking at most this far, and a 10 MiB line
// keeps 2 560 of them.
constexpr qint64 checkpointSpacing = 4096;
// Runs are cut so that shaping one costs little: ASCII runs anywhere after this many bytes,
// others only after a space (where no script joins or reorders across the cut)...
constexpr qint64 asciiRunLength = 128;
// ...else where no mark, joiner or joining letter ties two characters together, and always at
// twice this: a line without such a place is rare and only needs to stay bounded.
constexpr qint64 hardRunLength = 4096;
// An edit in a line with right-to-left text finds again the levels of this many bytes either
// side of it, reading as many again beyond as context: enough for the levels near the edit to
// come out as the whole line's would, little enough to find again at every key.
constexpr qint64 bidiWindow = 2048;
constexpr qint64 bidiContext = 2048;
// The level runs of a line are kept in chunks of about this many: an edit rewrites the chunks
// around it and adds to a shift in each later one, so a line of 735 000 runs (10 MiB of
// right-to-left words) costs a key a few thousand runs copied and 360 shifts, and a lookup one
// search among the chunks and one in a chunk.
constexpr size_t levelChunk = 2048;
// Bytes read from the document at a time while walking a line.
constexpr qint64 readChunk = 64 * 1024;
} // namespace layout

// What the view tells screen readers.
namespace reader {
// A word or sentence is found in this many bytes either side of the offset, within its line, so
// that a query never reads a whole 10 MiB line; a longer word is reported in pieces.
constexpr qint64 wordReach = 1024;
constexpr qint64 sentenceReach = 4096;
// A line, or the whole text, longer than this many bytes is answered in pieces of about this
// size, cut at the caret's stops, each with its true offsets: a braille display reads the caret's
// line after every key, and a whole 10 MiB line would cost every key hundreds of milliseconds.
constexpr qint64 pieceSize = 4096;
// Long texts are decoded in pieces of this size, so that reading them costs no second copy.
constexpr qint64 decodeChunk = 1 << 20;
// Text events carry the changed text up to this many UTF-16 units; a bigger change (a load, a
// large paste or undo) is told without its text, so that no key ever builds megabytes of text.
constexpr qint64 eventTextLimit = 1 << 16;
// How far around the caret the bytes are remembered for telling what a removal took away, and
// how big a selection is remembered whole (deleting or replacing it is a removal too).
constexpr qint64 rememberedMargin = 2048;
constexpr qint64 rememberedSelection = 1 << 16;
// A reader that asks for the whole text after every key (to check autocompletion, to fill a
// braille display) gets one kept copy of it, brought up to date by each edit, instead of the
// whole text decoded again; the copy goes once no such request came for this long (ms), since
// following edits in it costs every key a move of the text after the edit.
constexpr int wholeTextKept = 5000;
} // namespace reader

} // namespace text::tuning
