#pragma once

// Splits the text to print into pages of lines, measured by a width function only, so that it is
// tested without a printer; it works in pieces, so that one huge line never holds the window.

#include <QList>
#include <QStringView>

#include <functional>

namespace printing {

// The text area of a page and the font, in the units of the width function.
struct PageGeometry
{
    qreal width = 0;
    qreal height = 0;
    qreal lineHeight = 0;
    qreal tabStop = 0; // the distance between tab stops
};

// The width of a piece of text that holds no tab and no line break.
using TextWidth = std::function<qreal(QStringView)>;

// A piece of a line drawn in one go at `x` from the line's left edge; it holds no tab.
struct PrintedRun
{
    qsizetype start = 0; // in the text
    qsizetype length = 0;
    qreal x = 0;
};

struct PrintedLine
{
    qsizetype start = 0; // in the text
    qsizetype length = 0; // up to the line's break: the spaces that end a wrapped line included
    QList<PrintedRun> runs; // what is drawn: tabs, and the spaces and tabs at the end, left out
    // Its paragraph reads right to left: the runs' x are then from the right edge, each run's
    // right edge standing there, and each run is ordered right to left.
    bool rightToLeft = false;
};

// Whether the paragraph starting at `from` (up to the next CR or LF) reads right to left, as the
// view takes it: its first strong letter outside isolates is right to left.
bool paragraphRightToLeft(QStringView text, qsizetype from);

struct PrintedPage
{
    QList<PrintedLine> lines;
};

// Lays the text out as the printer shows it: lines end at CR LF, LF, CR and the line separator
// U+2028 (a line end at the very end adds no empty line); each CR or LF starts a paragraph, whose
// direction its lines keep (U+2028 breaks a line, not a paragraph, as in the view, where it
// shows as a marker); a line wider than the page wraps after
// its last word that fits, and a word wider than a whole line wraps between two characters; spaces
// at a wrap hang past the edge; tabs jump to the next stop; a page holds as many lines as fit
// below each other, and at least one. Every other character, the form feed among them, is printed
// as part of its line. Empty text gives one page with one empty line.
class PageLayouter
{
public:
    // The text must outlive the layouter.
    PageLayouter(QStringView text, const PageGeometry &geometry, TextWidth width);

    // Lays out about `budget` more characters (a little more at most a few thousand) and returns
    // the pages they completed, in order; the last page comes with the end of the text.
    QList<PrintedPage> next(qsizetype budget);
    bool atEnd() const { return m_finished; }
    // How many characters are laid out.
    qsizetype position() const { return m_pos; }

    // The longest line, in characters: a line of characters that take no room ends there, so that
    // drawing one line stays quick.
    static constexpr qsizetype maxLineLength = 4096;

private:
    void step();
    qsizetype nextBreak();
    void placeSegment(qsizetype start, qsizetype end);
    void placeAnywhere(qsizetype start, qsizetype end);
    void placeText(qsizetype start, qsizetype end, qreal endX, bool anyTab);
    qreal advance(qreal x, qsizetype start, qsizetype end) const;
    qreal nextTabStop(qreal x) const;
    void openRun(qsizetype at);
    void closeRun(qsizetype at);
    void endLine(qsizetype at, qsizetype nextStart);
    void finish();

    QStringView m_text;
    PageGeometry m_geometry;
    TextWidth m_width;
    qreal m_spaceWidth = 0;

    qsizetype m_pos = 0;
    bool m_finished = false;
    bool m_anyLine = false;
    QList<PrintedPage> m_done;
    PrintedPage m_page;
    qreal m_y = 0; // where the next line goes on the page

    PrintedLine m_line;
    qreal m_x = 0; // where the next character goes on the line
    qsizetype m_inkEnd = 0; // the end of the last character on the line that is not a space or tab
    bool m_runOpen = false;

    // The line break opportunities ahead, found a window of text at a time.
    QList<qsizetype> m_breaks;
    qsizetype m_nextBreak = 0;
    qsizetype m_cutAt = -1; // a window's end that is no break opportunity, only the window's end
    bool m_inWord = false; // the last piece ended at such a cut, in the middle of a word
};

// The whole text at once.
QList<PrintedPage> layoutPages(QStringView text, const PageGeometry &geometry, TextWidth width);

} // namespace printing
