// libFuzzer target: any bytes are a pattern, options and a text cut into pieces; every match the
// matcher finds, searching in slices, forward and backward, and what Replace All leaves, must
// equal a naive search over the text's flat bytes. An expression is made of tokens the bytes
// pick, and its naive search runs QRegularExpression over each line's decoded text on its own.
// The first difference aborts.

#include "find/matcher.h"
#include "text/utf8.h"
#include "text/word_class.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Input
{
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    uint8_t next() { return at < size ? data[at++] : 0; }
    QByteArray take(size_t count)
    {
        count = std::min(count, size - at);
        QByteArray out(reinterpret_cast<const char *>(data + at), qsizetype(count));
        at += count;
        return out;
    }
};

struct Char
{
    qint64 start;
    int length;
    char32_t folded; // 0xFFFFFFFF for an invalid byte or a line end
};

std::vector<Char> characters(const QByteArray &flat)
{
    std::vector<Char> out;
    const auto *p = reinterpret_cast<const uchar *>(flat.constData());
    for (qint64 i = 0; i < flat.size();) {
        const int length = text::utf8::characterLength(p + i, flat.size() - i);
        char32_t code = 0xFFFFFFFF;
        if (p[i] < 0x80)
            code = p[i] == '\r' || p[i] == '\n' || p[i] == 0 ? 0xFFFFFFFF : p[i];
        else if (length > 1)
            code = QString::fromUtf8(flat.mid(i, length)).toUcs4().at(0);
        out.push_back({ i, length, code == 0xFFFFFFFF ? code : find::foldCase(code) });
        i += length;
    }
    return out;
}

text::CharClass classAt(const QByteArray &flat, qint64 i)
{
    if (i >= flat.size() || flat[i] == '\r' || flat[i] == '\n')
        return text::CharClass::Space;
    int length = 0;
    return text::classOf(
        reinterpret_cast<const uchar *>(flat.constData()) + i, flat.size() - i, &length);
}

bool wholeWord(const QByteArray &flat, qint64 from, qint64 to)
{
    const auto boundary = [&](qint64 at) {
        if (at == 0 || at >= flat.size())
            return true;
        const qint64 before = text::utf8::characterStartIn(
            reinterpret_cast<const uchar *>(flat.constData()), flat.size(), at - 1);
        return classAt(flat, before) != classAt(flat, at);
    };
    return boundary(from) && boundary(to);
}

// Every match starting at each character, overlapping, in order.
std::vector<text::Range> naiveCandidates(
    const QByteArray &flat, const QString &pattern, const find::Options &options)
{
    std::vector<text::Range> out;
    if (pattern.isEmpty() || pattern.contains(QLatin1Char('\n'))
        || pattern.contains(QLatin1Char('\r')) || pattern.contains(QChar(0)))
        return out;
    if (options.matchCase) {
        const QByteArray bytes = pattern.toUtf8();
        for (qint64 i = 0; i + bytes.size() <= flat.size(); ++i) {
            if (flat.mid(i, bytes.size()) == bytes)
                out.push_back({ i, i + bytes.size() });
        }
    } else {
        std::vector<char32_t> want;
        for (char32_t c : pattern.toUcs4())
            want.push_back(find::foldCase(c));
        const std::vector<Char> chars = characters(flat);
        for (size_t i = 0; i + want.size() <= chars.size(); ++i) {
            size_t k = 0;
            while (k < want.size() && chars[i + k].folded == want[k])
                ++k;
            if (k == want.size()) {
                const Char &last = chars[i + k - 1];
                out.push_back({ chars[i].start, last.start + last.length });
            }
        }
    }
    std::vector<text::Range> kept;
    for (const text::Range &r : out) {
        if (!options.wholeWords || wholeWord(flat, r.from, r.to))
            kept.push_back(r);
    }
    return kept;
}

// Pieces of an expression: characters, classes, quantifiers, groups, anchors and look-arounds,
// escapes of line ends, NUL and the noncharacter an invalid byte stands for.
const char *const expressionTokens[] = { "a", "b", "A", "\xc3\xa9", "\xe2\x84\xaa", ".", "\\w",
    "\\W", "\\d", "\\s", "\\S", "[a-c]", "[^a]", "*", "+", "?", "*?", "{2}", "{0,2}", "|", "(", ")",
    "(?:", "^", "$", "\\b", "\\B", "(?=a)", "(?!b)", "(?<=a)", "(?<!b)", "\\A", "\\z", "\\Z", "\\G",
    "\\K", "\\x{FFFF}", "\\p{L}", "\\p{M}", "\\X", "\\R", "\\n", "\\r", "\\x00", "[\\s\\S]", "\\N",
    "\\h", "\\v", " ", "\xf0\x9f\x98\x80", "\\x{1F600}", "k" };

QString expressionFrom(const QByteArray &picks)
{
    constexpr int count = int(sizeof expressionTokens / sizeof *expressionTokens);
    QByteArray pattern;
    for (char pick : picks)
        pattern += expressionTokens[uchar(pick) % count];
    return QString::fromUtf8(pattern);
}

// Every match of the expression, each line searched alone as the UTF-16 text of its characters
// (an invalid byte as U+FFFF); an empty match is no match; after a match the search goes on at
// its end, or at the character after its start when `overlapping`.
std::vector<text::Range> naiveExpression(
    const QByteArray &flat, const QRegularExpression &expression, bool wholeWords, bool overlapping)
{
    std::vector<text::Range> out;
    if (!expression.isValid())
        return out;
    const std::vector<Char> chars = characters(flat);
    size_t c = 0;
    while (c <= chars.size()) {
        // One line: its characters up to a line end.
        QString line;
        std::vector<qint64> byteOfUnit;
        size_t end = c;
        for (; end < chars.size(); ++end) {
            const Char &ch = chars[end];
            const char b = flat[ch.start];
            if (b == '\n' || b == '\r')
                break;
            byteOfUnit.push_back(ch.start);
            if (ch.length == 1 && uchar(b) >= 0x80) {
                line += QChar(0xFFFF);
            } else {
                const QString decoded = QString::fromUtf8(flat.mid(ch.start, ch.length));
                if (decoded.size() == 2)
                    byteOfUnit.push_back(ch.start);
                line += decoded;
            }
        }
        const qint64 lineEnd = end < chars.size() ? chars[end].start : flat.size();
        byteOfUnit.push_back(lineEnd);
        qint64 pos = 0;
        while (pos <= line.size()) {
            const QRegularExpressionMatch match = expression.match(line, pos);
            if (!match.hasMatch())
                break;
            const qint64 a = match.capturedStart();
            const qint64 b = match.capturedEnd();
            const qint64 step = a < line.size() && line[a].isHighSurrogate() ? 2 : 1;
            const text::Range range { byteOfUnit[size_t(a)], byteOfUnit[size_t(b)] };
            if (a == b || (wholeWords && !wholeWord(flat, range.from, range.to))) {
                pos = a + step;
                continue;
            }
            out.push_back(range);
            pos = overlapping ? a + step : b;
        }
        if (end >= chars.size())
            break;
        // Past the line end, a CR LF taken whole.
        c = end + 1;
        if (flat[chars[end].start] == '\r' && c < chars.size() && flat[chars[c].start] == '\n')
            ++c;
    }
    return out;
}

std::vector<text::Range> nonOverlapping(const std::vector<text::Range> &candidates)
{
    std::vector<text::Range> out;
    qint64 next = 0;
    for (const text::Range &r : candidates) {
        if (r.from >= next) {
            out.push_back(r);
            next = r.to;
        }
    }
    return out;
}

[[noreturn]] void fail(const char *what, const QByteArray &flat, const QString &pattern)
{
    std::fprintf(stderr, "%s differs; text %s pattern %s\n", what, flat.toHex().constData(),
        pattern.toUtf8().toHex().constData());
    std::abort();
}

bool same(const std::vector<text::Range> &a, const std::vector<text::Range> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].from != b[i].from || a[i].to != b[i].to)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in { data, size };
    const uint8_t flags = in.next();
    find::Options options;
    options.matchCase = flags & 1;
    options.wholeWords = flags & 2;
    options.regularExpression = flags & 8;
    const QByteArray patternBytes = in.take(in.next() % 8);
    const QString pattern = options.regularExpression ? expressionFrom(patternBytes)
                                                      : QString::fromUtf8(patternBytes);
    const int pieceSize = 1 + in.next() % 48;
    const int sliceSize = 1 + in.next() % 32;
    // A short text repeated makes pieces of every size hold the same words.
    QByteArray flat = in.take(in.size);
    if (flags & 4)
        flat = flat.repeated(1024 / std::max<qsizetype>(1, flat.size()) + 1);

    text::Document document;
    std::vector<QByteArray> parts;
    for (qsizetype at = 0; at < flat.size(); at += pieceSize)
        parts.push_back(flat.mid(at, pieceSize));
    for (auto part = parts.rbegin(); part != parts.rend(); ++part)
        document.replace(0, 0, *part);
    if (document.bytes() != flat)
        fail("the document", flat, pattern);

    std::vector<text::Range> candidates;
    std::vector<text::Range> expected;
    if (options.regularExpression) {
        QRegularExpression::PatternOptions flags = QRegularExpression::UseUnicodePropertiesOption;
        if (!options.matchCase)
            flags |= QRegularExpression::CaseInsensitiveOption;
        // An empty pattern matches nothing, as the window takes it for no text to find.
        const QRegularExpression expression(
            pattern.isEmpty() ? QStringLiteral("(") : pattern, flags);
        // A pattern that backtracks without end on this text proves nothing here: skipped.
        QElapsedTimer naiveTime;
        naiveTime.start();
        candidates = naiveExpression(flat, expression, options.wholeWords, true);
        expected = naiveExpression(flat, expression, options.wholeWords, false);
        if (naiveTime.elapsed() > 200)
            return 0;
        if (!pattern.isEmpty() && find::Matcher(pattern, options).isValid() != expression.isValid())
            fail("telling an invalid expression", flat, pattern);
    } else {
        candidates = naiveCandidates(flat, pattern, options);
        expected = nonOverlapping(candidates);
    }
    const find::Matcher matcher(pattern, options);

    // In slices, as the Find window searches, each slice's matches handed to Replace All's
    // rewrite as they come.
    const QByteArray replacement = in.take(0) + QByteArray::number(flags % 3 * 11);
    find::Rewrite rewrite(replacement);
    std::vector<text::Range> found;
    for (qint64 from = 0; from < document.size();) {
        std::vector<text::Range> batch;
        from = matcher.forEachMatch(document, from, from + sliceSize, [&](text::Range r) {
            batch.push_back(r);
            return true;
        });
        rewrite.add(document, batch);
        found.insert(found.end(), batch.begin(), batch.end());
    }
    if (!same(found, expected))
        fail("searching in slices", flat, pattern);

    // Cut by time instead, as the window's turns are: a search past its deadline ends at a line
    // start, having searched a line or a block, and the next search starts there.
    find::SearchState state;
    state.setDeadline(QDeadlineTimer(0));
    std::vector<text::Range> timed;
    for (qint64 from = 0; from < document.size();) {
        const qint64 next = matcher.forEachMatch(
            document, from, document.size(),
            [&](text::Range r) {
                timed.push_back(r);
                return true;
            },
            false, &state);
        if (state.tooComplexAt() >= 0)
            return 0; // PCRE2 gave up, and said so: nothing to compare
        if (next <= from)
            fail("going on in slices cut by time", flat, pattern);
        from = next;
    }
    if (!same(timed, expected))
        fail("searching in slices cut by time", flat, pattern);

    // Backward from every character start: the last candidate starting before it.
    for (qint64 before = 0; before <= flat.size() && before < 300; ++before) {
        std::optional<text::Range> want;
        for (const text::Range &r : candidates) {
            if (r.from < before)
                want = r;
        }
        const std::optional<text::Range> got = matcher.findBackward(document, before, 0);
        if (bool(want) != bool(got) || (want && (want->from != got->from || want->to != got->to)))
            fail("searching backward", flat, pattern);
    }

    QByteArray naive;
    qint64 copied = 0;
    for (const text::Range &r : expected) {
        naive += flat.mid(copied, r.from - copied) + replacement;
        copied = r.to;
    }
    naive += flat.mid(copied);
    if (rewrite.apply(document) != qint64(expected.size()) || document.bytes() != naive)
        fail("Replace All", flat, pattern);
    if (!document.invariantError().isEmpty())
        fail("the tree after Replace All", flat, pattern);
    if (!expected.empty() && (!document.undo() || document.bytes() != flat))
        fail("undoing Replace All", flat, pattern);
    // All at once too, as a caller with every match in hand does.
    if (find::replaceAll(document, found, replacement) != qint64(found.size())
        || document.bytes() != naive)
        fail("Replace All at once", flat, pattern);
    return 0;
}
