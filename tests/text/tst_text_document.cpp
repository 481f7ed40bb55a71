// The text engine against a plain model (random edit scripts, seeded), and the undo contract as a
// few tables: what merges into one step, what a command is, what undo brings back.

#include "grapheme_reference.h"
#include "text/document.h"
#include "text/grapheme.h"
#include "text_model.h"

#include <QTest>
#include <QTextBoundaryFinder>

#include <malloc.h>

#include <random>

using text::Change;
using text::Document;
using Kind = text::Document::EditKind;

namespace {

QByteArray contents(const Document &document)
{
    return document.bytes();
}

// Every query at every offset, line and UTF-16 unit of a short text, against the model; the first
// that differs, or nothing.
QString differenceFromModel(const Document &document)
{
    const std::string text = textmodel::str(document.bytes());
    const textmodel::Facts facts(text);
    const qint64 n = qint64(text.size());
    const qint64 lines = qint64(facts.lineStarts.size());
    if (document.lineCount() != lines || document.utf16Size() != qint64(facts.units.size()))
        return QStringLiteral("line count or UTF-16 size");
    for (qint64 l = 0; l < lines; ++l) {
        if (document.lineStart(l) != facts.lineStarts[size_t(l)]
            || document.lineEnd(l) != facts.lineEnds[size_t(l)])
            return QStringLiteral("line %1").arg(l);
    }
    for (qint64 at = 0; at <= n; ++at) {
        const size_t i = size_t(at);
        if (document.lineAt(at) != facts.lineAt(at)
            || document.characterStart(at) != facts.characterStart[i]
            || document.nextCharacter(at) != facts.characterEnd[i]
            || document.utf16At(at) != facts.utf16Before[i])
            return QStringLiteral("offset %1").arg(at);
    }
    for (size_t u = 0; u < facts.units.size(); ++u) {
        if (document.offsetAtUtf16(qint64(u)) != facts.unitOffsets[u])
            return QStringLiteral("UTF-16 unit %1").arg(u);
    }
    return {};
}

// Bytes the allocator has handed out and not got back.
qint64 heapInUse()
{
    const struct mallinfo2 info = ::mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

} // namespace

class TextDocumentTest : public QObject
{
    Q_OBJECT

private slots:
    void randomEditsMatchTheModel_data();
    void randomEditsMatchTheModel();
    void openedTextIsIndexed_data();
    void openedTextIsIndexed();
    void typingMergesIntoOneStep_data();
    void typingMergesIntoOneStep();
    void commandIsOneStepWithItsFormat();
    void undoAndRedoReturnWhereTheTextStands();
    void lfAfterACrJoinsItsLine();
    void editsCompleteAndCutWhatStraddlesThem_data();
    void editsCompleteAndCutWhatStraddlesThem();
    void longSessionKeepsHistorySmallAndGivesChunksBack();
    void snapshotKeepsItsBytes();
    void draftIsOneEditOfItsParts();
    void caretStopsAreGraphemeClusters_data();
    void caretStopsAreGraphemeClusters();
    void firmBoundariesAreBoundaries();
};

// Thousands of random steps; VP_TEXT_SEED=n VP_TEXT_STEPS=m runs one seed for longer.
void TextDocumentTest::randomEditsMatchTheModel_data()
{
    QTest::addColumn<quint64>("seed");
    QTest::addColumn<int>("steps");
    if (qEnvironmentVariableIsSet("VP_TEXT_SEED")) {
        const int steps = qEnvironmentVariableIsSet("VP_TEXT_STEPS")
            ? qEnvironmentVariableIntValue("VP_TEXT_STEPS")
            : 5000;
        QTest::newRow("from the environment")
            << qEnvironmentVariable("VP_TEXT_SEED").toULongLong() << steps;
        return;
    }
    for (quint64 seed : { 1, 2, 3, 4 })
        QTest::addRow("seed %llu", seed) << seed << 400;
}

void TextDocumentTest::randomEditsMatchTheModel()
{
    QFETCH(quint64, seed);
    QFETCH(int, steps);
    std::mt19937_64 random(seed);
    textmodel::Runner runner(
        [&]() -> std::optional<unsigned char> { return static_cast<unsigned char>(random()); });
    const std::string error = runner.run(steps);
    QVERIFY2(error.empty(),
        qPrintable(QStringLiteral("seed %1 (VP_TEXT_SEED=%1 reproduces it), %2")
                       .arg(seed)
                       .arg(QString::fromStdString(error))));
    QCOMPARE(runner.steps(), steps);
}

// A file as opened: the counts come from the scan at construction, not from edits.
void TextDocumentTest::openedTextIsIndexed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("mixed line ends") << QByteArray("a\r\nb\rc\n\r\r\n\n\r");
    QTest::newRow("CR LF split by the chunking")
        << QByteArray(16383, 'x') + "\r\n" + QByteArray(16382, 'y') + "\r\n";
    QByteArray astral;
    while (astral.size() < 70000)
        astral += "\xf0\x9f\x98\x80\xe2\x82\xac\xc3\xa9z\r\n";
    QTest::newRow("characters across any cut") << astral;
    QByteArray binary(70001, '\0');
    std::mt19937 random(7);
    for (char &c : binary)
        c = char(random());
    QTest::newRow("any bytes") << binary;
    QTest::newRow("one long line") << QByteArray(200000, 'q');
}

void TextDocumentTest::openedTextIsIndexed()
{
    QFETCH(QByteArray, bytes);
    const Document document(bytes);
    const std::string model = textmodel::str(bytes);
    const textmodel::Facts facts(model);
    QCOMPARE(contents(document), bytes);
    QCOMPARE(document.lineCount(), qint64(facts.lineStarts.size()));
    QCOMPARE(document.utf16Size(), qint64(facts.units.size()));
    for (qint64 line = 0; line < document.lineCount(); line += 1 + line / 3) {
        QCOMPARE(document.lineStart(line), facts.lineStarts[size_t(line)]);
        QCOMPARE(document.lineEnd(line), facts.lineEnds[size_t(line)]);
    }
    for (qint64 at = 0; at <= bytes.size(); at += 1 + at / 50) {
        QCOMPARE(document.lineAt(at), facts.lineAt(at));
        QCOMPARE(document.characterStart(at), facts.characterStart[size_t(at)]);
        QCOMPARE(document.utf16At(at), facts.utf16Before[size_t(at)]);
    }
    QCOMPARE(document.canUndo(), false);
}

// Each row types or deletes in sequence; `steps` is how many undo steps that leaves, and
// `afterOneUndo` the text the first undo leaves.
void TextDocumentTest::typingMergesIntoOneStep_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("steps");
    QTest::addColumn<QByteArray>("afterOneUndo");
    // t<c>: type c at the caret; b: Backspace; d: Delete; m<n>: break the run, caret to n;
    // c<c>: the same insertion as a command; e: Enter.
    QTest::newRow("a run of typing") << "tatbtc" << 1 << QByteArray("0123");
    QTest::newRow("Backspace after typing is a step of its own")
        << "tatbtcbb" << 2 << QByteArray("0123abc");
    QTest::newRow("Backspace and Delete run together")
        << "tatbtcm5bdb" << 2 << QByteArray("0123abc");
    QTest::newRow("a run of Delete") << "tatbtcm4dd" << 2 << QByteArray("0123abc");
    QTest::newRow("typing after Backspace starts a step")
        << "tatbtcbbtx" << 3 << QByteArray("0123a");
    QTest::newRow("moving the caret breaks it") << "tatbm0tc" << 2 << QByteArray("0123ab");
    QTest::newRow("a command between breaks it") << "tatbcxtc" << 3 << QByteArray("0123abx");
    QTest::newRow("typing elsewhere starts a step") << "tatbtcm1tx" << 2 << QByteArray("0123abc");
    QTest::newRow("a line end is a step of its own") << "tatbetc" << 3 << QByteArray("0123ab\n");
}

void TextDocumentTest::typingMergesIntoOneStep()
{
    QFETCH(QString, script);
    QFETCH(int, steps);
    QFETCH(QByteArray, afterOneUndo);
    Document document("0123");
    qint64 caret = 4;
    for (int i = 0; i < script.size(); ++i) {
        const QChar op = script[i];
        if (op == 'e') { // Enter
            document.replace(caret, caret, "\n", Kind::Typing);
            ++caret;
        } else if (op == 't' || op == 'c') {
            const QByteArray typed = QString(script[++i]).toUtf8();
            document.replace(caret, caret, typed, op == 't' ? Kind::Typing : Kind::Command);
            caret += typed.size();
        } else if (op == 'b') {
            document.replace(caret - 1, caret, {}, Kind::Typing);
            --caret;
        } else if (op == 'd') {
            document.replace(caret, caret + 1, {}, Kind::Typing);
        } else if (op == 'm') {
            document.breakTypingRun();
            caret = script[++i].digitValue();
        }
    }
    const QByteArray typed = contents(document);
    int changes = 0;
    document.setListener([&](const Change &) { ++changes; });
    int undone = 0;
    while (document.undo()) {
        // However long the run, its undo is one change of the text.
        QCOMPARE(changes, 1);
        changes = 0;
        if (++undone == 1)
            QCOMPARE(contents(document), afterOneUndo);
    }
    QCOMPARE(undone, steps);
    QCOMPARE(contents(document), QByteArray("0123"));
    while (document.redo())
        QCOMPARE(std::exchange(changes, 0), 1);
    QCOMPARE(contents(document), typed);
}

// New as the program runs it: the text and the format go in one step, and come back in one.
void TextDocumentTest::commandIsOneStepWithItsFormat()
{
    const text::DocumentFormat legacy { text::Encoding::Windows1252, false, text::LineEnd::Lf };
    Document document("caf\xe9\nbar", legacy);
    document.replace(0, 0, "x", Kind::Typing);
    document.beginStep();
    document.replace(0, document.size(), {});
    document.beginStep(); // a nested command is part of the outer one
    document.setFormat({});
    document.endStep();
    QVERIFY(!document.canUndo());
    document.endStep();
    QCOMPARE(contents(document), QByteArray());
    QCOMPARE(document.format(), text::DocumentFormat());

    QVERIFY(document.undo());
    QCOMPARE(contents(document), QByteArray("xcaf\xe9\nbar"));
    QCOMPARE(document.format(), legacy);
    QVERIFY(document.redo());
    QCOMPARE(document.format(), text::DocumentFormat());
    QVERIFY(document.undo());
    QVERIFY(document.undo());
    QCOMPARE(contents(document), QByteArray("caf\xe9\nbar"));
    QVERIFY(!document.undo());

    // A format set outside a step is kept when an earlier step is undone.
    document.redo();
    const text::DocumentFormat saved { text::Encoding::Utf16Le, true, text::LineEnd::CrLf };
    document.setFormat(saved);
    document.undo();
    QCOMPARE(document.format(), saved);
    QVERIFY(!document.canUndo());

    // An empty step is no step, and a new edit drops what could be redone.
    document.beginStep();
    document.endStep();
    QVERIFY(!document.canUndo());
    QVERIFY(document.canRedo());
    document.replace(1, 1, "y");
    QVERIFY(!document.canRedo());
}

void TextDocumentTest::undoAndRedoReturnWhereTheTextStands()
{
    Document document("hello world");
    document.replace(6, 11, "there"); // one edit
    document.beginStep(); // two edits, the later one before the earlier
    document.replace(11, 11, "!");
    document.replace(0, 5, "");
    document.endStep();
    QCOMPARE(contents(document), QByteArray(" there!"));
    const auto both = document.undo();
    QVERIFY(both);
    QCOMPARE(both->from, 0);
    QCOMPARE(both->to, 11);
    const auto one = document.undo();
    QVERIFY(one);
    QCOMPARE(one->from, 6);
    QCOMPARE(one->to, 11);
    const auto redone = document.redo();
    QVERIFY(redone);
    QCOMPARE(redone->from, 6);
    QCOMPARE(redone->to, 11);
    document.replace(0, 11, {});
    const auto removed = document.redo();
    QVERIFY(!removed); // the edit dropped the redo step
    const auto back = document.undo();
    QCOMPARE(back->to, 11);
    document.redo();
    QCOMPARE(document.undo()->from, 0);
}

// The listener's lines when an edit joins or splits a CR LF, the view's hardest case.
void TextDocumentTest::lfAfterACrJoinsItsLine()
{
    Document document("ab\rcd");
    QList<Change> changes;
    document.setListener([&](const Change &change) { changes.append(change); });
    document.replace(3, 3, "\n"); // "ab\r\ncd": still two lines, line 0 changed
    QCOMPARE(document.lineCount(), 2);
    QCOMPARE(document.lineEnd(0), 2);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes[0].line, 0);
    QCOMPARE(changes[0].linesRemoved, 1);
    QCOMPARE(changes[0].linesInserted, 1);
    document.replace(2, 3, {}); // "ab\ncd"
    QCOMPARE(changes[1].line, 0);
    QCOMPARE(changes[1].linesRemoved - changes[1].linesInserted, 0);
    document.replace(5, 5, "\r"); // "ab\ncd\r": a third, empty line
    QCOMPARE(document.lineCount(), 3);
    QCOMPARE(changes[2].line, 1);
    QCOMPARE(changes[2].linesInserted - changes[2].linesRemoved, 1);
}

// A character or CR LF whose bytes come from different edits, or from the file and an edit, is
// one character or line end however its bytes are stored; an edit inside one cuts it. Each edit is
// undone and redone, each state checked whole.
void TextDocumentTest::editsCompleteAndCutWhatStraddlesThem_data()
{
    QTest::addColumn<QByteArray>("original");
    QTest::addColumn<QByteArrayList>("edits"); // "offset,removed,bytes"
    QTest::newRow("a lead byte in the file, the rest typed a byte at a time")
        << QByteArray("ab\xf0") << QByteArrayList { "3,0,\x9f", "4,0,\x98", "5,0,\x80" };
    QTest::newRow("the rest typed before a lead byte moved away") << QByteArray(
        "0123456789") << QByteArrayList { "5,0,\xe2", "0,0,zz", "8,0,\x82", "9,0,\xac", "0,2," };
    QTest::newRow("CR in the file, LF typed after it")
        << QByteArray("ab\r") << QByteArrayList { "3,0,\n", "4,0,\r" };
    QTest::newRow("CR typed before an LF of the file")
        << QByteArray("\ncd\n") << QByteArrayList { "0,0,\r", "3,0,\r", "0,0,\r" };
    QTest::newRow("typing into a CR LF and a character cuts them")
        << QByteArray("ab\r\n\xe2\x82\xac") << QByteArrayList { "3,0,x", "6,0,y", "1,5," };
    QTest::newRow("deleting what stood between joins them") << QByteArray(
        "a\rx\n\xc3-\xa9") << QByteArrayList { "2,1,", "4,1,", "0,3,\xf0\x9f", "2,1," };
    QTest::newRow("a replacement ends inside a character") << QByteArray(
        "\xf0\x9f\x98\x80\xf0\x9f\x98\x80") << QByteArrayList { "2,4,\x9f\x98", "0,1,\xf0\xf0" };
}

void TextDocumentTest::editsCompleteAndCutWhatStraddlesThem()
{
    QFETCH(QByteArray, original);
    QFETCH(QByteArrayList, edits);
    Document document(original);
    QCOMPARE(differenceFromModel(document), QString());
    std::vector<QByteArray> states { original };
    for (const QByteArray &edit : edits) {
        const QByteArrayList fields = edit.split(',');
        const qint64 from = fields[0].toLongLong();
        document.replace(from, from + fields[1].toLongLong(), fields[2], Kind::Command);
        states.push_back(contents(document));
        QVERIFY2(differenceFromModel(document).isEmpty(),
            qPrintable(QStringLiteral("after edit %1: %2")
                           .arg(states.size() - 1)
                           .arg(differenceFromModel(document))));
    }
    for (size_t i = states.size() - 1; i > 0; --i) {
        QVERIFY(document.undo());
        QCOMPARE(contents(document), states[i - 1]);
        QCOMPARE(differenceFromModel(document), QString());
    }
    for (size_t i = 1; i < states.size(); ++i) {
        QVERIFY(document.redo());
        QCOMPARE(contents(document), states[i]);
        QCOMPARE(differenceFromModel(document), QString());
    }
}

// A million characters typed in runs of up to 64 keys, each run somewhere else, with a run of
// Backspace now and then; every step undone and redone. The history holds a few bytes per typed
// character, and the append buffers go back to the system once no text or step refers to them.
void TextDocumentTest::longSessionKeepsHistorySmallAndGivesChunksBack()
{
    const qint64 heldBefore = Document::appendBytesHeld();
    {
        Document document("the start\n");
        std::mt19937 random(5);
        const auto below = [&](qint64 n) { return qint64(random() % quint64(n)); };
        qint64 typed = 0;
        int steps = 0;
        while (typed < 1000000) {
            document.breakTypingRun();
            qint64 caret = below(document.size() + 1);
            const qint64 keys = 1 + below(64);
            for (qint64 k = 0; k < keys; ++k) {
                const char key = char('a' + below(26));
                document.replace(caret, caret, QByteArrayView(&key, 1), Kind::Typing);
                ++caret;
            }
            typed += keys;
            ++steps;
            if (steps % 8 == 0) {
                document.breakTypingRun();
                for (qint64 k = 1 + below(std::min<qint64>(keys, 5)); k > 0; --k, --caret)
                    document.replace(caret - 1, caret, {}, Kind::Typing);
                ++steps;
            }
        }
        QVERIFY(Document::appendBytesHeld() - heldBefore >= typed);
        const QByteArray text = contents(document);
        int undone = 0;
        while (document.undo())
            ++undone;
        QCOMPARE(undone, steps);
        QCOMPARE(contents(document), QByteArray("the start\n"));
        while (document.redo())
            --undone;
        QCOMPARE(undone, 0);
        QCOMPARE(contents(document), text);
        QCOMPARE(document.invariantError(), QString());

        const qint64 withHistory = heapInUse();
        document.clearHistory();
        const double historyPerCharacter = double(withHistory - heapInUse()) / double(typed);
        QVERIFY2(historyPerCharacter <= 16,
            qPrintable(QStringLiteral("%1 bytes of history per typed character")
                           .arg(historyPerCharacter)));

        // With the text gone and nothing to undo, only the chunk being filled is left.
        document.replace(0, document.size(), {});
        QVERIFY(Document::appendBytesHeld() - heldBefore > 64 * 1024);
        document.clearHistory();
        QVERIFY(Document::appendBytesHeld() - heldBefore <= 64 * 1024);
    }
    QCOMPARE(Document::appendBytesHeld(), heldBefore);
}

// A snapshot's bytes stay as they were taken while the text changes, its edits are undone, and
// the document is gone; they keep their chunk alive meanwhile.
void TextDocumentTest::snapshotKeepsItsBytes()
{
    const qint64 heldBefore = Document::appendBytesHeld();
    text::Snapshot snapshot;
    {
        Document document("quick brown fox");
        document.replace(6, 6, "and very ", Kind::Typing);
        snapshot = document.snapshot(2, 19); // "ick and very brow"
        document.replace(0, document.size(), "something else entirely");
        document.undo();
        document.replace(4, 12, {});
        QCOMPARE(snapshot.bytes(), QByteArray("ick and very brow"));
    }
    QCOMPARE(snapshot.bytes(), QByteArray("ick and very brow"));
    QVERIFY(Document::appendBytesHeld() > heldBefore);
    snapshot = text::Snapshot(QByteArray("own bytes"));
    QCOMPARE(Document::appendBytesHeld(), heldBefore);
    QCOMPARE(snapshot.bytes(), QByteArray("own bytes"));
    QCOMPARE(text::Snapshot().bytes(), QByteArray());
}

// A draft put in place is one edit and one undo step, whatever parts it was gathered from: bytes
// and runs of the document as they were when added, even when later edits changed them, with the
// joins between parts mended where they split a CR LF or a character.
void TextDocumentTest::draftIsOneEditOfItsParts()
{
    const qint64 heldBefore = Document::appendBytesHeld();
    {
        const QByteArray original = "ab\r\ncd\xe2\x82\xac" + QByteArray(9000, 'x') + "\r\nend";
        Document document(original);
        document.replace(0, 0, "typed ", Kind::Typing);
        const QByteArray before = document.bytes();
        text::Draft draft;
        draft.append("new\r");
        draft.append(document, 9, 10); // the LF of a CR LF: it pairs with the CR before it
        draft.append("\xe2");
        draft.append(document, 13, 9016); // the rest of the euro sign, up to a CR
        draft.append(document, 9016, 9018); // its LF
        draft.append(document, 0, 6); // "typed ", from the append buffer
        // An edit after the parts were taken leaves them as they were.
        document.replace(0, 6, "TYPED ");
        const QByteArray expected = "new\r\n\xe2" + before.mid(13, 9005) + "typed ";
        QCOMPARE(draft.size(), expected.size());

        std::vector<Change> changes;
        document.setListener([&](const Change &change) { changes.push_back(change); });
        const QByteArray edited = document.bytes();
        document.replaceByDraft(8, 9017, draft);
        const QByteArray after = edited.left(8) + expected + edited.mid(9017);
        QCOMPARE(document.bytes(), after);
        QCOMPARE(changes.size(), size_t(1));
        QCOMPARE(changes[0].from, 8);
        QCOMPARE(changes[0].removed, 9017 - 8);
        QCOMPARE(changes[0].inserted, expected.size());
        QCOMPARE(document.invariantError(), QString());
        QCOMPARE(differenceFromModel(document), QString());

        // One step, undone and redone whole; the draft can be put in place again.
        QVERIFY(document.undo());
        QCOMPARE(document.bytes(), edited);
        QVERIFY(document.undo());
        QCOMPARE(document.bytes(), before);
        QVERIFY(document.redo());
        QVERIFY(document.redo());
        QCOMPARE(document.bytes(), after);
        QCOMPARE(differenceFromModel(document), QString());
        document.replaceByDraft(0, document.size(), draft);
        QCOMPARE(document.bytes(), expected);
        QCOMPARE(document.invariantError(), QString());

        // An empty draft removes; moved from, it is empty.
        text::Draft moved = std::move(draft);
        QCOMPARE(draft.size(), 0);
        document.replaceByDraft(1, 3, draft);
        QCOMPARE(document.bytes(), expected.left(1) + expected.mid(3));
    }
    QCOMPARE(Document::appendBytesHeld(), heldBefore);
}

// The caret's stops are the clusters' edges, and Backspace's are the code points', in texts whose
// every byte comes from its own edit, so that no cluster sits inside one piece. The long rows
// reach past the first window around the offset and make it widen.
void TextDocumentTest::caretStopsAreGraphemeClusters_data()
{
    QTest::addColumn<QByteArray>("text");
    const auto utf8
        = [](const auto &text) { return QString::fromUtf16(text, std::size(text) - 1).toUtf8(); };
    QTest::newRow("combining marks") << utf8(u"e\u0301te\u0301\u0302\u0303 a\u20DD!");
    QTest::newRow("flags") << utf8(u"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA\U0001F1EF.");
    QTest::newRow("family and skin tone")
        << utf8(u"a\U0001F468\u200D\U0001F469\u200D\U0001F467b\U0001F44D\U0001F3FD\u2764\uFE0F");
    QTest::newRow("Hangul jamo and syllables")
        << utf8(u"\u1100\u1161\u11A8\uD55C\u11AB\u1100\uAC00 \u1100\u1100\u1161");
    QTest::newRow("Devanagari conjuncts")
        << utf8(u"\u0915\u094D\u0937\u093F \u0928\u092E\u0938\u094D\u0924\u0947");
    QTest::newRow("Thai, prepended letter") << utf8(u"\u0E01\u0E33\u0E02 \u0D4E\u0D15x");
    QTest::newRow("CR LF, lone CR and LF") << QByteArray("a\r\nb\r\r\n\n\n\rc");
    QTest::newRow("mark after a line end") << utf8(u"a\r\n\u0301\n\u0301");
    QTest::newRow("4-byte characters") << utf8(u"\U0001D11Ea\U0001F600\U0001F600\U00010348");
    QTest::newRow("invalid bytes") << QByteArray("e\xff\xcc\x81x\xcc\xe2\x82 \xf0\x9f\x98!\xc3");
    QTest::newRow("mark after an invalid byte") << QByteArray("\xfe\xcc\x81\xcc\x81\r\xff\n");
    QTest::newRow("NUL and controls") << utf8(u"a\u0000\u0301\u0007\u0301\u0085\u0301");
    QTest::newRow("a long run of marks")
        << utf8(u"ab") + utf8(u"\u0301").repeated(700) + utf8(u"c\u0302d");
    QTest::newRow("a long run of flags, odd")
        << utf8(u"x") + utf8(u"\U0001F1EB").repeated(301) + utf8(u"\u0301y");
}

void TextDocumentTest::caretStopsAreGraphemeClusters()
{
    QFETCH(QByteArray, text);
    text::Document document;
    for (qsizetype i = 0; i < text.size(); ++i)
        document.replace(i, i, text.mid(i, 1));
    QCOMPARE(document.bytes(), text);
    const std::vector<qint64> stops = textmodel::referenceStops(text);
    for (qint64 offset = -1; offset <= text.size() + 1; ++offset) {
        // Offsets outside the text count as its nearest end.
        const qint64 inside = std::clamp<qint64>(offset, 0, text.size());
        const auto after = std::upper_bound(stops.begin(), stops.end(), inside);
        const qint64 at = *std::prev(after);
        const qint64 next = after == stops.end() ? text.size() : *after;
        const auto notBefore = std::lower_bound(stops.begin(), stops.end(), inside);
        const qint64 before = notBefore == stops.begin() ? 0 : *std::prev(notBefore);
        QCOMPARE(document.caretStopAt(offset), at);
        QCOMPARE(document.nextCaretStop(offset), next);
        QCOMPARE(document.previousCaretStop(offset), before);

        QCOMPARE(document.previousCodePoint(offset),
            textmodel::referencePreviousCodePoint(text, inside));
    }
}

// Every boundary the firm rule claims is one Qt's finder puts there, for every code point beside
// each kind of neighbour (a letter, marks, a virama and a consonant, a regional indicator, Hangul,
// an emoji, the joiner, a prepended letter, a line end), also after a character that starts a
// sequence (a consonant, a regional indicator, the joiner): were one of them a mark, a joiner or a
// prepended letter in Qt's tables, a window could begin inside a cluster. Each pair stands
// between control characters, which always break, so that no pair sees another.
void TextDocumentTest::firmBoundariesAreBoundaries()
{
    const char32_t neighbours[] = { 'a', 0x0301, 0x093F, 0x094D, 0x0915, 0x1F1EB, 0x1100, 0x1161,
        0xAC00, 0x1F600, 0x200D, 0x0D4E, 0x0E33, '\r', '\n' };
    struct Claim
    {
        qsizetype at;
        char32_t first;
        char32_t second;
    };
    QString text;
    std::vector<Claim> claimed;
    const auto add = [&](char32_t first, char32_t second, char32_t before = 0) {
        if (!text::grapheme::isFirmBoundary(first, second))
            return;
        if (before)
            text += QString::fromUcs4(&before, 1);
        text += QString::fromUcs4(&first, 1);
        claimed.push_back({ text.size(), first, second });
        text += QString::fromUcs4(&second, 1) + QChar(0x0007);
    };
    // Planes 0 to 3 and 14 hold every assigned code point; the rest are private or unassigned.
    for (char32_t code = 1; code <= 0xEFFFF; code = code == 0x3FFFF ? 0xE0000 : code + 1) {
        for (char32_t neighbour : neighbours) {
            add(neighbour, code);
            add(code, neighbour);
        }
        // What stands before the pair changes nothing: a consonant before a virama, an odd
        // regional indicator, an emoji and a joiner.
        for (char32_t before : { 0x0915, 0x1F1EB, 0x200D }) {
            for (char32_t neighbour : { char32_t('a'), char32_t(0x094D), char32_t(0x1F600) }) {
                add(neighbour, code, before);
                add(code, neighbour, before);
            }
        }
    }
    QVERIFY2(claimed.size() > 2000000, qPrintable(QString::number(claimed.size())));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (const Claim &claim : claimed) {
        finder.setPosition(claim.at);
        if (!finder.isAtBoundary())
            QFAIL(qPrintable(QStringLiteral("U+%1 U+%2")
                                 .arg(uint(claim.first), 4, 16, QLatin1Char('0'))
                                 .arg(uint(claim.second), 4, 16, QLatin1Char('0'))));
    }
    QVERIFY(!text::grapheme::isFirmBoundary('a', 0x0301));
    QVERIFY(!text::grapheme::isFirmBoundary(0x1F1EB, 0x1F1F7));
    QVERIFY(!text::grapheme::isFirmBoundary(0xAC00, 0x11A8));
    QVERIFY(!text::grapheme::isFirmBoundary(0x200D, 0x1F600));
    QVERIFY(!text::grapheme::isFirmBoundary('\r', '\n'));
}

QTEST_GUILESS_MAIN(TextDocumentTest)
#include "tst_text_document.moc"
