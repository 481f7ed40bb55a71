// Scroll positions beyond an int on a scroll bar: every line of any file stays reachable.
#include "editor/scroll_scale.h"

#include <QRandomGenerator>
#include <QTest>

using editor::ScrollScale;

class TstScrollScale : public QObject
{
    Q_OBJECT

private slots:
    void everyPositionIsReachable_data();
    void everyPositionIsReachable();
};

void TstScrollScale::everyPositionIsReachable_data()
{
    QTest::addColumn<qint64>("maximum");
    const qint64 limit = ScrollScale::barLimit;
    QTest::newRow("nothing to scroll") << qint64(0);
    QTest::newRow("a few lines") << qint64(37);
    QTest::newRow("exactly the bar's limit") << limit;
    QTest::newRow("one past the bar's limit") << limit + 1;
    QTest::newRow("past INT_MAX: 2^31 + 5 lines") << (qint64(1) << 31) + 5;
    QTest::newRow("past UINT_MAX lines") << (qint64(1) << 32) + 12345;
    QTest::newRow("a trillion pixels") << qint64(1'000'000'000'000);
}

void TstScrollScale::everyPositionIsReachable()
{
    QFETCH(qint64, maximum);
    const ScrollScale scale(maximum);
    const int barMaximum = scale.barMaximum();
    QVERIFY(barMaximum >= 0);
    QVERIFY(qint64(barMaximum) <= ScrollScale::barLimit);
    QCOMPARE(qint64(barMaximum), std::min(maximum, ScrollScale::barLimit));
    // The bar's ends are the text's ends.
    QCOMPARE(scale.toBar(0), 0);
    QCOMPARE(scale.fromBar(0), qint64(0));
    QCOMPARE(scale.toBar(maximum), barMaximum);
    QCOMPARE(scale.fromBar(barMaximum), maximum);
    // Out of range is clamped, never wrapped.
    QCOMPARE(scale.toBar(maximum + 1000), barMaximum);
    QCOMPARE(scale.toBar(-5), 0);
    QCOMPARE(scale.fromBar(-1), qint64(0));

    // How many positions one bar step stands for, rounded up.
    const qint64 stride = maximum <= ScrollScale::barLimit
        ? 1
        : (maximum + ScrollScale::barLimit - 1) / ScrollScale::barLimit;
    QList<qint64> positions { 1, maximum - 1, maximum / 2, maximum - stride, INT_MAX,
        qint64(INT_MAX) + 1 };
    QRandomGenerator random(17);
    for (int i = 0; i < 2000; ++i)
        positions << qint64(random.bounded(quint64(maximum) + 1));
    for (qint64 position : positions) {
        if (position < 0 || position > maximum)
            continue;
        const int bar = scale.toBar(position);
        QVERIFY2(bar >= 0 && bar <= barMaximum, qPrintable(QString::number(position)));
        // The value shown stands for a position at or just before this one, never after it:
        // a caret's line put on the bar is on screen when the bar is read back.
        const qint64 shown = scale.fromBar(bar);
        QVERIFY2(shown <= position && position - shown < stride,
            qPrintable(QStringLiteral("%1 shown as %2").arg(position).arg(shown)));
        QCOMPARE(scale.toBar(shown), bar);
        // Moving the bar one step moves forward.
        if (bar < barMaximum)
            QVERIFY(scale.fromBar(bar + 1) > position);
    }
    QVERIFY(scale.barSpan(1) >= 1);
    QVERIFY(scale.barSpan(maximum) <= barMaximum || barMaximum == 0);
}

QTEST_APPLESS_MAIN(TstScrollScale)
#include "tst_scroll_scale.moc"
