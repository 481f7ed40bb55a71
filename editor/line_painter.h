#pragma once

// Paints one line of the view: its text runs, tabs, the boxes that show control characters and
// invalid bytes, and the selection over them.

#include "editor/line_layout.h"
#include "text/document.h"

#include <QPalette>

class QPainter;
class QRect;

namespace editor {

class LinePainter
{
public:
    // scrollX and viewportWidth say which part of each line is on screen; right-to-left lines
    // align to areaWidth (see LineLayouter::leftIn).
    LinePainter(const text::Document &document, const LineMetrics &metrics, const QPalette &palette,
        text::Range selection, double scrollX, int viewportWidth, double areaWidth);

    // Shapes what is on screen of the line first; `area` is the part of the viewport to paint.
    void paint(QPainter &painter, LineLayout &layout, qint64 line, int y, const QRect &area) const;

private:
    const text::Document &m_document;
    const LineMetrics &m_metrics;
    QPalette m_palette;
    text::Range m_selection;
    double m_scrollX;
    int m_viewportWidth;
    double m_areaWidth;
};

} // namespace editor
