/*
 * Gives each line end its bytes, chooses what Enter inserts so it never merges with a neighbouring
 * lone CR or LF, finds a text's most common line end, and converts line breaks between the
 * clipboard's LF and a document's own. Counting makes two memchr passes, one for LF and one for
 * CR, and an LF right after a CR counts as a pair.
 */
#include "text/line_end.h"

#include "text/utf8.h"

#include <cstring>

namespace text {

QByteArrayView lineEndBytes(LineEnd lineEnd)
{
    switch (lineEnd) {
    case LineEnd::Lf:
        return "\n";
    case LineEnd::Cr:
        return "\r";
    case LineEnd::CrLf:
        break;
    }
    return "\r\n";
}

QByteArrayView lineBreakBetween(LineEnd lineEnd, char before, char after)
{
    const QByteArrayView bytes = lineEndBytes(lineEnd);
    // For example, LF typed just after a lone CR would pair with it into CR LF and add no line, so
    // CR LF goes in instead.
    if ((bytes.front() == '\n' && before == '\r') || (bytes.back() == '\r' && after == '\n'))
        return lineEndBytes(LineEnd::CrLf);
    return bytes;
}

LineEnd mostCommonLineEnd(QByteArrayView text)
{
    // memchr is several times faster than a loop over the bytes, even with a call per line.
    const char *begin = text.data();
    const char *end = begin + text.size();
    qsizetype lfs = 0;
    qsizetype pairs = 0;
    for (const char *p = begin; p < end; ++p) {
        p = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        if (!p)
            break;
        ++lfs;
        if (p > begin && p[-1] == '\r')
            ++pairs;
    }
    qsizetype crs = 0;
    for (const char *p = begin; p < end; ++p) {
        p = static_cast<const char *>(std::memchr(p, '\r', size_t(end - p)));
        if (!p)
            break;
        ++crs;
    }
    // For example, "a\r\nb\nc\r" gives lfs 2, crs 2 and pairs 1, so the pair, the lone LF and the
    // lone CR tie and CR LF wins.
    const qsizetype loneCrs = crs - pairs;
    const qsizetype loneLfs = lfs - pairs;
    if (crs == 0)
        return LineEnd::Lf; // only LF, or no line end to keep: new text's own
    if (pairs >= loneLfs && pairs >= loneCrs)
        return LineEnd::CrLf;
    return loneLfs >= loneCrs ? LineEnd::Lf : LineEnd::Cr;
}

QString toClipboardLineBreaks(QString text)
{
    // CR LF goes first, or the next line would turn it into two LFs.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QString toClipboardText(QByteArrayView bytes)
{
    return toClipboardLineBreaks(utf8::toQString(bytes));
}

QString toDocumentLineBreaks(QString text, LineEnd lineEnd)
{
    // Bringing everything to LF first keeps an existing CR LF from becoming CR CR LF.
    text = toClipboardLineBreaks(std::move(text));
    if (lineEnd != LineEnd::Lf)
        text.replace(QLatin1Char('\n'), QString::fromLatin1(lineEndBytes(lineEnd)));
    return text;
}

} // namespace text
