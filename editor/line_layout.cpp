#include "editor/line_layout.h"

#include "text/utf8.h"

#include <QChar>
#include <QtMath>

#include <algorithm>

namespace editor {
namespace {

// A checkpoint is kept at the first run start this many bytes after the previous one.
constexpr qint64 checkpointSpacing = 4096;
// Runs are cut so that shaping one costs little: ASCII runs anywhere after this many bytes...
constexpr qint64 asciiRunLength = 128;
// ...others where no mark or joiner ties two characters together, and always at the hard limit.
constexpr qint64 textRunLength = 512;
constexpr qint64 hardRunLength = 4096;
// Bytes read at a time while walking; a run never needs more than this much ahead of its start.
constexpr qint64 readChunk = 64 * 1024;
constexpr qint64 readAhead = hardRunLength + 16;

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

void LineLayout::forgetWindow()
{
    windowValid = false;
    shaped.clear();
}

void LineLayout::forgetFrom(qint64 offset)
{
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
        const qint64 available = bufferFrom + buffer.size() - pos;
        const uchar *p = data + (pos - bufferFrom);

        if (pos - points.back().offset >= checkpointSpacing)
            points.push_back({ pos, x, false });
        while (segment + 1 < points.size() && points[segment + 1].offset <= pos)
            ++segment;

        Run run;
        run.from = pos;
        run.x = x;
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
            bool simple = true;
            double width = 0;
            uint previous = 0;
            // Printable ASCII in a tight loop first: a long line is mostly that.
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
                    if (i >= asciiRunLength) {
                        if (simple && c.simple)
                            break;
                        if (i >= textRunLength && separable(previous, c.code))
                            break;
                        if (i >= hardRunLength)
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

void LineLayouter::walkFromOffset(qint64 offset, const std::function<bool(const Run &)> &visit)
{
    const auto &points = m_layout.checkpoints;
    auto it = std::upper_bound(points.begin(), points.end(), offset,
        [](qint64 value, const Checkpoint &point) { return value < point.offset; });
    walk(*(it - 1), visit);
}

void LineLayouter::walkFromX(double x, const std::function<bool(const Run &)> &visit)
{
    const auto &points = m_layout.checkpoints;
    auto it = std::upper_bound(points.begin(), points.end(), x,
        [](double value, const Checkpoint &point) { return value < point.x; });
    walk(it == points.begin() ? points.front() : *(it - 1), visit);
}

double LineLayouter::xOf(qint64 offset)
{
    offset = std::clamp<qint64>(offset, 0, m_length);
    double result = -1;
    walkFromOffset(offset, [&](const Run &run) {
        if (offset <= run.from) {
            result = run.x;
            return false;
        }
        if (offset >= run.to)
            return true;
        if (run.kind == Run::Text && run.simple) {
            const QByteArray bytes = m_document.bytes(m_lineStart + run.from, m_lineStart + offset);
            const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
            double x = run.x;
            for (qsizetype i = 0; i < bytes.size();) {
                const Character c = classify(p + i, bytes.size() - i);
                x += m_metrics.advance(c.code);
                i += c.length;
            }
            result = x;
        } else if (run.kind == Run::Text) {
            const ShapedRun shaped = shape(run);
            result = run.x + shaped.layout->lineAt(0).cursorToX(shaped.indexOf(offset));
        } else {
            result = run.x;
        }
        return false;
    });
    if (result < 0)
        result = m_layout.complete ? m_layout.width : 0;
    return result;
}

qint64 LineLayouter::offsetAt(double x)
{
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
        if (run.kind == Run::Text && run.simple) {
            const QByteArray bytes = m_document.bytes(m_lineStart + run.from, m_lineStart + run.to);
            const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
            double left = run.x;
            result = run.to;
            for (qsizetype i = 0; i < bytes.size();) {
                const Character c = classify(p + i, bytes.size() - i);
                const double advance = m_metrics.advance(c.code);
                if (x < left + advance) {
                    result = run.from + i + (x - left >= advance / 2 ? c.length : 0);
                    break;
                }
                left += advance;
                i += c.length;
            }
        } else if (run.kind == Run::Text) {
            const ShapedRun shaped = shape(run);
            const int index
                = shaped.layout->lineAt(0).xToCursor(x - run.x, QTextLine::CursorBetweenCharacters);
            result = shaped.offsetOf(index);
        } else {
            result = x - run.x >= run.width / 2 ? run.to : run.from;
        }
        return false;
    });
    return result < 0 ? m_length : result;
}

double LineLayouter::width(qint64 limit)
{
    if (!m_layout.complete && m_length <= limit)
        walkFromOffset(m_length, [](const Run &) { return true; });
    return m_layout.estimatedWidth(m_metrics.cellWidth());
}

void LineLayouter::shapeWindow(double left, double right)
{
    if (m_layout.windowValid && m_layout.windowLeft == left && m_layout.windowRight == right)
        return;
    m_layout.shaped.clear();
    bool stopped = false;
    walkFromX(left, [&](const Run &run) {
        if (run.x > right) {
            stopped = true;
            return false;
        }
        if (run.x + run.width >= left)
            m_layout.shaped.push_back(shape(run));
        return true;
    });
    m_layout.windowValid = true;
    m_layout.windowLeft = left;
    m_layout.windowRight = right;
    m_layout.windowReachesEnd = !stopped;
    m_layout.endX = stopped ? 0 : m_layout.width;
}

void LineLayouter::followEdit(qint64 from, qint64 oldEnd, qint64 delta)
{
    std::vector<Checkpoint> &points = m_layout.checkpoints;
    m_layout.forgetWindow();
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
        return;
    const qint64 target = moved.front().offset + delta;
    const double dx = xOf(target) - moved.front().x;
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
}

ShapedRun LineLayouter::shape(const Run &run) const
{
    ShapedRun shaped;
    shaped.run = run;
    shaped.bytes = m_document.bytes(m_lineStart + run.from, m_lineStart + run.to);
    if (run.kind == Run::Marker) {
        shaped.text = markerLabel(run.code);
    } else if (run.kind == Run::Text) {
        shaped.text = text::utf8::toQString(shaped.bytes);
        auto layout = std::make_shared<QTextLayout>(shaped.text, m_metrics.font());
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        option.setTextDirection(Qt::LeftToRight);
        layout->setTextOption(option);
        layout->setCacheEnabled(true);
        layout->beginLayout();
        QTextLine line = layout->createLine();
        line.setLineWidth(1e6);
        line.setPosition(QPointF(0, 0));
        layout->endLayout();
        shaped.layout = std::move(layout);
    }
    return shaped;
}

} // namespace editor
