#pragma once

// The simplest store of a document's bytes: one array and a table of line starts, rebuilt on every
// edit. Every edit and every UTF-16 query walks the whole text; it stands until the piece tree
// replaces it, and keeps the same interface.

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <vector>

namespace text {

class FlatStore
{
public:
    // What an edit removes or inserts, kept by the undo history.
    using Span = QByteArray;

    explicit FlatStore(QByteArray original = {});

    qint64 size() const { return m_bytes.size(); }
    qint64 lineCount() const { return qint64(m_lineStarts.size()); }
    qint64 lineAt(qint64 offset) const;
    qint64 lineStart(qint64 line) const { return m_lineStarts[size_t(line)]; }
    qint64 lineEnd(qint64 line) const;
    char at(qint64 offset) const { return m_bytes.at(offset); }
    bool forEachPiece(
        qint64 from, qint64 to, const std::function<bool(QByteArrayView)> &piece) const;

    qint64 utf16Size() const;
    // The UTF-16 units before `boundary`, a character boundary.
    qint64 utf16Before(qint64 boundary) const;
    qint64 offsetAtUtf16(qint64 position) const;

    Span span(qint64 from, qint64 to) const { return m_bytes.mid(from, to - from); }
    Span append(QByteArrayView bytes) { return bytes.toByteArray(); }
    static qint64 spanSize(const Span &span) { return span.size(); }
    void replace(qint64 from, qint64 to, const Span &span);

private:
    void index();

    QByteArray m_bytes;
    std::vector<qint64> m_lineStarts;
};

} // namespace text
