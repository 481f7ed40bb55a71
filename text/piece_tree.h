#pragma once

// The store behind text::Document: the file's bytes as read in one buffer that is never copied,
// edits in an append-only buffer of chunks that never move, and a treap of pieces over both whose
// nodes carry the byte, line-end, UTF-16 and beyond-U+FFFF counts of their subtree. Each buffer
// lives as long as a piece refers to it, so a chunk nothing shows or remembers any more is given
// back at once, and a span kept elsewhere (a selection offered to other programs) outlives the
// tree.
//
// Nodes are never changed once made: an edit copies the path it touches, so what an edit removes
// is a subtree the undo history keeps as it is, and undoing a huge deletion joins it back in
// O(log n). Pieces are at most a few KiB, so a query ends in one short scan inside one piece.
//
// The counts of a piece are those of its bytes read on their own. They add up to the counts of
// the whole text because no piece boundary falls inside a character or between the CR and the LF
// of a line end: after every edit the two joins it made are mended, by merging the two pieces
// when they are adjacent in the same buffer, else by moving the few bytes that straddle the join
// into a piece of their own.

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <string>
#include <utility>

namespace text {

class PieceTree
{
public:
    struct Node;
    struct Buffer;

    // A run of text as an unchanging tree of pieces: what an edit inserted or removed, as the
    // undo history keeps it. Copies share the tree.
    class Span
    {
    public:
        Span() = default;
        Span(const Span &other);
        Span(Span &&other) noexcept;
        Span &operator=(Span other) noexcept;
        ~Span();

        // Takes a reference to `root`, a node of the tree's own making.
        explicit Span(Node *root);

        qint64 size() const;
        bool isEmpty() const { return !m_root; }
        Node *node() const { return m_root; }

    private:
        Node *m_root = nullptr;
    };

    explicit PieceTree(QByteArray original = {});
    ~PieceTree();
    PieceTree(const PieceTree &) = delete;
    PieceTree &operator=(const PieceTree &) = delete;

    qint64 size() const;
    qint64 lineCount() const;
    // As text::Document's queries, with arguments already in range.
    qint64 lineAt(qint64 offset) const;
    qint64 lineStart(qint64 line) const;
    qint64 lineEnd(qint64 line) const;
    char at(qint64 offset) const;
    bool forEachPiece(
        qint64 from, qint64 to, const std::function<bool(QByteArrayView)> &piece) const;
    qint64 characterStart(qint64 offset) const;
    qint64 characterEnd(qint64 offset) const;
    qint64 utf16Size() const;
    // The UTF-16 units before `boundary`, a character boundary.
    qint64 utf16Before(qint64 boundary) const;
    qint64 offsetAtUtf16(qint64 position) const;
    // Characters (code points; an invalid byte is one), as AT-SPI counts.
    qint64 characterCount() const;
    // The characters before `boundary`, a character boundary.
    qint64 charactersBefore(qint64 boundary) const;
    qint64 offsetAtCharacter(qint64 index) const;
    // Both counts before `boundary` in one descent: an edit tells both.
    std::pair<qint64, qint64> unitsAndCharactersBefore(qint64 boundary) const;

    // Stores `bytes` in the append buffer and returns them as a span to insert.
    Span append(QByteArrayView bytes);
    // Replaces [from, to) with `span` and returns what it replaced.
    Span replace(qint64 from, qint64 to, const Span &span);
    // The bytes [from, to) as a span of their own, sharing the tree's pieces.
    Span slice(qint64 from, qint64 to) const;
    // `left` followed by `right`, the join mended as an edit's joins are.
    Span concat(const Span &left, const Span &right);
    static bool forEachPiece(
        const Span &span, qint64 from, qint64 to, const std::function<bool(QByteArrayView)> &piece);

    // What is wrong with the tree, or nothing: heap order of the priorities, the subtree sums,
    // the depth, the size of each piece and its counts, and joins inside a character or a CR LF.
    std::string invariantError() const;
    // Bytes of append buffers alive in the whole process, whichever tree or span holds them.
    static qint64 appendBytesHeld();
    // Nodes alive in the whole process.
    static qint64 nodesAlive();

private:
    struct Builder;
    quint32 random() const;
    Span cut(const char *data, qint64 length, Buffer *buffer);
    Span connect(const Span &left, const Span &right);
    Span mendJoin(const Span &tree, qint64 join);
    std::pair<Span, Span> split(const Span &tree, qint64 offset) const;
    Span merge(const Span &left, const Span &right) const;
    Span single(const char *data, qint64 length, Buffer *buffer) const;

    Buffer *m_chunk = nullptr; // the chunk being filled, held by the tree until it is full
    Span m_root;
    mutable quint64 m_random = 0x9E3779B97F4A7C15ull;
};

} // namespace text
