#include "text/document.h"

#include "text/grapheme.h"
#include "text/piece_tree.h"

#include <malloc.h>

#include <algorithm>
#include <tuple>
#include <vector>

namespace text {

namespace {

using Span = PieceTree::Span;

// One replacement as the history keeps it: enough to make it again and to take it back. The
// spans are pieces of the buffers, never copies, so undoing a huge deletion is cheap. What an
// edit inserted stands in the text until it is undone, so only its size is kept until then: a
// run of typing grows by its size alone, and undoing it takes its pieces out of the text whole.
struct Edit
{
    qint64 from = 0;
    Span removed;
    Span inserted; // only while the edit is undone
    qint64 insertedSize = 0;
};

// What a step of typing is, for the next typed edit to know whether it continues it.
enum class Run {
    None, // a command, or a typed line end
    Insertion, // typed text, perhaps over a selection at first
    Deletion, // Backspace and Delete
};

struct Step
{
    std::vector<Edit> edits; // one in a step of typing
    DocumentFormat formatBefore;
    DocumentFormat formatAfter;
    bool formatChanged = false;
    Run run = Run::None;
};

bool holdsLineEnd(QByteArrayView bytes)
{
    return bytes.contains('\n') || bytes.contains('\r');
}

// Grows `range` to hold what a change placed at `from`, after moving it with the change.
void follow(std::optional<Range> &range, qint64 from, qint64 removed, qint64 inserted)
{
    const auto move = [&](qint64 position) {
        if (position < from)
            return position;
        return position >= from + removed ? position + inserted - removed : from;
    };
    if (!range) {
        range = Range { from, from + inserted };
        return;
    }
    range = Range { std::min(move(range->from), from), std::max(move(range->to), from + inserted) };
}

} // namespace

struct Document::Impl
{
    explicit Impl(QByteArray original, const DocumentFormat &format)
        : store(std::move(original))
        , format(format)
    {
    }

    qint64 clamp(qint64 offset) const { return std::clamp<qint64>(offset, 0, store.size()); }

    qint64 characterStart(qint64 offset) const { return store.characterStart(clamp(offset)); }
    bool isBoundary(qint64 offset) const { return characterStart(offset) == offset; }

    // Replaces `removed` bytes at `from` with `inserted`, tells the listener and returns what
    // was removed.
    Span apply(qint64 from, qint64 removed, const Span &inserted)
    {
        const qint64 insertedSize = inserted.size();
        if (!listener) {
            Span removedSpan = store.replace(from, from + removed, inserted);
            if (recorder)
                recorder(Change { from, removed, insertedSize });
            return removedSpan;
        }
        // What the text was around the change, to find where the old and new texts part and meet
        // again in lines and in characters: a CR before `from` may pair with an LF after it, and a
        // character may reach across either end of the change.
        const qint64 lineBefore = store.lineAt(from);
        const qint64 lineCountBefore = store.lineCount();
        const qint64 utf16SizeBefore = store.utf16Size();
        const qint64 charactersBefore = store.characterCount();
        const qint64 startBefore = characterStart(from);
        const qint64 tailBefore = from + removed;
        constexpr int reach = 8;
        bool boundaryBefore[reach + 1];
        for (int i = 0; i <= reach; ++i)
            boundaryBefore[i] = tailBefore + i <= store.size() && isBoundary(tailBefore + i);

        Span removedSpan = store.replace(from, from + removed, inserted);

        Change change;
        change.from = from;
        change.removed = removed;
        change.inserted = insertedSize;
        change.line = std::min(lineBefore, store.lineAt(from));
        change.linesInserted = store.lineAt(from + insertedSize) - change.line;
        change.linesRemoved = change.linesInserted + lineCountBefore - store.lineCount();
        const qint64 start = std::min(startBefore, characterStart(from));
        std::tie(change.utf16From, change.charactersFrom) = store.unitsAndCharactersBefore(start);
        const qint64 tail = from + insertedSize;
        qint64 meet = -1;
        for (int i = 0; i <= reach && meet < 0; ++i) {
            if (boundaryBefore[i] && tail + i <= store.size() && isBoundary(tail + i))
                meet = tail + i;
        }
        // From a boundary both texts share, the same bytes make the same characters.
        const auto [unitsToMeet, charactersToMeet] = meet < 0
            ? std::make_pair(store.utf16Size(), store.characterCount())
            : store.unitsAndCharactersBefore(meet);
        change.utf16Inserted = unitsToMeet - change.utf16From;
        change.utf16Removed = change.utf16Inserted + utf16SizeBefore - store.utf16Size();
        change.charactersInserted = charactersToMeet - change.charactersFrom;
        change.charactersRemoved
            = change.charactersInserted + charactersBefore - store.characterCount();
        listener(change);
        if (recorder)
            recorder(change);
        return removedSpan;
    }

    // Merges a typed edit into the run of the last step when it continues it: text typed where
    // the run's text ends, or Backspace or Delete where the run's deletion stands. The step stays
    // one edit: one replacement to undo, however long the run.
    bool continueRun(Edit &edit, bool lineEnd)
    {
        if (!typingRun || undoSteps.empty())
            return false;
        Step &step = undoSteps.back();
        Edit &run = step.edits.back();
        const qint64 removedSize = edit.removed.size();
        if (step.run == Run::Insertion && removedSize == 0 && !lineEnd
            && edit.from == run.from + run.insertedSize) {
            run.insertedSize += edit.insertedSize;
            return true;
        }
        if (step.run != Run::Deletion || edit.insertedSize != 0)
            return false;
        if (edit.from + removedSize == run.from) { // Backspace
            run.removed = store.concat(edit.removed, run.removed);
            run.from = edit.from;
            return true;
        }
        if (edit.from == run.from) { // Delete
            run.removed = store.concat(run.removed, edit.removed);
            return true;
        }
        return false;
    }

    void record(Edit edit, EditKind kind, bool lineEnd)
    {
        redoSteps.clear();
        if (depth > 0) {
            openStep.edits.push_back(std::move(edit));
            return;
        }
        const bool typed = kind == EditKind::Typing && !lineEnd;
        if (typed && continueRun(edit, lineEnd))
            return;
        Step step;
        step.run = !typed ? Run::None : edit.insertedSize > 0 ? Run::Insertion : Run::Deletion;
        step.edits.push_back(std::move(edit));
        step.formatBefore = step.formatAfter = format;
        undoSteps.push_back(std::move(step));
        typingRun = typed;
    }

    PieceTree store;
    DocumentFormat format;
    Listener listener;
    Listener recorder;
    std::vector<Step> undoSteps;
    std::vector<Step> redoSteps;
    Step openStep; // the step between beginStep() and its endStep()
    int depth = 0;
    bool typingRun = false;
};

struct Snapshot::Impl
{
    Span span;
};

Snapshot::Snapshot() = default;

Snapshot::Snapshot(QByteArray bytes)
{
    if (bytes.isEmpty())
        return;
    const PieceTree tree(std::move(bytes));
    d = std::make_shared<Impl>(Impl { tree.slice(0, tree.size()) });
}

Snapshot::~Snapshot() = default;
Snapshot::Snapshot(const Snapshot &) = default;
Snapshot &Snapshot::operator=(const Snapshot &) = default;

qint64 Snapshot::size() const
{
    return d ? d->span.size() : 0;
}

QByteArray Snapshot::bytes() const
{
    QByteArray result;
    result.reserve(size());
    forEachPiece([&](QByteArrayView piece) {
        result.append(piece);
        return true;
    });
    return result;
}

bool Snapshot::forEachPiece(const std::function<bool(QByteArrayView)> &piece) const
{
    return !d || PieceTree::forEachPiece(d->span, 0, d->span.size(), piece);
}

// A tree of its own, which only ever grows at its end: its pieces are what the draft holds, and
// its append buffer takes the draft's new bytes and mends the joins between parts.
struct Draft::Impl
{
    PieceTree tree;
};

Draft::Draft()
    : d(std::make_unique<Impl>())
{
}

Draft::~Draft() = default;
Draft::Draft(Draft &&) noexcept = default;
Draft &Draft::operator=(Draft &&) noexcept = default;

qint64 Draft::size() const
{
    return d ? d->tree.size() : 0;
}

void Draft::append(QByteArrayView bytes)
{
    if (!d)
        d = std::make_unique<Impl>();
    const qint64 end = d->tree.size();
    d->tree.replace(end, end, d->tree.append(bytes));
}

void Draft::append(const Document &document, qint64 from, qint64 to)
{
    from = document.d->clamp(from);
    to = document.d->clamp(to);
    if (from >= to)
        return;
    if (!d)
        d = std::make_unique<Impl>();
    const qint64 end = d->tree.size();
    d->tree.replace(end, end, document.d->store.slice(from, to));
}

Document::Document()
    : Document(QByteArray())
{
}

Document::Document(QByteArray original, const DocumentFormat &format)
    : d(std::make_unique<Impl>(std::move(original), format))
{
}

// Lets go of a document and, when that freed many nodes, hands the allocator's free pages back
// to the system: otherwise the nodes of a large text, freed among a few still in use, would keep
// the process as big as it was after another file is opened.
void Document::release(std::unique_ptr<Impl> &d)
{
    const qint64 before = PieceTree::nodesAlive();
    d.reset();
    constexpr qint64 manyNodes = 1000; // about 100 KiB
    if (before - PieceTree::nodesAlive() >= manyNodes) {
#ifdef __GLIBC__
        ::malloc_trim(0);
#endif
    }
}

Document::~Document()
{
    release(d);
}

Document::Document(Document &&) noexcept = default;

Document &Document::operator=(Document &&other) noexcept
{
    if (this != &other) {
        release(d);
        d = std::move(other.d);
    }
    return *this;
}

qint64 Document::size() const
{
    return d->store.size();
}

qint64 Document::lineCount() const
{
    return d->store.lineCount();
}

qint64 Document::lineAt(qint64 offset) const
{
    return d->store.lineAt(d->clamp(offset));
}

qint64 Document::lineStart(qint64 line) const
{
    return d->store.lineStart(std::clamp<qint64>(line, 0, lineCount() - 1));
}

qint64 Document::lineEnd(qint64 line) const
{
    return d->store.lineEnd(std::clamp<qint64>(line, 0, lineCount() - 1));
}

char Document::at(qint64 offset) const
{
    return offset >= 0 && offset < size() ? d->store.at(offset) : '\0';
}

QByteArray Document::bytes(qint64 from, qint64 to) const
{
    from = d->clamp(from);
    to = d->clamp(to);
    QByteArray result;
    if (from >= to)
        return result;
    result.reserve(to - from);
    d->store.forEachPiece(from, to, [&](QByteArrayView piece) {
        result.append(piece);
        return true;
    });
    return result;
}

bool Document::forEachPiece(
    qint64 from, qint64 to, const std::function<bool(QByteArrayView)> &piece) const
{
    return d->store.forEachPiece(d->clamp(from), d->clamp(to), piece);
}

Snapshot Document::snapshot(qint64 from, qint64 to) const
{
    from = d->clamp(from);
    to = d->clamp(to);
    Snapshot snapshot;
    if (from < to)
        snapshot.d = std::make_shared<Snapshot::Impl>(Snapshot::Impl { d->store.slice(from, to) });
    return snapshot;
}

qint64 Document::characterStart(qint64 offset) const
{
    return d->characterStart(offset);
}

qint64 Document::nextCharacter(qint64 offset) const
{
    return d->store.characterEnd(d->clamp(offset));
}

qint64 Document::previousCharacter(qint64 offset) const
{
    offset = d->clamp(offset);
    return offset == 0 ? 0 : d->characterStart(offset - 1);
}

qint64 Document::caretStopAt(qint64 offset) const
{
    return grapheme::stopAt(*this, offset);
}

qint64 Document::nextCaretStop(qint64 offset) const
{
    return grapheme::nextStop(*this, offset);
}

qint64 Document::previousCaretStop(qint64 offset) const
{
    return grapheme::previousStop(*this, offset);
}

qint64 Document::previousCodePoint(qint64 offset) const
{
    offset = d->clamp(offset);
    if (offset >= 2 && at(offset - 1) == '\n' && at(offset - 2) == '\r')
        return offset - 2;
    return previousCharacter(offset);
}

qint64 Document::utf16Size() const
{
    return d->store.utf16Size();
}

qint64 Document::utf16At(qint64 offset) const
{
    return d->store.utf16Before(d->characterStart(offset));
}

qint64 Document::offsetAtUtf16(qint64 position) const
{
    return d->store.offsetAtUtf16(std::max<qint64>(0, position));
}

qint64 Document::characterCount() const
{
    return d->store.characterCount();
}

qint64 Document::characterIndexAt(qint64 offset) const
{
    return d->store.charactersBefore(d->characterStart(offset));
}

qint64 Document::offsetAtCharacterIndex(qint64 index) const
{
    return d->store.offsetAtCharacter(std::max<qint64>(0, index));
}

const DocumentFormat &Document::format() const
{
    return d->format;
}

void Document::setFormat(const DocumentFormat &format)
{
    d->format = format;
}

void Document::replace(qint64 from, qint64 to, QByteArrayView bytes, EditKind kind)
{
    from = d->clamp(from);
    to = d->clamp(to);
    if (from > to)
        std::swap(from, to);
    if (from == to && bytes.isEmpty())
        return;
    Span removed = d->apply(from, to - from, d->store.append(bytes));
    d->record(Edit { from, std::move(removed), {}, bytes.size() }, kind,
        kind == EditKind::Typing && holdsLineEnd(bytes));
}

void Document::replaceByDraft(qint64 from, qint64 to, const Draft &draft)
{
    from = d->clamp(from);
    to = d->clamp(to);
    if (from > to)
        std::swap(from, to);
    const qint64 size = draft.size();
    if (from == to && size == 0)
        return;
    Span inserted = size > 0 ? draft.d->tree.slice(0, size) : Span();
    Span removed = d->apply(from, to - from, inserted);
    d->record(Edit { from, std::move(removed), {}, size }, EditKind::Command, false);
}

void Document::beginStep()
{
    if (d->depth++ > 0)
        return;
    d->openStep = Step();
    d->openStep.formatBefore = d->format;
    d->typingRun = false;
}

void Document::endStep()
{
    if (d->depth == 0 || --d->depth > 0)
        return;
    Step step = std::move(d->openStep);
    d->openStep = Step();
    step.formatAfter = d->format;
    step.formatChanged = step.formatAfter != step.formatBefore;
    if (step.edits.empty() && !step.formatChanged)
        return;
    d->redoSteps.clear();
    d->undoSteps.push_back(std::move(step));
}

void Document::breakTypingRun()
{
    d->typingRun = false;
}

bool Document::canUndo() const
{
    return d->depth == 0 && !d->undoSteps.empty();
}

bool Document::canRedo() const
{
    return d->depth == 0 && !d->redoSteps.empty();
}

std::optional<Range> Document::undo()
{
    if (!canUndo())
        return std::nullopt;
    Step step = std::move(d->undoSteps.back());
    d->undoSteps.pop_back();
    d->typingRun = false;
    std::optional<Range> range;
    for (auto edit = step.edits.rbegin(); edit != step.edits.rend(); ++edit) {
        edit->inserted = d->apply(edit->from, edit->insertedSize, edit->removed);
        follow(range, edit->from, edit->insertedSize, edit->removed.size());
    }
    if (step.formatChanged)
        d->format = step.formatBefore;
    d->redoSteps.push_back(std::move(step));
    return range ? *range : Range();
}

std::optional<Range> Document::redo()
{
    if (!canRedo())
        return std::nullopt;
    Step step = std::move(d->redoSteps.back());
    d->redoSteps.pop_back();
    d->typingRun = false;
    std::optional<Range> range;
    for (Edit &edit : step.edits) {
        const qint64 removed = edit.removed.size();
        edit.removed = d->apply(edit.from, removed, edit.inserted);
        edit.inserted = Span();
        follow(range, edit.from, removed, edit.insertedSize);
    }
    if (step.formatChanged)
        d->format = step.formatAfter;
    d->undoSteps.push_back(std::move(step));
    return range ? *range : Range();
}

void Document::clearHistory()
{
    d->undoSteps.clear();
    d->redoSteps.clear();
    d->typingRun = false;
}

QString Document::invariantError() const
{
    return QString::fromStdString(d->store.invariantError());
}

qint64 Document::appendBytesHeld()
{
    return PieceTree::appendBytesHeld();
}

void Document::setListener(Listener listener)
{
    d->listener = std::move(listener);
}

void Document::setRecorder(Listener recorder)
{
    d->recorder = std::move(recorder);
}

} // namespace text
