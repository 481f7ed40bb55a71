// The page layout on its own: a table of texts laid out with a width function where every UTF-16
// unit is one unit wide, checked line by line, and the invariant that every character of the text
// is on its page, in order, with nothing but line ends between the lines.

#include "printing/page_layout.h"

#include <QTest>

using printing::PageGeometry;
using printing::PrintedLine;
using printing::PrintedPage;

namespace {

qreal unitWidth(QStringView text)
{
    return text.size();
}

bool isLineEnd(QChar c)
{
    return c == u'\r' || c == u'\n' || c == QChar::LineSeparator;
}

// A page as its lines drawn in a monospaced grid: each run at its column, "|" between lines.
QString drawn(QStringView text, const PrintedPage &page)
{
    QStringList lines;
    for (const PrintedLine &line : page.lines) {
        QString row;
        for (const printing::PrintedRun &run : line.runs) {
            row = row.leftJustified(int(run.x), u' ');
            row += text.sliced(run.start, run.length);
        }
        lines << row;
    }
    return lines.join(u'|');
}

// Every character of the text is on exactly one line, in order; between two lines there is
// nothing (a wrap) or one line end; whatever a line does not draw is spaces and tabs; a run holds
// no tab and lies within its line; no page holds more lines than fit, unless it holds only one.
QString brokenInvariant(QStringView text, const QList<PrintedPage> &pages, const PageGeometry &g)
{
    qsizetype pos = 0;
    bool first = true;
    for (const PrintedPage &page : pages) {
        if (page.lines.isEmpty())
            return QStringLiteral("an empty page");
        if (page.lines.size() > 1 && page.lines.size() * g.lineHeight > g.height)
            return QStringLiteral("a page with %1 lines").arg(page.lines.size());
        for (const PrintedLine &line : page.lines) {
            if (!first && line.start != pos) {
                const QStringView gap = text.sliced(pos, line.start - pos);
                if (gap != u"\r\n" && (gap.size() != 1 || !isLineEnd(gap.front())))
                    return QStringLiteral("%1 characters lost at %2").arg(gap.size()).arg(pos);
            }
            if (first && line.start != 0)
                return QStringLiteral("the first line starts at %1").arg(line.start);
            first = false;
            qsizetype drawnUpTo = line.start;
            for (const printing::PrintedRun &run : line.runs) {
                if (run.start < drawnUpTo || run.length <= 0
                    || run.start + run.length > line.start + line.length)
                    return QStringLiteral("a run out of its line at %1").arg(run.start);
                for (qsizetype i = drawnUpTo; i < run.start; ++i) {
                    if (text.at(i) != u' ' && text.at(i) != u'\t')
                        return QStringLiteral("character %1 is not drawn").arg(i);
                }
                if (text.sliced(run.start, run.length).contains(u'\t'))
                    return QStringLiteral("a run with a tab at %1").arg(run.start);
                drawnUpTo = run.start + run.length;
            }
            for (qsizetype i = drawnUpTo; i < line.start + line.length; ++i) {
                if (text.at(i) != u' ' && text.at(i) != u'\t')
                    return QStringLiteral("character %1 is not drawn").arg(i);
            }
            pos = line.start + line.length;
        }
    }
    const QStringView rest = text.sliced(pos);
    if (!rest.isEmpty() && rest != u"\r\n" && (rest.size() != 1 || !isLineEnd(rest.front())))
        return QStringLiteral("the text after %1 is lost").arg(pos);
    return QString();
}

} // namespace

class TestPageLayout : public QObject
{
    Q_OBJECT

private slots:
    void laysOutPages_data();
    void laysOutPages();
    void hugeLinePrintsWholeInPieces_data();
    void hugeLinePrintsWholeInPieces();
    void linesTakeTheirParagraphsDirection_data();
    void linesTakeTheirParagraphsDirection();
};

void TestPageLayout::linesTakeTheirParagraphsDirection_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("directions"); // a letter a printed line: L left to right, R right

    // Lines of 10 columns.
    QTest::newRow("each line its own")
        << QString::fromUtf8("abc\nשלום\r\nسلام abc\rx") << QStringLiteral("LRRL");
    QTest::newRow("numbers and neutral characters set nothing")
        << QString::fromUtf8("12 (שלום)\n12 (abc)\n...\n١٢ abc") << QStringLiteral("RLLL");
    QTest::newRow("a letter in an isolate sets nothing")
        << QString::fromUtf8("\u2067שלום\u2069 abc\n\u2066abc\u2069 שלום") << QStringLiteral("LR");
    QTest::newRow("a wrapped paragraph keeps its direction on every line") << QString::fromUtf8(
        "שלום עולם abc def ghi jkl\nabc def שלום עולם") << QStringLiteral("RRRLL");
    QTest::newRow("a line separator breaks the line, not the paragraph")
        << QString::fromUtf8("שלום\u2028abc\nabc\u2028שלום") << QStringLiteral("RRLL");
}

// Every printed line reads in the direction of its paragraph, which its first strong letter
// sets, as on screen.
void TestPageLayout::linesTakeTheirParagraphsDirection()
{
    QFETCH(QString, text);
    QFETCH(QString, directions);
    const PageGeometry geometry { 10, 100, 1, 4 };
    QString got;
    for (const PrintedPage &page : printing::layoutPages(text, geometry, unitWidth))
        for (const PrintedLine &line : page.lines)
            got += line.rightToLeft ? u'R' : u'L';
    QCOMPARE(got, directions);
}

void TestPageLayout::laysOutPages_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("pages"); // lines drawn in a grid, "|" between them

    // Pages of 10 columns and 3 lines, tab stops every 4 columns.
    QTest::newRow("empty text: one empty line") << QString() << QStringList { "" };
    QTest::newRow("one line") << "abc" << QStringList { "abc" };
    QTest::newRow("CR LF, LF and CR end lines") << "a\r\nb\nc\rd" << QStringList { "a|b|c", "d" };
    QTest::newRow("a final line end adds no line") << "a\n" << QStringList { "a" };
    QTest::newRow("empty lines between") << "a\n\n\r\n\rb" << QStringList { "a||", "|b" };
    QTest::newRow("only a line end") << "\r\n" << QStringList { "" };
    QTest::newRow("CR CR LF is two line ends") << "a\r\r\nb" << QStringList { "a||b" };
    QTest::newRow("line separator ends a line, paragraph separator does not") << QString::fromUtf8(
        "ab\u2028cd\u2029ef") << QStringList { QString::fromUtf8("ab|cd\u2029ef") };
    QTest::newRow("form feed stays in its line") << "ab\fcd\f" << QStringList { "ab\fcd\f" };
    QTest::newRow("words wrap after the last that fits")
        << "aaa bbb ccc ddd" << QStringList { "aaa bbb|ccc ddd" };
    QTest::newRow("a word that fills the line exactly")
        << "aaaaa bbbb" << QStringList { "aaaaa bbbb" };
    QTest::newRow("spaces at a wrap hang past the edge")
        << "aaaaaaaaaa      b" << QStringList { "aaaaaaaaaa|b" };
    QTest::newRow("a word wider than a line breaks anywhere")
        << "abcdefghijklmnopqrstuvwxy" << QStringList { "abcdefghij|klmnopqrst|uvwxy" };
    QTest::newRow("a long word starts on a line of its own")
        << "ab cdefghijklmn op" << QStringList { "ab|cdefghijkl|mn op" };
    QTest::newRow("a hyphen is a break opportunity")
        << "aaaa-bbbbbbb" << QStringList { "aaaa-|bbbbbbb" };
    QTest::newRow("between ideographs")
        << QString::fromUtf8("日本語の文章を印刷します")
        << QStringList { QString::fromUtf8("日本語の文章を印刷し|ます") };
    QTest::newRow("surrogate pairs stay whole")
        << QString::fromUtf8("𝐀𝐀𝐀𝐀𝐀𝐀𝐀") << QStringList { QString::fromUtf8("𝐀𝐀𝐀𝐀𝐀|𝐀𝐀") };
    QTest::newRow("combining marks stay with their letter") << QString::fromUtf8(
        "aaaaaaaaae\u0301bc") << QStringList { QString::fromUtf8("aaaaaaaaa|e\u0301bc") };
    QTest::newRow("tabs jump to the next stop") << "a\tb\tc" << QStringList { "a   b   c" };
    QTest::newRow("a tab at a stop goes to the next one")
        << "abcd\te" << QStringList { "abcd    e" };
    QTest::newRow("a leading tab indents") << "\tabc\n  d" << QStringList { "    abc|  d" };
    QTest::newRow("a tab past the edge hangs") << "abcdefgh\tij" << QStringList { "abcdefgh|ij" };
    QTest::newRow("spaces and tabs at the end are not drawn")
        << "ab \t \nc\t" << QStringList { "ab|c" };
    QTest::newRow("a line of spaces only") << "     \nx" << QStringList { "|x" };
    QTest::newRow("pages of three lines")
        << "1\n2\n3\n4\n5\n6\n7" << QStringList { "1|2|3", "4|5|6", "7" };
    QTest::newRow("a wrapped line goes on over the page")
        << "aa bb\ncc dd ee ff gg hh ii jj" << QStringList { "aa bb|cc dd ee|ff gg hh", "ii jj" };
    QTest::newRow("NUL and other controls are characters") << QString::fromUtf8("a\0b\x1b", 4)
            + "\vc" << QStringList { QString::fromUtf8("a\0b\x1b", 4) + "\vc" };
}

void TestPageLayout::laysOutPages()
{
    QFETCH(QString, text);
    QFETCH(QStringList, pages);

    const PageGeometry geometry { 10, 3, 1, 4 };
    const QList<PrintedPage> laidOut = printing::layoutPages(text, geometry, unitWidth);

    QStringList got;
    for (const PrintedPage &page : laidOut)
        got << drawn(text, page);
    QCOMPARE(got, pages);
    QCOMPARE(brokenInvariant(text, laidOut, geometry), QString());
}

void TestPageLayout::hugeLinePrintsWholeInPieces_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("lines");

    const int size = 10 << 20;
    // 100 columns: 20 words of "word " to a line, or 100 characters of a word.
    QTest::newRow("10 MiB of words")
        << QStringLiteral("word ").repeated(size / 5) << (size / 5 + 19) / 20;
    QTest::newRow("10 MiB without a break opportunity") << QString(size, u'x') << size / 100 + 1;
    QTest::newRow("10 MiB of spaces after a word")
        << QStringLiteral("a") + QString(size, u' ') + QStringLiteral("b") << 2;
    // Word joiners: no room, and no break opportunity either.
    QTest::newRow("10 MiB of characters that take no room")
        << QString(size, QChar(0x2060)) << size / int(printing::PageLayouter::maxLineLength);
}

void TestPageLayout::hugeLinePrintsWholeInPieces()
{
    QFETCH(QString, text);
    QFETCH(int, lines);

    const PageGeometry geometry { 100, 60, 1, 8 };
    const auto width = [](QStringView run) { return qreal(run.size() - run.count(QChar(0x2060))); };
    printing::PageLayouter layouter(text, geometry, width);
    QList<PrintedPage> pages;
    const qsizetype budget = 8192;
    int calls = 0;
    while (!layouter.atEnd()) {
        const qsizetype before = layouter.position();
        const QList<PrintedPage> piece = layouter.next(budget);
        ++calls;
        // Each piece is a small part of the line, and the pages come as they fill.
        QVERIFY2(layouter.position() - before <= 2 * budget,
            qPrintable(QString::number(layouter.position() - before)));
        QVERIFY(piece.size() <= 2 * budget / 60 + 1);
        pages << piece;
    }
    QVERIFY(calls > text.size() / (2 * budget));
    QCOMPARE(layouter.position(), text.size());

    QCOMPARE(brokenInvariant(text, pages, geometry), QString());
    qsizetype lineCount = 0;
    for (const PrintedPage &page : pages)
        lineCount += page.lines.size();
    QCOMPARE(lineCount, lines);
}

QTEST_MAIN(TestPageLayout)
#include "tst_page_layout.moc"
