/*
 * Keeps the whole text in one byte array with a sorted list of line starts, rebuilt by a full scan
 * at construction and after every replace. Line queries binary-search that list; UTF-16 queries
 * walk the bytes from the start.
 */
#include "text/flat_store.h"

#include "text/utf8.h"

#include <algorithm>

namespace text {

FlatStore::FlatStore(QByteArray original)
    : m_bytes(std::move(original))
{
    index();
}

void FlatStore::index()
{
    m_lineStarts.assign(1, 0);
    const qint64 n = m_bytes.size();
    for (qint64 i = 0; i < n; ++i) {
        const char c = m_bytes.at(i);
        // A CR ends a line only when no LF follows it, so CR LF counts as one line end.
        if (c == '\n' || (c == '\r' && (i + 1 == n || m_bytes.at(i + 1) != '\n')))
            m_lineStarts.push_back(i + 1);
    }
}

qint64 FlatStore::lineAt(qint64 offset) const
{
    return qint64(std::upper_bound(m_lineStarts.begin(), m_lineStarts.end(), offset)
               - m_lineStarts.begin())
        - 1;
}

qint64 FlatStore::lineEnd(qint64 line) const
{
    if (line + 1 >= lineCount())
        return size();
    const qint64 next = m_lineStarts[size_t(line + 1)];
    // Steps back over the line's end bytes: two for CR LF, one otherwise.
    return next >= 2 && m_bytes.at(next - 1) == '\n' && m_bytes.at(next - 2) == '\r' ? next - 2
                                                                                     : next - 1;
}

bool FlatStore::forEachPiece(
    qint64 from, qint64 to, const std::function<bool(QByteArrayView)> &piece) const
{
    if (from >= to)
        return true;
    return piece(QByteArrayView(m_bytes).sliced(from, to - from));
}

qint64 FlatStore::utf16Size() const
{
    return utf16Before(size());
}

qint64 FlatStore::utf16Before(qint64 boundary) const
{
    return utf8::countUtf16(reinterpret_cast<const uchar *>(m_bytes.constData()), boundary);
}

qint64 FlatStore::offsetAtUtf16(qint64 position) const
{
    const auto *p = reinterpret_cast<const uchar *>(m_bytes.constData());
    const qint64 n = m_bytes.size();
    qint64 offset = 0;
    qint64 units = 0;
    while (offset < n) {
        const int length = utf8::characterLength(p + offset, n - offset);
        units += utf8::utf16Units(length);
        // The first character whose units pass `position` holds it, so a position inside a
        // surrogate pair yields that character's start.
        if (units > position)
            return offset;
        offset += length;
    }
    return n;
}

void FlatStore::replace(qint64 from, qint64 to, const Span &span)
{
    m_bytes.replace(from, to - from, span);
    index();
}

} // namespace text
