// What a selection looks like: every selected character stands on the highlight, in whatever
// direction its script runs.
#include "editor/text_view.h"
#include "text/document.h"

#include <QTest>

class TestSelectionPainting : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void selectedTextStandsOnTheHighlight_data();
    void selectedTextStandsOnTheHighlight();
};

void TestSelectionPainting::selectedTextStandsOnTheHighlight_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("left to right") << QByteArray("plain words here");
    QTest::newRow("right to left inside left to right")
        << QByteArray("RTL: \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d abc");
    QTest::newRow("right to left first") << QByteArray("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d abc");
    QTest::newRow("two right-to-left scripts")
        << QByteArray("x \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd8\xb3\xd9\x84\xd8\xa7\xd9\x85 y");
}

void TestSelectionPainting::selectedTextStandsOnTheHighlight()
{
    QFETCH(QByteArray, line);
    editor::TextView view;
    view.resize(400, 200);
    view.setDocument(text::Document(line + "\nnext"));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setSelection(0, line.size());

    // Every column the line's characters take has some highlight in it: a piece of the line
    // drawn in the highlighted text colour on the plain background would vanish.
    const QRect first = view.characterRect(0);
    const QRect end = view.characterRect(line.size());
    QVERIFY(first.isValid() && end.isValid());
    const QImage image = view.viewport()->grab().toImage();
    const QColor highlight = view.palette().color(QPalette::Highlight);
    // A line that reads right to left starts on its right; the caret's column is the caret's.
    const int left = std::min(first.left(), end.left());
    const int right = std::max(first.right(), end.left());
    int bare = 0;
    for (int x = left; x < right; ++x) {
        if (x == end.left())
            continue;
        bool highlighted = false;
        for (int y = first.top(); y <= first.bottom() && !highlighted; ++y)
            highlighted = image.pixelColor(x, y) == highlight;
        bare += highlighted ? 0 : 1;
    }
    QCOMPARE(bare, 0);
}

QTEST_MAIN(TestSelectionPainting)
#include "tst_selection_painting.moc"
