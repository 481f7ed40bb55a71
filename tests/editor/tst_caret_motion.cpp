// Caret motions without a widget: where each key and each deletion reaches over line breaks,
// multi-byte and invalid characters and word classes, and how far a word move may read.

#include "editor/caret_motion.h"
#include "text/tuning.h"

#include <QTest>

#include <functional>

using namespace editor;

namespace {

using Motion = std::function<qint64(const text::Document &, qint64)>;

// Maps each name used in the "motion" column of motions_data to a callable taking a document and
// an offset; the table is built once, on the first call, and returned by reference. The delete
// wrappers fix their bool argument, true for the Ctrl forms that take a word.
const QMap<QString, Motion> &motions()
{
    static const QMap<QString, Motion> table = {
        { "left", motion::left },
        { "right", motion::right },
        { "wordLeft", motion::wordLeft },
        { "wordRight", motion::wordRight },
        { "clamped", motion::clamped },
        { "backspace", [](auto &d, qint64 o) { return motion::backwardDeleteStart(d, o, false); } },
        { "ctrlBackspace",
            [](auto &d, qint64 o) { return motion::backwardDeleteStart(d, o, true); } },
        { "delete", [](auto &d, qint64 o) { return motion::forwardDeleteEnd(d, o, false); } },
        { "ctrlDelete", [](auto &d, qint64 o) { return motion::forwardDeleteEnd(d, o, true); } },
    };
    return table;
}

// The same bytes, each one put in by its own edit, so that no motion relies on one stored piece.
text::Document pieceByPiece(const QByteArray &bytes)
{
    // Each byte is inserted at offset i over an empty range, so the document grows at its end one
    // byte per edit; for "ab" that is replace(0, 0, "a") and then replace(1, 1, "b").
    text::Document document;
    for (qsizetype i = 0; i < bytes.size(); ++i)
        document.replace(i, i, bytes.mid(i, 1), text::Document::EditKind::Command);
    return document;
}

} // namespace

class TstCaretMotion : public QObject
{
    Q_OBJECT

private slots:
    void motions_data();
    void motions();
    void wordAt_data();
    void wordAt();
    void wordMovesReadABoundedReach();
    void followed_data();
    void followed();
};

// Each row gives the bytes, a motion name, the offset it starts from and the offset it must
// return.
void TstCaretMotion::motions_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("motion");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("expected");

    // Offsets here: a 0, b 1, CR 2, LF 3, c 4, d 5, end 6; so Left from 4 skips both break bytes
    // to 2, and clamping 3, which lies between CR and LF, gives 2.
    const QByteArray crlf = "ab\r\ncd";
    QTest::newRow("left over CR LF") << crlf << "left" << 4LL << 2LL;
    QTest::newRow("right over CR LF") << crlf << "right" << 2LL << 4LL;
    QTest::newRow("right at the end stays") << crlf << "right" << 6LL << 6LL;
    QTest::newRow("left at the start stays") << crlf << "left" << 0LL << 0LL;
    QTest::newRow("clamped out of CR LF") << crlf << "clamped" << 3LL << 2LL;
    QTest::newRow("clamped past the end") << crlf << "clamped" << 99LL << 6LL;
    QTest::newRow("right over a lone CR") << QByteArray("a\rb") << "right" << 1LL << 2LL;

    // Offsets: a 0, é 1 and 2, the emoji 3 to 6, z 7, end 8; clamping 5 falls back to the emoji's
    // start at 3.
    const QByteArray utf8 = "a\xC3\xA9\xF0\x9F\x98\x80z"; // a, é, an emoji, z
    QTest::newRow("left over two bytes") << utf8 << "left" << 3LL << 1LL;
    QTest::newRow("right over four bytes") << utf8 << "right" << 3LL << 7LL;
    QTest::newRow("clamped inside four bytes") << utf8 << "clamped" << 5LL << 3LL;
    // An invalid byte counts as one character of its own, so Right from 1 stops at 2, before the
    // second invalid byte.
    QTest::newRow("right over an invalid byte")
        << QByteArray("a\xFF\xFEz") << "right" << 1LL << 2LL;

    // Offsets: foo 0 to 2, spaces 3 and 4, bar 5 to 7, the dot 8, baz 9 to 11; Right by word from
    // 0 passes the word and its spaces to 5, from 5 it stops at the dot.
    const QByteArray words = "foo  bar.baz";
    QTest::newRow("word left over spaces and a word") << words << "wordLeft" << 5LL << 0LL;
    QTest::newRow("word left stops at a class change") << words << "wordLeft" << 12LL << 9LL;
    QTest::newRow("word left over punctuation") << words << "wordLeft" << 9LL << 8LL;
    QTest::newRow("word right past the spaces") << words << "wordRight" << 0LL << 5LL;
    QTest::newRow("word right from spaces") << words << "wordRight" << 3LL << 5LL;
    QTest::newRow("word right stops at punctuation") << words << "wordRight" << 5LL << 8LL;
    QTest::newRow("word left at a line start") << crlf << "wordLeft" << 4LL << 2LL;
    QTest::newRow("word right at a line end") << crlf << "wordRight" << 2LL << 4LL;
    // é takes bytes 3 and 4, so the word with its space ends at 6, before x.
    QTest::newRow("word right over letters with accents")
        << QByteArray("caf\xC3\xA9 x") << "wordRight" << 0LL << 6LL;

    QTest::newRow("backspace takes CR LF whole")
        << QByteArray("a\r\n") << "backspace" << 3LL << 1LL;
    QTest::newRow("ctrl backspace takes a word")
        << QByteArray("foo bar") << "ctrlBackspace" << 7LL << 4LL;
    QTest::newRow("delete takes CR LF whole") << QByteArray("a\r\nb") << "delete" << 1LL << 3LL;
    QTest::newRow("delete takes a whole character") << utf8 << "delete" << 1LL << 3LL;
    QTest::newRow("delete at the end takes nothing") << utf8 << "delete" << 8LL << 8LL;
    QTest::newRow("ctrl delete takes a word and its spaces")
        << QByteArray("foo bar") << "ctrlDelete" << 0LL << 4LL;
}

// The contains check comes first because QMap::value returns an empty std::function for a missing
// name, and calling that would throw instead of failing the row. Each motion must give the same
// result on a document built from one piece and on one built byte by byte.
void TstCaretMotion::motions()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, motion);
    QFETCH(qint64, from);
    QFETCH(qint64, expected);
    QVERIFY(::motions().contains(motion));
    const Motion move = ::motions().value(motion);
    QCOMPARE(move(text::Document(bytes), from), expected);
    QCOMPARE(move(pieceByPiece(bytes), from), expected);
}

// The expected word is the range from, to around offset at; offset 3 in "foo\nx" is the line
// break, which yields the word before it, and an empty line yields an empty range.
void TstCaretMotion::wordAt_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("at");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");

    QTest::newRow("a word") << QByteArray("foo bar") << 1LL << 0LL << 3LL;
    QTest::newRow("spaces between words") << QByteArray("foo   bar") << 4LL << 3LL << 6LL;
    QTest::newRow("at the line end, the word before") << QByteArray("foo\nx") << 3LL << 0LL << 3LL;
    QTest::newRow("an empty line") << QByteArray("a\n\nb") << 2LL << 2LL << 2LL;
    QTest::newRow("invalid bytes are others") << QByteArray("ab\xFF\xFE") << 3LL << 2LL << 4LL;
    QTest::newRow("within its line only") << QByteArray("ab\r\ncd") << 4LL << 4LL << 6LL;
}

void TstCaretMotion::wordAt()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, at);
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    const text::Range word = motion::wordAt(text::Document(bytes), at);
    QCOMPARE(word.from, from);
    QCOMPARE(word.to, to);
}

// A word as long as a whole line must not make a key read the whole line.
void TstCaretMotion::wordMovesReadABoundedReach()
{
    // A line of 3 × reach letters is one word, yet each move stops reach bytes from where it
    // started: Left by word from 3R reaches 2R, and the word at 1.5R spans 0.5R to 2.5R.
    const qint64 reach = text::tuning::view::wordReach;
    const qint64 size = 3 * reach;
    const text::Document document(QByteArray(size, 'a'));
    QCOMPARE(motion::wordLeft(document, size), size - reach);
    QCOMPARE(motion::wordRight(document, 0), reach);
    const text::Range word = motion::wordAt(document, size / 2);
    QCOMPARE(word.from, size / 2 - reach);
    QCOMPARE(word.to, size / 2 + reach);
}

// A change at from removes removed bytes and inserts inserted ones; a position after it moves by
// inserted minus removed, so 10 with 3 removed and 1 inserted at 5 becomes 8, while 6, inside 5 to
// 8, goes to 5.
void TstCaretMotion::followed_data()
{
    QTest::addColumn<qint64>("position");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("removed");
    QTest::addColumn<qint64>("inserted");
    QTest::addColumn<qint64>("expected");

    QTest::newRow("before the change stays") << 2LL << 5LL << 3LL << 1LL << 2LL;
    QTest::newRow("after the change moves") << 10LL << 5LL << 3LL << 1LL << 8LL;
    QTest::newRow("inside the removal goes to its start") << 6LL << 5LL << 3LL << 1LL << 5LL;
    QTest::newRow("at a removal's start stays") << 5LL << 5LL << 3LL << 0LL << 5LL;
    QTest::newRow("at an insertion goes after it") << 5LL << 5LL << 0LL << 4LL << 9LL;
    QTest::newRow("at a removal's end moves to its start") << 8LL << 5LL << 3LL << 0LL << 5LL;
}

void TstCaretMotion::followed()
{
    QFETCH(qint64, position);
    QFETCH(qint64, from);
    QFETCH(qint64, removed);
    QFETCH(qint64, inserted);
    QFETCH(qint64, expected);
    // Only the three fields the rule reads are set.
    text::Change change;
    change.from = from;
    change.removed = removed;
    change.inserted = inserted;
    QCOMPARE(motion::followed(position, change), expected);
}

// No QApplication object is created, so these motions run with no widget.
QTEST_APPLESS_MAIN(TstCaretMotion)
#include "tst_caret_motion.moc"
