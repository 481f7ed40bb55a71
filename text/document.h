#pragma once

// The text engine: a document is a string of bytes, any bytes. The file's bytes as read stay in
// one buffer that is never copied or changed; edits go to an append-only buffer; a balanced tree
// of pieces over both, whose nodes carry byte, line-end and UTF-16 counts, answers every query in
// O(log n + the answer's size). No query walks the whole text.
//
// Positions are byte offsets, 0 to size(). Lines end at LF, at CR LF and at a CR not followed by
// LF: a text with k line ends has k + 1 lines, the last one possibly empty. Characters are the
// valid UTF-8 sequences (no overlong forms, no surrogates, nothing above U+10FFFF); every other
// byte is a character of its own, so that any byte string is a string of characters.

#include "text/format.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace text {

struct Range
{
    qint64 from = 0;
    qint64 to = 0;
};

// One change of the text, told to the listener after it is made. Counts in bytes, lines and
// UTF-16 code units (an invalid byte counts one unit, a character beyond U+FFFF two).
// A change can reach past the bytes it replaced: a CR before `from` pairs with an LF inserted
// there, a character is completed or cut. So the lines and units are those that differ: lines
// [line, line + linesRemoved] of the old text became [line, line + linesInserted] of the new one,
// and utf16Removed units at utf16From became utf16Inserted units; the lines and units before and
// after them are the same in both texts.
struct Change
{
    qint64 from = 0; // where the change starts, the same before and after it
    qint64 removed = 0; // bytes removed from `from`
    qint64 inserted = 0; // bytes inserted at `from`
    qint64 utf16From = 0;
    qint64 utf16Removed = 0;
    qint64 utf16Inserted = 0;
    // The same in characters (code points, an invalid byte one), as screen readers count.
    qint64 charactersFrom = 0;
    qint64 charactersRemoved = 0;
    qint64 charactersInserted = 0;
    qint64 line = 0; // the first line that differs: the one holding `from`, or the one before
    qint64 linesRemoved = 0; // line ends removed
    qint64 linesInserted = 0; // line ends inserted
};

// Bytes of a document as they were when taken, sharing the document's storage: taking one copies
// no byte, and it keeps its bytes whatever later happens to the document, even once it is gone.
// What a drag carries and what the PRIMARY selection offers.
class Snapshot
{
public:
    Snapshot();
    // Over bytes of its own.
    explicit Snapshot(QByteArray bytes);
    ~Snapshot();
    Snapshot(const Snapshot &);
    Snapshot &operator=(const Snapshot &);

    qint64 size() const;
    bool isEmpty() const { return size() == 0; }
    QByteArray bytes() const;
    bool forEachPiece(const std::function<bool(QByteArrayView)> &piece) const;

private:
    friend class Document;
    struct Impl;
    std::shared_ptr<const Impl> d;
};

class Document;

// The text of one edit, gathered a part at a time before the edit is made: new bytes, copied into
// the engine's storage as they are added, and runs of a document's text as they are when added,
// shared without a copy. A rewrite of a huge range (Replace All) so spreads its copying over as
// many short calls as it likes, and the edit that puts the draft in place takes O(log n) however
// long the draft is, as do its undo and redo.
class Draft
{
public:
    Draft();
    ~Draft();
    Draft(Draft &&) noexcept;
    Draft &operator=(Draft &&) noexcept;
    Draft(const Draft &) = delete;
    Draft &operator=(const Draft &) = delete;

    qint64 size() const;
    bool isEmpty() const { return size() == 0; }
    void append(QByteArrayView bytes);
    // The bytes [from, to) of `document` as they are now; later edits of it change nothing here.
    void append(const Document &document, qint64 from, qint64 to);

private:
    friend class Document;
    struct Impl;
    std::unique_ptr<Impl> d;
};

class Document
{
public:
    // An empty document with the default format.
    Document();
    // A document holding the file's bytes, taken without a copy, with an empty undo history.
    explicit Document(QByteArray original, const DocumentFormat &format = {});
    ~Document();
    Document(Document &&) noexcept;
    Document &operator=(Document &&) noexcept;
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;

    qint64 size() const;
    bool isEmpty() const { return size() == 0; }

    // Lines.
    qint64 lineCount() const;
    // The line holding the byte at `offset`; size() is on the last line. A line's end bytes
    // belong to it.
    qint64 lineAt(qint64 offset) const;
    qint64 lineStart(qint64 line) const;
    // Where the line's end bytes start: its length is lineEnd(line) - lineStart(line).
    qint64 lineEnd(qint64 line) const;

    // Bytes.
    char at(qint64 offset) const;
    QByteArray bytes(qint64 from, qint64 to) const;
    QByteArray bytes() const { return bytes(0, size()); }
    // Calls `piece` for each stored run of bytes in [from, to), in order, without copying; stops
    // early and returns false when `piece` returns false. Save streams the text this way.
    bool forEachPiece(
        qint64 from, qint64 to, const std::function<bool(QByteArrayView)> &piece) const;

    // The bytes [from, to) as they are now, for as long as the snapshot lives.
    Snapshot snapshot(qint64 from, qint64 to) const;

    // Characters.
    // The start of the character holding `offset` (offset itself when it is a boundary).
    qint64 characterStart(qint64 offset) const;
    // The boundary after the character at `offset`; size() at the end.
    qint64 nextCharacter(qint64 offset) const;
    // The boundary before `offset`; 0 at the start.
    qint64 previousCharacter(qint64 offset) const;

    // Caret stops: the edges of the characters a reader sees, Unicode's extended grapheme
    // clusters (text/grapheme.h), so never inside an accented letter, a flag, an emoji sequence
    // or a CR LF. Each decodes only a few hundred bytes around the offset, more only as far as a
    // cluster reaches.
    // The stop at or before `offset` (clamped to the text).
    qint64 caretStopAt(qint64 offset) const;
    // The stop after `offset`; size() at the end.
    qint64 nextCaretStop(qint64 offset) const;
    // The stop before `offset`; 0 at the start.
    qint64 previousCaretStop(qint64 offset) const;
    // Where Backspace starts: the code point before `offset`, so that an accent can be taken off
    // its letter, with a CR LF taken as one; 0 at the start.
    qint64 previousCodePoint(qint64 offset) const;

    // UTF-16 positions, as accessibility and input methods count.
    qint64 utf16Size() const;
    // The UTF-16 units before `offset` (before the character holding it, inside a character).
    qint64 utf16At(qint64 offset) const;
    // The byte offset of the character at UTF-16 position `position` (its start when the position
    // falls between the two units of a surrogate pair).
    qint64 offsetAtUtf16(qint64 position) const;

    // Characters as AT-SPI counts them: code points, an invalid byte one. O(log n) each.
    qint64 characterCount() const;
    // The characters before `offset` (before the character holding it, inside a character).
    qint64 characterIndexAt(qint64 offset) const;
    // The byte offset where character number `index` starts; size() past the end.
    qint64 offsetAtCharacterIndex(qint64 index) const;

    // The format the bytes are stored in. Undo and redo of a step that changed it change it back.
    // Outside beginStep()/endStep() a format change is no undo step of its own (Save As with
    // another encoding is not undone), and undoing an earlier step leaves it alone.
    const DocumentFormat &format() const;
    void setFormat(const DocumentFormat &format);

    // Edits. A run of typing is one undo step: typed text continues the step of the text typed
    // before it when it lands where that text ends; Backspace and Delete continue a step of
    // Backspace and Delete when they delete next to what it deleted. Anything else breaks the run:
    // an edit of another kind, typed text that holds a line end (a step of its own), a command,
    // breakTypingRun(). A step of typing holds one replacement however long the run, so undoing
    // it is one change of the text.
    enum class EditKind { Command, Typing };
    // Replaces [from, to) with `bytes`.
    void replace(qint64 from, qint64 to, QByteArrayView bytes, EditKind kind = EditKind::Command);
    // Replaces [from, to) with the draft's text, a command; the draft is left as it was.
    void replaceByDraft(qint64 from, qint64 to, const Draft &draft);
    // Every edit and format change until the matching endStep() is one undo step. Nests. While a
    // step is open there is nothing to undo or redo.
    void beginStep();
    void endStep();
    // The next typed text starts a new step: the caret moved, the view lost the focus.
    void breakTypingRun();

    bool canUndo() const;
    bool canRedo() const;
    // Undoes or redoes the last step, its format included. Returns where the step's text now
    // stands (an empty range where it removed text); nothing when there is no step.
    std::optional<Range> undo();
    std::optional<Range> redo();
    void clearHistory();

    // What is wrong with the store's tree, or nothing: for the model test and the fuzzer, which
    // call it after every step. Walks the whole tree.
    QString invariantError() const;
    // Bytes of the append buffers alive in the process, whatever document or snapshot holds them.
    static qint64 appendBytesHeld();

    // Told of every change of the text, edits and undo alike, after it is made. One listener.
    using Listener = std::function<void(const Change &)>;
    void setListener(Listener listener);
    // A second listener, told after the first, for whoever records the changes besides the view
    // that shows them (the recovery journal). Its Change may carry only `from`, `removed` and
    // `inserted`.
    void setRecorder(Listener recorder);

private:
    friend class Draft;
    struct Impl;
    static void release(std::unique_ptr<Impl> &d);
    std::unique_ptr<Impl> d;
};

} // namespace text
