// Lines that mix directions, at any length: the order of their characters on screen is the one Qt
// gives the same whole line, Arabic letters stay joined across the runs a long line is cut into,
// and clicks and character boxes find the characters where they are drawn.

#include "editor/line_layout.h"
#include "editor/one_line_layout.h"
#include "editor/text_view.h"
#include "text/document.h"

#include <QApplication>
#include <QGlyphRun>
#include <QRandomGenerator>
#include <QTextBoundaryFinder>
#include <QtTest>

namespace {

const char *const hebrew[] = { "שלום", "עולם", "ספר", "מִלָּה", "אבגד" };
const char *const arabic[] = { "مرحبا", "بالعالم", "كتاب", "لُغَة", "سلام", "يستخدمون" };
const char *const latin[] = { "hello", "world", "text", "café", "naïve" };
const char *const other[] = { "123", "4.5", "(", ")", ",", "!", "-", ":", "%", "😀", "👍🏽",
    "👨\u200d👩\u200d👧", "🇫🇷", "e\u0301", "١٢٣" };

// A line of `size` bytes or a little more, of words of every kind with spaces between most.
QByteArray randomLine(quint32 seed, int size)
{
    QRandomGenerator random(seed);
    QByteArray line;
    while (line.size() < size) {
        const int kind = random.bounded(10);
        const char *word = kind < 3 ? hebrew[random.bounded(5)]
            : kind < 6              ? arabic[random.bounded(6)]
            : kind < 8              ? latin[random.bounded(5)]
                                    : other[random.bounded(15)];
        line += word;
        if (random.bounded(5) != 0)
            line += ' ';
    }
    return line;
}

struct Grapheme
{
    int index = 0; // UTF-16 index in the line
    qint64 offset = 0; // byte offset in the line
    qint64 end = 0;
    double reference = 0; // its left edge in Qt's layout of the whole line
};

// The line's grapheme clusters with the place Qt gives each in one layout of the whole line.
std::vector<Grapheme> referenceGraphemes(const QString &text, const QFont &font)
{
    QTextLayout layout(text, font);
    layOutAsOneLine(layout);

    // A glyph's origin is its left edge in either direction; a grapheme stands where its leftmost
    // glyph does.
    std::vector<Grapheme> graphemes;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int start = 0;
    qint64 offset = 0;
    while (finder.toNextBoundary() > 0) {
        const int end = int(finder.position());
        Grapheme g;
        g.index = start;
        g.offset = offset;
        offset += text.mid(start, end - start).toUtf8().size();
        g.end = offset;
        g.reference = 1e18;
        for (const QGlyphRun &run : layout.glyphRuns(start, end - start)) {
            for (const QPointF &position : run.positions())
                g.reference = std::min(g.reference, position.x());
        }
        graphemes.push_back(g);
        start = end;
    }
    return graphemes;
}

// Glyph indexes of a layout with their x.
std::vector<std::pair<double, quint32>> glyphsOf(const QTextLayout &layout, double left)
{
    std::vector<std::pair<double, quint32>> glyphs;
    for (const QGlyphRun &run : layout.glyphRuns()) {
        const QList<quint32> indexes = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < indexes.size(); ++i)
            glyphs.emplace_back(left + positions[i].x(), indexes[i]);
    }
    return glyphs;
}

} // namespace

class TestBidiLayout : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void charactersStandInTheOrderQtGivesTheWholeLine_data();
    void charactersStandInTheOrderQtGivesTheWholeLine();
    void longArabicLineKeepsItsLettersJoined_data();
    void longArabicLineKeepsItsLettersJoined();
    void rightToLeftCharacterBoxesAreOneCharacterEach();
    void editsLeaveTheLayoutOfTheNewLine_data();
    void editsLeaveTheLayoutOfTheNewLine();
    void editsAtTheStartTakeTheNewDirection_data();
    void editsAtTheStartTakeTheNewDirection();
    void editsAroundTabsLeaveTheLayoutOfTheNewLine_data();
    void editsAroundTabsLeaveTheLayoutOfTheNewLine();
    void oneRightToLeftLetterIsFoundWhereverItStands();
    void levelsAreFoundAcrossTheBlocksOfTheFirstWalk();
};

void TestBidiLayout::charactersStandInTheOrderQtGivesTheWholeLine_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("size");
    QTest::newRow("a few bytes") << QByteArray() << 1u << 12;
    QTest::newRow("a few words") << QByteArray() << 2u << 60;
    QTest::newRow("one run's length") << QByteArray() << 3u << 600;
    QTest::newRow("past a checkpoint") << QByteArray() << 4u << 6000;
    QTest::newRow("tens of KiB") << QByteArray() << 5u << 40000;
    QTest::newRow("tens of KiB, another mix") << QByteArray() << 6u << 30000;
    // The line's direction is its first strong character's: numbers and neutral characters
    // before it set nothing, and a line without one runs left to right.
    const QByteArray starts[][2] = { { "Arabic", "كتاب " }, { "Hebrew", "שלום, " },
        { "digits", "123 " }, { "Arabic digits", "١٢٣ " }, { "neutrals", "(- !) " },
        { "Latin", "hello " }, { "an emoji", "😀 " } };
    quint32 seed = 40;
    for (const auto &[name, start] : starts) {
        QTest::newRow(qPrintable(QStringLiteral("starting with %1, a few words").arg(name)))
            << start << seed++ << 50;
        QTest::newRow(qPrintable(QStringLiteral("starting with %1, past a checkpoint").arg(name)))
            << start << seed++ << 6000;
    }
    QTest::newRow("only neutrals and numbers") << QByteArray("12 (3) - 4.5 ١٢ !") << 0u << 0;
}

// Every grapheme's left edge in the view, taken in the order Qt places them, grows from left
// to right; a click on either half of a grapheme finds one of its edges.
void TestBidiLayout::charactersStandInTheOrderQtGivesTheWholeLine()
{
    QFETCH(QByteArray, start);
    QFETCH(quint32, seed);
    QFETCH(int, size);
    const QByteArray bytes = start + (size > 0 ? randomLine(seed, size) : QByteArray());
    const text::Document document(bytes);
    const editor::LineMetrics metrics;
    editor::LineLayout layout;
    editor::LineLayouter layouter(document, metrics, layout, 0, bytes.size());
    layouter.width(1 << 30);
    QVERIFY(layout.bidi());
    QCOMPARE(layouter.rightToLeft(), QString::fromUtf8(bytes).isRightToLeft());

    std::vector<Grapheme> graphemes = referenceGraphemes(QString::fromUtf8(bytes), metrics.font());
    std::stable_sort(graphemes.begin(), graphemes.end(),
        [](const Grapheme &a, const Grapheme &b) { return a.reference < b.reference; });
    // Graphemes that Qt draws as one ligature (lam and alef) share a place there; the view may
    // split the ligature's width between them, so they are only checked against their neighbours.
    double previous = -1; // the rightmost place in the view of the graphemes left of this one
    double groupRight = -1;
    double groupReference = -1;
    const Grapheme *previousGrapheme = nullptr;
    const int step = graphemes.size() > 2000 ? 7 : 1;
    for (size_t i = 0; i < graphemes.size(); ++i) {
        const Grapheme &g = graphemes[i];
        const auto [left, right] = layouter.characterEdges(g.offset);
        if (g.reference >= 1e17)
            continue;
        if (g.reference > groupReference + 0.01) {
            previous = std::max(previous, groupRight);
            groupReference = g.reference;
        }
        if (left <= previous && right > left) {
            QFAIL(qPrintable(QStringLiteral("bytes %1-%2 \"%3\" stand at %4, left of bytes %5 "
                                            "\"%6\", which Qt puts to their left; %7")
                                 .arg(g.offset)
                                 .arg(g.end)
                                 .arg(QString::fromUtf8(bytes.mid(g.offset, g.end - g.offset)))
                                 .arg(left)
                                 .arg(previousGrapheme->offset)
                                 .arg(QString::fromUtf8(bytes.mid(previousGrapheme->offset,
                                     previousGrapheme->end - previousGrapheme->offset)))
                                 .arg(QString::fromUtf8(bytes.left(200)))));
        }
        if (right > left) {
            groupRight = std::max(groupRight, left);
            previousGrapheme = &g;
        }
        if (i % step != 0 || right - left < 2)
            continue;
        for (const double x : { left + (right - left) / 4, right - (right - left) / 4 }) {
            const qint64 hit = layouter.offsetAt(x);
            if (hit < g.offset || hit > g.end)
                QFAIL(qPrintable(QStringLiteral("a click at %1 on bytes %2-%3 found byte %4; %5")
                                     .arg(x)
                                     .arg(g.offset)
                                     .arg(g.end)
                                     .arg(hit)
                                     .arg(QString::fromUtf8(bytes.left(200)))));
        }
    }
}

void TestBidiLayout::longArabicLineKeepsItsLettersJoined_data()
{
    QTest::addColumn<QByteArray>("line");
    QByteArray words;
    for (int i = 0; words.size() < 20000; ++i)
        words += QByteArray(arabic[i % 6]) + (i % 3 == 2 ? "، " : " ");
    QTest::newRow("words") << words;
    // Letters without a space for thousands of bytes: a run must still end where no letter
    // joins the next.
    QByteArray joined;
    for (int i = 0; joined.size() < 12000; ++i)
        joined += arabic[i % 6];
    QTest::newRow("one long word") << QByteArray("start " + joined + " end");
}

// The glyphs of a long line, run by run as the view shapes them, are the glyphs Qt picks for the
// same words in short lines (Qt cuts a line of its own every 4096 characters): a run cut between
// two joining letters would show their unjoined forms. The short lines end after a space or an
// alef, which never joins the letter after it.
void TestBidiLayout::longArabicLineKeepsItsLettersJoined()
{
    QFETCH(QByteArray, line);
    const text::Document document(line);
    const editor::LineMetrics metrics;
    editor::LineLayout layout;
    editor::LineLayouter layouter(document, metrics, layout, 0, line.size());
    const double width = layouter.width(1 << 30);
    layouter.shapeWindow(0, width);
    std::vector<quint32> actual;
    for (const editor::ShapedRun &shaped : layout.shaped) {
        QVERIFY(shaped.layout);
        for (const auto &glyph : glyphsOf(*shaped.layout, shaped.left))
            actual.push_back(glyph.second);
    }

    std::vector<quint32> expected;
    const QString text = QString::fromUtf8(line);
    int start = 0;
    for (int i = 0; i < text.size(); ++i) {
        const bool cut = i - start >= 500 && (text[i] == u' ' || text[i] == QChar(0x0627));
        if (!cut && i + 1 < text.size())
            continue;
        QTextLayout piece(text.mid(start, i + 1 - start), metrics.font());
        layOutAsOneLine(piece);
        for (const auto &glyph : glyphsOf(piece, 0))
            expected.push_back(glyph.second);
        start = i + 1;
    }
    std::sort(actual.begin(), actual.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(actual.size(), expected.size());
    const auto differ = std::mismatch(actual.begin(), actual.end(), expected.begin());
    if (differ.first != actual.end())
        QFAIL(qPrintable(QStringLiteral("the view draws glyph %1 where Qt draws glyph %2")
                             .arg(*differ.first)
                             .arg(*differ.second)));
}

// A screen reader's box of each character of a right-to-left word, the first included, is that
// character: as wide as Qt draws it, and each left of the one before it.
void TestBidiLayout::rightToLeftCharacterBoxesAreOneCharacterEach()
{
    const QByteArray word = "שלום";
    for (const QByteArray &line :
        { "abc " + word + " def", word + " abc", "x 12 " + word + " 34 y" }) {
        editor::TextView view;
        view.resize(400, 100);
        view.setDocument(text::Document(line));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const qint64 from = line.indexOf(word);
        const QFontMetricsF metrics(view.font());
        int previousLeft = 1 << 30;
        for (qint64 offset = from; offset < from + word.size(); offset += 2) {
            const QRect box = view.characterRect(offset);
            const double advance
                = metrics.horizontalAdvance(QString::fromUtf8(line.mid(offset, 2)));
            QVERIFY2(std::abs(box.width() - advance) <= 1.5,
                qPrintable(QStringLiteral("%1: box of byte %2 is %3 px wide, the letter %4")
                               .arg(QString::fromUtf8(line))
                               .arg(offset)
                               .arg(box.width())
                               .arg(advance)));
            QVERIFY2(box.left() < previousLeft, qPrintable(QString::fromUtf8(line)));
            previousLeft = box.left();
        }
    }
}

namespace {

// What a layout followed through edits must share with the same line laid out afresh: the level
// runs, each at the same place in the walk and on screen, the runs shaped for a window around
// `at`, and the characters clicks find there. Empty when they agree, else the first difference.
QString differenceFromFresh(const text::Document &document, const editor::LineMetrics &metrics,
    editor::LineLayout &layout, qint64 at)
{
    editor::LineLayouter layouter(document, metrics, layout, 0, document.size());
    layouter.width(1 << 30);
    editor::LineLayout fresh;
    editor::LineLayouter freshLayouter(document, metrics, fresh, 0, document.size());
    freshLayouter.width(1 << 30);
    if (!layout.complete || std::abs(layout.width - fresh.width) >= 0.5)
        return QStringLiteral("width %1, afresh %2").arg(layout.width).arg(fresh.width);
    for (size_t i = 0; i < std::min(fresh.levels.size(), layout.levels.size()); ++i) {
        const editor::LevelRun a = layout.levels[i];
        const editor::LevelRun b = fresh.levels[i];
        if (a.from != b.from || a.level != b.level)
            return QStringLiteral("%1 level runs, afresh %2; run %3 is %4-%5 level %6, afresh "
                                  "%7-%8 level %9")
                .arg(layout.levels.size())
                .arg(fresh.levels.size())
                .arg(i)
                .arg(a.from)
                .arg(a.to)
                .arg(a.level)
                .arg(b.from)
                .arg(b.to)
                .arg(b.level);
    }
    if (layout.levels.size() != fresh.levels.size())
        return QStringLiteral("%1 level runs, afresh %2")
            .arg(layout.levels.size())
            .arg(fresh.levels.size());
    for (size_t i = 0; i < fresh.levels.size(); ++i) {
        const editor::LevelRun a = layout.levels[i];
        const editor::LevelRun b = fresh.levels[i];
        const double left = layout.levels.screenLeft(i);
        const double freshLeft = fresh.levels.screenLeft(i);
        if (a.from != b.from || a.to != b.to || a.level != b.level || std::abs(a.x - b.x) >= 0.5
            || std::abs(left - freshLeft) >= 0.5)
            return QStringLiteral("level run %1: %2-%3 level %4 at %5 (walk %6), afresh %7-%8 "
                                  "level %9 at %10 (walk %11)")
                .arg(i)
                .arg(a.from)
                .arg(a.to)
                .arg(a.level)
                .arg(left)
                .arg(a.x)
                .arg(b.from)
                .arg(b.to)
                .arg(b.level)
                .arg(freshLeft)
                .arg(b.x);
    }
    // A screen's width around the edit, on screen: the same runs shaped at the same places, and
    // the same characters under a click.
    const double centre = layouter.xOf(at);
    if (std::abs(centre - freshLayouter.xOf(at)) >= 0.5)
        return QStringLiteral("the caret at %1 stands at %2, afresh at %3")
            .arg(at)
            .arg(centre)
            .arg(freshLayouter.xOf(at));
    layouter.shapeWindow(centre - 300, centre + 300);
    freshLayouter.shapeWindow(centre - 300, centre + 300);
    const auto placesOf = [](const editor::LineLayout &layout) {
        std::vector<std::pair<qint64, int>> places;
        for (const editor::ShapedRun &shaped : layout.shaped)
            places.emplace_back(shaped.run.from, qRound(shaped.left));
        std::sort(places.begin(), places.end());
        return places;
    };
    if (placesOf(layout) != placesOf(fresh))
        return QStringLiteral("%1 runs shaped around %2, afresh %3")
            .arg(layout.shaped.size())
            .arg(centre)
            .arg(fresh.shaped.size());
    for (double x = centre - 300; x < centre + 300; x += 7.5) {
        if (layouter.offsetAt(x) != freshLayouter.offsetAt(x))
            return QStringLiteral("a click at %1 finds %2, afresh %3")
                .arg(x)
                .arg(layouter.offsetAt(x))
                .arg(freshLayouter.offsetAt(x));
    }
    return {};
}

} // namespace

void TestBidiLayout::editsLeaveTheLayoutOfTheNewLine_data()
{
    QTest::addColumn<int>("chunkSize");
    QTest::addColumn<quint32>("seed");
    // With one run a chunk every run start is a chunk's edge; with a few, edits add, empty and
    // merge chunks; the usual size keeps a line of this length in one or two.
    QTest::newRow("one run a chunk") << 1 << 7u;
    QTest::newRow("three runs a chunk") << 3 << 9u;
    QTest::newRow("forty runs a chunk") << 40 << 11u;
    QTest::newRow("the usual chunk") << 0 << 13u;
}

// A line followed through typing and deleting here and there is laid out as the same line laid out
// afresh: typing words of every direction, a key at a time, at a run's start or inside one;
// deleting a few characters or a stretch of many level runs.
void TestBidiLayout::editsLeaveTheLayoutOfTheNewLine()
{
    QFETCH(int, chunkSize);
    QFETCH(quint32, seed);
    text::Document document(randomLine(seed, 30000));
    const editor::LineMetrics metrics;
    editor::LineLayout layout;
    if (chunkSize > 0)
        layout.levels.setChunkSize(size_t(chunkSize));
    editor::LineLayouter(document, metrics, layout, 0, document.size()).width(1 << 30);
    QRandomGenerator random(seed + 1);
    const auto characterStart = [&document](qint64 offset) {
        while (
            offset > 0 && offset < document.size() && (uchar(document.at(offset)) & 0xC0) == 0x80)
            --offset;
        return offset;
    };
    int edits = 0;
    int followedInPlace = 0;
    const auto edit = [&](qint64 from, qint64 to, const QByteArray &inserted) {
        document.replace(from, to, inserted);
        editor::LineLayouter(document, metrics, layout, 0, document.size())
            .followEdit(from, to, inserted.size() - (to - from));
        ++edits;
        followedInPlace += layout.directionsKnown ? 1 : 0;
        return differenceFromFresh(document, metrics, layout, from);
    };
    // Many of these edits are followed in place; the others, near a bracket whose pair lies far
    // away, make the line be looked at again as a whole. The text typed holds no bracket: one
    // whose partner stands beyond the window around the edit leaves that partner at its former
    // level, as the README says.
    const auto withoutBrackets
        = [](QByteArray text) { return text.replace('(', '-').replace(')', '-'); };
    for (int step = 0; step < 30; ++step) {
        // At a level run's start (a chunk's edge, when chunks are small) or anywhere.
        qint64 from = characterStart(random.bounded(int(document.size())));
        if (step % 2 == 0 && layout.bidi())
            from = layout.levels[size_t(random.bounded(int(layout.levels.size())))].from;
        QString difference;
        QString what;
        switch (step % 4) {
        case 0: { // words typed a key at a time, then some taken back with Backspace
            const QByteArray words
                = withoutBrackets(randomLine(quint32(100 + step), random.bounded(4, 20)));
            what = QStringLiteral("typing \"%1\"").arg(QString::fromUtf8(words));
            qint64 at = from;
            for (qsizetype i = 0; i < words.size() && difference.isEmpty();) {
                qsizetype next = i + 1;
                while (next < words.size() && (uchar(words[next]) & 0xC0) == 0x80)
                    ++next;
                difference = edit(at, at, words.mid(i, next - i));
                at += next - i;
                i = next;
            }
            for (int back = 0; back < 3 && difference.isEmpty() && at > from; ++back) {
                const qint64 start = characterStart(at - 1);
                difference = edit(start, at, {});
                at = start;
            }
            break;
        }
        case 1: // a few characters
        case 3: { // a stretch of many level runs, and so of many chunks when they are small
            const int reach = step % 4 == 1 ? random.bounded(1, 40) : random.bounded(200, 1500);
            qint64 to = characterStart(std::min(document.size(), from + reach));
            // A bracket taken away pairs others anew, which a window around the edit cannot
            // see when their pairs lie beyond it: long deletions stop before one.
            if (step % 4 == 3) {
                const qsizetype bracket = document.bytes(from, to).indexOf('(');
                const qsizetype closing = document.bytes(from, to).indexOf(')');
                for (const qsizetype at : { bracket, closing })
                    if (at >= 0)
                        to = std::min(to, from + at);
            }
            what = QStringLiteral("deleting %1-%2").arg(from).arg(to);
            difference = edit(from, to, {});
            break;
        }
        default: {
            const QByteArray inserted
                = withoutBrackets(randomLine(quint32(200 + step), random.bounded(1, 60)));
            what = QStringLiteral("inserting \"%1\"").arg(QString::fromUtf8(inserted));
            difference = edit(from, from, inserted);
        }
        }
        QVERIFY2(difference.isEmpty(),
            qPrintable(QStringLiteral("edit %1, %2 at %3: %4")
                           .arg(step)
                           .arg(what)
                           .arg(from)
                           .arg(difference)));
    }
    // A third at least are followed in place, else the test would see little of the splice.
    QVERIFY2(followedInPlace * 3 > edits,
        qPrintable(
            QStringLiteral("%1 of %2 edits followed in place").arg(followedInPlace).arg(edits)));
}

void TestBidiLayout::editsAtTheStartTakeTheNewDirection_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QByteArray>("inserted");
    QTest::addColumn<bool>("inPlace"); // whether the line keeps its direction and its levels
    const QByteArray kitab = "كتاب "; // 9 bytes
    const QByteArray shalom = "שלום "; // 9 bytes
    QTest::newRow("an Arabic letter typed before a Latin word")
        << QByteArray("abc " + shalom) << 0 << 0 << QByteArray("ب") << false;
    QTest::newRow("the Latin word before Hebrew deleted")
        << QByteArray("abc " + shalom) << 0 << 4 << QByteArray() << false;
    QTest::newRow("the Arabic word before Latin deleted")
        << QByteArray(kitab + "abc ") << 0 << 9 << QByteArray() << false;
    QTest::newRow("the first Arabic letter replaced by a Latin one")
        << QByteArray(kitab + "abc ") << 0 << 2 << QByteArray("x") << false;
    QTest::newRow("the first Arabic letter deleted, more after it")
        << QByteArray(kitab + shalom) << 0 << 2 << QByteArray() << true;
    QTest::newRow("digits typed before an Arabic word")
        << QByteArray(kitab + "abc ") << 0 << 0 << QByteArray("12 ") << true;
    QTest::newRow("a Latin word typed after the Hebrew one")
        << QByteArray(shalom + "abc ") << 9 << 9 << QByteArray("xyz ") << true;
    QTest::newRow("a Latin letter typed before numbers and Hebrew")
        << QByteArray("12 ١٢ ") << 3 << 3 << QByteArray("x") << false;
    // The character that sets the direction stands beyond the window around the edit.
    const QByteArray numbers = QByteArray("1 2 3 ").repeated(1000);
    QTest::newRow("a Latin letter typed 6 KiB before the first Arabic word")
        << QByteArray(numbers + kitab) << 0 << 0 << QByteArray("x") << false;
    QTest::newRow("a digit typed 6 KiB before the first Arabic word")
        << QByteArray(numbers + kitab) << 0 << 0 << QByteArray("7") << true;
}

// An edit before or of the character that sets a line's direction, in a line long enough to be
// followed through a window around the edit, leaves the layout of the new line with its new
// direction (Qt's); an edit that keeps the direction is followed in place.
void TestBidiLayout::editsAtTheStartTakeTheNewDirection()
{
    QFETCH(QByteArray, start);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QByteArray, inserted);
    QFETCH(bool, inPlace);
    // No brackets: one may pair with another beyond the window, which is not tested here. The
    // line goes on with a Hebrew word, which sets the direction where `start` holds no letter.
    const QByteArray tail = "שלום " + randomLine(31, 20000).replace('(', '-').replace(')', '-');
    text::Document document(start + tail);
    const editor::LineMetrics metrics;
    editor::LineLayout layout;
    editor::LineLayouter(document, metrics, layout, 0, document.size()).width(1 << 30);
    QCOMPARE(layout.rightToLeft(), QString::fromUtf8(start + tail).isRightToLeft());

    document.replace(from, to, inserted);
    editor::LineLayouter(document, metrics, layout, 0, document.size())
        .followEdit(from, to, inserted.size() - (to - from));
    QCOMPARE(layout.directionsKnown, inPlace);
    const QString difference = differenceFromFresh(document, metrics, layout, from);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    QCOMPARE(editor::LineLayouter(document, metrics, layout, 0, document.size()).rightToLeft(),
        QString::fromUtf8(document.bytes(0, document.size())).isRightToLeft());
}

void TestBidiLayout::editsAroundTabsLeaveTheLayoutOfTheNewLine_data()
{
    QTest::addColumn<QList<int>>("tabs");
    QTest::addColumn<quint32>("seed");
    // Checkpoints stand about every 4 KiB: tabs in the first stretch, in a middle one, in the
    // last one, and two in one stretch, so an edit meets tabs in its own stretch and in later ones.
    QTest::newRow("a tab at the start") << QList<int> { 3 } << 21u;
    QTest::newRow("a tab in the middle") << QList<int> { 15000 } << 23u;
    QTest::newRow("several tabs") << QList<int> { 40, 41, 5000, 5030, 12000, 26000 } << 25u;
}

// A right-to-left line with tabs, followed through edits before, after and between its tabs
// (words typed a key at a time, characters deleted, tabs typed and deleted), is laid out as the
// same line laid out afresh, and every edit is followed in place: a tab moves x, never levels.
void TestBidiLayout::editsAroundTabsLeaveTheLayoutOfTheNewLine()
{
    QFETCH(QList<int>, tabs);
    QFETCH(quint32, seed);
    // No brackets: one typed may pair with another beyond the window around the edit, which the
    // edit test above avoids too and is not what is tested here.
    const auto withoutBrackets
        = [](QByteArray text) { return text.replace('(', '-').replace(')', '-'); };
    QByteArray line = withoutBrackets(randomLine(seed, 30000));
    const auto characterStart = [](const QByteArray &bytes, qint64 offset) {
        while (offset > 0 && offset < bytes.size() && (uchar(bytes[offset]) & 0xC0) == 0x80)
            --offset;
        return offset;
    };
    for (auto it = tabs.crbegin(); it != tabs.crend(); ++it)
        line.insert(characterStart(line, *it), '\t');
    text::Document document(line);
    const editor::LineMetrics metrics;
    editor::LineLayout layout;
    layout.levels.setChunkSize(8);
    editor::LineLayouter(document, metrics, layout, 0, document.size()).width(1 << 30);
    QVERIFY(layout.bidi());

    const auto tabOffsets = [&document] {
        std::vector<qint64> offsets;
        const QByteArray bytes = document.bytes(0, document.size());
        for (qsizetype at = bytes.indexOf('\t'); at >= 0; at = bytes.indexOf('\t', at + 1))
            offsets.push_back(at);
        return offsets;
    };
    QString difference;
    QString what;
    int edits = 0;
    int followedInPlace = 0;
    const auto edit = [&](qint64 from, qint64 to, const QByteArray &inserted) {
        if (!difference.isEmpty())
            return;
        document.replace(from, to, inserted);
        editor::LineLayouter(document, metrics, layout, 0, document.size())
            .followEdit(from, to, inserted.size() - (to - from));
        ++edits;
        followedInPlace += layout.directionsKnown ? 1 : 0;
        difference = differenceFromFresh(document, metrics, layout, from);
        if (!difference.isEmpty())
            difference = QStringLiteral("%1 at %2: %3").arg(what).arg(from).arg(difference);
    };
    // Typing a key at a time, then taking some back with Backspace.
    const auto type = [&](qint64 at, const QByteArray &typed, int backspaces) {
        const QByteArray keys = withoutBrackets(typed);
        what = QStringLiteral("typing \"%1\"").arg(QString::fromUtf8(keys));
        for (qsizetype i = 0; i < keys.size();) {
            qsizetype next = i + 1;
            while (next < keys.size() && (uchar(keys[next]) & 0xC0) == 0x80)
                ++next;
            edit(at, at, keys.mid(i, next - i));
            at += next - i;
            i = next;
        }
        what = QStringLiteral("Backspace after \"%1\"").arg(QString::fromUtf8(keys));
        const QByteArray bytes = document.bytes(0, document.size());
        for (int back = 0; back < backspaces && at > 0; ++back) {
            const qint64 start = characterStart(bytes, at - 1);
            edit(start, at, {});
            at = start;
        }
    };

    QRandomGenerator random(seed + 1);
    for (int round = 0; round < 2 && difference.isEmpty(); ++round) {
        for (const qint64 tab : tabOffsets()) {
            const QByteArray words = randomLine(quint32(300 + tab), random.bounded(4, 12));
            type(tab, words, 3); // before the tab: its own width changes
            type(tab + words.size() - 2, "abc", 1);
            type(tab + 1, words, 2); // just after it
            type(std::max<qint64>(0, tab - 200), QByteArrayLiteral("\xd7\xa9\t\xd7\x9c"), 1);
        }
        // A deletion across a tab, then the tab typed again where it was.
        const std::vector<qint64> offsets = tabOffsets();
        const qint64 tab = offsets[size_t(random.bounded(int(offsets.size())))];
        const QByteArray bytes = document.bytes(0, document.size());
        const qint64 from = characterStart(bytes, std::max<qint64>(0, tab - 5));
        const qint64 to = characterStart(bytes, std::min(document.size(), tab + 6));
        what = QStringLiteral("deleting %1-%2").arg(from).arg(to);
        edit(from, to, {});
        type(from, QByteArray(bytes.mid(from, to - from)), 0);
        // Edits anywhere, each with a tab's width of text or less.
        for (int step = 0; step < 12; ++step) {
            const qint64 at = characterStart(
                document.bytes(0, document.size()), random.bounded(int(document.size())));
            type(at, randomLine(quint32(400 + step), random.bounded(1, 8)), step % 3);
        }
    }
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    // Almost all are followed in place: a few change the levels of the spaces before a tab or
    // the line's end, which a window takes for a change reaching further.
    QVERIFY2(followedInPlace * 10 > edits * 9,
        qPrintable(
            QStringLiteral("%1 of %2 edits followed in place").arg(followedInPlace).arg(edits)));
}

// A line is scanned for right-to-left text several bytes at a time: one letter is found at
// every place in that stride, among accented Latin and symbols that the scan passes over.
void TestBidiLayout::oneRightToLeftLetterIsFoundWhereverItStands()
{
    const QByteArray filler = QByteArrayLiteral("caf\xc3\xa9 \xe2\x82\xac"
                                                "5 \xe2\x80\x94 x ");
    const editor::LineMetrics metrics;
    for (const QByteArray &letter :
        { QByteArray("\xd7\xa9"), QByteArray("\xd9\x84"), QByteArray("\xe2\x80\x8f") }) {
        for (int at = 0; at < 40; ++at) {
            QByteArray bytes = filler.repeated(3);
            bytes.insert(at, letter);
            const text::Document document(bytes);
            editor::LineLayout layout;
            editor::LineLayouter(document, metrics, layout, 0, bytes.size()).width(1 << 30);
            QVERIFY2(layout.bidi(),
                qPrintable(QStringLiteral("%1 at byte %2 not found").arg(letter.toHex()).arg(at)));
        }
    }
}

// The first walk reads a line for its levels a block of 64 KiB at a time: a letter standing across
// the first block's end, alone among Latin words, is still one right-to-left letter (cut in two,
// its halves would be two neutral markers and take the level of the Latin around them).
void TestBidiLayout::levelsAreFoundAcrossTheBlocksOfTheFirstWalk()
{
    const QByteArray letter = "\xd8\xa8";
    for (const qint64 at : { 65535, 65534, 65536 }) {
        QByteArray bytes = QByteArray("abc ").repeated(20000);
        bytes.replace(at - 1, 1, " ");
        bytes.replace(at, 2, letter);
        bytes.replace(at + 2, 1, " ");
        const text::Document document(bytes);
        const editor::LineMetrics metrics;
        editor::LineLayout layout;
        editor::LineLayouter(document, metrics, layout, 0, bytes.size()).width(1 << 30);
        QVERIFY(layout.bidi());
        const editor::LevelRun run = layout.levels[layout.levels.indexAt(at)];
        QVERIFY2(run.level == 1 && run.from == at && run.to == at + 2,
            qPrintable(QStringLiteral("the letter at %1 stands in %2-%3 at level %4")
                           .arg(at)
                           .arg(run.from)
                           .arg(run.to)
                           .arg(run.level)));
    }
}

QTEST_MAIN(TestBidiLayout)
#include "tst_bidi_layout.moc"
