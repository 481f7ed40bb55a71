/*
 * Draws one line of the view onto a painter, with the selection laid over it. paint builds a
 * LineLayouter over the line's byte range and turns the view's scroll into x measured along the
 * line. It shapes only the runs between the window's left and right edges, then goes through
 * layout.shaped by kind: a tab gets only a highlight band, a marker gets a box with its label, and
 * a text run gets a highlight band plus recoloured selected characters. A selected line break is
 * drawn last, as a half-cell block beside the line's end.
 */
#include "editor/line_painter.h"

#include <QPainter>

#include <algorithm>

namespace editor {

// Document and metrics are held by reference, so both must outlive the painter; the palette,
// selection and scroll values are copied in.
LinePainter::LinePainter(const text::Document &document, const LineMetrics &metrics,
    const QPalette &palette, text::Range selection, double scrollX, int viewportWidth,
    double areaWidth)
    : m_document(document)
    , m_metrics(metrics)
    , m_palette(palette)
    , m_selection(selection)
    , m_scrollX(scrollX)
    , m_viewportWidth(viewportWidth)
    , m_areaWidth(areaWidth)
{
}

void LinePainter::paint(
    QPainter &painter, LineLayout &layout, qint64 line, int y, const QRect &area) const
{
    const QPalette &colours = m_palette;
    const int lineHeight = m_metrics.lineHeight();
    // Start and end are document offsets, while the layouter and every run work in offsets from
    // the line's start, so its length is end - start.
    const qint64 start = m_document.lineStart(line);
    const qint64 end = m_document.lineEnd(line);
    LineLayouter layouter(m_document, m_metrics, layout, start, end - start);
    // From here on x is the line's own, from its left edge.
    const double scrollX = m_scrollX - layouter.leftIn(m_scrollX, m_areaWidth);
    // The visible window in line coordinates: with scrollX 100 and a viewport 800 wide, runs from
    // 100 to 900 are shaped.
    const double left = scrollX;
    const double right = scrollX + m_viewportWidth;
    const text::Range selected = m_selection;
    const QColor textColour = colours.color(QPalette::Text);
    const QColor highlight = colours.color(QPalette::Highlight);
    const QColor highlightedText = colours.color(QPalette::HighlightedText);
    // This must come before the loop, because it fills layout.shaped; it returns at once when the
    // window has not changed.
    layouter.shapeWindow(left, right);
    // The selection in line offsets, clamped into the line: for a line at 1000..1050 and a
    // selection of 980..1020, selFrom is 0 and selTo is 20; a selection wholly before the line
    // gives 0..0 and selects nothing.
    const qint64 selFrom = std::clamp<qint64>(selected.from - start, 0, end - start);
    const qint64 selTo = std::clamp<qint64>(selected.to - start, 0, end - start);

    for (const ShapedRun &shaped : layout.shaped) {
        const Run &run = shaped.run;
        const double x = shaped.left - scrollX;
        // QRect::right() is left + width - 1, hence the +1; runs wholly outside the painted area,
        // with a pixel of slack, are not drawn.
        if (x > area.right() + 1 || x + run.width < area.left() - 1)
            continue;
        // a..b is the run's selected part: for a run 10..20 and a selection 15..30, a is 15 and b
        // is 20, so the run is partly selected but not all.
        const qint64 a = std::max(selFrom, run.from);
        const qint64 b = std::min(selTo, run.to);
        const bool anySelected = a < b;
        const bool allSelected = a == run.from && b == run.to;
        switch (run.kind) {
        case Run::Tab:
            // A tab draws nothing but its band, and only when the whole run is selected.
            if (allSelected)
                painter.fillRect(QRectF(x, y, run.width, lineHeight), highlight);
            break;
        case Run::Marker: {
            const QColor ink = allSelected ? highlightedText : textColour;
            if (allSelected)
                painter.fillRect(QRectF(x, y, run.width, lineHeight), highlight);
            // Inset by 1.5 and 2.5, so the box stays inside the run's cell, 3 narrower and 5
            // shorter.
            const QRectF box(x + 1.5, y + 2.5, run.width - 3, lineHeight - 5);
            painter.setFont(m_metrics.markerFont());
            if (run.invalid) {
                // A byte that is no character: a solid box, unlike any glyph.
                painter.fillRect(box, ink);
                // The label goes in the background colour, or in the highlight when selected, so
                // that it shows against the filled box.
                painter.setPen(allSelected ? highlight : colours.color(QPalette::Base));
            } else {
                painter.setPen(ink);
                painter.drawRect(box);
            }
            painter.drawText(box, Qt::AlignCenter, shaped.text);
            painter.setFont(m_metrics.font());
            break;
        }
        case Run::Text: {
            QList<QTextLayout::FormatRange> formats;
            if (anySelected) {
                // A run's characters share one direction, so its selected part is one piece on
                // screen; the band is the line's own height, whichever fonts draw the run.
                const int ia = shaped.indexOf(a);
                // indexOf turns byte offsets into UTF-16 indices, which cursorToX needs; in a
                // right-to-left run xb lies left of xa, hence the min and abs.
                const int ib = shaped.indexOf(b);
                const QTextLine textLine = shaped.layout->lineAt(0);
                const double xa = textLine.cursorToX(ia);
                const double xb = textLine.cursorToX(ib);
                painter.fillRect(
                    QRectF(x + std::min(xa, xb), y, std::abs(xb - xa), lineHeight), highlight);
                QTextLayout::FormatRange range;
                range.start = ia;
                range.length = ib - ia;
                // Only the selected characters are drawn in the highlighted-text colour; the rest
                // keep the pen's colour.
                range.format.setForeground(highlightedText);
                formats.append(range);
            }
            painter.setPen(textColour);
            shaped.layout->draw(&painter, QPointF(x, y), formats);
            break;
        }
        }
    }
    // A selected line end shows as a narrow block after the line's last character: on its left
    // in a line that reads right to left.
    if (selected.from <= end && selected.to > end) {
        const double block = m_metrics.cellWidth() / 2;
        // A right-to-left line's block goes just left of the line's x 0. A left-to-right one is
        // drawn only when the shaped window reached the line's end, since only then is endX set to
        // the line's width.
        if (layout.rightToLeft())
            painter.fillRect(QRectF(-block - scrollX, y, block, lineHeight), highlight);
        else if (layout.windowReachesEnd)
            painter.fillRect(QRectF(layout.endX - scrollX, y, block, lineHeight), highlight);
    }
}

} // namespace editor
