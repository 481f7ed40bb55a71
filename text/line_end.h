#pragma once

// Line ends: what a document's lines end with and what Enter inserts. A line ends at LF, at CR LF
// or at a CR not followed by LF; a text may mix them.

#include <QByteArrayView>
#include <QString>

namespace text {

// What pressing Enter inserts; a document keeps every existing line end as it is.
enum class LineEnd { CrLf, Lf, Cr };

QByteArrayView lineEndBytes(LineEnd lineEnd);

// What Enter inserts between the bytes `before` and `after` (NUL at either end of the text): the
// line end's own bytes, unless they would pair with a lone CR before them or a lone LF after
// them into one CR LF and so add no line. Then CR LF, which pairs with neither.
QByteArrayView lineBreakBetween(LineEnd lineEnd, char before, char after);

// The line end that occurs most often in the text; CR LF on a tie with it, LF when there is none.
LineEnd mostCommonLineEnd(QByteArrayView text);

// The clipboard speaks LF; a document speaks its own convention. These convert between them.
QString toClipboardLineBreaks(QString text);
// What other programs get of the bytes: text with LF line breaks, each invalid byte as U+FFFD.
QString toClipboardText(QByteArrayView bytes);
QString toDocumentLineBreaks(QString text, LineEnd lineEnd);

} // namespace text
