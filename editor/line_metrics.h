#pragma once

#include "editor/line_pitch.h"

#include <QFont>
#include <QFontMetricsF>
#include <QHash>

namespace editor {

// The font's measures that placing runs needs: one table lookup per ASCII character, one hash
// lookup per other character that needs no shaping.
class LineMetrics
{
public:
    explicit LineMetrics(const QFont &font = QFont());

    const QFont &font() const { return m_font; }
    const QFont &markerFont() const { return m_markerFont; }
    double asciiAdvance(uchar c) const { return m_ascii[c & 0x7F]; }
    // Adds the advances of the printable ASCII bytes from `at` up to `limit`, stopping at the
    // first other byte, and moves `at` past them.
    double sumAsciiAdvances(const uchar *bytes, qint64 &at, qint64 limit) const;
    // The advance of a character that needs no shaping (see isSimple in text_runs.h).
    double advance(uint code) const { return code < 0x80 ? m_ascii[code] : otherAdvance(code); }
    // The width of valid UTF-8 text shaped as one run.
    double textWidth(const QByteArray &bytes) const;
    double cellWidth() const { return m_cell; }
    double tabWidth() const { return 8 * m_cell; }
    // A marker shows a byte or a control character's code in hex: two digits, or four for the
    // line and paragraph separators.
    double markerWidth(uint code) const { return code > 0xFF ? m_wideMarkerWidth : m_markerWidth; }
    int lineHeight() const { return m_pitch.height; }
    int ascent() const { return m_ascent; }
    // Where every run's baseline stands below the line's top, whichever fonts draw the run.
    double baseline() const { return m_pitch.baseline; }
    const LinePitch &pitch() const { return m_pitch; }

private:
    struct Advance
    {
        uint code = 0; // never asked for: codes below 0x80 have their own table
        double advance = 0;
    };
    double otherAdvance(uint code) const;
    double lookUpAdvance(uint code) const;

    QFont m_font;
    QFont m_markerFont;
    mutable QHash<uint, double> m_advances;
    mutable Advance m_recentAdvances[256];
    mutable QHash<QByteArray, double> m_textWidths;
    QFontMetricsF m_metrics;
    double m_ascii[128] = {};
    double m_cell = 0;
    double m_markerWidth = 0;
    double m_wideMarkerWidth = 0;
    LinePitch m_pitch;
    int m_ascent = 0;
};

} // namespace editor
