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
    bool ascii = true;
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
    c.ascii = false;
    c.length = text::utf8::characterLength(p, available);
    if (c.length == 1) {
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
}

double LineMetrics::textWidth(const QString &text) const
{
    return m_metrics.horizontalAdvance(text);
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

void LineLayout::forgetFrom(qint64 offset)
{
    while (checkpoints.size() > 1 && checkpoints.back().offset >= offset)
        checkpoints.pop_back();
    complete = false;
    windowValid = false;
    shaped.clear();
}

double LineLayout::estimatedWidth(qint64 length, double averageAdvance) const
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
}

void LineLayouter::walk(const Checkpoint &from, const std::function<bool(const Run &)> &visit)
{
    qint64 pos = from.offset;
    double x = from.x;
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

        if (pos - m_layout.checkpoints.back().offset >= checkpointSpacing)
            m_layout.checkpoints.push_back({ pos, x });

        Run run;
        run.from = pos;
        run.x = x;
        const Character first = classify(p, available);
        run.kind = first.kind;
        if (first.kind == Run::Tab) {
            run.to = pos + 1;
            const double stop
                = (std::floor(x / m_metrics.tabWidth() + 1e-9) + 1) * m_metrics.tabWidth();
            run.width = stop - x;
        } else if (first.kind == Run::Marker) {
            run.to = pos + first.length;
            run.width = m_metrics.markerWidth();
            run.ascii = false;
            run.invalid = first.invalid;
            run.code = first.code;
        } else {
            qint64 i = 0;
            bool ascii = true;
            double width = 0;
            uint previous = 0;
            while (i < available) {
                const Character c = classify(p + i, available - i);
                if (c.kind != Run::Text)
                    break;
                if (i > 0) {
                    if (ascii && c.ascii && i >= asciiRunLength)
                        break;
                    if (i >= textRunLength && separable(previous, c.code))
                        break;
                    if (i >= hardRunLength)
                        break;
                }
                if (c.ascii)
                    width += m_metrics.asciiAdvance(uchar(c.code));
                else
                    ascii = false;
                previous = c.code;
                i += c.length;
            }
            run.to = pos + i;
            run.ascii = ascii;
            run.width = ascii
                ? width
                : m_metrics.textWidth(QString::fromUtf8(reinterpret_cast<const char *>(p), i));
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
        if (run.kind == Run::Text && run.ascii) {
            const QByteArray bytes = m_document.bytes(m_lineStart + run.from, m_lineStart + offset);
            double x = run.x;
            for (const char c : bytes)
                x += m_metrics.asciiAdvance(uchar(c));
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
        if (run.kind == Run::Text && run.ascii) {
            const QByteArray bytes = m_document.bytes(m_lineStart + run.from, m_lineStart + run.to);
            double left = run.x;
            result = run.to;
            for (qsizetype i = 0; i < bytes.size(); ++i) {
                const double advance = m_metrics.asciiAdvance(uchar(bytes[i]));
                if (x < left + advance) {
                    result = run.from + i + (x - left >= advance / 2 ? 1 : 0);
                    break;
                }
                left += advance;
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
    return m_layout.estimatedWidth(m_length, m_metrics.cellWidth());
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

ShapedRun LineLayouter::shape(const Run &run) const
{
    ShapedRun shaped;
    shaped.run = run;
    shaped.bytes = m_document.bytes(m_lineStart + run.from, m_lineStart + run.to);
    if (run.kind == Run::Marker) {
        shaped.text = markerLabel(run.code);
    } else if (run.kind == Run::Text) {
        shaped.text = QString::fromUtf8(shaped.bytes);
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
