// The Find window and Go to line on a real editor view, offscreen: what Find Next and Previous
// select and say, wrapping, Replace and Replace All as one undo step, the marks of visible
// matches, bad input, and stopping a long search with the text and selection untouched.

#include "editor/text_view.h"
#include "find/find_window.h"
#include "find/go_to_line_dialog.h"
#include "find/match_marks.h"
#include "host/system_memory.h"
#include "when_modal.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// A top-level window holding an editor view and its Find window.
struct Fixture
{
    explicit Fixture(const QByteArray &bytes, text::LineEnd lineEnd = text::LineEnd::CrLf)
    {
        host.resize(600, 400);
        view = new editor::TextView(&host);
        view->setGeometry(0, 0, 600, 400);
        text::DocumentFormat format;
        format.lineEnd = lineEnd;
        view->setDocument(text::Document(bytes, format));
        window = new find::FindWindow(view, &host);
        host.show();
    }

    QLineEdit *field(const char *name) const
    {
        return window->findChild<QLineEdit *>(QLatin1String(name));
    }
    QCheckBox *box(const char *name) const
    {
        return window->findChild<QCheckBox *>(QLatin1String(name));
    }
    QString selected() const
    {
        const text::Range r = view->selection();
        return QStringLiteral("%1-%2").arg(r.from).arg(r.to);
    }
    void search(const QString &what, bool backward = false)
    {
        field("findText")->setText(what);
        if (backward)
            window->findPrevious();
        else
            window->findNext();
    }

    QWidget host;
    editor::TextView *view;
    find::FindWindow *window;
};

// The system's memory as a test sets it: only what the machine has free.
struct FixedMemory : host::SystemMemory
{
    host::MemoryFigures figures() const override
    {
        host::MemoryFigures figures;
        figures.available = available;
        return figures;
    }
    qint64 available = 0;
};

bool idle(const find::FindWindow *window)
{
    return !window->isBusy();
}

} // namespace

class TestFindWindow : public QObject
{
    Q_OBJECT
private slots:
    void findsNextAndPreviousWithWrap();
    void countsWithoutHoldingTheWindow();
    void saysWhenNothingMatches();
    void explainsAnInvalidExpression();
    void saysWhereAnExpressionIsTooComplex_data();
    void saysWhereAnExpressionIsTooComplex();
    void prefillsFromOneLineSelection();
    void replacesOneMatchAsOneStep();
    void replacesAllAsOneStep();
    void marksVisibleMatches();
    void stopsALongSearch_data();
    void stopsALongSearch();
    void refusesAReplaceAllThatCannotFit();
    void aSlowExpressionLetsTheWindowTurn_data();
    void aSlowExpressionLetsTheWindowTurn();
    void cancellingReplaceAllChangesNothing_data();
    void cancellingReplaceAllChangesNothing();
    void replaceAllLetsEventsInBetween();
    void anotherTextEndsTheJob_data();
    void anotherTextEndsTheJob();
    void escapeClosesTheWindow();
    void goesToLine_data();
    void goesToLine();
    void goToLineExplainsBadInput_data();
    void goToLineExplainsBadInput();
    void contextMenuOffersFindReplaceAndGoToLine();
};

void TestFindWindow::findsNextAndPreviousWithWrap()
{
    Fixture f("one two one\r\nthree ONE");
    f.window->showFind();
    f.search(QStringLiteral("one"));
    QCOMPARE(f.selected(), "0-3");
    QTRY_COMPARE(f.window->status(), "1 of 3");
    f.window->findNext();
    QCOMPARE(f.selected(), "8-11");
    QTRY_COMPARE(f.window->status(), "2 of 3");
    f.window->findNext();
    QCOMPARE(f.selected(), "19-22");
    QTRY_COMPARE(f.window->status(), "3 of 3");
    f.window->findNext();
    QCOMPARE(f.selected(), "0-3");
    QTRY_COMPARE(f.window->status(), "1 of 3, wrapped around the end");
    f.window->findPrevious();
    QCOMPARE(f.selected(), "19-22");
    QTRY_COMPARE(f.window->status(), "3 of 3, wrapped around the start");
    f.window->findPrevious();
    QCOMPARE(f.selected(), "8-11");

    // Match case; Enter and Shift+Enter in the field; Up reverses them.
    f.box("findMatchCase")->setChecked(true);
    QTest::keyClick(f.field("findText"), Qt::Key_Return);
    QCOMPARE(f.selected(), "0-3");
    QTest::keyClick(f.field("findText"), Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(f.selected(), "8-11");
    f.window->findChild<QWidget *>(QStringLiteral("findUp"))->setProperty("checked", true);
    QTest::keyClick(f.field("findText"), Qt::Key_Return);
    QCOMPARE(f.selected(), "0-3");
    QTest::keyClick(f.field("findText"), Qt::Key_F3);
    QCOMPARE(f.selected(), "8-11");
}

void TestFindWindow::countsWithoutHoldingTheWindow()
{
    // 3 MiB of matches: the count runs over several turns of the event loop.
    Fixture f(QByteArray("the ").repeated(1204) + QByteArray("x ").repeated(3 << 20) + "the");
    f.window->setTimings(0, 1);
    f.window->showFind();
    f.box("findRegularExpression")->setChecked(true);
    f.search(QStringLiteral("t.e"));
    QVERIFY(f.window->isBusy()); // decoding the 6 MiB line goes on after findNext() returned
    QTRY_COMPARE(f.selected(), "0-3");
    QTRY_COMPARE(f.window->status(), "1 of 1,205");
    // The line decoded once serves the next searches of the same text.
    f.view->setSelection(4 * 1203, 4 * 1203);
    f.window->findNext();
    QCOMPARE(f.selected(), "4812-4815");
    QVERIFY(f.window->isBusy()); // the count goes on after findNext() returned
    QTRY_COMPARE(f.window->status(), "1,204 of 1,205");

    // An edit before the match while it is counted: the count starts again and counts up to the
    // match where it now stands, not to where it stood.
    f.view->setSelection(5, 5);
    f.window->findNext();
    QCOMPARE(f.selected(), "8-11");
    QVERIFY(f.window->isBusy());
    f.view->document().replace(0, 4, {});
    QCOMPARE(f.selected(), "4-7");
    QVERIFY(f.window->isBusy());
    QTRY_COMPARE(f.window->status(), "2 of 1,204");
}

void TestFindWindow::saysWhenNothingMatches()
{
    Fixture f("alpha beta");
    f.view->setSelection(2, 4);
    f.window->showFind();
    f.search(QStringLiteral("gamma"));
    QTRY_VERIFY(idle(f.window));
    QCOMPARE(f.window->status(), "No matches");
    QCOMPARE(f.selected(), "2-4");

    // \G holds where the search began, not at the start of each of its slices: a line longer
    // than a slice that the search cannot match from its start.
    Fixture line(QByteArray("b") + QByteArray(600 * 1024, 'a'));
    line.window->showFind();
    line.box("findRegularExpression")->setChecked(true);
    line.search(QStringLiteral("\\Ga"));
    QTRY_VERIFY(idle(line.window));
    QCOMPARE(line.window->status(), "No matches");
    QCOMPARE(line.selected(), "0-0");
}

void TestFindWindow::explainsAnInvalidExpression()
{
    Fixture f("err(or");
    f.window->showFind();
    f.box("findRegularExpression")->setChecked(true);
    f.field("findText")->setText(QStringLiteral("err(or"));
    QVERIFY2(f.window->status().startsWith(QLatin1String("Invalid regular expression")),
        qPrintable(f.window->status()));
    f.window->findNext();
    QVERIFY(idle(f.window));
    QCOMPARE(f.selected(), "0-0");
    QVERIFY(f.window->status().startsWith(QLatin1String("Invalid regular expression")));

    // A long explanation shows whole inside the window, its lines wrapped.
    f.field("findText")->setText(QStringLiteral("(?<=a+)b"));
    auto *status = f.window->findChild<QLabel *>(QStringLiteral("findStatus"));
    QVERIFY(status->text().contains(QLatin1String("lookbehind")));
    QTRY_VERIFY(f.window->rect().contains(status->geometry()));
    const int needed = status->wordWrap() ? status->heightForWidth(status->width())
        : status->fontMetrics().horizontalAdvance(status->text()) > status->width() ? INT_MAX
                                                                                    : 0;
    QVERIFY2(needed <= status->height(), qPrintable(status->text()));
}

// Where PCRE2 gives up on a line searched alone, Find, the count after it and Replace All say
// which line, and Replace All changes nothing; where only the joined lines were too much, every
// line is searched and replaced.
void TestFindWindow::saysWhereAnExpressionIsTooComplex_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("found");
    QTest::addColumn<QString>("replaced");
    const QByteArray xs(40, 'x');
    QTest::newRow("too complex on line 2")
        << "xxy\n" + xs + "zxxy" << QStringLiteral("(x+x+)+y")
        << QStringLiteral("Match found; not counted: the expression is too complex for line 2.")
        << QStringLiteral("The expression is too complex for line 2; nothing was replaced.");
    QTest::newRow("too complex before any match")
        << xs + "zxxy\nxxy" << QStringLiteral("(x+x+)+y")
        << QStringLiteral("The expression is too complex for line 1.")
        << QStringLiteral("The expression is too complex for line 1; nothing was replaced.");
    QTest::newRow("too complex only as a block")
        << QByteArray("ab cd ef x\n").repeated(20000) << QStringLiteral("(?:\\w+\\s)*x")
        << QStringLiteral("1 of 20,000") << QStringLiteral("Replaced 20,000 matches.");
}

void TestFindWindow::saysWhereAnExpressionIsTooComplex()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, pattern);
    QFETCH(QString, found);
    QFETCH(QString, replaced);
    Fixture f(text, text::LineEnd::Lf);
    f.window->showReplace();
    f.box("findRegularExpression")->setChecked(true);
    f.field("replaceText")->setText(QStringLiteral("R"));
    f.search(pattern);
    QTRY_VERIFY(idle(f.window));
    QCOMPARE(f.window->status(), found);

    f.window->replaceAll();
    QTRY_VERIFY(idle(f.window));
    QCOMPARE(f.window->status(), replaced);
    if (replaced.startsWith(QLatin1String("Replaced"))) {
        QVERIFY(f.view->document().bytes() == QByteArray("R\n").repeated(20000));
    } else {
        QVERIFY(f.view->document().bytes() == text);
        QVERIFY(!f.view->document().canUndo());
    }
}

void TestFindWindow::prefillsFromOneLineSelection()
{
    Fixture f("first line\r\nsecond");
    f.view->setSelection(6, 10);
    f.window->showFind();
    QCOMPARE(f.field("findText")->text(), "line");
    f.view->setSelection(6, 14);
    f.window->showFind();
    QCOMPARE(f.field("findText")->text(), "line"); // two lines are no text to find
    QVERIFY(f.field("replaceText")->isHidden());
    f.window->showReplace();
    QVERIFY(!f.field("replaceText")->isHidden());
}

void TestFindWindow::replacesOneMatchAsOneStep()
{
    Fixture f("cat dog cat");
    f.window->showReplace();
    f.field("findText")->setText(QStringLiteral("cat"));
    f.field("replaceText")->setText(QStringLiteral("lion"));
    f.window->replace(); // nothing selected yet: only finds
    QCOMPARE(f.view->document().bytes(), "cat dog cat");
    QCOMPARE(f.selected(), "0-3");
    f.window->replace();
    QCOMPARE(f.view->document().bytes(), "lion dog cat");
    QCOMPARE(f.selected(), "9-12");
    f.window->replace();
    QCOMPARE(f.view->document().bytes(), "lion dog lion");
    f.view->undo();
    QCOMPARE(f.view->document().bytes(), "lion dog cat");
    f.view->undo();
    QCOMPARE(f.view->document().bytes(), "cat dog cat");

    // An expression whose match starts after \K, past where its search began.
    f.box("findRegularExpression")->setChecked(true);
    f.field("findText")->setText(QStringLiteral("dog \\Kcat"));
    f.view->setSelection(0, 0);
    f.window->replace();
    QCOMPARE(f.selected(), "8-11");
    f.window->replace();
    QCOMPARE(f.view->document().bytes(), "cat dog lion");
}

void TestFindWindow::replacesAllAsOneStep()
{
    // Matches far apart, so that the replacement is several edits of the engine.
    const QByteArray gap(100 * 1024, '.');
    const QByteArray before = "Cat\r\n\xff" + gap + QByteArray("cat\0dog\rcat", 11);
    Fixture f(before);
    f.window->showReplace();
    f.field("findText")->setText(QStringLiteral("CAT"));
    f.field("replaceText")->setText(QStringLiteral("lion"));
    f.window->replaceAll();
    QTRY_VERIFY(idle(f.window));
    QCOMPARE(f.window->status(), "Replaced 3 matches.");
    QCOMPARE(f.view->document().bytes(), "lion\r\n\xff" + gap + QByteArray("lion\0dog\rlion", 13));
    f.view->undo();
    QCOMPARE(f.view->document().bytes(), before);
    QVERIFY(!f.view->document().canUndo());

    // A line break pasted into the replacement is written as the document's line end.
    f.field("replaceText")->setText(QStringLiteral("li\non"));
    f.window->replaceAll();
    QTRY_VERIFY(idle(f.window));
    QCOMPARE(f.view->document().bytes(),
        "li\r\non\r\n\xff" + gap + QByteArray("li\r\non\0dog\rli\r\non", 17));

    f.field("findText")->setText(QStringLiteral("none"));
    f.window->replaceAll();
    QTRY_VERIFY(idle(f.window));
    QCOMPARE(f.window->status(), "No matches; nothing replaced.");
}

void TestFindWindow::marksVisibleMatches()
{
    QByteArray text;
    for (int i = 0; i < 300; ++i)
        text += "line " + QByteArray::number(i) + " mark\r\n";
    Fixture f(text);
    f.window->showFind();
    f.field("findText")->setText(QStringLiteral("mark"));
    auto *marks = f.view->findChild<find::MatchMarks *>();
    QVERIFY(marks);
    f.host.grab();
    const std::vector<text::Range> &marked = marks->marked();
    QVERIFY(marked.size() > 5);
    QVERIFY(marked.size() < 100); // only the lines on screen
    QCOMPARE(marked.front().from, 7);
    f.view->setFirstVisibleLine(200);
    f.host.grab();
    QCOMPARE(f.view->document().lineAt(marks->marked().front().from), 200);
    f.window->hide();
    QVERIFY(marks->isHidden());

    // An expression in the middle of a long line: the matches on screen, not the line's others.
    Fixture g(QByteArray("one cat two cot ").repeated(64 * 1024));
    g.window->showFind();
    g.box("findRegularExpression")->setChecked(true);
    g.field("findText")->setText(QStringLiteral("c.t"));
    g.view->setSelection(512 * 1024, 512 * 1024);
    g.host.grab();
    const auto *longMarks = g.view->findChild<find::MatchMarks *>();
    QVERIFY(longMarks->marked().size() > 3);
    QVERIFY(longMarks->marked().size() < 200);
    for (const text::Range &r : longMarks->marked()) {
        QCOMPARE(r.to - r.from, 3);
        QCOMPARE(r.from % 8, 4); // "cat" and "cot" start 4 bytes into each 8
        QVERIFY(qAbs(r.from - 512 * 1024) < 4096);
    }
}

void TestFindWindow::stopsALongSearch_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("find, Escape") << "find escape";
    QTest::newRow("find, Stop") << "find stop";
    QTest::newRow("replace all, Escape") << "replace escape";
}

void TestFindWindow::stopsALongSearch()
{
    QFETCH(QString, how);
    const QByteArray before = QByteArray("an ordinary line of text\r\n").repeated(1 << 20);
    Fixture f(before);
    f.window->setTimings(0, 1);
    f.view->setSelection(10, 12);
    f.window->showReplace();
    f.box("findRegularExpression")->setChecked(true);
    f.field("findText")->setText(QStringLiteral("x[0-9]+y"));
    f.field("replaceText")->setText(QStringLiteral("gone"));
    if (how.startsWith(QLatin1String("find")))
        f.window->findNext();
    else
        f.window->replaceAll();
    QVERIFY(f.window->isBusy());
    QTRY_VERIFY(f.window->status().contains(QLatin1String("% (Escape or Stop ends it)")));
    auto *stop = f.window->findChild<QPushButton *>(QStringLiteral("findStop"));
    QVERIFY(stop->isEnabled());
    if (how.endsWith(QLatin1String("escape")))
        QTest::keyClick(f.field("findText"), Qt::Key_Escape);
    else
        stop->click();
    QVERIFY(!f.window->isBusy());
    QVERIFY(f.window->isVisible());
    QCOMPARE(f.window->status(), "Stopped; nothing changed.");
    QCOMPARE(f.selected(), "10-12");
    QVERIFY(!f.view->document().canUndo());
    QCOMPARE(f.view->document().size(), before.size());
    QTest::qWait(20);
    QCOMPARE(f.selected(), "10-12");
}

// An expression that takes long on every line (a million steps, under PCRE2's limit, and no
// match): the window's event loop goes on turning while it searches, and Stop or Escape ends
// the job at once with the text and selection as they were. Turns are counted, not timed.
void TestFindWindow::aSlowExpressionLetsTheWindowTurn_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("find, Stop") << "find stop";
    QTest::newRow("replace all, Escape") << "replace escape";
}

void TestFindWindow::aSlowExpressionLetsTheWindowTurn()
{
    QFETCH(QString, how);
    const QByteArray text = (QByteArray(20, 'x') + "zy\n").repeated(3000);
    Fixture f(text, text::LineEnd::Lf);
    f.window->setTimings(0, 15); // Stop offered at once
    f.view->setSelection(3, 5);
    f.window->showReplace();
    f.box("findRegularExpression")->setChecked(true);
    f.field("findText")->setText(QStringLiteral("(?=x)(x+x+)+y"));
    f.field("replaceText")->setText(QStringLiteral("gone"));
    int turns = 0;
    QTimer ticker;
    ticker.setInterval(0);
    connect(&ticker, &QTimer::timeout, this, [&] { ++turns; });
    ticker.start();
    if (how.startsWith(QLatin1String("find")))
        f.window->findNext();
    else
        f.window->replaceAll();
    QTRY_VERIFY(turns >= 20 || idle(f.window));
    QVERIFY2(f.window->isBusy(), "the search held the event loop until it ended");
    if (how.endsWith(QLatin1String("escape")))
        QTest::keyClick(f.field("findText"), Qt::Key_Escape);
    else
        f.window->findChild<QPushButton *>(QStringLiteral("findStop"))->click();
    QVERIFY(idle(f.window));
    QCOMPARE(f.window->status(), "Stopped; nothing changed.");
    QCOMPARE(f.selected(), "3-5");
    QVERIFY(f.view->document().bytes() == text);
    QVERIFY(!f.view->document().canUndo());
}

// A Replace All whose new text would take more memory than the system gives is refused while its
// text grows, naming both sizes, with the text and its undo history as they were; with room
// enough, the same text is replaced.
void TestFindWindow::refusesAReplaceAllThatCannotFit()
{
    const QByteArray original = QByteArray("a\n").repeated(2000);
    Fixture f(original, text::LineEnd::Lf);
    FixedMemory memory;
    memory.available = qint64(64) << 20;
    f.window->setSystemMemory(&memory);
    f.view->setSelection(0, 1);
    f.view->replaceSelection("b");
    const QByteArray before = f.view->document().bytes();
    f.window->showReplace();
    f.field("findText")->setText(QStringLiteral("a"));
    // 2,000 times 30,000 bytes: 60 MB, more than the 64 MiB less the room the program keeps; no
    // more, so that a broken check costs the test no more than that.
    f.field("replaceText")->setText(QString(30000, QLatin1Char('z')));
    f.window->replaceAll();
    QTRY_VERIFY(idle(f.window));
    QVERIFY2(f.window->status().startsWith(QLatin1String("Replace All would take more than ")),
        qPrintable(f.window->status()));
    QVERIFY2(f.window->status().endsWith(QLatin1String(
                 "the system can give the program only 64.0 MiB; nothing was replaced.")),
        qPrintable(f.window->status()));
    QVERIFY(f.view->document().bytes() == before);
    f.view->undo();
    QVERIFY(f.view->document().bytes() == original);
    QVERIFY(!f.view->document().canUndo());

    f.field("replaceText")->setText(QStringLiteral("zz"));
    f.window->replaceAll();
    QTRY_VERIFY(idle(f.window));
    QCOMPARE(f.window->status(), "Replaced 2,000 matches.");
}

// Replace All stopped once it has gathered the new text of many matches: the text, the selection
// and both undo and redo are as before, the step nowhere in the history.
void TestFindWindow::cancellingReplaceAllChangesNothing_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("Stop") << false;
    QTest::newRow("Escape") << true;
}

void TestFindWindow::cancellingReplaceAllChangesNothing()
{
    QFETCH(bool, escape);
    const QByteArray original = QByteArray("cat and dog\r\n").repeated(200 * 1024);
    Fixture f(original);
    // A history to keep: a step to undo and one to redo.
    f.view->setSelection(0, 3);
    f.view->replaceSelection("lion");
    f.view->setSelection(9, 12);
    f.view->replaceSelection("wolf");
    f.view->undo();
    const QByteArray before = f.view->document().bytes();
    f.view->setSelection(20, 23);
    f.window->setTimings(0, 0); // one slice a turn, the progress at once
    f.window->showReplace();
    f.field("findText")->setText(QStringLiteral("dog"));
    f.field("replaceText")->setText(QStringLiteral("fox"));
    const qint64 heldBefore = text::Document::appendBytesHeld();
    f.window->replaceAll();
    QVERIFY(f.window->isBusy());
    // A slice or more in, well before the end.
    QTRY_VERIFY(!f.window->status().startsWith(QLatin1String("Replacing... 0%")));
    QVERIFY2(f.window->status().startsWith(QLatin1String("Replacing... ")),
        qPrintable(f.window->status()));
    QVERIFY(f.window->isBusy());
    if (escape)
        QTest::keyClick(f.field("findText"), Qt::Key_Escape);
    else
        f.window->findChild<QPushButton *>(QStringLiteral("findStop"))->click();
    QVERIFY(!f.window->isBusy());
    QCOMPARE(f.window->status(), "Stopped; nothing changed.");
    QCOMPARE(text::Document::appendBytesHeld(), heldBefore); // what it gathered is let go
    QTest::qWait(20);
    QVERIFY(f.view->document().bytes() == before);
    QCOMPARE(f.selected(), "20-23");
    QVERIFY(f.view->document().canRedo());
    f.view->redo();
    QVERIFY(f.view->document().bytes().startsWith("lion and wolf\r\ncat"));
    f.view->undo();
    f.view->undo();
    QVERIFY(f.view->document().bytes() == original);
    QVERIFY(!f.view->document().canUndo());
}

// The window handles events between the slices of a long Replace All: a key typed into the
// replacement field arrives while the new text is being gathered (the engine holds more edit
// bytes than before) and the text is not yet changed; a key typed into the editor stops it, with
// only the typed key to undo.
void TestFindWindow::replaceAllLetsEventsInBetween()
{
    const QByteArray before = QByteArray("cat and dog\n").repeated(300 * 1024);
    Fixture f(before, text::LineEnd::Lf);
    f.window->setTimings(0, 0);
    f.window->showReplace();
    f.field("findText")->setText(QStringLiteral("dog"));
    // Longer than the match: the first slice's new text fills a run, which goes to the engine.
    f.field("replaceText")->setText(QStringLiteral("wolfhound"));
    QLineEdit *replacement = f.field("replaceText");
    replacement->setCursorPosition(9);
    bool busyThen = false;
    bool unchangedThen = false;
    qint64 gatheredThen = 0;
    const qint64 heldBefore = text::Document::appendBytesHeld();
    connect(replacement, &QLineEdit::textEdited, this, [&] {
        busyThen = f.window->isBusy();
        unchangedThen = f.view->document().size() == before.size() && !f.view->document().canUndo();
        gatheredThen = text::Document::appendBytesHeld() - heldBefore;
    });
    f.window->replaceAll();
    QVERIFY(f.window->isBusy());
    QCoreApplication::postEvent(replacement,
        new QKeyEvent(QEvent::KeyPress, Qt::Key_S, Qt::NoModifier, QStringLiteral("s")));
    QTRY_VERIFY(idle(f.window));
    QCOMPARE(replacement->text(), "wolfhounds");
    QVERIFY(busyThen);
    QVERIFY(unchangedThen);
    QVERIFY(gatheredThen > 0);
    QCOMPARE(f.window->status(), "Replaced 307,200 matches.");
    // The replacement is the one of the click.
    QVERIFY(f.view->document().bytes() == QByteArray("cat and wolfhound\n").repeated(300 * 1024));
    f.view->undo();
    QVERIFY(f.view->document().bytes() == before);

    f.view->setFocus();
    f.view->setSelection(0, 0);
    f.window->replaceAll();
    QVERIFY(f.window->isBusy());
    QCoreApplication::postEvent(
        f.view, new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x")));
    QTRY_VERIFY(idle(f.window));
    QCOMPARE(f.window->status(), "The text changed; nothing was replaced.");
    QVERIFY(f.view->document().bytes() == "x" + before);
    f.view->undo();
    QVERIFY(f.view->document().bytes() == before);
    QVERIFY(!f.view->document().canUndo());
}

// Another text put in the view while a job runs, as Open does, ends the job: what it found or
// gathered so far is of the old text. A text of the very same size too, whose matches stand
// elsewhere: the search would select one of them, the count would mix both texts, and Replace
// All would write the old text's draft over the new one.
void TestFindWindow::anotherTextEndsTheJob_data()
{
    QTest::addColumn<QString>("job");
    QTest::addColumn<bool>("sameSize");
    for (const char *job : { "find", "count", "replace all" }) {
        QTest::addRow("%s, another size", job) << QString::fromLatin1(job) << false;
        QTest::addRow("%s, the same size", job) << QString::fromLatin1(job) << true;
    }
}

void TestFindWindow::anotherTextEndsTheJob()
{
    QFETCH(QString, job);
    QFETCH(bool, sameSize);
    const QByteArray line("cat and dog\n");
    const QByteArray openedLine("fox and dog\n");
    const int lines = 300 * 1024;
    Fixture f(line.repeated(lines), text::LineEnd::Lf);
    f.window->setTimings(0, 0); // one slice a turn
    f.window->showReplace();
    f.box("findRegularExpression")->setChecked(true); // small slices: many turns to the end
    // The search looks for what only the new text holds; the count and Replace All for what
    // both hold.
    f.field("findText")->setText(job == "find" ? QStringLiteral("fox") : QStringLiteral("dog"));
    f.field("replaceText")->setText(QStringLiteral("wolf"));
    if (job == "replace all")
        f.window->replaceAll();
    else
        f.window->findNext(); // a count follows the match found at once
    QVERIFY(f.window->isBusy());
    const QByteArray opened = openedLine.repeated(sameSize ? lines : 1000);
    f.view->setDocument(text::Document(opened));
    QTRY_VERIFY(idle(f.window));
    QCOMPARE(f.window->status(),
        job == "replace all" ? QStringLiteral("The text changed; nothing was replaced.")
                             : QStringLiteral("The text changed; the search stopped."));
    QTest::qWait(20);
    QVERIFY(idle(f.window));
    QCOMPARE(f.selected(), "0-0");
    QVERIFY(f.view->document().bytes() == opened);
    QVERIFY(!f.view->document().canUndo());

    // A finished count, "1 of 3", said nothing true of the next text either.
    if (job == "count") {
        f.view->setDocument(text::Document(QByteArray("dog dog dog")));
        f.window->findNext();
        QTRY_COMPARE(f.window->status(), "1 of 3");
        f.view->setDocument(text::Document(QByteArray("dog")));
        QCOMPARE(f.window->status(), QString());
    }
}

void TestFindWindow::escapeClosesTheWindow()
{
    Fixture f("abc");
    f.window->showFind();
    QVERIFY(f.window->isVisible());
    QTest::keyClick(f.field("findText"), Qt::Key_Escape);
    QVERIFY(!f.window->isVisible());
}

void TestFindWindow::goesToLine_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<qint64>("offset");

    // Lines start at 0, 5, 15 and 20; the second is "é€x b" (é two bytes, € three).
    QTest::newRow("line") << "3" << qint64(15);
    QTest::newRow("spaces around") << "  3 " << qint64(15);
    QTest::newRow("line and column") << "2:3" << qint64(10);
    QTest::newRow("column in characters") << "2:2" << qint64(7);
    QTest::newRow("column past the end") << "2:99" << qint64(13);
    QTest::newRow("line past the end") << "9" << qint64(20);
    QTest::newRow("line zero") << "0" << qint64(0);
    QTest::newRow("huge line") << "99999999999999999999999999" << qint64(20);
    QTest::newRow("huge column") << "1:18446744073709551617" << qint64(3);
}

void TestFindWindow::goesToLine()
{
    QFETCH(QString, typed);
    QFETCH(qint64, offset);
    Fixture f("abc\r\n\xc3\xa9\xe2\x82\xacx b\r\nlast\nend");
    whenModal([&] {
        auto *dialog = qobject_cast<find::GoToLineDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("goToLineText"));
        QCOMPARE(edit->text(), "1"); // the caret's line, ready to be typed over
        edit->setText(typed);
        QTest::keyClick(edit, Qt::Key_Return);
    });
    find::goToLine(*f.view, &f.host);
    QCOMPARE(f.view->cursorPosition(), offset);
    QCOMPARE(f.view->anchor(), offset);
}

void TestFindWindow::goToLineExplainsBadInput_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty") << ""
                           << "Type a line number";
    QTest::newRow("word") << "ten"
                          << "\"ten\" is not a line number";
    QTest::newRow("negative") << "-3"
                              << "\"-3\" is not a line number";
    QTest::newRow("three parts") << "1:2:3"
                                 << "is not a line number";
    QTest::newRow("fraction") << "2.5"
                              << "is not a line number";
}

void TestFindWindow::goToLineExplainsBadInput()
{
    QFETCH(QString, typed);
    QFETCH(QString, error);
    Fixture f("a\nb\nc");
    f.view->setSelection(2, 3);
    bool stayedOpen = false;
    whenModal([&] {
        QWidget *dialog = QApplication::activeModalWidget();
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("goToLineText"));
        edit->setText(typed);
        QTest::keyClick(edit, Qt::Key_Return);
        auto *label = dialog->findChild<QLabel *>(QStringLiteral("goToLineError"));
        stayedOpen = QApplication::activeModalWidget() == dialog && label->isVisible()
            && label->text().contains(error);
        QVERIFY2(stayedOpen, qPrintable(label->text()));
        // The dialog grows to show the whole explanation, wrapped, not a cut-off line of it.
        QApplication::processEvents();
        QVERIFY2(label->height() >= label->heightForWidth(label->width()),
            qPrintable(QStringLiteral("%1 px high, needs %2")
                           .arg(label->height())
                           .arg(label->heightForWidth(label->width()))));
        QTest::keyClick(edit, Qt::Key_Escape);
    });
    find::goToLine(*f.view, &f.host);
    QVERIFY(stayedOpen);
    QCOMPARE(f.selected(), "2-3");
}

void TestFindWindow::contextMenuOffersFindReplaceAndGoToLine()
{
    Fixture f("abc");
    std::unique_ptr<QMenu> menu(f.view->createContextMenu());
    const std::pair<const char *, const char *> entries[] = {
        { "textViewFind", SIGNAL(findRequested()) },
        { "textViewReplace", SIGNAL(replaceRequested()) },
        { "textViewGoToLine", SIGNAL(goToLineRequested()) },
    };
    for (const auto &[name, signal] : entries) {
        auto *action = menu->findChild<QAction *>(QLatin1String(name));
        QVERIFY2(action && action->isEnabled(), name);
        QSignalSpy spy(f.view, signal);
        action->trigger();
        QCOMPARE(spy.count(), 1);
    }
}

QTEST_MAIN(TestFindWindow)
#include "tst_find_window.moc"
