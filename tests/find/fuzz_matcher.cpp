// libFuzzer target: any bytes are a pattern, options and a text cut into pieces; every match the
// matcher finds, searching in slices, forward and backward, and what Replace All leaves, must
// equal a naive search over the text's flat bytes. The first difference aborts.

#include "find/matcher.h"
#include "text/utf8.h"
#include "text/word_class.h"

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
    const QString pattern = QString::fromUtf8(in.take(in.next() % 8));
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

    const find::Matcher matcher(pattern, options);
    const std::vector<text::Range> candidates = naiveCandidates(flat, pattern, options);
    const std::vector<text::Range> expected = nonOverlapping(candidates);

    std::vector<text::Range> found;
    for (qint64 from = 0; from < document.size();) {
        from = matcher.forEachMatch(document, from, from + sliceSize, [&](text::Range r) {
            found.push_back(r);
            return true;
        });
    }
    if (!same(found, expected))
        fail("searching in slices", flat, pattern);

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

    const QByteArray replacement = in.take(0) + QByteArray::number(flags % 3 * 11);
    QByteArray naive;
    qint64 copied = 0;
    for (const text::Range &r : expected) {
        naive += flat.mid(copied, r.from - copied) + replacement;
        copied = r.to;
    }
    naive += flat.mid(copied);
    find::replaceAll(document, found, replacement);
    if (document.bytes() != naive)
        fail("Replace All", flat, pattern);
    if (!expected.empty() && (!document.undo() || document.bytes() != flat))
        fail("undoing Replace All", flat, pattern);
    return 0;
}
