#pragma once

// Where the caret goes: every motion and deletion reach as a pure function of the document and
// an offset, with no widget, so that each rule has one home and can be tested alone.

#include "text/document.h"

namespace editor::motion {

// Caret stops are the edges of the characters a reader sees (text::Document::caretStopAt): no
// motion, word or deletion reach ends inside one, except Backspace, which takes one code point.

// The nearest caret stop at or before `offset`, within the text: where the caret goes when text
// was taken away there and what stood either side now joins into one character.
qint64 clamped(const text::Document &document, qint64 offset);
// The nearest caret stop at or after `offset`: where the caret goes after text put in there
// joined the character after it (a letter typed before an accent), so that it stays after what
// was typed.
qint64 clampedAfter(const text::Document &document, qint64 offset);
qint64 lineLength(const text::Document &document, qint64 line);
// The start of the next line, or the end of the text after the last line.
qint64 nextLineStart(const text::Document &document, qint64 line);

// One step left or right, over a whole character as the reader sees it: a letter with its
// accents, a flag, an emoji sequence, a line break.
qint64 left(const text::Document &document, qint64 offset);
qint64 right(const text::Document &document, qint64 offset);
// Ctrl+Left and Ctrl+Right: to the start of the word (or run of other characters) before, and
// past the word after and the spaces after it. A line break is a stop of its own.
qint64 wordLeft(const text::Document &document, qint64 offset);
qint64 wordRight(const text::Document &document, qint64 offset);
// The word, run of spaces or run of other characters at `offset`, within its line (a
// double-click's selection); an empty range on an empty line.
text::Range wordAt(const text::Document &document, qint64 offset);

// Where Backspace and Delete reach from a caret with nothing selected; Ctrl takes words.
// Backspace takes one code point, so that an accent can be taken off its letter, but a whole
// CR LF, and the caret then goes to clamped() of where it reached; Delete takes a whole
// character.
qint64 backwardDeleteStart(const text::Document &document, qint64 offset, bool word);
qint64 forwardDeleteEnd(const text::Document &document, qint64 offset, bool word);

// Where a position stands after a change: before it, it stays; after it, it moves with the text;
// inside what was removed, it goes to where the change starts. An insertion at a position puts
// the position after the inserted bytes.
qint64 followed(qint64 position, const text::Change &change);

} // namespace editor::motion
