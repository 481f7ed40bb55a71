/*
 * Computes caret targets from a document and an offset: single steps, word jumps, a word's range,
 * deletion reaches and a position's place after an edit. Word rules read at most wordReach bytes
 * around the offset, within its line, and compare classOf classes; each result is then snapped to
 * a caret stop.
 */
#include "editor/caret_motion.h"

#include "text/tuning.h"
#include "text/utf8.h"
#include "text/word_class.h"

#include <algorithm>

namespace editor::motion {

using text::CharClass;
using text::classOf;
using text::tuning::view::wordReach;

qint64 clamped(const text::Document &document, qint64 offset)
{
    return document.caretStopAt(offset);
}

// Snaps forward: an offset on a stop stays, and one inside a character goes to the stop after that
// character's start, 7 for offset 5 in a character spanning 3 to 7.
qint64 clampedAfter(const text::Document &document, qint64 offset)
{
    const qint64 stop = document.caretStopAt(offset);
    return stop == offset ? offset : document.nextCaretStop(stop);
}

qint64 lineLength(const text::Document &document, qint64 line)
{
    return document.lineEnd(line) - document.lineStart(line);
}

qint64 nextLineStart(const text::Document &document, qint64 line)
{
    return line + 1 < document.lineCount() ? document.lineStart(line + 1) : document.size();
}

qint64 left(const text::Document &document, qint64 offset)
{
    return document.previousCaretStop(offset);
}

qint64 right(const text::Document &document, qint64 offset)
{
    const qint64 line = document.lineAt(offset);
    // At the line's end the whole line break is one step: the caret goes to the next line's start,
    // or to the text's end on the last line.
    if (offset == document.lineEnd(line))
        return nextLineStart(document, line);
    return document.nextCaretStop(offset);
}

namespace {

// A word edge found by character classes can fall inside a cluster (a mark after a space, a
// skin tone after a letter); the caret goes to the cluster's edge on the side it was heading.
qint64 stopBefore(const text::Document &document, qint64 offset)
{
    return clamped(document, offset);
}

qint64 stopAfter(const text::Document &document, qint64 offset)
{
    return clampedAfter(document, offset);
}

} // namespace

qint64 wordLeft(const text::Document &document, qint64 offset)
{
    const qint64 line = document.lineAt(offset);
    const qint64 lineStart = document.lineStart(line);
    // At a line start the line break is a stop of its own: the caret goes to the previous line's
    // end, before its break bytes.
    if (offset == lineStart)
        return line > 0 ? document.lineEnd(line - 1) : 0;
    // Only wordReach bytes back are read, so a longer word stops the caret wordReach bytes short
    // of its start.
    const qint64 from = std::max(lineStart, offset - wordReach);
    const QByteArray bytes = document.bytes(from, offset);
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const qint64 size = bytes.size();
    qint64 i = size;
    auto classBefore = [&](qint64 at, qint64 *start) {
        *start = text::utf8::characterStartIn(p, size, at - 1);
        int length = 0;
        return classOf(p + *start, size - *start, &length);
    };
    qint64 start = 0;
    // Spaces before the caret are skipped first, then one run of the class found just before them.
    while (i > 0 && classBefore(i, &start) == CharClass::Space)
        i = start;
    if (i > 0) {
        const CharClass kind = classBefore(i, &start);
        while (i > 0 && classBefore(i, &start) == kind)
            i = start;
    }
    return stopBefore(document, from + i);
}

qint64 wordRight(const text::Document &document, qint64 offset)
{
    const qint64 line = document.lineAt(offset);
    const qint64 lineEnd = document.lineEnd(line);
    // From the line end, or past it, the next step is the next line's start.
    if (offset >= lineEnd)
        return nextLineStart(document, line);
    const QByteArray bytes = document.bytes(offset, std::min(lineEnd, offset + wordReach));
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const qint64 size = bytes.size();
    qint64 i = 0;
    int length = 0;
    const CharClass first = classOf(p, size, &length);
    // A caret on spaces passes only those spaces; otherwise it passes the run of the first
    // character's class and then the spaces after it.
    if (first != CharClass::Space) {
        while (i < size && classOf(p + i, size - i, &length) == first)
            i += length;
    }
    while (i < size && classOf(p + i, size - i, &length) == CharClass::Space)
        i += length;
    return stopAfter(document, offset + i);
}

text::Range wordAt(const text::Document &document, qint64 offset)
{
    const qint64 line = document.lineAt(offset);
    const qint64 lineStart = document.lineStart(line);
    const qint64 lineEnd = document.lineEnd(line);
    if (lineStart == lineEnd)
        return { offset, offset };
    // A caret at the line's end takes the character before it, so a double-click after the last
    // word selects that word.
    if (offset >= lineEnd)
        offset = document.previousCharacter(lineEnd);
    const qint64 from = std::max(lineStart, offset - wordReach);
    const qint64 to = std::min(lineEnd, offset + wordReach);
    const QByteArray bytes = document.bytes(from, to);
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const qint64 size = bytes.size();
    const qint64 at = offset - from;
    int length = 0;
    const CharClass kind = classOf(p + at, size - at, &length);
    qint64 end = at;
    while (end < size) {
        if (classOf(p + end, size - end, &length) != kind)
            break;
        end += length;
    }
    qint64 begin = at;
    while (begin > 0) {
        const qint64 start = text::utf8::characterStartIn(p, size, begin - 1);
        if (classOf(p + start, size - start, &length) != kind)
            break;
        begin = start;
    }
    return { stopBefore(document, from + begin), stopAfter(document, from + end) };
}

qint64 backwardDeleteStart(const text::Document &document, qint64 offset, bool word)
{
    return word ? wordLeft(document, offset) : document.previousCodePoint(offset);
}

qint64 forwardDeleteEnd(const text::Document &document, qint64 offset, bool word)
{
    return word ? wordRight(document, offset) : right(document, offset);
}

qint64 followed(qint64 position, const text::Change &change)
{
    // For a change at 10 removing 3 and inserting 5: position 9 stays, 11 goes to 10, 13 goes to
    // 15. With nothing removed, a position at 10 falls through and moves past the insertion.
    if (position < change.from || (position == change.from && change.removed > 0))
        return position;
    if (position >= change.from + change.removed)
        return position + change.inserted - change.removed;
    return change.from;
}

} // namespace editor::motion
