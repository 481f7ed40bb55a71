#include "text/piece_tree.h"

#include "text/tuning.h"
#include "text/utf8.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace text {

namespace {

using namespace tuning::pieces;

struct Counts
{
    qint32 lines = 0;
    qint32 units = 0;
    qint32 astral = 0; // characters beyond U+FFFF: two units each, one code point
};

inline const uchar *bytesOf(const char *data)
{
    return reinterpret_cast<const uchar *>(data);
}

inline int bitCount(unsigned x)
{
    // __builtin_popcount is a library call on the baseline x86-64 this is built for.
    x = x - ((x >> 1) & 0x55555555u);
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0Fu;
    return int((x * 0x01010101u) >> 24);
}

// Line ends, UTF-16 units and characters beyond U+FFFF of `n` bytes read on their own. Sixteen
// bytes at a time while they are ASCII without a CR, which is most text; byte by byte through the
// rest.
Counts count(const uchar *p, qint64 n)
{
    qint64 lines = 0;
    qint64 units = 0;
    qint64 astral = 0;
    qint64 i = 0;
#if defined(__SSE2__) && defined(__x86_64__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i zero = _mm_setzero_si128();
    // LFs of plain blocks, counted in each byte lane and summed before a lane can overflow.
    __m128i lanes = zero;
    int blocks = 0;
    const auto addLanes = [&] {
        const __m128i sums = _mm_sad_epu8(lanes, zero);
        lines += _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
        lanes = zero;
        blocks = 0;
    };
    while (i + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const __m128i isLf = _mm_cmpeq_epi8(v, lf);
        const unsigned high = unsigned(_mm_movemask_epi8(v));
        const unsigned crs = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)));
        if (!(high | crs)) {
            lanes = _mm_sub_epi8(lanes, isLf);
            units += 16;
            i += 16;
            if (++blocks == 255)
                addLanes();
            continue;
        }
        const unsigned lfs = unsigned(_mm_movemask_epi8(isLf));
        const int ascii = high ? __builtin_ctz(high) : 16;
        const unsigned keep = ascii == 16 ? 0xFFFFu : (1u << ascii) - 1;
        // A CR before an LF is no line end of its own: the LF after it is counted.
        unsigned lone = crs & keep & ~(lfs >> 1);
        if ((lone & 0x8000u) && i + 16 < n && p[i + 16] == '\n')
            lone &= ~0x8000u;
        lines += bitCount(lfs & keep) + bitCount(lone);
        units += ascii;
        i += ascii;
        if (ascii < 16) {
            const int length = utf8::characterLength(p + i, n - i);
            units += utf8::utf16Units(length);
            astral += utf8::utf16Units(length) - 1;
            i += length;
        }
    }
    addLanes();
#endif
    while (i < n) {
        const uchar c = p[i];
        if (c < 0x80) {
            if (c == '\n' || (c == '\r' && (i + 1 == n || p[i + 1] != '\n')))
                ++lines;
            ++units;
            ++i;
            continue;
        }
        const int length = utf8::characterLength(p + i, n - i);
        units += utf8::utf16Units(length);
        astral += utf8::utf16Units(length) - 1;
        i += length;
    }
    return { qint32(lines), qint32(units), qint32(astral) };
}

// The first CR or LF at or after `i`, or `n`.
qint64 nextLineByte(const uchar *p, qint64 i, qint64 n)
{
#if defined(__SSE2__) && defined(__x86_64__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    while (i + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const unsigned hits = unsigned(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
        if (hits)
            return i + __builtin_ctz(hits);
        i += 16;
    }
#endif
    while (i < n && p[i] != '\n' && p[i] != '\r')
        ++i;
    return i;
}

// The line ends of a piece of `n` bytes that end at or before `k`.
qint64 lineEndsBefore(const uchar *p, qint64 n, qint64 k)
{
    qint64 lines = 0;
    for (qint64 i = nextLineByte(p, 0, k); i < k; i = nextLineByte(p, i + 1, k)) {
        if (p[i] == '\n' || i + 1 == n || p[i + 1] != '\n')
            ++lines;
    }
    return lines;
}

struct LineEndAt
{
    qint64 at = 0;
    int length = 0;
};

// The k-th line end (from 1) of a piece of `n` bytes that holds at least k.
LineEndAt lineEndIn(const uchar *p, qint64 n, qint64 k)
{
    for (qint64 i = nextLineByte(p, 0, n); i < n; i = nextLineByte(p, i + 1, n)) {
        const bool pair = p[i] == '\r' && i + 1 < n && p[i + 1] == '\n';
        if (--k == 0)
            return { i, pair ? 2 : 1 };
        if (pair)
            ++i;
    }
    return { n, 0 };
}

// The offset in a piece of `n` bytes of the character holding its UTF-16 unit `position`.
qint64 offsetOfUnit(const uchar *p, qint64 n, qint64 position)
{
    qint64 i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            qint64 run = 1;
            while (i + run < n && p[i + run] < 0x80 && run <= position)
                ++run;
            if (position < run)
                return i + position;
            position -= run;
            i += run;
            continue;
        }
        const int length = utf8::characterLength(p + i, n - i);
        const int units = utf8::utf16Units(length);
        if (position < units)
            return i;
        position -= units;
        i += length;
    }
    return n;
}

// The offset in a piece of `n` bytes of its character number `index`.
qint64 offsetOfCharacter(const uchar *p, qint64 n, qint64 index)
{
    qint64 i = 0;
    while (i < n && index > 0) {
        i += p[i] < 0x80 ? 1 : utf8::characterLength(p + i, n - i);
        --index;
    }
    return i;
}

// Whether `at` (0 < at < n) splits a character or a CR LF of the `n` bytes at `p`; if so, where
// that character or line end starts and ends.
bool straddles(const uchar *p, qint64 n, qint64 at, qint64 *start, qint64 *end)
{
    if (p[at - 1] == '\r' && p[at] == '\n') {
        *start = at - 1;
        *end = at + 1;
        return true;
    }
    const qint64 from = std::max<qint64>(0, at - 3);
    const qint64 to = std::min(n, at + 4);
    const qint64 s = from + utf8::characterStartIn(p + from, to - from, at - from);
    if (s == at)
        return false;
    *start = s;
    *end = s + utf8::characterLength(p + s, n - s);
    return true;
}

std::atomic<qint64> appendBytes { 0 };
std::atomic<qint64> liveNodes { 0 };

} // namespace

// The file's bytes, or one chunk of the append buffer: alive while a piece refers to it. Chunks
// come straight from mmap(), so that one given back leaves the process at once, and the kernel's
// fresh pages need no clearing of ours before they are written.
struct PieceTree::Buffer
{
    explicit Buffer(QByteArray bytes)
        : original(std::move(bytes))
    {
    }
    explicit Buffer(qint64 size)
    {
        const qint64 page = ::sysconf(_SC_PAGESIZE);
        capacity = (size + page - 1) / page * page;
        void *memory = ::mmap(
            nullptr, size_t(capacity), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            throw std::bad_alloc();
        chunk = static_cast<char *>(memory);
        appendBytes += capacity;
    }
    ~Buffer()
    {
        if (chunk) {
            ::munmap(chunk, size_t(capacity));
            appendBytes -= capacity;
        }
    }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;

    static void retain(Buffer *buffer)
    {
        if (buffer)
            ++buffer->refs;
    }
    static void release(Buffer *buffer)
    {
        if (buffer && --buffer->refs == 0)
            delete buffer;
    }

    int refs = 0;
    QByteArray original;
    char *chunk = nullptr;
    qint64 capacity = 0;
    qint64 used = 0;
};

namespace {

struct Piece
{
    const char *data = nullptr;
    PieceTree::Buffer *buffer = nullptr;
    qint32 length = 0;
    qint32 lines = 0;
    qint32 units = 0;
    qint32 astral = 0;
};

Piece makePiece(const char *data, qint64 length, PieceTree::Buffer *buffer)
{
    const Counts counts = count(bytesOf(data), length);
    return { data, buffer, qint32(length), counts.lines, counts.units, counts.astral };
}

} // namespace

struct PieceTree::Node
{
    Node(const Piece &piece, quint32 priority)
        : priority(priority)
        , piece(piece)
    {
        Buffer::retain(piece.buffer);
        liveNodes.fetch_add(1, std::memory_order_relaxed);
    }
    ~Node()
    {
        Buffer::release(piece.buffer);
        liveNodes.fetch_sub(1, std::memory_order_relaxed);
    }
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;

    int refs = 0;
    quint32 priority = 0;
    Span left;
    Span right;
    Piece piece;
    // Of the subtree.
    qint64 size = 0;
    qint64 lines = 0;
    qint64 units = 0;
    qint64 astral = 0;
};

namespace {

using Node = PieceTree::Node;
using Span = PieceTree::Span;

inline qint64 sizeOf(const Node *n)
{
    return n ? n->size : 0;
}
inline qint64 linesOf(const Node *n)
{
    return n ? n->lines : 0;
}
inline qint64 unitsOf(const Node *n)
{
    return n ? n->units : 0;
}
inline qint64 astralOf(const Node *n)
{
    return n ? n->astral : 0;
}
inline qint64 charactersOf(const Node *n)
{
    return unitsOf(n) - astralOf(n);
}

void sum(Node *n)
{
    const Node *l = n->left.node();
    const Node *r = n->right.node();
    n->size = sizeOf(l) + n->piece.length + sizeOf(r);
    n->lines = linesOf(l) + n->piece.lines + linesOf(r);
    n->units = unitsOf(l) + n->piece.units + unitsOf(r);
    n->astral = astralOf(l) + n->piece.astral + astralOf(r);
}

Span make(const Span &left, const Piece &piece, quint32 priority, const Span &right)
{
    auto *n = new Node(piece, priority);
    n->left = left;
    n->right = right;
    sum(n);
    return Span(n);
}

inline qint64 priorityOf(const Node *n)
{
    return n ? qint64(n->priority) : -1;
}

// The treap of `left`, the piece and `right`, in that order, whatever the priorities of the two
// trees' roots: the highest of the three priorities goes on top.
Span join(const Span &left, const Piece &piece, quint32 priority, const Span &right)
{
    const Node *l = left.node();
    const Node *r = right.node();
    if (priorityOf(l) > priority && priorityOf(l) >= priorityOf(r))
        return make(l->left, l->piece, l->priority, join(l->right, piece, priority, right));
    if (priorityOf(r) > priority)
        return make(join(left, piece, priority, r->left), r->piece, r->priority, r->right);
    return make(left, piece, priority, right);
}

const Piece &firstPiece(const Node *n)
{
    while (n->left.node())
        n = n->left.node();
    return n->piece;
}

const Piece &lastPiece(const Node *n)
{
    while (n->right.node())
        n = n->right.node();
    return n->piece;
}

// The piece holding byte `offset` (< size) and what comes before it.
struct Located
{
    const Piece *piece = nullptr;
    qint64 start = 0;
    qint64 lines = 0;
    qint64 units = 0;
    qint64 astral = 0;
};

Located locate(const Node *n, qint64 offset)
{
    Located found;
    for (;;) {
        const Node *left = n->left.node();
        const qint64 leftSize = sizeOf(left);
        if (offset < leftSize) {
            n = left;
            continue;
        }
        offset -= leftSize;
        found.start += leftSize;
        found.lines += linesOf(left);
        found.units += unitsOf(left);
        found.astral += astralOf(left);
        if (offset < n->piece.length) {
            found.piece = &n->piece;
            return found;
        }
        offset -= n->piece.length;
        found.start += n->piece.length;
        found.lines += n->piece.lines;
        found.units += n->piece.units;
        found.astral += n->piece.astral;
        n = n->right.node();
    }
}

// Visits the pieces of [from, to) in order, the subtree starting at `base`.
template <typename Visit>
bool visit(const Node *n, qint64 base, qint64 from, qint64 to, Visit &piece)
{
    if (!n)
        return true;
    const qint64 start = base + sizeOf(n->left.node());
    const qint64 end = start + n->piece.length;
    if (from < start && !visit(n->left.node(), base, from, to, piece))
        return false;
    if (from < end && to > start) {
        const qint64 a = std::max(from, start) - start;
        const qint64 b = std::min(to, end) - start;
        if (!piece(n->piece, a, b))
            return false;
    }
    return to > end ? visit(n->right.node(), end, from, to, piece) : true;
}

// Copies the few bytes of [from, to) of the text under `root` to `out`.
void copyBytes(const Node *root, qint64 from, qint64 to, uchar *out)
{
    auto copy = [&out](const Piece &piece, qint64 a, qint64 b) {
        std::memcpy(out, piece.data + a, size_t(b - a));
        out += b - a;
        return true;
    };
    visit(root, 0, from, to, copy);
}

// Whether `join` (0 < join < size) splits a character or a CR LF of the text under `root`; if
// so, where that character or line end starts and ends. Reads the bytes around the join from the
// whole text, not from the two pieces beside it: a character can reach across a piece of one byte.
bool joinStraddles(const Node *root, qint64 size, qint64 join, qint64 *start, qint64 *end)
{
    uchar window[8];
    const qint64 from = std::max<qint64>(0, join - 3);
    const qint64 to = std::min(size, join + 4);
    copyBytes(root, from, to, window);
    if (!straddles(window, to - from, join - from, start, end))
        return false;
    *start += from;
    *end += from;
    return true;
}

// Where the k-th line end (from 1) starts, and its length.
LineEndAt findLineEnd(const Node *n, qint64 k)
{
    qint64 base = 0;
    for (;;) {
        const Node *left = n->left.node();
        if (k <= linesOf(left)) {
            n = left;
            continue;
        }
        k -= linesOf(left);
        base += sizeOf(left);
        if (k <= n->piece.lines) {
            const LineEndAt at = lineEndIn(bytesOf(n->piece.data), n->piece.length, k);
            return { base + at.at, at.length };
        }
        k -= n->piece.lines;
        base += n->piece.length;
        n = n->right.node();
    }
}

} // namespace

PieceTree::Span::Span(Node *root)
    : m_root(root)
{
    if (m_root)
        ++m_root->refs;
}

PieceTree::Span::Span(const Span &other)
    : Span(other.m_root)
{
}

PieceTree::Span::Span(Span &&other) noexcept
    : m_root(std::exchange(other.m_root, nullptr))
{
}

PieceTree::Span &PieceTree::Span::operator=(Span other) noexcept
{
    std::swap(m_root, other.m_root);
    return *this;
}

PieceTree::Span::~Span()
{
    if (m_root && --m_root->refs == 0)
        delete m_root;
}

qint64 PieceTree::Span::size() const
{
    return sizeOf(m_root);
}

// Makes a treap of pieces given in order in one pass: each new piece climbs the right spine past
// the lower priorities and takes them as its left subtree.
struct PieceTree::Builder
{
    explicit Builder(const PieceTree &tree)
        : tree(tree)
    {
    }

    void add(const Piece &piece)
    {
        auto *n = new Node(piece, tree.random());
        Node *below = nullptr;
        while (!spine.empty() && spine.back()->priority < n->priority) {
            below = spine.back();
            spine.pop_back();
        }
        if (below)
            n->left = Span(below);
        if (spine.empty())
            root = Span(n);
        else
            spine.back()->right = Span(n);
        spine.push_back(n);
    }

    Span finish()
    {
        sumAll(root.node());
        spine.clear();
        return std::move(root);
    }

    static void sumAll(Node *n)
    {
        if (!n)
            return;
        sumAll(n->left.node());
        sumAll(n->right.node());
        sum(n);
    }

    const PieceTree &tree;
    std::vector<Node *> spine;
    Span root;
};

PieceTree::PieceTree(QByteArray original)
{
    if (original.isEmpty())
        return;
    auto *buffer = new Buffer(std::move(original));
    Buffer::retain(buffer); // held until the pieces hold it
    m_root = cut(buffer->original.constData(), buffer->original.size(), buffer);
    Buffer::release(buffer);
}

PieceTree::~PieceTree()
{
    m_root = Span();
    Buffer::release(m_chunk);
}

quint32 PieceTree::random() const
{
    // xorshift64*: priorities need only be independent of the text.
    m_random ^= m_random >> 12;
    m_random ^= m_random << 25;
    m_random ^= m_random >> 27;
    return quint32((m_random * 0x2545F4914F6CDD1Dull) >> 32);
}

// Pieces of at most maxPiece bytes, each ending where no character or CR LF is split.
PieceTree::Span PieceTree::cut(const char *data, qint64 length, Buffer *buffer)
{
    Builder builder(*this);
    const uchar *p = bytesOf(data);
    qint64 start = 0;
    while (start < length) {
        qint64 end = std::min(length, start + maxPiece);
        qint64 from, to;
        if (end < length && straddles(p, length, end, &from, &to))
            end = from;
        builder.add(makePiece(data + start, end - start, buffer));
        start = end;
    }
    return builder.finish();
}

PieceTree::Span PieceTree::single(const char *data, qint64 length, Buffer *buffer) const
{
    return make({}, makePiece(data, length, buffer), random(), {});
}

std::pair<PieceTree::Span, PieceTree::Span> PieceTree::split(const Span &tree, qint64 offset) const
{
    const Node *n = tree.node();
    if (!n || offset <= 0)
        return { Span(), tree };
    if (offset >= n->size)
        return { tree, Span() };
    const qint64 leftSize = sizeOf(n->left.node());
    // A part cut from a piece deeper down has a fresh priority that may outrank this node.
    if (offset <= leftSize) {
        auto [a, b] = split(n->left, offset);
        return { std::move(a), join(b, n->piece, n->priority, n->right) };
    }
    offset -= leftSize;
    if (offset >= n->piece.length) {
        auto [a, b] = split(n->right, offset - n->piece.length);
        return { join(n->left, n->piece, n->priority, a), std::move(b) };
    }
    // The cut parts get priorities of their own: sharing one, the parts of a piece cut again
    // and again would line up in a chain. They may be higher than the ancestors' priorities,
    // which is why the levels above join rather than hang what comes back.
    const Piece &piece = n->piece;
    const Span head = single(piece.data, offset, piece.buffer);
    const Span tail = single(piece.data + offset, piece.length - offset, piece.buffer);
    return { merge(n->left, head), merge(tail, n->right) };
}

PieceTree::Span PieceTree::merge(const Span &left, const Span &right) const
{
    const Node *a = left.node();
    const Node *b = right.node();
    if (!a)
        return right;
    if (!b)
        return left;
    if (a->priority > b->priority)
        return make(a->left, a->piece, a->priority, merge(a->right, right));
    return make(merge(left, b->left), b->piece, b->priority, b->right);
}

// Joins two trees and mends the join (see the header).
PieceTree::Span PieceTree::connect(const Span &left, const Span &right)
{
    if (left.isEmpty())
        return right;
    if (right.isEmpty())
        return left;
    const qint64 join = left.size();
    const Piece &last = lastPiece(left.node());
    const Piece &first = firstPiece(right.node());
    if (last.buffer == first.buffer && last.data + last.length == first.data
        && last.length + first.length <= maxPiece) {
        // Typing on at the end of what was typed lands here: the piece grows. A character can
        // still reach from the piece before into the grown one.
        const Span grown = single(last.data, last.length + first.length, last.buffer);
        const Span head = split(left, join - last.length).first;
        const Span tail = split(right, first.length).second;
        return mendJoin(merge(merge(head, grown), tail), join);
    }
    return mendJoin(merge(left, right), join);
}

PieceTree::Span PieceTree::mendJoin(const Span &tree, qint64 join)
{
    const qint64 size = tree.size();
    if (join <= 0 || join >= size)
        return tree;
    qint64 start, end;
    if (!joinStraddles(tree.node(), size, join, &start, &end))
        return tree;
    const Located located = locate(tree.node(), start);
    if (located.start + located.piece->length >= end)
        return tree; // one piece holds it already
    uchar bytes[8];
    copyBytes(tree.node(), start, end, bytes);
    const Span moved = append(QByteArrayView(bytes, end - start));
    const auto [head, rest] = split(tree, start);
    return merge(merge(head, moved), split(rest, end - start).second);
}

PieceTree::Span PieceTree::append(QByteArrayView bytes)
{
    const qint64 length = bytes.size();
    if (length == 0)
        return {};
    Buffer *buffer = m_chunk;
    if (!buffer || buffer->capacity - buffer->used < length) {
        buffer = new Buffer(std::max(chunkSize, length));
        if (length < chunkSize) {
            // The new chunk is the one to fill from now on; the old one lives on in its pieces.
            Buffer::release(m_chunk);
            m_chunk = buffer;
            Buffer::retain(buffer);
        }
    }
    Buffer::retain(buffer); // until its pieces hold it
    char *data = buffer->chunk + buffer->used;
    std::memcpy(data, bytes.data(), size_t(length));
    buffer->used += length;
    Span span = cut(data, length, buffer);
    Buffer::release(buffer);
    return span;
}

PieceTree::Span PieceTree::replace(qint64 from, qint64 to, const Span &span)
{
    auto [head, rest] = split(m_root, from);
    auto [removed, tail] = split(rest, to - from);
    m_root = connect(connect(head, span), tail);
    return std::move(removed);
}

PieceTree::Span PieceTree::slice(qint64 from, qint64 to) const
{
    return split(split(m_root, to).first, from).second;
}

PieceTree::Span PieceTree::concat(const Span &left, const Span &right)
{
    return connect(left, right);
}

bool PieceTree::forEachPiece(
    const Span &span, qint64 from, qint64 to, const std::function<bool(QByteArrayView)> &piece)
{
    auto each = [&](const Piece &p, qint64 a, qint64 b) {
        return piece(QByteArrayView(p.data + a, b - a));
    };
    return from >= to || visit(span.node(), 0, from, to, each);
}

qint64 PieceTree::appendBytesHeld()
{
    return appendBytes;
}

qint64 PieceTree::nodesAlive()
{
    return liveNodes.load(std::memory_order_relaxed);
}

std::string PieceTree::invariantError() const
{
    std::string error;
    qint64 pieces = 0;
    int deepest = 0;
    std::vector<qint64> joins; // where each piece ends
    const auto fail = [&](const std::string &what) {
        if (error.empty())
            error = what;
    };
    // In order, so that each join between two pieces is seen once.
    const std::function<void(const Node *, int)> walk = [&](const Node *n, int depth) {
        if (!n || !error.empty())
            return;
        deepest = std::max(deepest, depth);
        const Node *l = n->left.node();
        const Node *r = n->right.node();
        if ((l && l->priority > n->priority) || (r && r->priority > n->priority))
            fail("a child outranks its parent");
        if (n->size != sizeOf(l) + n->piece.length + sizeOf(r)
            || n->lines != linesOf(l) + n->piece.lines + linesOf(r)
            || n->units != unitsOf(l) + n->piece.units + unitsOf(r)
            || n->astral != astralOf(l) + n->piece.astral + astralOf(r))
            fail("a subtree's sums are wrong");
        walk(l, depth + 1);
        const Piece &p = n->piece;
        ++pieces;
        if (p.length <= 0 || p.length > maxPiece)
            fail("a piece of " + std::to_string(p.length) + " bytes");
        const Counts counts = count(bytesOf(p.data), p.length);
        if (counts.lines != p.lines || counts.units != p.units || counts.astral != p.astral)
            fail("a piece's counts are wrong");
        if (!p.buffer || p.buffer->refs <= 0)
            fail("a piece without its buffer");
        joins.push_back(joins.empty() ? p.length : joins.back() + p.length);
        walk(r, depth + 1);
    };
    walk(m_root.node(), 1);
    const qint64 size = m_root.size();
    for (const qint64 join : joins) {
        if (join >= size || !error.empty())
            break;
        qint64 start, end;
        if (joinStraddles(m_root.node(), size, join, &start, &end))
            fail("a join inside a character or a CR LF at " + std::to_string(join));
    }
    if (error.empty() && deepest > 4 * std::log2(double(pieces) + 1) + 8)
        fail("depth " + std::to_string(deepest) + " for " + std::to_string(pieces) + " pieces");
    return error;
}

qint64 PieceTree::size() const
{
    return m_root.size();
}

qint64 PieceTree::lineCount() const
{
    return linesOf(m_root.node()) + 1;
}

qint64 PieceTree::lineAt(qint64 offset) const
{
    if (offset >= size())
        return linesOf(m_root.node());
    const Located found = locate(m_root.node(), offset);
    const Piece &piece = *found.piece;
    return found.lines + lineEndsBefore(bytesOf(piece.data), piece.length, offset - found.start);
}

qint64 PieceTree::lineStart(qint64 line) const
{
    if (line <= 0)
        return 0;
    const LineEndAt end = findLineEnd(m_root.node(), line);
    return end.at + end.length;
}

qint64 PieceTree::lineEnd(qint64 line) const
{
    if (line + 1 >= lineCount())
        return size();
    return findLineEnd(m_root.node(), line + 1).at;
}

char PieceTree::at(qint64 offset) const
{
    const Located found = locate(m_root.node(), offset);
    return found.piece->data[offset - found.start];
}

bool PieceTree::forEachPiece(
    qint64 from, qint64 to, const std::function<bool(QByteArrayView)> &piece) const
{
    if (from >= to)
        return true;
    // Pieces that lie side by side in one buffer go out as one: an unedited file is one view.
    const char *pending = nullptr;
    qint64 pendingSize = 0;
    const Buffer *pendingBuffer = nullptr;
    auto gather = [&](const Piece &p, qint64 a, qint64 b) {
        if (pending && p.buffer == pendingBuffer && pending + pendingSize == p.data + a) {
            pendingSize += b - a;
            return true;
        }
        if (pending && !piece(QByteArrayView(pending, pendingSize)))
            return false;
        pending = p.data + a;
        pendingSize = b - a;
        pendingBuffer = p.buffer;
        return true;
    };
    if (!visit(m_root.node(), 0, from, to, gather))
        return false;
    return !pending || piece(QByteArrayView(pending, pendingSize));
}

qint64 PieceTree::characterStart(qint64 offset) const
{
    if (offset >= size())
        return size();
    const Located found = locate(m_root.node(), offset);
    const Piece &piece = *found.piece;
    return found.start
        + utf8::characterStartIn(bytesOf(piece.data), piece.length, offset - found.start);
}

qint64 PieceTree::characterEnd(qint64 offset) const
{
    if (offset >= size())
        return size();
    const Located found = locate(m_root.node(), offset);
    const uchar *p = bytesOf(found.piece->data);
    const qint64 n = found.piece->length;
    const qint64 start = utf8::characterStartIn(p, n, offset - found.start);
    return found.start + start + utf8::characterLength(p + start, n - start);
}

qint64 PieceTree::utf16Size() const
{
    return unitsOf(m_root.node());
}

qint64 PieceTree::utf16Before(qint64 boundary) const
{
    if (boundary >= size())
        return utf16Size();
    const Located found = locate(m_root.node(), boundary);
    return found.units + count(bytesOf(found.piece->data), boundary - found.start).units;
}

qint64 PieceTree::offsetAtUtf16(qint64 position) const
{
    if (position >= utf16Size())
        return size();
    const Node *n = m_root.node();
    qint64 base = 0;
    for (;;) {
        const Node *left = n->left.node();
        if (position < unitsOf(left)) {
            n = left;
            continue;
        }
        position -= unitsOf(left);
        base += sizeOf(left);
        if (position < n->piece.units)
            return base + offsetOfUnit(bytesOf(n->piece.data), n->piece.length, position);
        position -= n->piece.units;
        base += n->piece.length;
        n = n->right.node();
    }
}

qint64 PieceTree::characterCount() const
{
    return charactersOf(m_root.node());
}

qint64 PieceTree::charactersBefore(qint64 boundary) const
{
    return unitsAndCharactersBefore(boundary).second;
}

std::pair<qint64, qint64> PieceTree::unitsAndCharactersBefore(qint64 boundary) const
{
    if (boundary >= size())
        return { utf16Size(), characterCount() };
    const Located found = locate(m_root.node(), boundary);
    const Counts counts = count(bytesOf(found.piece->data), boundary - found.start);
    const qint64 units = found.units + counts.units;
    return { units, units - found.astral - counts.astral };
}

qint64 PieceTree::offsetAtCharacter(qint64 index) const
{
    if (index >= characterCount())
        return size();
    const Node *n = m_root.node();
    qint64 base = 0;
    for (;;) {
        const Node *left = n->left.node();
        if (index < charactersOf(left)) {
            n = left;
            continue;
        }
        index -= charactersOf(left);
        base += sizeOf(left);
        const qint64 inPiece = n->piece.units - n->piece.astral;
        if (index < inPiece)
            return base + offsetOfCharacter(bytesOf(n->piece.data), n->piece.length, index);
        index -= inPiece;
        base += n->piece.length;
        n = n->right.node();
    }
}

} // namespace text
