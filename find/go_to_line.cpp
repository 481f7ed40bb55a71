/*
 * Turns typed text into a line and optional column, and a line and column into a byte offset in
 * the document. parseLinePosition accepts "LINE" or "LINE:COLUMN" with spaces around either part,
 * raising 0 to 1 and capping huge numbers; offsetOfPosition clamps the line to the last one, then
 * walks that line's UTF-8 characters from its start.
 */
#include "find/go_to_line.h"

#include "text/utf8.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <limits>

namespace find {
namespace {

// A decimal number, or the largest qint64 when it is bigger: any such line is past the end.
qint64 saturatedNumber(QStringView digits)
{
    constexpr qint64 most = std::numeric_limits<qint64>::max();
    qint64 value = 0;
    for (const QChar c : digits) {
        const int digit = c.unicode() - '0';
        // Checked before multiplying, so value * 10 + digit never overflows: a twenty-digit number
        // returns the largest qint64 instead.
        if (value > (most - digit) / 10)
            return most;
        value = value * 10 + digit;
    }
    return value;
}

QString tr(const char *text)
{
    return QCoreApplication::translate("find::GoToLine", text);
}

} // namespace

ParsedPosition parseLinePosition(const QString &typed)
{
    static const QRegularExpression form(
        QStringLiteral("^\\s*([0-9]+)\\s*(?::\\s*([0-9]+)\\s*)?$"));
    const QString trimmed = typed.trimmed();
    if (trimmed.isEmpty())
        return { std::nullopt, tr("Type a line number, or a line and a column as LINE:COLUMN.") };
    const QRegularExpressionMatch match = form.match(trimmed);
    if (!match.hasMatch())
        return { std::nullopt,
            tr("\"%1\" is not a line number. Type a line number such as 120, or a line and a "
               "column such as 120:5.")
                .arg(trimmed.left(40)) };
    LinePosition position;
    position.line = std::max<qint64>(1, saturatedNumber(match.capturedView(1)));
    if (match.hasCaptured(2))
        position.column = std::max<qint64>(1, saturatedNumber(match.capturedView(2)));
    return { position, {} };
}

qint64 offsetOfPosition(const text::Document &document, const LinePosition &position)
{
    // A line past the end becomes the last line; the document counts lines from 0.
    const qint64 line = std::min(position.line, document.lineCount()) - 1;
    const qint64 start = document.lineStart(line);
    const qint64 end = document.lineEnd(line);
    qint64 left = position.column - 1; // characters still to pass
    qint64 offset = start;
    if (left == 0)
        return offset;
    document.forEachPiece(start, end, [&](QByteArrayView piece) {
        const auto *p = reinterpret_cast<const uchar *>(piece.data());
        const qint64 size = piece.size();
        qint64 i = 0;
        while (i < size && left > 0) {
            // An ASCII byte is one character; any other byte starts a sequence whose length the
            // UTF-8 decoder gives, bounded by what is left of the piece.
            i += p[i] < 0x80 ? 1 : text::utf8::characterLength(p + i, size - i);
            --left;
        }
        offset += i;
        // False ends the walk once enough characters are passed; a column past the line's end
        // leaves the offset at the line's end.
        return left > 0;
    });
    return offset;
}

} // namespace find
