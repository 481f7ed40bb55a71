#pragma once

// Where the caret may stand: between the characters a reader sees, Unicode's extended grapheme
// clusters (UAX #29, as Qt's QTextBoundaryFinder finds them), so that no key splits an accent
// from its letter, a flag in two or an emoji family into its members. An invalid byte is a
// cluster of its own and ends the one before it. Each answer decodes only a small window around
// the offset, widened only as far as a cluster really reaches, so that no key reads a whole line.

#include <QtGlobal>

namespace text {

class Document;

namespace grapheme {

// Whether a cluster boundary lies between code points `before` and `after` whatever the text
// around them holds, so that clusters can be found from there on as from the start of a text.
// Errs on the side of "not sure": a false answer only makes the window wider.
bool isFirmBoundary(char32_t before, char32_t after);

// The cluster boundary at or before `offset`, clamped to the text.
qint64 stopAt(const Document &document, qint64 offset);
// The cluster boundary after `offset`; the text's size at its end.
qint64 nextStop(const Document &document, qint64 offset);
// The cluster boundary before `offset`; 0 at the start.
qint64 previousStop(const Document &document, qint64 offset);

} // namespace grapheme
} // namespace text
