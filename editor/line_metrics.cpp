#include "editor/line_metrics.h"

#include "text/utf8.h"

#include <QtMath>

#include <algorithm>

namespace editor {

LineMetrics::LineMetrics(const QFont &font)
    : m_font(font)
    , m_metrics(font)
    , m_pitch(m_metrics)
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
    m_pitch = LinePitch(m_metrics);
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

} // namespace editor
