// The levels of a line: the scan that lets lines without right-to-left text skip ICU, at the edges
// of the byte ranges it looks for and at every place of its stride; the level runs of whole
// lines; and the levels of a window around an edit, which must be the whole line's there.

#include "editor/bidi_levels.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {

// "from:level" for each level run.
QString describe(const editor::LevelRuns &levels)
{
    QStringList runs;
    for (size_t i = 0; i < levels.size(); ++i)
        runs << QStringLiteral("%1:%2").arg(levels.from(i)).arg(levels.level(i));
    return runs.join(u' ');
}

} // namespace

class TestBidiLevels : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void scanFindsWhatMayBeRightToLeft_data();
    void scanFindsWhatMayBeRightToLeft();
    void levelsOfWholeLines_data();
    void levelsOfWholeLines();
    void windowLevelsAreTheLineLevels();
};

void TestBidiLevels::scanFindsWhatMayBeRightToLeft_data()
{
    QTest::addColumn<QByteArray>("character");
    QTest::addColumn<bool>("found");
    QTest::newRow("U+057F, Armenian") << QByteArray("\xd5\xbf") << false;
    QTest::newRow("U+0580, a neighbour let in") << QByteArray("\xd6\x80") << true;
    QTest::newRow("U+05D0, Hebrew") << QByteArray("\xd7\x90") << true;
    QTest::newRow("U+07FF, NKo") << QByteArray("\xdf\xbf") << true;
    QTest::newRow("U+0800, Samaritan") << QByteArray("\xe0\xa0\x80") << true;
    QTest::newRow("U+08FF, Arabic Extended-A") << QByteArray("\xe0\xa3\xbf") << true;
    QTest::newRow("U+0900, Devanagari") << QByteArray("\xe0\xa4\x80") << false;
    QTest::newRow("U+200E, left-to-right mark") << QByteArray("\xe2\x80\x8e") << false;
    QTest::newRow("U+200F, right-to-left mark") << QByteArray("\xe2\x80\x8f") << true;
    QTest::newRow("U+202A, an embedding") << QByteArray("\xe2\x80\xaa") << true;
    QTest::newRow("U+202E, an override") << QByteArray("\xe2\x80\xae") << true;
    QTest::newRow("U+202F, a narrow space") << QByteArray("\xe2\x80\xaf") << false;
    QTest::newRow("U+2066, an isolate") << QByteArray("\xe2\x81\xa6") << true;
    QTest::newRow("U+2069, the end of an isolate") << QByteArray("\xe2\x81\xa9") << true;
    QTest::newRow("U+206A, a deprecated format") << QByteArray("\xe2\x81\xaa") << false;
    QTest::newRow("U+FB1D, Hebrew presentation form") << QByteArray("\xef\xac\x9d") << true;
    QTest::newRow("U+FE00, a variation selector") << QByteArray("\xef\xb8\x80") << false;
    QTest::newRow("U+FE70, Arabic presentation form") << QByteArray("\xef\xb9\xb0") << true;
    QTest::newRow("U+FF21, fullwidth Latin") << QByteArray("\xef\xbc\xa1") << false;
    QTest::newRow("U+10800, Cypriot") << QByteArray("\xf0\x90\xa0\x80") << true;
    QTest::newRow("U+1EE00, Arabic mathematical") << QByteArray("\xf0\x9e\xb8\x80") << true;
    QTest::newRow("U+1F600, an emoji") << QByteArray("\xf0\x9f\x98\x80") << false;
}

// Among accented Latin, a dash and a euro sign, which the scan passes over, at every place of a
// stride of many bytes at a time; and a sequence of three or four bytes cut short at the end of
// the bytes, where it may be anything.
void TestBidiLevels::scanFindsWhatMayBeRightToLeft()
{
    QFETCH(QByteArray, character);
    QFETCH(bool, found);
    const QByteArray filler = QByteArrayLiteral("caf\xc3\xa9 \xe2\x82\xac"
                                                "5 \xe2\x80\x94 x ");
    for (int at = 0; at < 40; ++at) {
        QByteArray bytes = filler.repeated(3);
        bytes.insert(at, character);
        QVERIFY2(editor::mayHoldRightToLeft(bytes) == found,
            qPrintable(QStringLiteral("at byte %1").arg(at)));
    }
    if (uchar(character[0]) >= 0xE0)
        QVERIFY(editor::mayHoldRightToLeft(filler + character.left(2)));
    QVERIFY(!editor::mayHoldRightToLeft(filler.repeated(5)));
}

void TestBidiLevels::levelsOfWholeLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("levels");
    QTest::addColumn<bool>("explicitControls");
    const QByteArray shalom = "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"; // four Hebrew letters
    QTest::newRow("Latin only") << QByteArray("abc def") << QString() << false;
    QTest::newRow("a neighbour that is left to right")
        << QByteArray("\xd6\x80 abc") << QString() << false;
    QTest::newRow("a Hebrew word among Latin")
        << "abc " + shalom + " def" << QStringLiteral("0:0 4:1 12:0") << false;
    QTest::newRow("numbers after Hebrew") << shalom + " 123" << QStringLiteral("0:1 9:2") << false;
    QTest::newRow("Latin after Hebrew, in a paragraph that reads right to left")
        << shalom + " ab" << QStringLiteral("0:1 9:2") << false;
    QTest::newRow("Hebrew after Latin, the space between at the paragraph's level")
        << "ab " + shalom << QStringLiteral("0:0 3:1") << false;
    QTest::newRow("numbers before Hebrew set no direction")
        << "12 " + shalom << QStringLiteral("0:2 2:1") << false;
    // An invalid byte and a control character (here one that Unicode takes as a segment
    // separator) are markers, neutrals between the words.
    QTest::newRow("markers between Hebrew words")
        << shalom + "\xff\x1f" + shalom << QStringLiteral("0:1") << false;
    QTest::newRow("a tab separates segments")
        << "a " + shalom + "\t" + shalom << QStringLiteral("0:0 2:1 10:0 11:1") << false;
    // Inside a right-to-left isolate, Latin rises to level 2; the isolate's marks stay outside.
    QTest::newRow("an isolate") << "a\xe2\x81\xa7"
                                   "b"
            + shalom
            + "\xe2\x81\xa9"
              "c" << QStringLiteral("0:0 4:2 5:1 13:0")
                                << true;
    // A letter inside an isolate sets no direction: the Latin one after it does.
    QTest::newRow("Hebrew in an isolate before Latin")
        << "\xe2\x81\xa7" + shalom + "\xe2\x81\xa9" + "c" << QStringLiteral("0:0 3:1 11:0") << true;
}

void TestBidiLevels::levelsOfWholeLines()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, levels);
    QFETCH(bool, explicitControls);
    const text::Document document("x\n" + line + "\ny");
    editor::LevelRuns runs;
    const bool controls = editor::findLineLevels(document, 2, line.size(), runs);
    QCOMPARE(describe(runs), levels);
    QCOMPARE(controls, explicitControls);
    if (!runs.empty())
        QCOMPARE(runs.to(runs.size() - 1), qint64(line.size()));
}

// A window around any place of a long line that mixes directions, numbers and neutrals, with its
// context beyond, has the whole line's levels: so an edit there needs no look at the whole line.
void TestBidiLevels::windowLevelsAreTheLineLevels()
{
    const char *const words[] = { "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", "\xd9\x83\xd8\xaa\xd8\xa7",
        "hello", "caf\xc3\xa9", "123", "4.5", ",", "!", "-", "\xd9\xa1\xd9\xa2", "  " };
    QRandomGenerator random(5);
    QByteArray line;
    while (line.size() < 40000) {
        line += words[random.bounded(11)];
        line += ' ';
    }
    const text::Document document(line);
    editor::LevelRuns levels;
    editor::findLineLevels(document, 0, line.size(), levels);
    QVERIFY(!levels.empty());
    for (int i = 0; i < 40; ++i) {
        qint64 at = random.bounded(int(line.size()));
        while ((uchar(line[at]) & 0xC0) == 0x80)
            --at;
        const std::vector<editor::LevelRun> window
            = editor::findWindowLevels(document, 0, line.size(), at, at, levels.paragraphLevel());
        QVERIFY(!window.empty());
        QVERIFY2(editor::levelsAgree(window, levels, window.front().from, window.back().to, 0),
            qPrintable(QStringLiteral("the window around %1").arg(at)));
    }
    // A line whose levels differ in the window: the check says so.
    editor::LevelRuns allLeft;
    allLeft.append(0, 0);
    allLeft.setEnd(line.size(), 0);
    const auto window
        = editor::findWindowLevels(document, 0, line.size(), 20000, 20000, levels.paragraphLevel());
    QVERIFY(!editor::levelsAgree(window, allLeft, window.front().from, window.back().to, 0));
}

QTEST_APPLESS_MAIN(TestBidiLevels)
#include "tst_bidi_levels.moc"
