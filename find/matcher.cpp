#include "find/matcher.h"

#include "text/line_end.h"
#include "text/utf8.h"
#include "text/word_class.h"

#include <QScopeGuard>
#include <QStringView>

#include <algorithm>
#include <array>
#include <cstring>
#include <string.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace find {
namespace {

// Replace All copies the bytes between nearby matches into a run and hands the run to the draft
// once it holds this many bytes: few enough hand-overs for a million matches, and a run small
// enough that copying it stays well inside one slice. A gap longer than runGap between two matches
// is not copied: the draft shares it with the text.
constexpr qint64 runBytes = 256 * 1024;
constexpr qint64 runGap = 64 * 1024;

// What an invalid byte stands for in the text a regular expression sees: a noncharacter, so that
// no typed character matches it, while `.` still does.
constexpr char16_t invalidUnit = 0xFFFF;

char32_t decode(const uchar *p, int length)
{
    char32_t code = p[0] & (0xFF >> (length + 1));
    for (int i = 1; i < length; ++i)
        code = (code << 6) | (p[i] & 0x3F);
    return code;
}

// For each ASCII character, the lead bytes of the other characters that fold to it (the Kelvin
// sign to k, the long s to s): an ASCII pattern still finds them.
const std::array<std::array<bool, 256>, 128> &asciiFoldLeads()
{
    static const auto table = [] {
        std::array<std::array<bool, 256>, 128> leads {};
        for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF)
                continue;
            const char32_t folded = QChar::toCaseFolded(c);
            if (folded >= 0x80)
                continue;
            const uchar lead = c < 0x800 ? 0xC0 | (c >> 6)
                : c < 0x10000            ? 0xE0 | (c >> 12)
                                         : 0xF0 | (c >> 18);
            leads[folded][lead] = true;
        }
        return leads;
    }();
    return table;
}

// The class of the character that starts at `offset`; a line end or the text's end is a space.
text::CharClass classAt(const text::Document &document, qint64 offset)
{
    const QByteArray bytes = document.bytes(offset, offset + 4);
    if (bytes.isEmpty() || bytes[0] == '\n' || bytes[0] == '\r')
        return text::CharClass::Space;
    int length = 0;
    return text::classOf(reinterpret_cast<const uchar *>(bytes.constData()), bytes.size(), &length);
}

// A line's bytes as the UTF-16 text a regular expression reads, one unit per invalid byte.
// Decodes the bytes from `i` up to `until`, on to the end of a character that straddles it, as
// units from `n` on, and moves both past what it decoded; `units` has room for one per byte.
void decodeInto(const uchar *p, qint64 size, qint64 &i, qint64 until, char16_t *units, qint64 &n)
{
    while (i < until) {
        if (p[i] < 0x80) {
            units[n++] = p[i++];
            continue;
        }
        const int length = text::utf8::characterLength(p + i, size - i);
        if (length == 1) {
            units[n++] = invalidUnit;
        } else {
            const char32_t code = decode(p + i, length);
            if (code >= 0x10000) {
                units[n++] = char16_t(0xD7C0 + (code >> 10));
                units[n++] = char16_t(0xDC00 | (code & 0x3FF));
            } else {
                units[n++] = char16_t(code);
            }
        }
        i += length;
    }
}

void decodeLine(QByteArrayView bytes, QString &out)
{
    out.resize(bytes.size());
    qint64 i = 0;
    qint64 n = 0;
    decodeInto(reinterpret_cast<const uchar *>(bytes.data()), bytes.size(), i, bytes.size(),
        reinterpret_cast<char16_t *>(out.data()), n);
    out.resize(n);
}

// Walks a line's bytes and UTF-16 units together, forward only, to turn match positions into
// byte offsets without a table as long as the line.
class UnitWalker
{
public:
    explicit UnitWalker(QByteArrayView bytes, qint64 byte = 0, qint64 unit = 0)
        : m_p(reinterpret_cast<const uchar *>(bytes.data()))
        , m_size(bytes.size())
        , m_unit(unit)
        , m_byte(byte)
    {
    }
    qint64 byte() const { return m_byte; }
    qint64 unit() const { return m_unit; }
    qint64 byteAt(qint64 unit)
    {
        while (m_unit > unit && m_byte > 0)
            back();
        while (m_unit < unit && m_byte < m_size)
            forward();
        return m_byte;
    }
    qint64 unitAt(qint64 byte)
    {
        while (m_byte > byte && m_byte > 0)
            back();
        while (m_byte < byte && m_byte < m_size)
            forward();
        return m_unit;
    }

private:
    void forward()
    {
        const int length
            = m_p[m_byte] < 0x80 ? 1 : text::utf8::characterLength(m_p + m_byte, m_size - m_byte);
        m_unit += text::utf8::utf16Units(length);
        m_byte += length;
    }
    void back()
    {
        const qint64 start = text::utf8::characterStartIn(m_p, m_size, m_byte - 1);
        m_unit -= text::utf8::utf16Units(int(m_byte - start));
        m_byte = start;
    }

    const uchar *m_p;
    qint64 m_size;
    qint64 m_unit = 0;
    qint64 m_byte = 0;
};

} // namespace

void SearchState::takeLineOf(const SearchState &other)
{
    if (other.m_lineStart < 0 || m_lineStart >= 0)
        return;
    m_lineStart = other.m_lineStart;
    m_lineBytes = other.m_lineBytes;
    m_lineText = other.m_lineText;
    m_decodedBytes = other.m_decodedBytes;
    m_decodedUnits = other.m_decodedUnits;
    m_walkByte = other.m_walkByte;
    m_walkUnit = other.m_walkUnit;
}

char32_t foldCase(char32_t c)
{
    if (c < 0x80)
        return c >= 'A' && c <= 'Z' ? c + 32 : c;
    return QChar::toCaseFolded(c);
}

Matcher::Matcher(const QString &pattern, const Options &options)
    : m_options(options)
{
    if (pattern.isEmpty() || pattern.contains(QLatin1Char('\n'))
        || pattern.contains(QLatin1Char('\r')) || pattern.contains(QChar(0)))
        return;
    if (options.regularExpression) {
        QRegularExpression::PatternOptions flags
            = QRegularExpression::UseUnicodePropertiesOption | QRegularExpression::MultilineOption;
        if (!options.matchCase)
            flags |= QRegularExpression::CaseInsensitiveOption;
        m_expression = QRegularExpression(pattern, flags);
        if (!m_expression.isValid()) {
            m_error = QObject::tr("Invalid regular expression at character %1: %2.")
                          .arg(m_expression.patternErrorOffset() + 1)
                          .arg(m_expression.errorString());
            return;
        }
        m_expression.optimize();
        // Look-arounds and anchors at the text's ends would see past a line joined to others.
        static const QRegularExpression unsafe(QStringLiteral("\\\\[AzZGK]|\\(\\?[=!<]"));
        m_lineByLine = pattern.contains(unsafe);
        // Where a search begins matters to \G, which holds there, and to \K, whose match
        // starts after its attempt: a false hit (an escaped backslash before the letter) only
        // costs the care taken for them.
        static const QRegularExpression chained(QStringLiteral("\\\\[GK]"));
        m_chained = pattern.contains(chained);
        m_valid = true;
        return;
    }
    m_bytes = pattern.toUtf8();
    if (options.matchCase) {
        m_longest = m_bytes.size();
        m_startByte[uchar(m_bytes[0])] = true;
    } else {
        for (char32_t c : pattern.toUcs4())
            m_folded.push_back(foldCase(c));
        // A character folding to another may be longer than it in UTF-8.
        m_longest = 4 * qint64(m_folded.size());
        const char32_t first = m_folded.front();
        if (first < 0x80) {
            m_startByte[first] = true;
            if (first >= 'a' && first <= 'z')
                m_startByte[first - 32] = true;
            const auto &leads = asciiFoldLeads()[first];
            for (int b = 0x80; b < 256; ++b)
                m_startByte[b] = m_startByte[b] || leads[b];
        } else {
            for (int b = 0xC2; b <= 0xF4; ++b)
                m_startByte[b] = true;
        }
        for (int b = 0; b < 256; ++b) {
            if (!m_startByte[b] || (b >= 0x80 && m_startsBeyondAscii))
                continue;
            if (m_startByteCount == 4) {
                m_startsBeyondAscii = true; // too many to test one by one: test the high bit
                continue;
            }
            m_startBytes[m_startByteCount++] = uchar(b);
        }
    }
    m_valid = true;
}

qint64 Matcher::foldedMatchEnd(const uchar *p, qint64 available) const
{
    qint64 i = 0;
    for (char32_t want : m_folded) {
        if (i >= available)
            return -1;
        const uchar b = p[i];
        if (b < 0x80) {
            if (foldCase(b) != want || b == 0)
                return -1;
            ++i;
            continue;
        }
        const int length = text::utf8::characterLength(p + i, available - i);
        if (length == 1 || foldCase(decode(p + i, length)) != want)
            return -1;
        i += length;
    }
    return i;
}

// The next match start at or after `begin` that lies whole in the piece, or -1; its end is then
// found again by the caller.
qint64 Matcher::scanPiece(const uchar *p, qint64 size, qint64 begin) const
{
    if (m_options.matchCase) {
        if (size - begin < m_bytes.size())
            return -1;
        const void *hit
            = memmem(p + begin, size_t(size - begin), m_bytes.constData(), size_t(m_bytes.size()));
        return hit ? static_cast<const uchar *>(hit) - p : -1;
    }
    qint64 i = begin;
#ifdef __SSE2__
    // Sixteen bytes at a time: the few bytes a match can start with, or any byte of a character
    // beyond ASCII when the pattern starts with one.
    const __m128i highBits = _mm_set1_epi8(char(0x80));
    __m128i wanted[4];
    for (int k = 0; k < 4; ++k)
        wanted[k] = _mm_set1_epi8(char(m_startBytes[k]));
    for (; i + 16 <= size; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        __m128i hits = m_startsBeyondAscii ? _mm_and_si128(block, highBits) : _mm_setzero_si128();
        for (int k = 0; k < m_startByteCount; ++k)
            hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, wanted[k]));
        for (unsigned mask = unsigned(_mm_movemask_epi8(hits)); mask; mask &= mask - 1) {
            const qint64 at = i + __builtin_ctz(mask);
            if (foldedMatchEnd(p + at, size - at) >= 0)
                return at;
        }
    }
#endif
    for (; i < size; ++i) {
        if (!m_startByte[p[i]])
            continue;
        if (foldedMatchEnd(p + i, size - i) >= 0)
            return i;
    }
    return -1;
}

bool Matcher::isWholeWord(const text::Document &document, text::Range match) const
{
    const auto boundary = [&](qint64 offset) {
        if (offset == 0 || offset >= document.size())
            return true;
        return classAt(document, document.previousCharacter(offset)) != classAt(document, offset);
    };
    return boundary(match.from) && boundary(match.to);
}

qint64 Matcher::forEachMatch(const text::Document &document, qint64 from, qint64 limit,
    const std::function<bool(text::Range)> &found, bool overlapping, SearchState *state) const
{
    limit = std::clamp<qint64>(limit, 0, document.size());
    from = std::clamp<qint64>(from, 0, limit);
    if (document.characterStart(from) != from)
        from = document.nextCharacter(from);
    if (!m_valid || from >= limit)
        return limit;
    return m_options.regularExpression
        ? forEachRegular(document, from, limit, found, overlapping, state)
        : forEachPlain(document, from, limit, found, overlapping);
}

qint64 Matcher::forEachPlain(const text::Document &document, qint64 from, qint64 limit,
    const std::function<bool(text::Range)> &found, bool overlapping) const
{
    const qint64 scanEnd = std::min(document.size(), limit + m_longest - 1);
    qint64 next = from; // the earliest start a match may have
    qint64 resume = limit;
    bool stopped = false;
    // Whether to go on after a candidate at [start, end).
    const auto report = [&](qint64 start, qint64 end) {
        if (start >= limit)
            return false;
        if (start < next || (m_options.wholeWords && !isWholeWord(document, { start, end })))
            return true;
        next = overlapping ? start + 1 : end;
        resume = std::max(limit, end);
        if (!found({ start, end })) {
            stopped = true;
            return false;
        }
        return true;
    };
    const auto matchEnd = [&](const uchar *p, qint64 available) -> qint64 {
        if (m_options.matchCase)
            return available >= m_bytes.size()
                    && std::memcmp(p, m_bytes.constData(), size_t(m_bytes.size())) == 0
                ? m_bytes.size()
                : -1;
        return m_startByte[p[0]] ? foldedMatchEnd(p, available) : -1;
    };

    // A match may straddle pieces: the last bytes of the text so far, joined with the head of
    // the next piece, hold every match that starts before the piece and ends inside it.
    const qint64 keep = m_longest - 1;
    QByteArray carry;
    QByteArray join;
    qint64 pieceStart = from;
    bool going = true;
    document.forEachPiece(from, scanEnd, [&](QByteArrayView piece) {
        const auto *p = reinterpret_cast<const uchar *>(piece.data());
        const qint64 size = piece.size();
        if (!carry.isEmpty()) {
            join = carry;
            join.append(piece.first(std::min(keep, size)));
            const auto *j = reinterpret_cast<const uchar *>(join.constData());
            const qint64 carryStart = pieceStart - carry.size();
            for (qint64 i = 0; i < carry.size() && going; ++i) {
                const qint64 end = matchEnd(j + i, join.size() - i);
                if (end >= 0 && i + end > carry.size())
                    going = report(carryStart + i, carryStart + i + end);
            }
        }
        for (qint64 i = 0; going && (i = scanPiece(p, size, i)) >= 0; ++i)
            going = report(pieceStart + i, pieceStart + i + matchEnd(p + i, size - i));
        if (!going)
            return false;
        if (keep > 0) {
            carry.append(piece.last(std::min(keep, size)));
            if (carry.size() > keep)
                carry.remove(0, carry.size() - keep);
        }
        pieceStart += size;
        return true;
    });
    return stopped ? resume : std::max(resume, limit);
}

qint64 Matcher::forEachRegular(const text::Document &document, qint64 from, qint64 limit,
    const std::function<bool(text::Range)> &found, bool overlapping, SearchState *state) const
{
    const qint64 streamFrom = document.lineStart(document.lineAt(from));
    const qint64 streamTo = document.lineEnd(document.lineAt(limit - 1));
    qint64 resume = limit;
    bool going = true;
    bool gaveUp = false;
    bool searched = false; // a line or block, since the last deadline check
    bool yielded = false;
    QString line;
    // The decoded text is valid UTF-16 by construction; checking it again at every call would
    // read a whole block of lines per match.
    const auto checked = QRegularExpression::DontCheckSubjectStringMatchOption;

    // PCRE2 gave up on the line that starts at `lineStart`, searched alone (an error on the
    // match, where no match would be a valid answer): nothing after it can be called found.
    const auto giveUp = [&](qint64 lineStart) {
        if (state)
            state->m_tooComplexAt = lineStart;
        // Past the slice, so that a caller that looks only at where to go on still ends.
        resume = limit;
        going = false;
        gaveUp = true;
    };
    // Reports a match at [start, end) of the document.
    const auto take = [&](qint64 start, qint64 end) {
        resume = std::max(limit, end);
        if (!found({ start, end }))
            going = false;
    };
    // Past the deadline, ends the search before the line at `lineStart` once it has done some.
    const auto yieldBefore = [&](qint64 lineStart) {
        if (!searched || !state || !state->m_deadline.hasExpired())
            return false;
        resume = lineStart;
        going = false;
        yielded = true;
        return true;
    };
    // Runs the expression over one line on its own, from byte `startByte` of it.
    const auto searchLine = [&](QByteArrayView bytes, qint64 lineStart, qint64 startByte) {
        searched = true;
        decodeLine(bytes, line);
        UnitWalker walker(bytes);
        qint64 unit = walker.unitAt(startByte);
        while (going && unit <= line.size()) {
            const QRegularExpressionMatch match = m_expression.match(
                QStringView(line), unit, QRegularExpression::NormalMatch, checked);
            if (!match.isValid()) {
                giveUp(lineStart);
                return;
            }
            if (!match.hasMatch())
                return;
            const qint64 a = match.capturedStart();
            const qint64 b = match.capturedEnd();
            const qint64 start = lineStart + walker.byteAt(a);
            const qint64 step = a < line.size() && line[a].isHighSurrogate() ? 2 : 1;
            if (start >= limit) {
                going = false;
                return;
            }
            const qint64 end = lineStart + walker.byteAt(b);
            if (a == b || (m_options.wholeWords && !isWholeWord(document, { start, end }))) {
                unit = a + step; // an empty match selects nothing: it is no match
                continue;
            }
            take(start, end);
            unit = overlapping ? a + step : b;
        }
    };

    // Lines are searched many at a time, joined by LF as one text, which saves a call of the
    // expression per line. A match there that takes a line end is no match of a line: that
    // line is searched again on its own. Expressions that look around or anchor at the ends of
    // the text would see the neighbouring lines, so they search line by line.
    struct Line
    {
        qint64 start; // in the document
        qint64 at; // in the block
    };
    std::vector<Line> lines;
    QByteArray block;
    QString text;
    constexpr qint64 blockBytes = 256 * 1024;
    bool lineByLine = m_lineByLine;
    const auto searchBlock = [&] {
        if (lines.empty())
            return;
        const auto lineOf = [&](qint64 at) {
            return std::upper_bound(lines.begin(), lines.end(), at,
                       [](qint64 value, const Line &l) { return value < l.at; })
                - 1;
        };
        const auto lineEndAt = [&](std::vector<Line>::const_iterator l) {
            return l + 1 == lines.end() ? qint64(block.size()) : (l + 1)->at - 1;
        };
        // A long line is decoded once per job, each slice of it a search of the same text, and
        // its decoding is spread over slices as the search is: past the deadline, the slice ends
        // before the line, and the next one decodes on.
        const bool longLine = state && lines.size() == 1 && block.size() >= blockBytes;
        if (longLine) {
            if (state->m_lineStart != lines.front().start
                || state->m_lineBytes.size() != block.size()) {
                state->m_lineStart = lines.front().start;
                state->m_lineBytes = block;
                state->m_lineText.resize(block.size());
                state->m_decodedBytes = state->m_decodedUnits = 0;
                state->m_walkByte = state->m_walkUnit = 0;
            }
            const qint64 size = block.size();
            if (state->m_decodedBytes < size) {
                const auto *p = reinterpret_cast<const uchar *>(state->m_lineBytes.constData());
                auto *units = reinterpret_cast<char16_t *>(state->m_lineText.data());
                constexpr qint64 decodeBytes = 1 << 20;
                while (state->m_decodedBytes < size) {
                    decodeInto(p, size, state->m_decodedBytes,
                        std::min(size, state->m_decodedBytes + decodeBytes), units,
                        state->m_decodedUnits);
                    if (state->m_decodedBytes < size && state->m_deadline.hasExpired()) {
                        resume = std::max(from, lines.front().start);
                        going = false;
                        yielded = true;
                        lines.clear();
                        block.clear();
                        return;
                    }
                }
                state->m_lineText.resize(state->m_decodedUnits);
            }
            text = state->m_lineText;
        } else {
            decodeLine(block, text);
        }
        UnitWalker walker = longLine ? UnitWalker(block, state->m_walkByte, state->m_walkUnit)
                                     : UnitWalker(block);
        qint64 byte = std::max<qint64>(0, from - lines.front().start);
        qint64 unit = walker.unitAt(byte);
        while (going && unit <= text.size()) {
            // A chained expression is searched line by line, so the block is one line. A search
            // that begins in the slice is the slice's, wherever its match starts; the next
            // slice begins where the next search would, or after the line if none would find
            // anything, and so slices put end to end search as one search does.
            if (m_chained) {
                const qint64 searchStart = lines.front().start + byte;
                if (searchStart >= limit) {
                    resume = searchStart;
                    going = false;
                    break;
                }
            }
            const QRegularExpressionMatch match = m_expression.match(
                QStringView(text), unit, QRegularExpression::NormalMatch, checked);
            if (!match.isValid()) {
                // The limits count steps over the whole block, and backtracking across line ends
                // can exhaust them where each line alone would not: the lines from here are
                // searched one by one, and only a line that still fails is given up.
                const auto l = lineOf(byte);
                if (lines.size() == 1) {
                    giveUp(l->start);
                    break;
                }
                for (auto next = l; next != lines.end() && going; ++next) {
                    if (next != l && yieldBefore(next->start))
                        break;
                    const qint64 end = lineEndAt(next);
                    searchLine(QByteArrayView(block).sliced(next->at, end - next->at), next->start,
                        next == l ? byte - l->at : 0);
                }
                break;
            }
            if (!match.hasMatch()) {
                if (m_chained)
                    resume = std::max(resume, lines.front().start + qint64(block.size()));
                break;
            }
            const qint64 a = match.capturedStart();
            const qint64 b = match.capturedEnd();
            const qint64 ba = walker.byteAt(a);
            const auto l = lineOf(ba);
            const qint64 lineEnd = lineEndAt(l);
            const qint64 bb = walker.byteAt(b);
            const qint64 searchedFrom = std::max(byte, l->at);
            if (bb > lineEnd || (ba == lineEnd && a < b)) {
                // An expression that takes line ends would take them again from every line
                // after this one, reading the rest of the block each time: from here on, one
                // line at a time.
                lineByLine = true;
                for (auto next = l; next != lines.end() && going; ++next) {
                    if (next != l && yieldBefore(next->start))
                        break;
                    const qint64 end = lineEndAt(next);
                    searchLine(QByteArrayView(block).sliced(next->at, end - next->at), next->start,
                        next == l ? searchedFrom - l->at : 0);
                }
                break;
            }
            const qint64 start = l->start + (ba - l->at);
            const qint64 end = l->start + (bb - l->at);
            const qint64 step = a < text.size() && text[a].isHighSurrogate() ? 2 : 1;
            if (start >= limit && !m_chained) {
                going = false;
                break;
            }
            if (a == b || (m_options.wholeWords && !isWholeWord(document, { start, end }))) {
                unit = a + step;
            } else {
                take(start, end);
                unit = overlapping ? a + step : b;
            }
            byte = walker.byteAt(unit);
        }
        searched = true;
        if (longLine) {
            state->m_walkByte = walker.byte();
            state->m_walkUnit = walker.unit();
            text = QString(); // the next block is decoded into storage of its own
        }
        lines.clear();
        block.clear();
    };
    QByteArray pending; // a line that spans pieces, gathered
    constexpr qint64 longGather = 64 * 1024;
    const auto addLine = [&](QByteArrayView bytes, qint64 start) {
        if (lines.empty() && yieldBefore(start))
            return;
        if (!lines.empty())
            block.append('\n');
        lines.push_back({ start, qint64(block.size()) });
        // A long line gathered across pieces becomes the block as it is, without a copy.
        if (block.isEmpty() && bytes.data() == pending.constData() && !pending.isEmpty())
            block = pending;
        else
            block.append(bytes);
        if (lineByLine || block.size() >= blockBytes)
            searchBlock();
    };

    // A slice inside the long line the last slice decoded reads none of its bytes again.
    if (state && state->m_lineStart == streamFrom
        && streamTo - streamFrom == state->m_lineBytes.size()) {
        lines.push_back({ streamFrom, 0 });
        block = state->m_lineBytes;
        searchBlock();
        return resume;
    }

    qint64 lineStart = streamFrom;
    qint64 at = streamFrom;
    bool afterCr = false;
    document.forEachPiece(streamFrom, streamTo, [&](QByteArrayView piece) {
        const char *p = piece.data();
        const qint64 size = piece.size();
        qint64 i = 0;
        if (afterCr && size > 0 && p[0] == '\n') {
            ++i;
            ++lineStart;
        }
        afterCr = false;
        qint64 runStart = i; // where this piece's share of the current line starts
        for (; i < size && going; ++i) {
            const char c = p[i];
            if (c != '\n' && c != '\r')
                continue;
            if (pending.isEmpty()) {
                addLine(QByteArrayView(p + runStart, i - runStart), lineStart);
            } else {
                pending.append(p + runStart, i - runStart);
                addLine(pending, lineStart);
                pending.clear();
            }
            if (c == '\r') {
                if (i + 1 < size && p[i + 1] == '\n')
                    ++i;
                else if (i + 1 == size)
                    afterCr = true;
            }
            lineStart = at + i + 1;
            runStart = i + 1;
            if (lineStart >= limit)
                going = false;
        }
        if (going) {
            // A line that runs on over many pieces is gathered into room for all of it, not
            // copied again each time it outgrows its buffer.
            if (pending.size() < longGather && pending.size() + size - runStart >= longGather)
                pending.reserve(document.lineEnd(document.lineAt(lineStart)) - lineStart);
            pending.append(p + runStart, size - runStart);
        }
        at += size;
        return going;
    });
    if (gaveUp || yielded)
        return resume;
    const bool lastLine = going;
    going = true;
    searchBlock();
    if (lastLine && going) {
        addLine(pending, lineStart);
        searchBlock();
    }
    return resume;
}

void Matcher::forEachMatchNear(const text::Document &document, qint64 from, qint64 limit,
    qint64 reach, const std::function<bool(text::Range)> &found) const
{
    limit = std::clamp<qint64>(limit, 0, document.size());
    from = std::clamp<qint64>(from, 0, limit);
    if (document.characterStart(from) != from)
        from = document.nextCharacter(from);
    if (!m_valid || from >= limit)
        return;
    if (!m_options.regularExpression) {
        forEachMatch(document, from, limit, found);
        return;
    }
    const qint64 line = document.lineAt(from);
    const qint64 lineStart = document.lineStart(line);
    const qint64 lineEnd = document.lineEnd(line);
    limit = std::min(limit, lineEnd);
    // The subject: the line's bytes within reach, cut at character starts. Its edges are the
    // line's own only where they reach it, so `^` and `$` hold nowhere else.
    const qint64 subjectFrom = document.characterStart(std::max(lineStart, from - reach));
    const qint64 subjectTo = document.characterStart(std::min(lineEnd, limit + reach));
    const QByteArray bytes = document.bytes(subjectFrom, subjectTo);
    QString subject;
    decodeLine(bytes, subject);
    UnitWalker walker(bytes);
    qint64 unit = walker.unitAt(from - subjectFrom);
    const auto checked = QRegularExpression::DontCheckSubjectStringMatchOption;
    while (unit <= subject.size()) {
        const QRegularExpressionMatch match = m_expression.match(
            QStringView(subject), unit, QRegularExpression::NormalMatch, checked);
        // Past PCRE2's limits the marks stop; Find says why when it reaches the line.
        if (!match.hasMatch())
            return;
        const qint64 a = match.capturedStart();
        const qint64 b = match.capturedEnd();
        const qint64 start = subjectFrom + walker.byteAt(a);
        if (start >= limit)
            return;
        const qint64 end = subjectFrom + walker.byteAt(b);
        const qint64 step = a < subject.size() && subject[a].isHighSurrogate() ? 2 : 1;
        if (a == b || (m_options.wholeWords && !isWholeWord(document, { start, end }))) {
            unit = a + step;
            continue;
        }
        if (!found({ start, end }))
            return;
        unit = b;
    }
}

std::optional<text::Range> Matcher::findForward(const text::Document &document, qint64 from,
    qint64 limit, qint64 *next, SearchState *state) const
{
    std::optional<text::Range> result;
    const qint64 resume = forEachMatch(
        document, from, limit,
        [&](text::Range match) {
            result = match;
            return false;
        },
        false, state);
    if (next)
        *next = resume;
    return result;
}

std::optional<text::Range> Matcher::findBackward(
    const text::Document &document, qint64 before, qint64 limit, SearchState *state) const
{
    SearchState own;
    if (!state)
        state = &own;
    // Each window must be searched whole to know its last match.
    const QDeadlineTimer deadline = state->m_deadline;
    state->m_deadline = QDeadlineTimer(QDeadlineTimer::Forever);
    const auto restore = qScopeGuard([&] { state->m_deadline = deadline; });
    // Forward over windows that step back from `before`, keeping the last match of the first
    // window that has one.
    constexpr qint64 window = 1 << 20;
    limit = std::max<qint64>(0, limit);
    while (before > limit) {
        const qint64 from = std::max(limit, before - window);
        // A chained expression's matches depend on where the search began: the line's start.
        const qint64 searchFrom = m_chained ? document.lineStart(document.lineAt(from)) : from;
        std::optional<text::Range> last;
        forEachMatch(
            document, searchFrom, before,
            [&](text::Range match) {
                if (match.from >= before)
                    return false;
                if (match.from >= from)
                    last = match;
                return true;
            },
            true, state);
        if (state->tooComplexAt() >= 0)
            return std::nullopt;
        if (last)
            return last;
        before = from;
    }
    return std::nullopt;
}

bool Matcher::matchesExactly(const text::Document &document, text::Range range) const
{
    const auto foundSearchingFrom = [&](qint64 from, bool overlapping) {
        bool found = false;
        SearchState state;
        forEachMatch(
            document, from, range.from + 1,
            [&](text::Range match) {
                found = match.from == range.from && match.to == range.to;
                return !found && match.from <= range.from;
            },
            overlapping, &state);
        return found;
    };
    // As Find Next found it, from the caret; or, after \K, by a search begun before it.
    return foundSearchingFrom(range.from, false)
        || (m_chained && foundSearchingFrom(document.lineStart(document.lineAt(range.from)), true));
}

Rewrite::Rewrite(QByteArray replacement)
    : m_replacement(std::move(replacement))
{
}

void Rewrite::flush()
{
    if (m_run.isEmpty())
        return;
    m_draft.append(m_run);
    m_run.resize(0);
}

bool Rewrite::add(const text::Document &document, const std::vector<text::Range> &matches)
{
    if (m_copied > m_cap)
        return false;
    if (matches.empty())
        return true;
    if (m_count == 0)
        m_from = m_at = matches.front().from;
    // Groups of matches whose gaps are short are copied in one pass over their pieces; a long gap
    // between two groups joins the draft as the text's own pieces.
    size_t first = 0;
    while (first < matches.size()) {
        const qint64 gap = matches[first].from - m_at;
        if (gap > runGap) {
            flush();
            m_draft.append(document, m_at, matches[first].from);
            m_at = matches[first].from;
        }
        size_t last = first;
        while (last + 1 < matches.size() && matches[last + 1].from - matches[last].to <= runGap)
            ++last;
        size_t m = first;
        qint64 at = m_at;
        document.forEachPiece(m_at, matches[last].to, [&](QByteArrayView piece) {
            const qint64 pieceEnd = at + piece.size();
            while (at < pieceEnd) {
                if (m <= last && at >= matches[m].from) {
                    if (at == matches[m].from) {
                        m_run.append(m_replacement);
                        m_copied += m_replacement.size();
                        if (m_copied > m_cap)
                            return false;
                        if (m_run.size() >= runBytes)
                            flush();
                    }
                    at = std::min(pieceEnd, matches[m].to);
                    if (at == matches[m].to)
                        ++m;
                    continue;
                }
                const qint64 until = m <= last ? std::min(pieceEnd, matches[m].from) : pieceEnd;
                m_run.append(piece.sliced(at - (pieceEnd - piece.size()), until - at));
                m_copied += until - at;
                at = until;
            }
            return true;
        });
        if (m_copied > m_cap)
            return false;
        m_count += qint64(last - first + 1);
        m_at = matches[last].to;
        first = last + 1;
    }
    return true;
}

qint64 Rewrite::apply(text::Document &document)
{
    if (m_count == 0)
        return 0;
    flush();
    document.replaceByDraft(m_from, m_at, m_draft);
    const qint64 replaced = m_count;
    *this = Rewrite(std::move(m_replacement));
    return replaced;
}

qint64 replaceAll(
    text::Document &document, const std::vector<text::Range> &matches, QByteArrayView replacement)
{
    Rewrite rewrite(replacement.toByteArray());
    rewrite.add(document, matches);
    return rewrite.apply(document);
}

QByteArray replacementBytes(const QString &replacement, text::LineEnd lineEnd)
{
    return text::toDocumentLineBreaks(replacement, lineEnd).toUtf8();
}

} // namespace find
