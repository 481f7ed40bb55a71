// Lines whose characters come from several fonts (Latin, a combining accent, CJK and colour emoji
// from the fonts installed for the tests): every glyph stands on the line's baseline as Qt draws
// it alone, every line is the editor font's line pitch high, and a selection band is straight.

#include "editor/text_view.h"
#include "text/document.h"

#include <QApplication>
#include <QPainter>
#include <QtTest>

namespace {

struct Ink
{
    bool found = false;
    int top = 0;
    int bottom = 0;
};

// The first and last rows of [fromY, toY) with any pixel other than `background` in columns
// [fromX, toX).
Ink inkIn(const QImage &image, int fromX, int toX, int fromY, int toY, QRgb background)
{
    Ink ink;
    for (int y = std::max(0, fromY); y < std::min(image.height(), toY); ++y) {
        for (int x = std::max(0, fromX); x < std::min(image.width(), toX); ++x) {
            if (image.pixel(x, y) != background) {
                if (!ink.found)
                    ink.top = y;
                ink.found = true;
                ink.bottom = y;
                break;
            }
        }
    }
    return ink;
}

// Where Qt draws a grapheme's ink when it stands alone on a baseline: rows relative to it.
Ink alone(const QString &grapheme, const QFont &font)
{
    QImage image(200, 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    constexpr int baseline = 100;
    painter.drawText(QPointF(20, baseline), grapheme);
    painter.end();
    Ink ink = inkIn(image, 0, image.width(), 0, image.height(), qRgb(255, 255, 255));
    ink.top -= baseline;
    ink.bottom -= baseline;
    return ink;
}

} // namespace

class TestLinePitch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everyScriptStandsOnTheBaseline_data();
    void everyScriptStandsOnTheBaseline();
    void linesHaveOnePitchAndTheBandIsStraight();
};

const QByteArray mixedLine
    = "Text e\xcc\x81 \xe4\xb8\xad\xe6\x96\x87\xe5\x8f\xa3 \xf0\x9f\x98\x80 x";

void TestLinePitch::everyScriptStandsOnTheBaseline_data()
{
    QTest::addColumn<QByteArray>("grapheme");
    QTest::newRow("Latin") << QByteArray("x");
    QTest::newRow("combining accent") << QByteArray("e\xcc\x81");
    QTest::newRow("CJK") << QByteArray("\xe4\xb8\xad");
    QTest::newRow("CJK box") << QByteArray("\xe5\x8f\xa3");
    QTest::newRow("emoji") << QByteArray("\xf0\x9f\x98\x80");
}

// Each grapheme of the mixed line, on its own between empty lines, has its ink at the rows Qt gives
// it alone, measured from the editor font's baseline (one pixel either way for rounding).
void TestLinePitch::everyScriptStandsOnTheBaseline()
{
    QFETCH(QByteArray, grapheme);
    editor::TextView view;
    view.resize(500, 200);
    // Empty lines around it, so that any ink above or below the line is its own.
    view.setDocument(text::Document("\r\n" + mixedLine + "\r\n"));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QImage image = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb background = view.palette().color(QPalette::Base).rgb();

    const qint64 offset = mixedLine.indexOf(grapheme) + 2;
    const QRect first = view.characterRect(offset);
    const QRect last = view.characterRect(offset + grapheme.size() - 1);
    const QRect box = first.united(last);
    QFont font = view.font();
    font.setKerning(false);
    const int baseline = box.top() + qRound(QFontMetricsF(font).ascent());
    const Ink expected = alone(QString::fromUtf8(grapheme), font);
    QVERIFY(expected.found);
    // The rows of the lines above and below too: a glyph moved down or up shows there.
    const Ink ink = inkIn(image, box.left(), box.right() + 1, box.top() - box.height(),
        box.bottom() + box.height(), background);
    QVERIFY(ink.found);
    const QString where = QStringLiteral("ink rows %1..%2 from the baseline, alone %3..%4")
                              .arg(ink.top - baseline)
                              .arg(ink.bottom - baseline)
                              .arg(expected.top)
                              .arg(expected.bottom);
    QVERIFY2(std::abs(ink.bottom - baseline - expected.bottom) <= 1, qPrintable(where));
    QVERIFY2(std::abs(ink.top - baseline - expected.top) <= 1, qPrintable(where));
}

// The mixed line is as high as the lines of one font, and its selection band covers exactly its
// rows in every column: nothing above, nothing below, whichever font draws the column.
void TestLinePitch::linesHaveOnePitchAndTheBandIsStraight()
{
    editor::TextView view;
    view.resize(500, 200);
    const QByteArray text = "first line\r\n" + mixedLine + "\r\n" + mixedLine + "\r\nlast line";
    view.setDocument(text::Document(text));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QFont font = view.font();
    font.setKerning(false);
    const int pitch = qCeil(QFontMetricsF(font).lineSpacing());
    int previousTop = -1;
    for (const qint64 lineStart :
        { qint64(0), qint64(12), qint64(12 + mixedLine.size() + 2), qint64(text.size() - 9) }) {
        const QRect box = view.characterRect(lineStart);
        QCOMPARE(box.height(), pitch);
        if (previousTop >= 0)
            QCOMPARE(box.top() - previousTop, pitch);
        previousTop = box.top();
    }
    QCOMPARE(view.inputMethodQuery(Qt::ImCursorRectangle).toRect().height(), pitch);

    view.setSelection(12, 12 + mixedLine.size());
    const QImage image = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb highlight = view.palette().color(QPalette::Highlight).rgb();
    const QRect firstBox = view.characterRect(12);
    const QRect endBox = view.characterRect(12 + mixedLine.size() - 1);
    const int top = firstBox.top();
    const int bottom = top + pitch - 1;
    int straight = 0;
    for (int x = firstBox.left(); x <= endBox.right(); ++x) {
        QVERIFY2(image.pixel(x, top - 1) != highlight && image.pixel(x, bottom + 1) != highlight,
            qPrintable(QStringLiteral("the band spills out of its line at x %1").arg(x)));
        straight += image.pixel(x, top) == highlight && image.pixel(x, bottom) == highlight ? 1 : 0;
    }
    // A glyph may cover the band's edge in a few columns; the band itself is there in the rest.
    QVERIFY2(straight * 10 >= (endBox.right() + 1 - firstBox.left()) * 9,
        qPrintable(QStringLiteral("the band covers its line in %1 of %2 columns")
                       .arg(straight)
                       .arg(endBox.right() + 1 - firstBox.left())));
}

QTEST_MAIN(TestLinePitch)
#include "tst_line_pitch.moc"
