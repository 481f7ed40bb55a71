// Where a line is cut into runs: each row gives a line and the runs it must be cut into, by kind
// and length in bytes, so that a run is short to shape, plain text is placed by adding advances,
// and nothing that joins or combines is cut apart.

#include "editor/text_runs.h"

#include <QtTest>

#include <cmath>

class TestTextRuns : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cutsWhereTheTextAllows_data();
    void cutsWhereTheTextAllows();
};

void TestTextRuns::cutsWhereTheTextAllows_data()
{
    // Runs as "kind length": s plain text placed by advances, S shaped text, t a tab, m a marker
    // for a control character, x a marker for a byte that is no character.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("lineHasLevels");
    QTest::addColumn<QString>("runs");
    QTest::newRow("plain ASCII") << QByteArray("hello world") << 0 << false
                                 << QStringLiteral("s11");
    QTest::newRow("a tab and a control character") << QByteArray(
        "a\tb\x01"
        "c") << 0 << false << QStringLiteral("s1 t1 s1 m1 s1");
    QTest::newRow("an invalid byte") << QByteArray("a\xff"
                                                   "b")
                                     << 0 << false << QStringLiteral("s1 x1 s1");
    QTest::newRow("a C1 control, a line separator") << QByteArray("a\xc2\x85"
                                                                  "b\xe2\x80\xa8")
                                                    << 0 << false << QStringLiteral("s1 m2 s1 m3");
    QTest::newRow("accented Latin is added up")
        << QByteArray("caf\xc3\xa9 na\xc3\xafve") << 0 << false << QStringLiteral("s12");
    QTest::newRow("a combining accent goes with its base")
        << QByteArray("abe\xcc\x81x") << 0 << false << QStringLiteral("s2 S3 s1");
    QTest::newRow("a flag is shaped whole")
        << QByteArray("\xf0\x9f\x87\xab\xf0\x9f\x87\xb7x") << 0 << false << QStringLiteral("S8 s1");
    QTest::newRow("plain text, then a word to shape")
        << QByteArray("abc \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d") << 0 << false
        << QStringLiteral("s4 S8");
    QTest::newRow("ASCII every 128 bytes")
        << QByteArray(300, 'a') << 0 << false << QStringLiteral("s128 s128 s44");
    QTest::newRow("numbers and brackets read right to left are shaped")
        << QByteArray("(12, 34)") << 1 << false << QStringLiteral("S8");
    const QByteArray arabicWords = "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85 "
                                   "\xd8\xb9\xd9\x84\xd9\x8a\xd9\x83\xd9\x85";
    QTest::newRow("a word a run in a line with levels")
        << arabicWords << 1 << true << QStringLiteral("S9 S10");
    QTest::newRow("short shaped text stays whole without levels")
        << arabicWords << 0 << false << QStringLiteral("S19");
    // Letters that join are never cut below twice the hard length; letters that do not, at it.
    QTest::newRow("joining letters")
        << QByteArray("\xd8\xa8").repeated(5000) << 1 << true << QStringLiteral("S8192 S1808");
    QTest::newRow("letters that do not join") << QByteArray("\xd7\xa9").repeated(5000) << 1 << true
                                              << QStringLiteral("S4096 S4096 S1808");
}

void TestTextRuns::cutsWhereTheTextAllows()
{
    QFETCH(QByteArray, line);
    QFETCH(int, level);
    QFETCH(bool, lineHasLevels);
    QFETCH(QString, runs);
    const editor::LineMetrics metrics;
    const auto *p = reinterpret_cast<const uchar *>(line.constData());
    QStringList cut;
    double x = 0;
    for (qint64 at = 0; at < line.size();) {
        const editor::Run run
            = editor::cutRun(p + at, line.size() - at, at, x, uchar(level), lineHasLevels, metrics);
        QVERIFY(run.to > at);
        QChar kind = run.simple ? u's' : u'S';
        if (run.kind == editor::Run::Tab) {
            kind = u't';
            // A tab reaches the next tab stop.
            const double stops = (x + run.width) / metrics.tabWidth();
            QCOMPARE(std::round(stops), std::floor(x / metrics.tabWidth()) + 1);
            QVERIFY(std::abs(stops - std::round(stops)) < 1e-9);
        } else if (run.kind == editor::Run::Marker) {
            kind = run.invalid ? u'x' : u'm';
        }
        cut << kind + QString::number(run.to - at);
        x += run.width;
        at = run.to;
    }
    QCOMPARE(cut.join(u' '), runs);
}

QTEST_MAIN(TestTextRuns)
#include "tst_text_runs.moc"
