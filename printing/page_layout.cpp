#include "printing/page_layout.h"

#include <QTextBoundaryFinder>

#include <cmath>
#include <utility>

namespace printing {

namespace {

// How much text the line breaker reads in one go: small enough that a line without a single
// break opportunity is still measured in quick pieces.
constexpr qsizetype window = 4096;

bool isLineEnd(QChar c)
{
    return c == u'\r' || c == u'\n' || c == QChar::LineSeparator;
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

} // namespace

bool paragraphRightToLeft(QStringView text, qsizetype from)
{
    int isolates = 0;
    for (qsizetype i = from; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\r' || c == u'\n')
            break;
        char32_t code = c.unicode();
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            code = QChar::surrogateToUcs4(c, text.at(++i));
        switch (QChar::direction(code)) {
        case QChar::DirL:
            if (isolates == 0)
                return false;
            break;
        case QChar::DirR:
        case QChar::DirAL:
            if (isolates == 0)
                return true;
            break;
        case QChar::DirLRI:
        case QChar::DirRLI:
        case QChar::DirFSI:
            ++isolates;
            break;
        case QChar::DirPDI:
            isolates = qMax(0, isolates - 1);
            break;
        default:
            break;
        }
    }
    return false;
}

PageLayouter::PageLayouter(QStringView text, const PageGeometry &geometry, TextWidth width)
    : m_text(text)
    , m_geometry(geometry)
    , m_width(std::move(width))
{
    m_spaceWidth = m_width(u" ");
    m_line.rightToLeft = paragraphRightToLeft(m_text, 0);
}

QList<PrintedPage> PageLayouter::next(qsizetype budget)
{
    const qsizetype stop = m_pos + qMax<qsizetype>(budget, 1);
    while (m_pos < m_text.size() && m_pos < stop)
        step();
    if (m_pos >= m_text.size() && !m_finished)
        finish();
    return std::exchange(m_done, {});
}

void PageLayouter::step()
{
    const QChar c = m_text.at(m_pos);
    if (isLineEnd(c)) {
        const qsizetype at = m_pos;
        m_pos += c == u'\r' && m_pos + 1 < m_text.size() && m_text.at(m_pos + 1) == u'\n' ? 2 : 1;
        endLine(at, m_pos);
        m_inWord = false;
        return;
    }
    const qsizetype end = nextBreak();
    placeSegment(m_pos, end);
    m_pos = end;
}

qsizetype PageLayouter::nextBreak()
{
    while (m_nextBreak < m_breaks.size() && m_breaks.at(m_nextBreak) <= m_pos)
        ++m_nextBreak;
    if (m_nextBreak < m_breaks.size())
        return m_breaks.at(m_nextBreak++);

    const qsizetype limit = qMin(m_text.size(), m_pos + window);
    qsizetype end = m_pos;
    while (end < limit && !isLineEnd(m_text.at(end)))
        ++end;
    m_cutAt = -1;
    if (end < m_text.size() && !isLineEnd(m_text.at(end))) {
        // Never between the halves of a surrogate pair.
        if (m_text.at(end - 1).isHighSurrogate() && end - 1 > m_pos)
            --end;
        m_cutAt = end;
    }
    m_breaks.clear();
    m_nextBreak = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, m_text.sliced(m_pos, end - m_pos));
    for (qsizetype b = finder.toNextBoundary(); b > 0; b = finder.toNextBoundary())
        m_breaks << m_pos + b;
    return m_breaks.at(m_nextBreak++);
}

// A segment is the text from one break opportunity to the next: a word and the spaces after it.
void PageLayouter::placeSegment(qsizetype start, qsizetype end)
{
    const bool continuesWord = m_inWord;
    m_inWord = end == m_cutAt;
    qsizetype wordEnd = end;
    while (wordEnd > start && isBlank(m_text.at(wordEnd - 1)))
        --wordEnd;

    if (wordEnd > start && continuesWord) {
        placeAnywhere(start, wordEnd);
    } else if (wordEnd > start) {
        const QStringView word = m_text.sliced(start, wordEnd - start);
        const bool anyTab = word.contains(u'\t');
        qreal endX = anyTab ? advance(m_x, start, wordEnd) : m_x + m_width(word);
        const auto fits
            = [&] { return endX <= m_geometry.width && wordEnd - m_line.start <= maxLineLength; };
        if (!fits() && start > m_line.start) {
            const qreal wordWidth = endX - m_x;
            endLine(start, start);
            endX = anyTab ? advance(0, start, wordEnd) : wordWidth;
        }
        if (fits())
            placeText(start, wordEnd, endX, anyTab);
        else
            placeAnywhere(start, wordEnd);
    }

    // The spaces and tabs after a word stay on its line even past the edge, as on screen.
    for (qsizetype i = wordEnd; i < end; ++i) {
        if (m_text.at(i) == u'\t') {
            closeRun(i);
            m_x = nextTabStop(m_x);
        } else {
            openRun(i);
            m_x += m_spaceWidth;
        }
    }
}

// A word wider than a line: as many characters as fit on each line.
void PageLayouter::placeAnywhere(qsizetype start, qsizetype end)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, m_text.sliced(start, end - start));
    qsizetype from = start;
    for (qsizetype b = graphemes.toNextBoundary(); b > 0; b = graphemes.toNextBoundary()) {
        const qsizetype to = start + b;
        const bool tab = m_text.at(from) == u'\t';
        const QStringView cluster = m_text.sliced(from, to - from);
        qreal endX = tab ? nextTabStop(m_x) : m_x + m_width(cluster);
        if ((endX > m_geometry.width || to - m_line.start > maxLineLength) && from > m_line.start) {
            endLine(from, from);
            endX = tab ? nextTabStop(0) : m_width(cluster);
        }
        if (tab) {
            closeRun(from);
        } else {
            openRun(from);
            if (!isBlank(m_text.at(from)))
                m_inkEnd = to;
        }
        m_x = endX;
        from = to;
    }
}

// Places text that fits, ending at endX; only text with tabs is measured again, piece by piece.
void PageLayouter::placeText(qsizetype start, qsizetype end, qreal endX, bool anyTab)
{
    m_inkEnd = end;
    if (!anyTab) {
        openRun(start);
        m_x = endX;
        return;
    }
    qsizetype piece = start;
    for (qsizetype i = start; i <= end; ++i) {
        if (i < end && m_text.at(i) != u'\t')
            continue;
        if (i > piece) {
            openRun(piece);
            m_x += m_width(m_text.sliced(piece, i - piece));
        }
        if (i < end) {
            closeRun(i);
            m_x = nextTabStop(m_x);
        }
        piece = i + 1;
    }
}

qreal PageLayouter::advance(qreal x, qsizetype start, qsizetype end) const
{
    qsizetype piece = start;
    for (qsizetype i = start; i <= end; ++i) {
        if (i < end && m_text.at(i) != u'\t')
            continue;
        if (i > piece)
            x += m_width(m_text.sliced(piece, i - piece));
        if (i < end)
            x = nextTabStop(x);
        piece = i + 1;
    }
    return x;
}

qreal PageLayouter::nextTabStop(qreal x) const
{
    if (m_geometry.tabStop <= 0)
        return x;
    return (std::floor(x / m_geometry.tabStop) + 1) * m_geometry.tabStop;
}

void PageLayouter::openRun(qsizetype at)
{
    if (m_runOpen)
        return;
    m_line.runs << PrintedRun { at, 0, m_x };
    m_runOpen = true;
}

void PageLayouter::closeRun(qsizetype at)
{
    if (!m_runOpen)
        return;
    m_runOpen = false;
    PrintedRun &run = m_line.runs.last();
    run.length = at - run.start;
    // Only spaces: nothing to draw, and a line of spaces and tabs would collect runs by the
    // million.
    if (run.start >= m_inkEnd)
        m_line.runs.removeLast();
}

// Ends the line at `at` and starts the next one at `nextStart`, after the line end if any.
void PageLayouter::endLine(qsizetype at, qsizetype nextStart)
{
    closeRun(at);
    m_line.length = at - m_line.start;
    if (!m_line.runs.isEmpty()) {
        PrintedRun &last = m_line.runs.last();
        last.length = qMin(last.length, m_inkEnd - last.start);
    }
    // The first line of a page goes on it however high it is.
    if (!m_page.lines.isEmpty() && m_y + m_geometry.lineHeight > m_geometry.height) {
        m_done << std::exchange(m_page, {});
        m_y = 0;
    }
    // A CR or LF starts a paragraph with a direction of its own; a wrap or U+2028 goes on in
    // the same one.
    const bool paragraphEnds
        = at < m_text.size() && (m_text.at(at) == u'\r' || m_text.at(at) == u'\n');
    const bool rightToLeft
        = paragraphEnds ? paragraphRightToLeft(m_text, nextStart) : m_line.rightToLeft;
    m_page.lines << std::exchange(m_line, PrintedLine { nextStart, 0, {}, rightToLeft });
    m_y += m_geometry.lineHeight;
    m_anyLine = true;
    m_x = 0;
    m_inkEnd = nextStart;
}

void PageLayouter::finish()
{
    // A line end closes its line, so text that ends with one has no empty last line; empty text
    // still prints its one empty line.
    if (m_line.start < m_text.size() || !m_anyLine)
        endLine(m_text.size(), m_text.size());
    m_done << std::exchange(m_page, {});
    m_finished = true;
}

QList<PrintedPage> layoutPages(QStringView text, const PageGeometry &geometry, TextWidth width)
{
    PageLayouter layouter(text, geometry, std::move(width));
    QList<PrintedPage> pages;
    while (!layouter.atEnd())
        pages << layouter.next(window);
    return pages;
}

} // namespace printing
