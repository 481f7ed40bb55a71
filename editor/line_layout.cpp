#include "editor/line_layout.h"

#include "text/tuning.h"
#include "text/utf8.h"

#include <QChar>
#include <QtAlgorithms>
#include <QtEndian>
#include <QtMath>

#include <unicode/ubidi.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <limits>

namespace editor {
namespace {

using namespace text::tuning::layout;

// A run never needs more than this much ahead of its start.
constexpr qint64 readAhead = 2 * hardRunLength + 16;

struct Character
{
    int length = 1;
    Run::Kind kind = Run::Text;
    bool simple = true;
    bool invalid = false;
    uint code = 0;
};

Character classify(const uchar *p, qint64 available)
{
    Character c;
    const uchar lead = p[0];
    if (lead < 0x80) {
        c.code = lead;
        if (lead == '\t')
            c.kind = Run::Tab;
        else if (lead < 0x20 || lead == 0x7F)
            c.kind = Run::Marker;
        return c;
    }
    c.length = text::utf8::characterLength(p, available);
    if (c.length == 1) {
        c.simple = false;
        c.kind = Run::Marker;
        c.invalid = true;
        c.code = lead;
        return c;
    }
    uint code = lead & (0xFF >> (c.length + 1));
    for (int i = 1; i < c.length; ++i)
        code = (code << 6) | (p[i] & 0x3F);
    c.code = code;
    // C1 controls, and the Unicode line and paragraph separators that would break a shaped line.
    if (code < 0xA0 || code == 0x2028 || code == 0x2029)
        c.kind = Run::Marker;
    c.simple = LineMetrics::isSimple(code);
    return c;
}

// Whether a text run may end between two characters without changing how either is drawn.
bool separable(uint before, uint after)
{
    if (before == 0x200D || after == 0x200D || after == 0x200C)
        return false;
    if ((after >= 0xFE00 && after <= 0xFE0F) || (after >= 0xE0100 && after <= 0xE01EF)
        || (after >= 0x1F3FB && after <= 0x1F3FF))
        return false;
    switch (QChar::category(char32_t(after))) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return false;
    default:
        return true;
    }
}

// Whether cutting between two separable characters would still change their glyphs: joining
// letters (Arabic, Syriac...), a consonant after a virama, the two halves of a flag.
bool joins(uint before, uint after)
{
    if (QChar::combiningClass(char32_t(before)) == 9)
        return true;
    if (before >= 0x1F1E6 && before <= 0x1F1FF && after >= 0x1F1E6 && after <= 0x1F1FF)
        return true;
    const QChar::JoiningType left = QChar::joiningType(char32_t(before));
    const QChar::JoiningType right = QChar::joiningType(char32_t(after));
    return (left == QChar::Joining_Dual || left == QChar::Joining_Causing
               || left == QChar::Joining_Left)
        && (right == QChar::Joining_Dual || right == QChar::Joining_Causing
            || right == QChar::Joining_Right);
}

// Whether bytes may hold a character that is right to left, an Arabic number or a
// directional control: only such characters give a line levels other than 0. Lead bytes D6-DF
// (U+0580-07FF), E0 A0-A3 (U+0800-08FF), E2 80 8F (the right-to-left mark), E2 80 AA-AE and
// E2 81 A6-A9 (embeddings, overrides and isolates), EF AC-B7 and B9-BB (presentation forms),
// F0 90 A0-BF and F0 9E (the historic and Arabic mathematical blocks). A few neighbours are let
// in too, and a sequence cut at the end of the bytes; they only cost the levels' search.
bool mayHoldRightToLeft(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        // Many bytes at a time while none is D6 or above: Latin, Greek, Cyrillic and their
        // accents never are, so most lines pass at memory speed; then straight to the first
        // byte that is.
#if defined(__SSE2__)
        if (i + 16 <= size) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
            // As unsigned bytes, D6 or above is where the larger of the byte and D6 is the byte.
            const __m128i above
                = _mm_cmpeq_epi8(_mm_max_epu8(chunk, _mm_set1_epi8(char(0xD6))), chunk);
            const uint found = uint(_mm_movemask_epi8(above));
            if (found == 0) {
                i += 16;
                continue;
            }
            i += qCountTrailingZeroBits(found);
        }
#else
        if (i + 8 <= size) {
            // A byte is D6 or above when its top bit is set and its low seven bits reach 56:
            // adding 2A to those seven bits then sets bit 7 without carrying into the next byte.
            quint64 word;
            std::memcpy(&word, p + i, 8);
            word = qFromLittleEndian(word);
            const quint64 high = 0x8080808080808080ULL;
            const quint64 found = ((word & ~high) + 0x2A2A2A2A2A2A2A2AULL) & word & high;
            if (found == 0) {
                i += 8;
                continue;
            }
            i += qCountTrailingZeroBits(found) / 8; // the first byte is the word's lowest
        }
#endif
        const uchar lead = p[i];
        if (lead < 0xD6) {
            ++i;
            continue;
        }
        if (lead <= 0xDF)
            return true;
        if (i + 2 >= size)
            return true; // cut: it may be anything
        const uchar second = p[i + 1];
        const uchar third = p[i + 2];
        if (lead == 0xE0 && second >= 0xA0 && second <= 0xA3)
            return true;
        if (lead == 0xE2 && second == 0x80 && (third == 0x8F || (third >= 0xAA && third <= 0xAE)))
            return true;
        if (lead == 0xE2 && second == 0x81 && third >= 0xA6 && third <= 0xA9)
            return true;
        if (lead == 0xEF
            && ((second >= 0xAC && second <= 0xB7) || (second >= 0xB9 && second <= 0xBB)))
            return true;
        if (lead == 0xF0 && (second == 0x90 || second == 0x9E))
            return true;
        ++i;
    }
    return false;
}

QString markerLabel(uint code)
{
    return QString::number(code, 16).toUpper().rightJustified(
        code > 0xFF ? 4 : 2, QLatin1Char('0'));
}

} // namespace

LineMetrics::LineMetrics(const QFont &font)
    : m_font(font)
    , m_metrics(font)
{
    // Kerning would make a run's glyphs sit other than the advance table says; without it, the
    // table and the shaped text agree, so runs cut anywhere join without a seam.
    m_font.setKerning(false);
    m_metrics = QFontMetricsF(m_font);
    for (int c = 32; c < 127; ++c)
        m_ascii[c] = m_metrics.horizontalAdvance(QChar(c));
    m_cell = m_metrics.averageCharWidth();
    if (m_cell <= 0)
        m_cell = m_metrics.horizontalAdvance(QLatin1Char(' '));
    m_lineHeight = std::max(1, qCeil(m_metrics.lineSpacing()));
    m_ascent = qCeil(m_metrics.ascent());
    m_baseline = m_metrics.ascent();
    m_markerFont = m_font;
    if (m_font.pointSizeF() > 0)
        m_markerFont.setPointSizeF(m_font.pointSizeF() * 0.7);
    else
        m_markerFont.setPixelSize(std::max(6, qRound(m_font.pixelSize() * 0.7)));
    const QFontMetricsF marker(m_markerFont);
    m_markerWidth = std::max(m_cell, qCeil(marker.horizontalAdvance(QStringLiteral("DD"))) + 4.0);
    m_wideMarkerWidth
        = std::max(m_cell, qCeil(marker.horizontalAdvance(QStringLiteral("DDDD"))) + 4.0);
}

bool LineMetrics::isSimple(uint code)
{
    if (code < 0x80)
        return code >= 0x20 && code < 0x7F;
    if ((code >= 0x1100 && code <= 0x11FF) || (code >= 0xA960 && code <= 0xA97F)
        || (code >= 0xD7B0 && code <= 0xD7FF) || (code >= 0x1F1E6 && code <= 0x1F1FF)
        || (code >= 0x1F3FB && code <= 0x1F3FF))
        return false; // conjoining jamo, regional indicators and skin tones join their neighbours
    switch (QChar::category(char32_t(code))) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
        return false;
    default:
        break;
    }
    if (QChar::direction(char32_t(code)) != QChar::DirL
        && QChar::script(char32_t(code)) != QChar::Script_Common)
        return false;
    switch (QChar::script(char32_t(code))) {
    case QChar::Script_Common:
    case QChar::Script_Latin:
    case QChar::Script_Greek:
    case QChar::Script_Cyrillic:
    case QChar::Script_Armenian:
    case QChar::Script_Georgian:
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Hangul:
    case QChar::Script_Bopomofo:
        return QChar::direction(char32_t(code)) != QChar::DirR
            && QChar::direction(char32_t(code)) != QChar::DirAL;
    default:
        return false;
    }
}

double LineMetrics::sumAsciiAdvances(const uchar *bytes, qint64 &at, qint64 limit) const
{
    // Four sums side by side: one sum would wait for each addition before the next. Advances
    // are whole 64ths of a pixel, so the sums are exact in any order.
    double sums[4] = { 0, 0, 0, 0 };
    const auto printable = [bytes](qint64 i) { return bytes[i] >= 0x20 && bytes[i] < 0x7F; };
    qint64 i = at;
    while (i + 4 <= limit && printable(i) && printable(i + 1) && printable(i + 2)
        && printable(i + 3)) {
        sums[0] += m_ascii[bytes[i]];
        sums[1] += m_ascii[bytes[i + 1]];
        sums[2] += m_ascii[bytes[i + 2]];
        sums[3] += m_ascii[bytes[i + 3]];
        i += 4;
    }
    while (i < limit && printable(i))
        sums[0] += m_ascii[bytes[i++]];
    at = i;
    return (sums[0] + sums[1]) + (sums[2] + sums[3]);
}

double LineMetrics::otherAdvance(uint code) const
{
    // The same few characters recur all along a long line: a slot per character in front of
    // the table saves hashing each one.
    Advance &recent = m_recentAdvances[(code ^ (code >> 8)) & 0xFF];
    if (recent.code == code)
        return recent.advance;
    recent = { code, lookUpAdvance(code) };
    return recent.advance;
}

double LineMetrics::lookUpAdvance(uint code) const
{
    auto it = m_advances.constFind(code);
    if (it != m_advances.constEnd())
        return *it;
    const double advance = m_metrics.horizontalAdvance(
        QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1));
    m_advances.insert(code, advance);
    return advance;
}

double LineMetrics::textWidth(const QByteArray &bytes) const
{
    // Short clusters (a letter and its accent, a word of another script) recur: shape each once.
    constexpr qsizetype remembered = 64;
    if (bytes.size() <= remembered) {
        auto it = m_textWidths.constFind(bytes);
        if (it != m_textWidths.constEnd())
            return *it;
    }
    const double width = m_metrics.horizontalAdvance(text::utf8::toQString(bytes));
    if (bytes.size() <= remembered) {
        if (m_textWidths.size() > 16384)
            m_textWidths.clear();
        m_textWidths.insert(bytes, width);
    }
    return width;
}

int ShapedRun::indexOf(qint64 offset) const
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const qint64 end = std::min<qint64>(offset - run.from, bytes.size());
    int index = 0;
    qint64 i = 0;
    while (i < end) {
        const int length = text::utf8::characterLength(p + i, bytes.size() - i);
        index += text::utf8::utf16Units(length);
        i += length;
    }
    return index;
}

qint64 ShapedRun::offsetOf(int index) const
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    int units = 0;
    qint64 i = 0;
    while (i < bytes.size() && units < index) {
        const int length = text::utf8::characterLength(p + i, bytes.size() - i);
        units += text::utf8::utf16Units(length);
        i += length;
    }
    return run.from + i;
}

void LevelRuns::clear()
{
    m_chunks.clear();
    m_size = 0;
    m_endOffset = 0;
    m_endX = 0;
}

void LevelRuns::append(qint64 from, uchar level)
{
    if (m_size > 0 && m_chunks.back().runs.back().level == level)
        return;
    if (m_chunks.empty() || m_chunks.back().runs.size() >= m_chunkSize) {
        Chunk chunk;
        chunk.first = m_size;
        chunk.lowest = level;
        chunk.runs.reserve(m_chunkSize);
        m_chunks.push_back(std::move(chunk));
    }
    Chunk &chunk = m_chunks.back();
    chunk.runs.push_back({ from - chunk.shift, -1 - chunk.xShift, level });
    chunk.lowest = std::min(chunk.lowest, level);
    ++m_size;
}

void LevelRuns::setEnd(qint64 offset, double x)
{
    m_endOffset = offset;
    m_endX = x;
}

size_t LevelRuns::chunkOf(size_t i) const
{
    // A walk asks for run after run: the chunk of the last question, or the next, mostly holds
    // the answer.
    const auto holds = [&](size_t c) {
        return c < m_chunks.size() && m_chunks[c].first <= i
            && i < m_chunks[c].first + m_chunks[c].runs.size();
    };
    if (holds(m_recentChunk))
        return m_recentChunk;
    if (holds(m_recentChunk + 1))
        return ++m_recentChunk;
    const auto it = std::upper_bound(m_chunks.begin(), m_chunks.end(), i,
        [](size_t value, const Chunk &chunk) { return value < chunk.first; });
    m_recentChunk = size_t(it - m_chunks.begin()) - 1;
    return m_recentChunk;
}

const LevelRuns::Entry &LevelRuns::entry(size_t i) const
{
    const Chunk &chunk = m_chunks[chunkOf(i)];
    return chunk.runs[i - chunk.first];
}

LevelRun LevelRuns::operator[](size_t i) const
{
    LevelRun run;
    run.from = from(i);
    run.to = to(i);
    run.level = level(i);
    run.x = x(i);
    run.width = xEnd(i) - run.x;
    return run;
}

qint64 LevelRuns::from(size_t i) const
{
    const Chunk &chunk = m_chunks[chunkOf(i)];
    return chunk.runs[i - chunk.first].from + chunk.shift;
}

double LevelRuns::x(size_t i) const
{
    const Chunk &chunk = m_chunks[chunkOf(i)];
    return chunk.runs[i - chunk.first].x + chunk.xShift;
}

void LevelRuns::setX(size_t i, double x)
{
    Chunk &chunk = m_chunks[chunkOf(i)];
    chunk.runs[i - chunk.first].x = x - chunk.xShift;
}

template <typename T>
size_t LevelRuns::lastStartingAtOrBefore(T value, T Entry::*field, T Chunk::*shift) const
{
    auto chunk = std::upper_bound(
        m_chunks.begin(), m_chunks.end(), value, [&](T value, const Chunk &chunk) {
            return value < chunk.runs.front().*field + chunk.*shift;
        });
    if (chunk == m_chunks.begin())
        return 0;
    --chunk;
    const auto run = std::upper_bound(chunk->runs.begin(), chunk->runs.end(),
        value - (*chunk).*shift, [&](T value, const Entry &run) { return value < run.*field; });
    return chunk->first + size_t(run - chunk->runs.begin()) - 1;
}

size_t LevelRuns::indexAt(qint64 offset) const
{
    return lastStartingAtOrBefore(offset, &Entry::from, &Chunk::shift);
}

size_t LevelRuns::indexAtX(double x) const
{
    return lastStartingAtOrBefore(x, &Entry::x, &Chunk::xShift);
}

std::pair<size_t, size_t> LevelRuns::stretch(size_t i, uchar level) const
{
    // Run by run inside a chunk, a chunk at a time over chunks all at `level` or deeper.
    size_t c = chunkOf(i);
    size_t first = i;
    for (;;) {
        const Chunk &chunk = m_chunks[c];
        while (first > chunk.first && chunk.runs[first - 1 - chunk.first].level >= level)
            --first;
        if (first > chunk.first || c == 0)
            break;
        --c;
        while (c > 0 && m_chunks[c].lowest >= level)
            --c;
        if (m_chunks[c].lowest >= level) {
            first = 0;
            break;
        }
        first = m_chunks[c].first + m_chunks[c].runs.size();
    }
    c = chunkOf(i);
    size_t last = i + 1;
    for (;;) {
        const Chunk &chunk = m_chunks[c];
        const size_t end = chunk.first + chunk.runs.size();
        while (last < end && chunk.runs[last - chunk.first].level >= level)
            ++last;
        if (last < end || c + 1 == m_chunks.size())
            break;
        ++c;
        while (c + 1 < m_chunks.size() && m_chunks[c].lowest >= level)
            ++c;
        if (m_chunks[c].lowest >= level) {
            last = m_size;
            break;
        }
        last = m_chunks[c].first;
    }
    return { first, last };
}

double LevelRuns::toScreen(size_t i, double x) const
{
    for (uchar level = this->level(i); level > 0; --level) {
        const auto [first, last] = stretch(i, level);
        x = this->x(first) + xEnd(last - 1) - x;
    }
    return x;
}

std::pair<size_t, double> LevelRuns::fromScreen(double x) const
{
    // Undoes the reversals from the first level on: each stretch stands where the reversals
    // of the levels below it put it.
    size_t i = indexAtX(x);
    for (uchar level = 1; this->level(i) >= level; ++level) {
        const auto [first, last] = stretch(i, level);
        x = this->x(first) + xEnd(last - 1) - x;
        i = std::clamp(indexAtX(x), first, last - 1);
    }
    return { i, x };
}

void LevelRuns::settle(Chunk &chunk)
{
    for (Entry &run : chunk.runs) {
        run.from += chunk.shift;
        run.x += chunk.xShift;
    }
    chunk.shift = 0;
    chunk.xShift = 0;
}

void LevelRuns::renumber(size_t fromChunk)
{
    size_t first
        = fromChunk > 0 ? m_chunks[fromChunk - 1].first + m_chunks[fromChunk - 1].runs.size() : 0;
    for (size_t c = fromChunk; c < m_chunks.size(); ++c) {
        m_chunks[c].first = first;
        first += m_chunks[c].runs.size();
    }
    m_size = first;
}

void LevelRuns::splice(size_t first, size_t last, const std::vector<LevelRun> &runs, qint64 delta)
{
    // The chunks from the one before the spliced runs to the one after them are rewritten, so
    // that runs of one level meeting at either seam become one.
    const size_t firstChunk = chunkOf(first > 0 ? first - 1 : 0);
    const size_t lastChunk = chunkOf(std::min(last, m_size - 1)) + 1;
    std::vector<Entry> rewritten;
    const auto add = [&rewritten](const Entry &run) {
        if (rewritten.empty() || rewritten.back().level != run.level)
            rewritten.push_back(run);
    };
    for (size_t c = firstChunk; c < lastChunk; ++c) {
        Chunk &chunk = m_chunks[c];
        settle(chunk);
        for (size_t k = 0; k < chunk.runs.size(); ++k) {
            const size_t i = chunk.first + k;
            if (i == first)
                for (const LevelRun &run : runs)
                    add({ run.from, run.x, run.level });
            if (i < first)
                add(chunk.runs[k]);
            else if (i >= last)
                add({ chunk.runs[k].from + delta, chunk.runs[k].x, chunk.runs[k].level });
        }
    }
    if (first == m_size)
        for (const LevelRun &run : runs)
            add({ run.from, run.x, run.level });

    // Cut into chunks of the usual size, the last taking a short remainder.
    std::vector<Chunk> chunks;
    for (size_t at = 0; at < rewritten.size();) {
        size_t end = std::min(rewritten.size(), at + m_chunkSize);
        if (rewritten.size() - end < m_chunkSize / 2)
            end = rewritten.size();
        Chunk chunk;
        chunk.runs.assign(rewritten.begin() + long(at), rewritten.begin() + long(end));
        chunk.lowest = chunk.runs.front().level;
        for (const Entry &run : chunk.runs)
            chunk.lowest = std::min(chunk.lowest, run.level);
        chunks.push_back(std::move(chunk));
        at = end;
    }
    for (size_t c = lastChunk; c < m_chunks.size(); ++c)
        m_chunks[c].shift += delta;
    m_chunks.erase(m_chunks.begin() + long(firstChunk), m_chunks.begin() + long(lastChunk));
    m_chunks.insert(m_chunks.begin() + long(firstChunk), std::make_move_iterator(chunks.begin()),
        std::make_move_iterator(chunks.end()));
    renumber(firstChunk);
    m_endOffset += delta;
}

void LevelRuns::shiftX(size_t first, double dx)
{
    if (first >= m_size)
        return;
    size_t c = chunkOf(first);
    Chunk &chunk = m_chunks[c];
    for (size_t k = first - chunk.first; k < chunk.runs.size(); ++k)
        chunk.runs[k].x += dx;
    for (++c; c < m_chunks.size(); ++c)
        m_chunks[c].xShift += dx;
}

void LineLayout::forgetWindow()
{
    windowValid = false;
    shaped.clear();
}

void LineLayout::forgetDirections()
{
    directionsKnown = false;
    levels.clear();
}

void LineLayout::forgetFrom(qint64 offset)
{
    // Levels hang on the whole line: a change anywhere may change them everywhere.
    if (bidi())
        offset = 0;
    forgetDirections();
    while (checkpoints.size() > 1 && checkpoints.back().offset >= offset)
        checkpoints.pop_back();
    complete = false;
    windowValid = false;
    shaped.clear();
}

double LineLayout::estimatedWidth(double averageAdvance) const
{
    if (complete)
        return width;
    const Checkpoint &last = checkpoints.back();
    return last.x + double(length - last.offset) * averageAdvance;
}

LineLayouter::LineLayouter(const text::Document &document, const LineMetrics &metrics,
    LineLayout &layout, qint64 lineStart, qint64 length)
    : m_document(document)
    , m_metrics(metrics)
    , m_layout(layout)
    , m_lineStart(lineStart)
    , m_length(length)
{
    m_layout.length = length;
}

void LineLayouter::walk(const Checkpoint &from, const std::function<bool(const Run &)> &visit)
{
    std::vector<Checkpoint> &points = m_layout.checkpoints;
    qint64 pos = from.offset;
    double x = from.x;
    // The checkpoint whose stretch holds `pos`, to note the tabs in it.
    size_t segment
        = size_t(std::upper_bound(points.begin(), points.end(), pos,
                     [](qint64 value, const Checkpoint &point) { return value < point.offset; })
            - points.begin() - 1);
    const LevelRuns &levels = m_layout.levels;
    size_t level = levels.empty() ? 0 : levels.indexAt(pos);
    QByteArray buffer;
    qint64 bufferFrom = 0;
    while (pos < m_length) {
        const qint64 bufferEnd = bufferFrom + buffer.size();
        if (buffer.isEmpty() || (pos + readAhead > bufferEnd && bufferEnd < m_length)) {
            bufferFrom = pos;
            buffer = m_document.bytes(
                m_lineStart + pos, m_lineStart + std::min(m_length, pos + readChunk));
        }
        const auto *data = reinterpret_cast<const uchar *>(buffer.constData());
        qint64 available = bufferFrom + buffer.size() - pos;
        const uchar *p = data + (pos - bufferFrom);
        uchar runLevel = 0;
        if (!levels.empty()) {
            // A run never crosses a change of level: each level's runs are placed on their own.
            qint64 levelEnd = levels.to(level);
            while (levelEnd <= pos)
                levelEnd = levels.to(++level);
            available = std::min(available, levelEnd - pos);
            runLevel = levels.level(level);
        }

        if (pos - points.back().offset >= checkpointSpacing)
            points.push_back({ pos, x, false });
        while (segment + 1 < points.size() && points[segment + 1].offset <= pos)
            ++segment;

        Run run;
        run.from = pos;
        run.x = x;
        run.level = runLevel;
        const Character first = classify(p, available);
        run.kind = first.kind;
        if (first.kind == Run::Tab) {
            run.to = pos + 1;
            const double tab = m_metrics.tabWidth();
            run.width = (std::floor(x / tab + 1e-9) + 1) * tab - x;
            points[segment].tabAfter = true;
        } else if (first.kind == Run::Marker) {
            run.to = pos + first.length;
            run.width = m_metrics.markerWidth(first.code);
            run.simple = false;
            run.invalid = first.invalid;
            run.code = first.code;
        } else {
            qint64 i = 0;
            // Right to left, even punctuation and spaces are reordered and mirrored: shaped.
            bool simple = (runLevel & 1) == 0;
            double width = 0;
            uint previous = 0;
            // Printable ASCII in a tight loop first: a long line is mostly that.
            if (simple)
                width = m_metrics.sumAsciiAdvances(p, i, std::min(available, asciiRunLength));
            qint64 previousStart = -1;
            double previousAdvance = 0;
            if (i > 0) {
                previous = p[i - 1];
                previousStart = i - 1;
                previousAdvance = m_metrics.asciiAdvance(p[i - 1]);
            }
            while (i < available) {
                const uchar byte = p[i];
                if (simple && byte >= 0x20 && byte < 0x7F && i < asciiRunLength) {
                    // Printable ASCII after a character that needed a look: back to adding
                    // advances, which is all that ASCII in a simple run ever needs.
                    qint64 j = i;
                    width += m_metrics.sumAsciiAdvances(p, j, std::min(available, asciiRunLength));
                    previous = p[j - 1];
                    previousStart = j - 1;
                    previousAdvance = m_metrics.asciiAdvance(p[j - 1]);
                    i = j;
                    continue;
                }
                Character c;
                if (byte >= 0x20 && byte < 0x7F) {
                    c.code = byte; // the common case, without a call
                } else {
                    c = classify(p + i, available - i);
                    if (c.kind != Run::Text)
                        break;
                }
                if (i > 0) {
                    // Keep what needs shaping in runs of its own, as short as the text allows,
                    // so that the rest is placed by adding advances.
                    if (simple && !c.simple) {
                        if (separable(previous, c.code))
                            break;
                        if (previousStart > 0) {
                            i = previousStart; // the base character goes with its mark
                            width -= previousAdvance;
                            break;
                        }
                    } else if (!simple && c.simple && separable(previous, c.code)
                        && QChar::direction(char32_t(c.code)) == QChar::DirL) {
                        break;
                    }
                    // After a space nothing joins or reorders across the cut. In a line with
                    // levels, each word is a run of its own: words recur, and each is measured
                    // once.
                    if (!simple && previous == ' ' && c.code != ' '
                        && (i >= asciiRunLength || !levels.empty()) && separable(previous, c.code))
                        break;
                    if (i >= asciiRunLength) {
                        if (simple && c.simple)
                            break;
                        if (i >= hardRunLength && separable(previous, c.code)
                            && !joins(previous, c.code))
                            break;
                        if (i >= 2 * hardRunLength)
                            break;
                    }
                }
                previousAdvance = 0;
                if (simple && c.simple) {
                    previousAdvance = m_metrics.advance(c.code);
                    width += previousAdvance;
                } else {
                    simple = false;
                }
                previous = c.code;
                previousStart = i;
                i += c.length;
            }
            run.to = pos + i;
            run.simple = simple;
            run.width = simple
                ? width
                : m_metrics.textWidth(QByteArray(reinterpret_cast<const char *>(p), i));
        }
        pos = run.to;
        x += run.width;
        if (!visit(run))
            return;
    }
    m_layout.complete = true;
    m_layout.width = x;
}

namespace {

// The UTF-16 units ICU reads for bytes of a line. Markers stand as U+FFFD (a neutral); a tab
// stays a segment separator, back at the paragraph's level.
void appendUnits(const uchar *p, qsizetype size, std::vector<UChar> &units)
{
    for (qsizetype i = 0; i < size;) {
        const Character c = classify(p + i, size - i);
        const uint code = c.kind == Run::Marker ? 0xFFFD : c.code;
        if (code > 0xFFFF) {
            units.push_back(UChar(0xD800 + ((code - 0x10000) >> 10)));
            units.push_back(UChar(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            units.push_back(UChar(code));
        }
        i += c.length;
    }
}

bool isExplicitControl(UChar unit)
{
    return (unit >= 0x202A && unit <= 0x202E) || (unit >= 0x2066 && unit <= 0x2069);
}

// Calls `add` with the start and level of each level run of bytes [0, size) starting at line
// offset `base`, from one level per UTF-16 unit; returns the units read.
template <typename Add>
size_t forEachLevelRun(
    const uchar *p, qsizetype size, qint64 base, const UBiDiLevel *unitLevels, Add add)
{
    size_t unit = 0;
    int previous = -1;
    for (qsizetype byte = 0; byte < size;) {
        const int length = text::utf8::characterLength(p + byte, size - byte);
        const UBiDiLevel level = unitLevels[unit];
        if (level != previous)
            add(base + byte, level);
        previous = level;
        unit += size_t(text::utf8::utf16Units(length));
        byte += length;
    }
    return unit;
}

} // namespace

void LineLayouter::findDirections()
{
    if (m_layout.directionsKnown)
        return;
    m_layout.directionsKnown = true;
    m_layout.levels.clear();
    m_layout.explicitControls = false;
    const bool mayHold = !m_document.forEachPiece(m_lineStart, m_lineStart + m_length,
        [](QByteArrayView piece) { return !mayHoldRightToLeft(piece); });
    if (!mayHold || m_length == 0)
        return;

    // The levels of the whole line at once, as one paragraph running left to right. The line is
    // read twice a block at a time, each block ending at a character's start: for ICU's UTF-16
    // units, then to turn their levels into level runs, so that no copy of the whole line stands
    // beside the units, and the units are let go before the runs are made.
    const auto forEachBlock = [this](const auto &visit) {
        for (qint64 at = 0; at < m_length;) {
            qint64 end = std::min(m_length, at + readChunk);
            const QByteArray block
                = m_document.bytes(m_lineStart + at, m_lineStart + std::min(m_length, end + 3));
            const auto *p = reinterpret_cast<const uchar *>(block.constData());
            while (end - at < block.size() && text::utf8::isContinuation(p[end - at]))
                ++end;
            visit(p, end - at, at);
            at = end;
        }
    };
    std::vector<UChar> units;
    units.reserve(size_t(m_length));
    forEachBlock([&units](const uchar *p, qint64 size, qint64) { appendUnits(p, size, units); });
    if (units.size() > size_t(std::numeric_limits<int32_t>::max()))
        return;
    UErrorCode error = U_ZERO_ERROR;
    UBiDi *bidi = ubidi_openSized(int32_t(units.size()), 0, &error);
    ubidi_setPara(bidi, units.data(), int32_t(units.size()), 0, nullptr, &error);
    if (U_FAILURE(error) || ubidi_getDirection(bidi) == UBIDI_LTR) {
        ubidi_close(bidi);
        return;
    }
    // One level per UTF-16 unit; ubidi_getLogicalRun would count the runs again at each call.
    const UBiDiLevel *unitLevels = ubidi_getLevels(bidi, &error);
    if (U_FAILURE(error)) {
        ubidi_close(bidi);
        return;
    }
    m_layout.explicitControls = std::any_of(units.begin(), units.end(), isExplicitControl);
    std::vector<UChar>().swap(units); // ICU has its levels; it reads the text no more
    size_t unit = 0;
    forEachBlock([&](const uchar *p, qint64 size, qint64 at) {
        unit += forEachLevelRun(p, size, at, unitLevels + unit,
            [this](qint64 from, uchar level) { m_layout.levels.append(from, level); });
    });
    ubidi_close(bidi);

    // One walk over the whole line measures each level run.
    m_layout.checkpoints.assign(1, Checkpoint());
    m_layout.complete = false;
    m_layout.forgetWindow();
    m_layout.levels.setEnd(m_length, 0);
    measureLevels(0, m_length);
    m_layout.levels.setEnd(m_length, m_layout.width);
}

void LineLayouter::measureLevels(qint64 from, qint64 to)
{
    LevelRuns &levels = m_layout.levels;
    size_t at = levels.indexAt(from);
    walkFromOffset(from, [&](const Run &run) {
        if (run.from >= to)
            return false;
        while (levels.to(at) <= run.from)
            ++at;
        if (levels.from(at) == run.from)
            levels.setX(at, run.x);
        return true;
    });
}

void LineLayouter::visibleStretches(double left, double right, size_t first, size_t last,
    uchar level, std::vector<std::pair<double, double>> &out) const
{
    const LevelRuns &levels = m_layout.levels;
    if (level > 0) {
        // This stretch reads the other way: its screen interval is the mirror of its walk's.
        const double mirror = levels.x(first) + levels.xEnd(last - 1);
        std::tie(left, right) = std::make_pair(mirror - right, mirror - left);
    }
    for (size_t i = std::max(first, levels.indexAtX(left)); i < last && levels.x(i) <= right;) {
        if (levels.level(i) == level) {
            const double a = std::max(left, levels.x(i));
            const double b = std::min(right, levels.xEnd(i));
            if (a <= b)
                out.emplace_back(a, b);
            ++i;
            continue;
        }
        const auto [deeperFirst, deeperLast] = levels.stretch(i, uchar(level + 1));
        visibleStretches(std::max(left, levels.x(deeperFirst)),
            std::min(right, levels.xEnd(deeperLast - 1)), deeperFirst, deeperLast, uchar(level + 1),
            out);
        i = deeperLast;
    }
}

bool LineLayouter::followEditWithLevels(qint64 from, qint64 oldEnd, qint64 delta)
{
    // Levels change near an edit only, unless the line holds explicit embeddings: the levels of
    // a window around the edit are found again, with the text beyond it as ICU's context, and
    // take the place of the old ones there.
    if (m_layout.explicitControls || !m_layout.complete
        || std::any_of(m_layout.checkpoints.begin(), m_layout.checkpoints.end(),
            [](const Checkpoint &point) { return point.tabAfter; }))
        return false;
    const qint64 newEnd = oldEnd + delta;
    qint64 contextFrom = std::max<qint64>(0, from - bidiWindow - bidiContext);
    qint64 contextTo = std::min(m_length, newEnd + bidiWindow + bidiContext);
    const QByteArray bytes = m_document.bytes(m_lineStart + contextFrom, m_lineStart + contextTo);
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    // Character starts: a continuation byte is never one.
    const auto characterStart = [&](qint64 offset) {
        while (offset > contextFrom && offset < contextTo
            && text::utf8::isContinuation(p[offset - contextFrom]))
            ++offset;
        return offset;
    };
    const qint64 a = characterStart(std::max<qint64>(0, from - bidiWindow));
    const qint64 b = characterStart(std::min(m_length, newEnd + bidiWindow));
    const qint64 prologueFrom = characterStart(contextFrom);
    // ICU takes whitespace at the end of its text back to the paragraph's level, as at a line's
    // end: the levels are found a little past the window, up to a character that is none.
    qint64 c = characterStart(std::min(contextTo, b + 64));
    while (c < contextTo && (p[c - 1 - contextFrom] == ' ' || p[c - 1 - contextFrom] == '\t'))
        c = characterStart(c + 1);
    // The context is part of the text ICU reads, and only the window's levels are kept: at the
    // text's edges ICU assumes the paragraph's direction, which the context absorbs.
    std::vector<UChar> prologue, units;
    appendUnits(p + (prologueFrom - contextFrom), a - prologueFrom, prologue);
    units = prologue;
    appendUnits(p + (a - contextFrom), c - a, units);
    appendUnits(p + (c - contextFrom), contextTo - c, units);
    if (units.size() == prologue.size()
        || std::any_of(units.begin(), units.end(), isExplicitControl))
        return false;
    UErrorCode error = U_ZERO_ERROR;
    UBiDi *bidi = ubidi_openSized(int32_t(units.size()), 0, &error);
    ubidi_setPara(bidi, units.data(), int32_t(units.size()), 0, nullptr, &error);
    const UBiDiLevel *unitLevels = U_SUCCESS(error) ? ubidi_getLevels(bidi, &error) : nullptr;
    if (U_FAILURE(error) || !unitLevels) {
        ubidi_close(bidi);
        return false;
    }
    unitLevels += prologue.size();
    std::vector<LevelRun> window;
    if (b <= a) {
        ubidi_close(bidi);
        return false;
    }
    forEachLevelRun(
        p + (a - contextFrom), b - a, a, unitLevels, [&window](qint64 from, uchar level) {
            if (!window.empty())
                window.back().to = from;
            window.push_back({ from, from, level, -1, 0 });
        });
    window.back().to = b;
    ubidi_close(bidi);

    // Where the text did not change, the window's levels must be the old ones: else something
    // reaches further (a bracket pair, a long run of numbers) and the whole line is looked at.
    LevelRuns &levels = m_layout.levels;
    const auto agrees = [&](qint64 from, qint64 to, qint64 shift) {
        for (const LevelRun &run : window) {
            qint64 at = std::max(run.from, from);
            const qint64 end = std::min(run.to, to);
            while (at < end) {
                const size_t before = levels.indexAt(at - shift);
                if (levels.level(before) != run.level)
                    return false;
                at = levels.to(before) + shift;
            }
        }
        return true;
    };
    if (!agrees(a, from, 0) || !agrees(newEnd, b, delta))
        return false;

    // The old runs overlapping the window give way to the window's, cut where they leave it.
    const qint64 oldB = b - delta;
    const size_t first = levels.indexAt(a);
    const size_t last
        = oldB < levels.to(levels.size() - 1) ? levels.indexAt(oldB) + 1 : levels.size();
    std::vector<LevelRun> middle;
    if (levels.from(first) < a)
        middle.push_back(levels[first]);
    middle.insert(middle.end(), window.begin(), window.end());
    if (levels.to(last - 1) > oldB) {
        LevelRun tail = levels[last - 1];
        tail.from = oldB + delta;
        tail.x = -1;
        middle.push_back(tail);
    }
    levels.splice(first, last, middle, delta);

    // The checkpoints as for any edit, with the whole window as the edit; then the level runs
    // from the window on are measured again, up to the first one that only moved.
    const double dx = followCheckpoints(a, oldB, delta);
    if (!m_layout.complete)
        walkFromOffset(m_length, [](const Run &) { return true; });
    const auto &points = m_layout.checkpoints;
    const auto moved = std::upper_bound(points.begin(), points.end(), b,
        [](qint64 value, const Checkpoint &point) { return value < point.offset; });
    const qint64 movedFrom = moved == points.end() ? m_length : moved->offset;
    size_t firstMoved = levels.indexAt(movedFrom);
    if (levels.from(firstMoved) < movedFrom)
        ++firstMoved;
    levels.shiftX(firstMoved, dx);
    measureLevels(a, firstMoved < levels.size() ? levels.from(firstMoved) : m_length);
    levels.setEnd(m_length, m_layout.width);
    return true;
}

double LineLayouter::screenLeft(const Run &run) const
{
    if (m_layout.levels.empty())
        return run.x;
    return m_layout.levels.toScreen(
        m_layout.levels.indexAt(run.from), (run.level & 1) ? run.x + run.width : run.x);
}

double LineLayouter::leadingX(const Run &run, qint64 offset)
{
    const double left = screenLeft(run);
    const bool rightToLeft = run.level & 1;
    if (offset <= run.from && !rightToLeft)
        return left;
    if (run.kind == Run::Text && run.simple) {
        const QByteArray bytes = m_document.bytes(m_lineStart + run.from, m_lineStart + offset);
        const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
        double x = left;
        for (qsizetype i = 0; i < bytes.size();) {
            const Character c = classify(p + i, bytes.size() - i);
            x += m_metrics.advance(c.code);
            i += c.length;
        }
        return x;
    }
    if (run.kind == Run::Text) {
        const ShapedRun shaped = shape(run);
        return left + shaped.layout->lineAt(0).cursorToX(shaped.indexOf(offset));
    }
    return rightToLeft && offset < run.to ? left + run.width : left;
}

void LineLayouter::walkFromOffset(qint64 offset, const std::function<bool(const Run &)> &visit)
{
    findDirections();
    const auto &points = m_layout.checkpoints;
    auto it = std::upper_bound(points.begin(), points.end(), offset,
        [](qint64 value, const Checkpoint &point) { return value < point.offset; });
    walk(*(it - 1), visit);
}

void LineLayouter::walkFromX(double x, const std::function<bool(const Run &)> &visit)
{
    findDirections();
    const auto &points = m_layout.checkpoints;
    auto it = std::upper_bound(points.begin(), points.end(), x,
        [](double value, const Checkpoint &point) { return value < point.x; });
    walk(it == points.begin() ? points.front() : *(it - 1), visit);
}

double LineLayouter::xOf(qint64 offset)
{
    offset = std::clamp<qint64>(offset, 0, m_length);
    findDirections();
    if (offset == m_length && m_layout.bidi()) {
        // After the last character, on the side its direction leaves it.
        return m_layout.levels.toScreen(m_layout.levels.size() - 1, m_layout.width);
    }
    double result = -1;
    walkFromOffset(offset, [&](const Run &run) {
        if (offset >= run.to)
            return true;
        result = leadingX(run, offset);
        return false;
    });
    if (result < 0)
        result = m_layout.complete ? m_layout.width : 0;
    return result;
}

std::pair<double, double> LineLayouter::characterEdges(qint64 offset)
{
    offset = std::clamp<qint64>(offset, 0, m_length);
    std::pair<double, double> edges { -1, -1 };
    walkFromOffset(offset, [&](const Run &run) {
        if (offset >= run.to)
            return true;
        const double left = screenLeft(run);
        if (run.kind != Run::Text) {
            edges = { left, left + run.width };
        } else if (run.simple) {
            const double a = leadingX(run, offset);
            const QByteArray bytes = m_document.bytes(
                m_lineStart + offset, m_lineStart + std::min(m_length, offset + 4));
            const Character c
                = classify(reinterpret_cast<const uchar *>(bytes.constData()), bytes.size());
            edges = { a, a + m_metrics.advance(c.code) };
        } else {
            const ShapedRun shaped = shape(run);
            const int index = shaped.indexOf(offset);
            const auto *p = reinterpret_cast<const uchar *>(shaped.bytes.constData());
            const qint64 inRun = offset - run.from;
            const qint64 next
                = offset + text::utf8::characterLength(p + inRun, shaped.bytes.size() - inRun);
            const QTextLine line = shaped.layout->lineAt(0);
            const double a = line.cursorToX(index);
            const double b = line.cursorToX(shaped.indexOf(next));
            edges = { left + std::min(a, b), left + std::max(a, b) };
        }
        return false;
    });
    if (edges.first < 0) {
        const double end = xOf(m_length);
        edges = { end, end };
    }
    return edges;
}

qint64 LineLayouter::offsetAt(double x)
{
    findDirections();
    if (m_layout.bidi())
        return bidiOffsetAt(x);
    if (x <= 0)
        return 0;
    qint64 result = -1;
    walkFromX(x, [&](const Run &run) {
        if (x >= run.x + run.width)
            return true;
        if (x <= run.x) {
            result = run.from;
            return false;
        }
        result = offsetInRun(run, x, x);
        return false;
    });
    return result < 0 ? m_length : result;
}

qint64 LineLayouter::offsetInRun(const Run &run, double logicalX, double screenX)
{
    if (run.kind == Run::Text && run.simple) {
        const QByteArray bytes = m_document.bytes(m_lineStart + run.from, m_lineStart + run.to);
        const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
        double left = run.x;
        for (qsizetype i = 0; i < bytes.size();) {
            const Character c = classify(p + i, bytes.size() - i);
            const double advance = m_metrics.advance(c.code);
            if (logicalX < left + advance)
                return run.from + i + (logicalX - left >= advance / 2 ? c.length : 0);
            left += advance;
            i += c.length;
        }
        return run.to;
    }
    const double left = screenLeft(run);
    if (run.kind == Run::Text) {
        // The nearest cursor position the layout allows: QTextLine::xToCursor picks a far one
        // in right-to-left text that ends in neutral characters (", ").
        const ShapedRun shaped = shape(run);
        const QTextLine line = shaped.layout->lineAt(0);
        const double x = screenX - left;
        int best = 0;
        double bestDistance = std::numeric_limits<double>::infinity();
        for (int i = 0; i <= shaped.text.size(); ++i) {
            if (!shaped.layout->isValidCursorPosition(i))
                continue;
            const double distance = std::abs(line.cursorToX(i) - x);
            if (distance < bestDistance) {
                best = i;
                bestDistance = distance;
            }
        }
        return shaped.offsetOf(best);
    }
    const bool rightHalf = screenX - left >= run.width / 2;
    return rightHalf != bool(run.level & 1) ? run.to : run.from;
}

qint64 LineLayouter::bidiOffsetAt(double x)
{
    const LevelRuns &levels = m_layout.levels;
    const auto [index, logicalX] = levels.fromScreen(std::clamp(x, 0.0, m_layout.width));
    const LevelRun level = levels[index];
    const bool rightToLeft = level.level & 1;
    if (x >= m_layout.width)
        return rightToLeft ? level.from : level.to;
    qint64 result = -1;
    walkFromX(logicalX, [&](const Run &run) {
        if (run.to <= level.from || logicalX >= run.x + run.width)
            return run.from < level.to;
        result = offsetInRun(run, logicalX, x);
        return false;
    });
    if (result < 0)
        result = rightToLeft ? level.from : level.to;
    return std::clamp(result, level.from, level.to);
}

double LineLayouter::width(qint64 limit)
{
    findDirections();
    if (!m_layout.complete && m_length <= limit)
        walkFromOffset(m_length, [](const Run &) { return true; });
    return m_layout.estimatedWidth(m_metrics.cellWidth());
}

void LineLayouter::shapeWindow(double left, double right)
{
    findDirections();
    if (m_layout.windowValid && m_layout.windowLeft == left && m_layout.windowRight == right)
        return;
    m_layout.shaped.clear();
    bool stopped = false;
    if (m_layout.bidi()) {
        // The level runs on screen, each as the stretch of the logical walk it shows; stretches
        // next to each other are walked once.
        std::vector<std::pair<double, double>> stretches;
        visibleStretches(std::max(0.0, left), std::min(right, m_layout.width), 0,
            m_layout.levels.size(), 0, stretches);
        std::sort(stretches.begin(), stretches.end());
        std::vector<std::pair<double, double>> merged;
        for (const auto &stretch : stretches) {
            if (!merged.empty() && stretch.first <= merged.back().second)
                merged.back().second = std::max(merged.back().second, stretch.second);
            else
                merged.push_back(stretch);
        }
        for (const auto &[from, to] : merged) {
            walkFromX(from, [&](const Run &run) {
                if (run.x > to)
                    return false;
                if (run.x + run.width < from)
                    return true;
                ShapedRun shaped = shape(run);
                if (shaped.left <= right && shaped.left + run.width >= left)
                    m_layout.shaped.push_back(std::move(shaped));
                return true;
            });
        }
        stopped = right < m_layout.width;
    } else {
        walkFromX(left, [&](const Run &run) {
            if (run.x > right) {
                stopped = true;
                return false;
            }
            if (run.x + run.width >= left)
                m_layout.shaped.push_back(shape(run));
            return true;
        });
    }
    m_layout.windowValid = true;
    m_layout.windowLeft = left;
    m_layout.windowRight = right;
    m_layout.windowReachesEnd = !stopped;
    m_layout.endX = stopped ? 0 : m_layout.width;
}

void LineLayouter::followEdit(qint64 from, qint64 oldEnd, qint64 delta)
{
    m_layout.forgetWindow();
    if (m_layout.bidi()) {
        if (!followEditWithLevels(from, oldEnd, delta))
            m_layout.forgetFrom(0);
        return;
    }
    // Right-to-left text typed into a line without any gives it levels: it is walked again.
    const qint64 newEnd = std::min(m_length, oldEnd + delta);
    if (m_layout.directionsKnown && newEnd > from
        && mayHoldRightToLeft(m_document.bytes(m_lineStart + std::max<qint64>(0, from - 4),
            m_lineStart + std::min(m_length, newEnd + 4)))) {
        m_layout.forgetFrom(0);
        return;
    }
    followCheckpoints(from, oldEnd, delta);
}

double LineLayouter::followCheckpoints(qint64 from, qint64 oldEnd, qint64 delta)
{
    std::vector<Checkpoint> &points = m_layout.checkpoints;
    // A character is completed or cut up to three bytes either side of the edit.
    const qint64 keepBefore = from - 4;
    const qint64 moveFrom = oldEnd + 4;
    std::vector<Checkpoint> moved;
    size_t kept = 1;
    while (kept < points.size() && points[kept].offset <= keepBefore)
        ++kept;
    for (size_t i = kept; i < points.size(); ++i) {
        if (points[i].offset < moveFrom)
            continue;
        moved.push_back(points[i]);
        if (points[i].tabAfter)
            break; // what follows a tab moves by another width
    }
    const bool tabAfterEdit = std::any_of(points.begin() + long(kept) - 1, points.end(),
        [](const Checkpoint &point) { return point.tabAfter; });
    const bool wasComplete = m_layout.complete;
    const double oldWidth = m_layout.width;
    points.resize(kept);
    m_layout.complete = false;
    if (moved.empty())
        return 0;
    const qint64 target = moved.front().offset + delta;
    const double dx = logicalXOf(target) - moved.front().x;
    for (Checkpoint point : moved) {
        point.offset += delta;
        point.x += dx;
        if (point.offset > points.back().offset)
            points.push_back(point);
    }
    // The width is known again only when no tab after the edit can have changed its own width.
    if (wasComplete && !tabAfterEdit) {
        m_layout.complete = true;
        m_layout.width = oldWidth + dx;
    }
    return dx;
}

double LineLayouter::logicalXOf(qint64 offset)
{
    if (!m_layout.bidi())
        return xOf(offset);
    double result = -1;
    walkFromOffset(offset, [&](const Run &run) {
        if (offset >= run.to)
            return true;
        if (offset <= run.from) {
            result = run.x;
        } else {
            const QByteArray bytes = m_document.bytes(m_lineStart + run.from, m_lineStart + offset);
            result = run.x + m_metrics.textWidth(bytes);
        }
        return false;
    });
    return result < 0 ? (m_layout.complete ? m_layout.width : 0) : result;
}

ShapedRun LineLayouter::shape(const Run &run) const
{
    ShapedRun shaped;
    shaped.run = run;
    shaped.left = screenLeft(run);
    shaped.bytes = m_document.bytes(m_lineStart + run.from, m_lineStart + run.to);
    if (run.kind == Run::Marker) {
        shaped.text = markerLabel(run.code);
    } else if (run.kind == Run::Text) {
        shaped.text = text::utf8::toQString(shaped.bytes);
        auto layout = std::make_shared<QTextLayout>(shaped.text, m_metrics.font());
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        // All the run's characters share one level, so its direction alone orders them.
        option.setTextDirection((run.level & 1) ? Qt::RightToLeft : Qt::LeftToRight);
        option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
        layout->setTextOption(option);
        layout->setCacheEnabled(true);
        layout->beginLayout();
        QTextLine line = layout->createLine();
        line.setLineWidth(1e6);
        // A fallback font (CJK, emoji) has its own ascent, which would move the run's baseline:
        // every run stands on the editor font's.
        line.setPosition(QPointF(0, m_metrics.baseline() - line.ascent()));
        layout->endLayout();
        shaped.layout = std::move(layout);
    }
    return shaped;
}

} // namespace editor
