// The editor view as a user drives it, offscreen: keys and mouse against a table of text, caret
// and selection; undo and typing runs; input methods; how bytes without a glyph and a 10 MiB line
// look; the context menu and the keys that belong to the program's commands; drops, drags and the
// PRIMARY selection (the last two under X, see tst_text_view_x11).

#include "editor/text_view.h"
#include "text/document.h"
#include "text/line_end.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleHints>
#include <QtTest>

namespace {

// Sends each step as the keyboard would: "Shift+End" is a key, "text:abc" types the text.
void press(QWidget *widget, const QStringList &steps)
{
    // Steps are sent strictly in order, so a row's key list replays exactly as a user would type
    // it. A step beginning with "text:" types characters; any other step is read as one key
    // combination such as "Ctrl+Shift+Home".
    for (const QString &step : steps) {
        if (step.startsWith(QLatin1String("text:"))) {
            // mid(5) drops the five characters of "text:", and toUcs4 splits what is left into
            // code points. A character outside the Basic Multilingual Plane, such as an emoji,
            // thus becomes one key event rather than two surrogate halves. "text:xé" sends two
            // events, 'x' then 'é'.
            for (const uint code : step.mid(5).toUcs4()) {
                // The code point is reread as a char32_t, giving a string of one code point that
                // holds one or two UTF-16 units.
                const QString text
                    = QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
                // Qt::Key_unknown with no modifiers leaves the view only the event's text to act
                // on, as with characters from a layout that has no key code for them.
                QKeyEvent keyPress(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
                QApplication::sendEvent(widget, &keyPress);
                // A release follows each press so that the view sees the same pairs a physical
                // keyboard produces.
                QKeyEvent keyRelease(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, text);
                QApplication::sendEvent(widget, &keyRelease);
            }
            // A typed step is done; skip parsing it as a key sequence.
            continue;
        }
        // QKeySequence::fromString reads the portable form, so "PgDown", "Del" and "Ctrl+Shift+Z"
        // all parse the same way on every platform.
        const QKeySequence sequence = QKeySequence::fromString(step);
        // A step must name exactly one combination; "Ctrl+K, Ctrl+D" would fail here with the step
        // printed. On failure QVERIFY2 records it and returns from press, so no later step is
        // sent.
        QVERIFY2(sequence.count() == 1, qPrintable(step));
        const QKeyCombination combination = sequence[0];
        // keyClick sends a press and a release of the key with its modifiers straight to the
        // widget.
        QTest::keyClick(widget, combination.key(), combination.keyboardModifiers());
    }
}

// The share of pixels in `rect` of `image` that differ from `background`.
double inkIn(const QImage &image, const QRect &rect, QRgb background)
{
    // Clipping to the image keeps every pixel read in bounds; a rectangle partly off the picture
    // counts only its visible part.
    const QRect area = rect.intersected(image.rect());
    // An empty area has no pixels to divide by, so it counts as no ink.
    if (area.isEmpty())
        return 0;
    // The whole QRgb is compared, alpha included, so any anti-aliased edge pixel counts as ink.
    int ink = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixel(x, y) != background)
                ++ink;
    // The result lies between 0 and 1: 30 differing pixels in a 10 by 12 cell give 30 / 120 =
    // 0.25.
    return double(ink) / (area.width() * area.height());
}

// PRIMARY as another program reads it (xclip), while this one goes on answering X.
QByteArray primaryAsOthersSeeIt()
{
    // A separate process reads PRIMARY, so the bytes come through X exactly as any other program
    // would get them, not from this process's own clipboard object.
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), { "-o", "-selection", "primary" });
    // The message returned here matches no expected value, so the comparison that uses it fails
    // and prints it.
    if (!xclip.waitForStarted())
        return "(xclip did not start)";
    // Five seconds bound the wait, so a hung xclip fails the test instead of stalling the run.
    QDeadlineTimer deadline(5000);
    // This process owns the selection and must answer xclip's request from its own event loop.
    // Blocking in waitForFinished would keep that request unanswered, so events are pumped until
    // xclip exits or the deadline passes.
    while (xclip.state() != QProcess::NotRunning && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Whatever xclip printed is returned; if the deadline passed before it wrote, this is empty.
    return xclip.readAllStandardOutput();
}

} // namespace

// Each test slot drives one freshly made view through events and reads back the document's bytes,
// the anchor and the caret as byte offsets. Rows with a _data slot run once per row, each with its
// own view.
class TestTextView : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init before every test function and every data row, so undo history, scroll
    // position and selection never carry over between rows. The view is shown and exposed before
    // any event is sent, and it is activated and focused so that keys, the caret timer and input
    // method queries behave as in a used window.
    void init()
    {
        m_view = std::make_unique<editor::TextView>();
        m_view->resize(400, 200);
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
        m_view->activateWindow();
        m_view->setFocus();
    }
    // Destroying the view after each test also releases any selection it still offers; tests that
    // build their own windows do not depend on it.
    void cleanup() { m_view.reset(); }

    // Offsets in this table are byte offsets. In words "foo bar.baz" the space is at 3, "bar" at 4
    // to 7, the dot at 7 and "baz" at 8 to 11. In crlf "ab\r\ncd" the CR is at 2, the LF at 3 and
    // "cd" starts at 4. In lines "abcd\nx\nabcd" the middle line "x" is at 5 and the last line
    // starts at 7.
    void keys_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<int>("anchor");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<int>("anchorAfter");
        QTest::addColumn<int>("cursorAfter");
        const QByteArray words("foo bar.baz");
        const QByteArray crlf("ab\r\ncd");
        const QByteArray lines("abcd\nx\nabcd");
        QByteArray many;
        // Forty lines of five bytes each, so line n starts at byte 5 * n; paging by five lines
        // moves 25 bytes.
        for (int i = 0; i < 40; ++i)
            many += "line\n";

        QTest::newRow("right") << words << 0 << 0 << QStringList { "Right" } << words << 1 << 1;
        QTest::newRow("left at start stays")
            << words << 0 << 0 << QStringList { "Left" } << words << 0 << 0;
        // A CR LF pair is one step: Left from 4 lands on 2, never between the CR and the LF.
        QTest::newRow("left over CR LF")
            << crlf << 4 << 4 << QStringList { "Left" } << crlf << 2 << 2;
        QTest::newRow("right over CR LF")
            << crlf << 2 << 2 << QStringList { "Right" } << crlf << 4 << 4;
        // "é" is the two bytes C3 A9, so Right from 0 goes to 2, never into the middle of the
        // character.
        QTest::newRow("right over a two-byte character")
            << QByteArray("\xC3\xA9x") << 0 << 0 << QStringList { "Right" }
            << QByteArray("\xC3\xA9x") << 2 << 2;
        QTest::newRow("shift+right extends")
            << words << 0 << 0 << QStringList { "Shift+Right", "Shift+Right" } << words << 0 << 2;
        // A plain arrow with a selection only collapses it, to the smaller end for Left and the
        // larger end for Right, without moving further.
        QTest::newRow("left collapses to the start")
            << words << 1 << 4 << QStringList { "Left" } << words << 1 << 1;
        QTest::newRow("right collapses to the end")
            << words << 4 << 1 << QStringList { "Right" } << words << 4 << 4;
        // Ctrl+Right from the start of "foo" passes the space after it and stops at 4, the start
        // of "bar".
        QTest::newRow("ctrl+right by word")
            << words << 0 << 0 << QStringList { "Ctrl+Right" } << words << 4 << 4;
        // From 4 it takes two presses to reach 8, the start of "baz", so the dot between the words
        // counts as a stop of its own.
        QTest::newRow("ctrl+right stops at punctuation")
            << words << 4 << 4 << QStringList { "Ctrl+Right", "Ctrl+Right" } << words << 8 << 8;
        QTest::newRow("ctrl+left by word")
            << words << 11 << 11 << QStringList { "Ctrl+Left" } << words << 8 << 8;
        // Ctrl+Left from 4 passes back over the space and over "foo" to 0.
        QTest::newRow("ctrl+left over spaces")
            << words << 4 << 4 << QStringList { "Ctrl+Left" } << words << 0 << 0;
        // At 2, the end of "ab", Ctrl+Right crosses the CR LF and stops at 4, the start of the
        // next line.
        QTest::newRow("ctrl+right at a line end goes to the next line")
            << crlf << 2 << 2 << QStringList { "Ctrl+Right" } << crlf << 4 << 4;
        // The anchor stays at 7 and the cursor goes back to 4, selecting "bar".
        QTest::newRow("ctrl+shift+left selects a word")
            << words << 7 << 7 << QStringList { "Ctrl+Shift+Left" } << words << 7 << 4;
        QTest::newRow("home") << lines << 9 << 9 << QStringList { "Home" } << lines << 7 << 7;
        QTest::newRow("end") << lines << 7 << 7 << QStringList { "End" } << lines << 11 << 11;
        // End on a CR LF line stops at 2, before the CR, so the caret never stands inside the line
        // end.
        QTest::newRow("end of a CR LF line is before the CR")
            << crlf << 0 << 0 << QStringList { "End" } << crlf << 2 << 2;
        QTest::newRow("shift+home")
            << lines << 9 << 9 << QStringList { "Shift+Home" } << lines << 9 << 7;
        QTest::newRow("ctrl+end") << lines << 0 << 0 << QStringList { "Ctrl+End" } << lines << 11
                                  << 11;
        QTest::newRow("ctrl+shift+home")
            << lines << 6 << 6 << QStringList { "Ctrl+Shift+Home" } << lines << 6 << 0;
        // The caret starts at column 3 of "abcd". The first Down can only reach 6, the end of the
        // short line "x". The second restores column 3 on the last line: 7 + 3 = 10.
        QTest::newRow("down keeps the column through a short line")
            << lines << 3 << 3 << QStringList { "Down", "Down" } << lines << 10 << 10;
        // Up from column 3 of the last line lands on 6, the end of "x", the nearest place on that
        // shorter line.
        QTest::newRow("up") << lines << 10 << 10 << QStringList { "Up" } << lines << 6 << 6;
        // There is no line above, so Up goes to the start of the first line instead of staying
        // still.
        QTest::newRow("up on the first line goes to its start")
            << lines << 2 << 2 << QStringList { "Up" } << lines << 0 << 0;
        // There is no line below, so Down from 8 goes to 11, the end of the last line.
        QTest::newRow("down on the last line goes to its end")
            << lines << 8 << 8 << QStringList { "Down" } << lines << 11 << 11;
        // The anchor stays at 1; the cursor ends at 6, the end of the short line "x".
        QTest::newRow("shift+down")
            << lines << 1 << 1 << QStringList { "Shift+Down" } << lines << 1 << 6;
        // keys() sizes the view to show six whole lines and a page keeps one of them, so PgDown
        // moves five lines: 5 * 5 = 25 bytes.
        QTest::newRow("page down moves a screen less a line")
            << many << 0 << 0 << QStringList { "PgDown" } << many << 5 * 5 << 5 * 5;
        QTest::newRow("page down, page up")
            << many << 0 << 0 << QStringList { "PgDown", "PgUp" } << many << 0 << 0;
        QTest::newRow("shift+page down")
            << many << 0 << 0 << QStringList { "Shift+PgDown" } << many << 0 << 5 * 5;
        QTest::newRow("backspace")
            << words << 2 << 2 << QStringList { "Backspace" } << QByteArray("fo bar.baz") << 1 << 1;
        QTest::newRow("backspace at the start")
            << words << 0 << 0 << QStringList { "Backspace" } << words << 0 << 0;
        // Backspace after a CR LF removes both bytes, leaving "abcd" with the caret at 2.
        QTest::newRow("backspace after CR LF removes both")
            << crlf << 4 << 4 << QStringList { "Backspace" } << QByteArray("abcd") << 2 << 2;
        // Both bytes of "é" go together; the caret drops from 3 to 1.
        QTest::newRow("backspace a two-byte character")
            << QByteArray("a\xC3\xA9") << 3 << 3 << QStringList { "Backspace" } << QByteArray("a")
            << 1 << 1;
        // The selection 4 to 8, "bar.", is removed and the caret stays at its start.
        QTest::newRow("backspace a selection")
            << words << 4 << 8 << QStringList { "Backspace" } << QByteArray("foo baz") << 4 << 4;
        QTest::newRow("delete") << words << 0 << 0 << QStringList { "Del" }
                                << QByteArray("oo bar.baz") << 0 << 0;
        QTest::newRow("delete CR LF removes both")
            << crlf << 2 << 2 << QStringList { "Del" } << QByteArray("abcd") << 2 << 2;
        // The invalid byte FF is one character by itself, so Del removes just that byte and leaves
        // the following "é" whole.
        QTest::newRow("delete an invalid byte")
            << QByteArray("a\xFF\xC3\xA9") << 1 << 1 << QStringList { "Del" }
            << QByteArray("a\xC3\xA9") << 1 << 1;
        QTest::newRow("delete at the end")
            << words << 11 << 11 << QStringList { "Del" } << words << 11 << 11;
        // Ctrl+Backspace at 7 removes "bar" back to 4 and keeps the space before it.
        QTest::newRow("ctrl+backspace a word")
            << words << 7 << 7 << QStringList { "Ctrl+Backspace" } << QByteArray("foo .baz") << 4
            << 4;
        // Ctrl+Del at 0 removes "foo" and the space after it, leaving "bar.baz".
        QTest::newRow("ctrl+delete a word and its space")
            << words << 0 << 0 << QStringList { "Ctrl+Del" } << QByteArray("bar.baz") << 0 << 0;
        // Tab inserts a tab byte; it does not move focus or insert spaces.
        QTest::newRow("tab types a tab")
            << words << 3 << 3 << QStringList { "Tab" } << QByteArray("foo\t bar.baz") << 4 << 4;
        // 'x' is one byte and "é" is two, so the caret moves from 3 to 6.
        QTest::newRow("typing") << words << 3 << 3
                                << QStringList { QString::fromUtf8("text:x\xC3\xA9") }
                                << QByteArray("foox\xC3\xA9 bar.baz") << 6 << 6;
        QTest::newRow("typing replaces the selection")
            << words << 0 << 3 << QStringList { "text:q" } << QByteArray("q bar.baz") << 1 << 1;
        // Both typed characters form one undo step, so a single Ctrl+Z restores the original
        // bytes.
        QTest::newRow("ctrl+z undoes typing")
            << words << 3 << 3 << QStringList { "text:xy", "Ctrl+Z" } << words << 3 << 3;
        // After undo or redo the caret stands after the changed text with nothing selected.
        QTest::newRow("ctrl+y redoes")
            << words << 3 << 3 << QStringList { "text:xy", "Ctrl+Z", "Ctrl+Y" }
            << QByteArray("fooxy bar.baz") << 5 << 5;
        QTest::newRow("ctrl+shift+z redoes")
            << words << 3 << 3 << QStringList { "text:xy", "Ctrl+Z", "Ctrl+Shift+Z" }
            << QByteArray("fooxy bar.baz") << 5 << 5;
        // After Ctrl+Z restores "world", the caret is at 11, the end of the restored text, and "!"
        // is added there, making 12.
        QTest::newRow("typing after undoing ctrl+backspace adds to the word")
            << QByteArray() << 0 << 0
            << QStringList { "text:hello world", "Ctrl+Backspace", "Ctrl+Z", "text:!" }
            << QByteArray("hello world!") << 12 << 12;
        // The two Backspaces form one step, separate from the typing before them, so one undo
        // brings back "ld" and keeps "hello world".
        QTest::newRow("undo brings back what backspace took, not the typing")
            << QByteArray() << 0 << 0
            << QStringList { "text:hello world", "Backspace", "Backspace", "Ctrl+Z" }
            << QByteArray("hello world") << 11 << 11;
        QTest::newRow("a second undo takes the typing run")
            << QByteArray() << 0 << 0
            << QStringList { "text:hello world", "Backspace", "Backspace", "Ctrl+Z", "Ctrl+Z" }
            << QByteArray() << 0 << 0;
        // Three Dels form one step and "X" another: the first undo removes "X", the second
        // restores "foo" with the caret after it at 3.
        QTest::newRow("a run of delete is one step")
            << words << 0 << 0 << QStringList { "Del", "Del", "Del", "text:X", "Ctrl+Z", "Ctrl+Z" }
            << words << 3 << 3;
        // Restoring the deleted "foo" leaves the caret after it at 3 with nothing selected, not
        // the old selection.
        QTest::newRow("undoing a deleted selection selects nothing")
            << words << 0 << 3 << QStringList { "Del", "Ctrl+Z" } << words << 3 << 3;
        // Undo removes "qu" and restores "bar"; the caret ends after it at 7.
        QTest::newRow("undoing typing over a selection")
            << words << 4 << 7 << QStringList { "text:qu", "Ctrl+Z" } << words << 7 << 7;
        // Return ends the typing run, so one undo takes only "cd" and keeps the line end.
        QTest::newRow("enter ends the run")
            << QByteArray() << 0 << 0 << QStringList { "text:ab", "Return", "text:cd", "Ctrl+Z" }
            << QByteArray("ab\n") << 3 << 3;
        QTest::newRow("enter is a step of its own")
            << QByteArray() << 0 << 0
            << QStringList { "text:ab", "Return", "text:cd", "Ctrl+Z", "Ctrl+Z" }
            << QByteArray("ab") << 2 << 2;
        // Left and Right leave the caret where it was, yet still end the run, so undo takes only
        // "cd".
        QTest::newRow("a caret move ends the run")
            << QByteArray() << 0 << 0
            << QStringList { "text:ab", "Left", "Right", "text:cd", "Ctrl+Z" } << QByteArray("ab")
            << 2 << 2;
        // In a line that reads right to left the caret follows the text: Left goes on in reading
        // order, Right back, Home and End to the line's start (on the right) and end.
        const QByteArray rightToLeft("abc\n\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d abc\nx");
        // The second line runs from 4: four Hebrew letters of two bytes each (4 to 12), a space at
        // 12, "abc" at 13 to 16, its LF at 16; "x" is at 17. Each Left goes one letter on in
        // reading order, so two presses go from 4 to 8.
        QTest::newRow("right to left: left goes on")
            << rightToLeft << 4 << 4 << QStringList { "Left", "Left" } << rightToLeft << 8 << 8;
        QTest::newRow("right to left: right goes back")
            << rightToLeft << 8 << 8 << QStringList { "Right" } << rightToLeft << 6 << 6;
        QTest::newRow("right to left: right at the line's start goes to the line before")
            << rightToLeft << 4 << 4 << QStringList { "Right" } << rightToLeft << 3 << 3;
        // Ctrl+Left from the line's start passes the Hebrew word and the space and stops at 13,
        // the start of "abc".
        QTest::newRow("right to left: ctrl+left by word goes on")
            << rightToLeft << 4 << 4 << QStringList { "Ctrl+Left" } << rightToLeft << 13 << 13;
        QTest::newRow("right to left: ctrl+right by word goes back")
            << rightToLeft << 16 << 16 << QStringList { "Ctrl+Right" } << rightToLeft << 13 << 13;
        // In a right-to-left line Left collapses to the larger end, 10, the reverse of a
        // left-to-right line.
        QTest::newRow("right to left: left collapses to the selection's end")
            << rightToLeft << 6 << 10 << QStringList { "Left" } << rightToLeft << 10 << 10;
        QTest::newRow("right to left: shift+left extends on")
            << rightToLeft << 4 << 4 << QStringList { "Shift+Left" } << rightToLeft << 4 << 6;
        // End goes to 16, the line's end before its LF; Shift+Home then selects back to its start
        // at 4, keeping the anchor at 16.
        QTest::newRow("right to left: home and end")
            << rightToLeft << 8 << 8 << QStringList { "End", "Shift+Home" } << rightToLeft << 16
            << 4;
        // Down from 16 reaches the line "x" at 17; Home keeps 17 and Right goes to 18, so plain
        // left-to-right movement returns on that line.
        QTest::newRow("left to right again on the next line")
            << rightToLeft << 16 << 16 << QStringList { "Down", "Home", "Right" } << rightToLeft
            << 18 << 18;
        // Ctrl+Del removes "foo ", undo restores it and redo removes it again; "Z" then goes in at
        // 0, which shows redo left the caret where the text was removed.
        QTest::newRow("redo after undoing a deletion")
            << words << 0 << 0 << QStringList { "Ctrl+Del", "Ctrl+Z", "Ctrl+Y", "text:Z" }
            << QByteArray("Zbar.baz") << 1 << 1;
    }
    // Each row loads its bytes, sets its anchor and caret, replays its keys and compares the
    // bytes, anchor and caret with the expected ones.
    void keys()
    {
        QFETCH(QByteArray, before);
        QFETCH(int, anchor);
        QFETCH(int, cursor);
        QFETCH(QStringList, keys);
        QFETCH(QByteArray, after);
        QFETCH(int, anchorAfter);
        QFETCH(int, cursorAfter);
        // Six whole lines on screen: a page is five.
        const int lineHeight = qCeil(QFontMetricsF(m_view->font()).lineSpacing());
        // The widget's height minus its viewport's height is the frame and scroll bar margin;
        // adding six line heights leaves a viewport of exactly six lines, which makes a page five.
        m_view->resize(400, 6 * lineHeight + m_view->height() - m_view->viewport()->height());
        m_view->setDocument(text::Document(before));
        m_view->setSelection(anchor, cursor);
        press(m_view.get(), keys);
        QCOMPARE(m_view->document().bytes(), after);
        QCOMPARE(m_view->anchor(), anchorAfter);
        QCOMPARE(m_view->cursorPosition(), cursorAfter);
    }

    void enterInsertsTheDocumentsLineEnd_data()
    {
        QTest::addColumn<int>("lineEnd");
        QTest::addColumn<QByteArray>("expected");
        // Each line end style is passed as an int, because that column is declared as int, and
        // cast back to text::LineEnd in the test.
        QTest::newRow("CR LF") << int(text::LineEnd::CrLf) << QByteArray("a\r\nb");
        QTest::newRow("LF") << int(text::LineEnd::Lf) << QByteArray("a\nb");
        QTest::newRow("CR") << int(text::LineEnd::Cr) << QByteArray("a\rb");
    }
    // Return inserts the document's own line end, whatever its length, and the caret ends just
    // after it: for "a\r\nb" that is 4 - 1 = 3. Backspace then removes the whole line end, giving
    // back "ab".
    void enterInsertsTheDocumentsLineEnd()
    {
        QFETCH(int, lineEnd);
        QFETCH(QByteArray, expected);
        text::DocumentFormat format;
        format.lineEnd = text::LineEnd(lineEnd);
        m_view->setDocument(text::Document(QByteArray("ab"), format));
        m_view->setSelection(1, 1);
        QTest::keyClick(m_view.get(), Qt::Key_Return);
        QCOMPARE(m_view->document().bytes(), expected);
        QCOMPARE(m_view->cursorPosition(), expected.size() - 1);
        QTest::keyClick(m_view.get(), Qt::Key_Backspace);
        QCOMPARE(m_view->document().bytes(), QByteArray("ab"));
    }

    // Enter adds one line, whatever lone CR or LF stands beside the caret, and leaves the line
    // ends already there as they were.
    void enterBesideALoneCrOrLf_data()
    {
        QTest::addColumn<int>("lineEnd");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<int>("caret");
        QTest::addColumn<QByteArray>("after");
        const int lf = int(text::LineEnd::Lf), cr = int(text::LineEnd::Cr),
                  crlf = int(text::LineEnd::CrLf);
        QTest::newRow("LF document, after a lone CR")
            << lf << QByteArray("a\rb") << 2 << QByteArray("a\r\r\nb");
        QTest::newRow("LF document, before a lone LF")
            << lf << QByteArray("a\nb") << 1 << QByteArray("a\n\nb");
        QTest::newRow("CR document, after a lone CR")
            << cr << QByteArray("a\rb") << 2 << QByteArray("a\r\rb");
        QTest::newRow("CR document, before a lone LF")
            << cr << QByteArray("a\nb") << 1 << QByteArray("a\r\n\nb");
        QTest::newRow("CR LF document, after a lone CR")
            << crlf << QByteArray("a\rb") << 2 << QByteArray("a\r\r\nb");
        QTest::newRow("CR LF document, before a lone LF")
            << crlf << QByteArray("a\nb") << 1 << QByteArray("a\r\n\nb");
        // Replacing the x of "\rx\n" with a lone LF would join the CR before it, and a lone CR
        // would join the LF after it, so in both documents CR LF is inserted, giving "\r\r\n\n".
        QTest::newRow("LF document, between a lone CR and a lone LF")
            << lf << QByteArray("\rx\n") << -1 << QByteArray("\r\r\n\n");
        QTest::newRow("CR document, between a lone CR and a lone LF")
            << cr << QByteArray("\rx\n") << -1 << QByteArray("\r\r\n\n");
        // A CR LF is already whole, so an LF after it joins nothing and the document's own line
        // end is used.
        QTest::newRow("LF document, after a CR LF")
            << lf << QByteArray("a\r\nb") << 3 << QByteArray("a\r\n\nb");
        QTest::newRow("CR document, before a CR LF")
            << cr << QByteArray("a\r\nb") << 1 << QByteArray("a\r\r\nb");
    }
    void enterBesideALoneCrOrLf()
    {
        QFETCH(int, lineEnd);
        QFETCH(QByteArray, before);
        QFETCH(int, caret);
        QFETCH(QByteArray, after);
        text::DocumentFormat format;
        format.lineEnd = text::LineEnd(lineEnd);
        m_view->setDocument(text::Document(before, format));
        if (caret < 0)
            m_view->setSelection(1, 2); // the x between them
        else
            m_view->setSelection(caret, caret);
        // The line count is taken before the key, so the check can show that exactly one line was
        // added whatever bytes went in.
        const qint64 lines = m_view->document().lineCount();
        QTest::keyClick(m_view.get(), Qt::Key_Return);
        QCOMPARE(m_view->document().bytes(), after);
        QCOMPARE(m_view->document().lineCount(), lines + 1);
        // After Return nothing is selected.
        QCOMPARE(m_view->anchor(), m_view->cursorPosition());
        // The caret stands on the line after the one it started on; with the x selected, that line
        // is the one holding byte 1.
        QCOMPARE(m_view->document().lineAt(m_view->cursorPosition()),
            m_view->document().lineAt(caret < 0 ? 1 : caret) + 1);
    }

    // Typing merges into one step until the caret is moved or Backspace is pressed; each command
    // is a step of its own. Undo leaves the caret after what it changed, nothing selected.
    void undoFollowsTypingRuns()
    {
        // Trace: "0123" gets "abc" typed, then Backspace makes "0123ab" and "d" makes "0123abd".
        // Left and Right end that run, "ef" makes "0123abdef", and replacing "0" with "Z" gives
        // "Z123abdef".
        m_view->setDocument(text::Document(QByteArray("0123")));
        m_view->setSelection(4, 4);
        QTest::keyClicks(m_view.get(), "abc");
        QTest::keyClick(m_view.get(), Qt::Key_Backspace);
        QTest::keyClicks(m_view.get(), "d");
        QTest::keyClick(m_view.get(), Qt::Key_Left);
        QTest::keyClick(m_view.get(), Qt::Key_Right);
        QTest::keyClicks(m_view.get(), "ef");
        m_view->setSelection(0, 1);
        m_view->replaceSelection("Z");
        QCOMPARE(m_view->document().bytes(), QByteArray("Z123abdef"));

        // Each undo's bytes and caret, newest first. The replacement undone leaves the caret after
        // "0" at 1; "ef" removed leaves 7; "d" removed leaves 6. The Backspace undone brings back
        // "c" and leaves 7, and the first run undone leaves 4.
        const struct
        {
            const char *text;
            int caret;
        } undos[] = { { "0123abdef", 1 }, { "0123abd", 7 }, { "0123ab", 6 }, { "0123abc", 7 },
            { "0123", 4 } };
        for (const auto &undo : undos) {
            m_view->undo();
            QCOMPARE(m_view->document().bytes(), QByteArray(undo.text));
            QCOMPARE(m_view->anchor(), undo.caret);
            QCOMPARE(m_view->cursorPosition(), undo.caret);
        }
        // Exactly those five steps were recorded; no edit produced a step of its own beyond them.
        QVERIFY(!m_view->document().canUndo());
        // Redo repeats the oldest step, the typing of "abc", and leaves the caret after it at 7.
        m_view->redo();
        QCOMPARE(m_view->document().bytes(), QByteArray("0123abc"));
        QCOMPARE(m_view->anchor(), 7);
        QCOMPARE(m_view->cursorPosition(), 7);
    }

    // The keys of the program's commands reach it as signals and change nothing themselves; the
    // menu's shortcuts (Ctrl+C, Ctrl+A...) get past the view to the window.
    void commandKeysGoToTheProgram()
    {
        QMainWindow window;
        // The window takes ownership of this view, so it is destroyed with the window on this
        // stack frame; it is separate from m_view.
        auto *view = new editor::TextView;
        window.setCentralWidget(view);
        // Ctrl+A is bound to a window action whose trigger count shows whether the key got past
        // the view to the window.
        QAction selectAll(QStringLiteral("About"));
        selectAll.setShortcut(QKeySequence(QStringLiteral("Ctrl+A")));
        window.addAction(&selectAll);
        QAction copy(QStringLiteral("Copy"));
        copy.setShortcut(QKeySequence(QStringLiteral("Ctrl+C")));
        window.addAction(&copy);
        QAction undo(QStringLiteral("Undo"));
        undo.setShortcut(QKeySequence(QStringLiteral("Ctrl+Z")));
        window.addAction(&undo);
        window.resize(400, 200);
        window.show();
        // Shortcuts go to the active window, so the test waits until the window is active before
        // sending keys.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        view->setFocus();
        view->setDocument(text::Document(QByteArray("one two")));
        view->setSelection(0, 3);

        QSignalSpy about(&selectAll, &QAction::triggered);
        QSignalSpy menuCopy(&copy, &QAction::triggered);
        QSignalSpy menuUndo(&undo, &QAction::triggered);
        QSignalSpy cut(view, &editor::TextView::cutRequested);
        QSignalSpy copied(view, &editor::TextView::copyRequested);
        QSignalSpy pasted(view, &editor::TextView::pasteRequested);
        // Keys go to the window handle rather than the widget, so they pass through Qt's shortcut
        // handling as a real keyboard's would.
        QWindow *handle = window.windowHandle();
        QTest::keyClick(handle, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(handle, Qt::Key_C, Qt::ControlModifier);
        // Both window actions fired once, and the selection end is still 3, so the view did
        // nothing with Ctrl+A or Ctrl+C itself.
        QCOMPARE(about.count(), 1);
        QCOMPARE(menuCopy.count(), 1);
        QCOMPARE(view->selection().to, 3);

        // Ctrl+Insert, Shift+Insert and Shift+Delete are the view's own copy, paste and cut keys.
        // Each only emits its signal once; the bytes and selection stay unchanged.
        QTest::keyClick(handle, Qt::Key_Insert, Qt::ControlModifier);
        QTest::keyClick(handle, Qt::Key_Insert, Qt::ShiftModifier);
        QTest::keyClick(handle, Qt::Key_Delete, Qt::ShiftModifier);
        QCOMPARE(copied.count(), 1);
        QCOMPARE(pasted.count(), 1);
        QCOMPARE(cut.count(), 1);
        QCOMPARE(view->document().bytes(), QByteArray("one two"));
        QCOMPARE(view->selection().to, 3);

        // The view's own keys win over a menu shortcut on the same key.
        QTest::keyClick(handle, 'x');
        // The 'x' typed over the selected "one" made "x two", so there is something to undo.
        // Ctrl+Z undoes it in the view, and the window's Undo action is not triggered.
        QTest::keyClick(handle, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(menuUndo.count(), 0);
        QCOMPARE(view->document().bytes(), QByteArray("one two"));
    }

    // Offsets in the shared text: "alpha" 0 to 5, "beta" 6 to 10, "gamma" 11 to 16, LF 16;
    // "second" 17 to 23, "line" 24 to 28, LF 28; "third" 29 to 34. A "to" of -1 means the gesture
    // has no second point.
    void mouse_data()
    {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<int>("at");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("anchor");
        QTest::addColumn<int>("cursor");
        // "alpha beta gamma\nsecond line\nthird"
        QTest::newRow("click") << "click" << 7 << -1 << 7 << 7;
        QTest::newRow("click on the second line") << "click" << 20 << -1 << 20 << 20;
        // A click right of the first line's end puts the caret at 16, that line's end before its
        // LF.
        QTest::newRow("click past a line end") << "click far right" << 0 << -1 << 16 << 16;
        // A click below the last line, far right, goes to 34, the end of the text.
        QTest::newRow("click below the text, far right") << "click below" << 0 << -1 << 34 << 34;
        QTest::newRow("drag") << "drag" << 2 << 8 << 2 << 8;
        QTest::newRow("drag backwards across lines") << "drag" << 20 << 3 << 20 << 3;
        // mouse() starts with the caret at 4, so Shift+click keeps 4 as the anchor and moves the
        // cursor to 12.
        QTest::newRow("shift+click extends") << "shift-click" << 12 << -1 << 4 << 12;
        QTest::newRow("double-click a word") << "double" << 8 << -1 << 6 << 10;
        // A triple-click on the second line selects 17 to 29, its text and its LF.
        QTest::newRow("triple-click a line") << "triple" << 20 << -1 << 17 << 29;
        // Dragging after a double-click extends by whole words: from "beta" (6) to the end of
        // "second" (23).
        QTest::newRow("double-click and drag by words") << "double-drag" << 8 << 20 << 6 << 23;
        // The word under the pointer, not the one after the boundary nearest to it.
        QTest::newRow("drag by words onto a last letter's right half")
            << "double-drag end" << 2 << 9 << 0 << 10;
        // Dragging back from inside "gamma" onto the right half of alpha's last letter keeps
        // gamma's end, 16, as anchor and takes all of "alpha", down to 0.
        QTest::newRow("drag by words back onto a last letter's right half")
            << "double-drag end" << 13 << 4 << 16 << 0;
    }
    // Each gesture is played on the viewport, where the text is drawn, and must move only the
    // selection, never the bytes.
    void mouse()
    {
        QFETCH(QString, gesture);
        QFETCH(int, at);
        QFETCH(int, to);
        QFETCH(int, anchor);
        QFETCH(int, cursor);
        m_view->setDocument(text::Document(QByteArray("alpha beta gamma\nsecond line\nthird")));
        // The caret at 4 is the anchor that Shift+click extends from.
        m_view->setSelection(4, 4);
        QWidget *viewport = m_view->viewport();
        // One pixel left of the cell's centre lands in the left half of the character at "at",
        // which puts the caret before it rather than after.
        const QPoint point = m_view->characterRect(at).center() - QPoint(1, 0);
        const QRect toCell = to >= 0 ? m_view->characterRect(to) : QRect();
        // " end" gestures aim one pixel inside the right edge of the target character, on its
        // right half; the others aim at its left edge. Both go three pixels down so the point is
        // inside the line.
        const QPoint target = gesture.endsWith(QLatin1String(" end"))
            ? toCell.topRight() + QPoint(-1, 3)
            : toCell.topLeft() + QPoint(0, 3);
        if (gesture == QLatin1String("click")) {
            QTest::mouseClick(viewport, Qt::LeftButton, {}, point);
        } else if (gesture == QLatin1String("click far right")) {
            QTest::mouseClick(
                viewport, Qt::LeftButton, {}, QPoint(viewport->width() - 5, point.y()));
        } else if (gesture == QLatin1String("click below")) {
            QTest::mouseClick(viewport, Qt::LeftButton, {},
                QPoint(viewport->width() - 5, viewport->height() - 3));
        } else if (gesture == QLatin1String("drag") || gesture.startsWith("double-drag")) {
            if (gesture.startsWith(QLatin1String("double-drag")))
                QTest::mouseDClick(viewport, Qt::LeftButton, {}, point);
            else
                QTest::mousePress(viewport, Qt::LeftButton, {}, point);
            // A move to the midpoint first, then to the target, gives the drag an intermediate
            // position as a real mouse would.
            QTest::mouseMove(viewport, (point + target) / 2);
            QTest::mouseMove(viewport, target);
            QTest::mouseRelease(viewport, Qt::LeftButton, {}, target);
        } else if (gesture == QLatin1String("shift-click")) {
            QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, point);
        } else if (gesture == QLatin1String("double")) {
            QTest::mouseDClick(viewport, Qt::LeftButton, {}, point);
        } else if (gesture == QLatin1String("triple")) {
            // A double-click followed by a click at the same point makes the triple-click.
            QTest::mouseDClick(viewport, Qt::LeftButton, {}, point);
            QTest::mouseClick(viewport, Qt::LeftButton, {}, point);
        }
        QCOMPARE(m_view->anchor(), anchor);
        QCOMPARE(m_view->cursorPosition(), cursor);
        QCOMPARE(m_view->document().bytes(), QByteArray("alpha beta gamma\nsecond line\nthird"));
    }

    // Selecting a word or a line wider than the view leaves the clicked point where it was,
    // however far off screen the selection's end lies; a small jitter of the mouse too.
    void selectingAWideWordKeepsTheClickedPoint_data()
    {
        QTest::addColumn<bool>("triple");
        QTest::addColumn<bool>("jitter");
        QTest::newRow("double-click") << false << false;
        QTest::newRow("double-click, the mouse moving on the word") << false << true;
        QTest::newRow("triple-click") << true << false;
    }
    void selectingAWideWordKeepsTheClickedPoint()
    {
        QFETCH(bool, triple);
        QFETCH(bool, jitter);
        // The line is "ab ", 600 'w', " cd", then an LF at 606: the word spans 3 to 603, and the
        // line with its LF 0 to 607.
        const QByteArray word(600, 'w');
        m_view->setDocument(text::Document("ab " + word + " cd\nnext"));
        QWidget *viewport = m_view->viewport();
        // Scrolled 150 pixels sideways, both ends of the 600-letter word are off screen while the
        // clicked point is inside the viewport.
        m_view->horizontalScrollBar()->setValue(150);
        const qint64 clicked = 50;
        const QPoint point = m_view->characterRect(clicked).center();
        QVERIFY(viewport->rect().contains(point));
        if (jitter) {
            // The second press held while the hand moves a little, as QTest cannot send it.
            QTest::mouseClick(viewport, Qt::LeftButton, {}, point);
            const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons held) {
                QMouseEvent event(type, at, viewport->mapToGlobal(at), Qt::LeftButton, held, {});
                QApplication::sendEvent(viewport, &event);
            };
            send(QEvent::MouseButtonDblClick, point, Qt::LeftButton);
            send(QEvent::MouseMove, point + QPoint(3, 1), Qt::LeftButton);
            send(QEvent::MouseButtonRelease, point + QPoint(3, 1), Qt::NoButton);
        } else {
            QTest::mouseDClick(viewport, Qt::LeftButton, {}, point);
        }
        if (triple)
            QTest::mouseClick(viewport, Qt::LeftButton, {}, point);
        QCOMPARE(m_view->selection().from, triple ? 0 : 3);
        QCOMPARE(m_view->selection().to, triple ? 607 : 603);
        // Selecting must not scroll in either direction; the clicked character stays under the
        // same point.
        QCOMPARE(m_view->horizontalScrollBar()->value(), 150);
        QCOMPARE(m_view->firstVisibleLine(), 0);
        QCOMPARE(m_view->characterRect(clicked).center(), point);
    }

    // Dragging the mouse past the bottom edge keeps scrolling and selecting while it is held.
    void autoScrollsWhileDraggingPastTheEdge()
    {
        // Two hundred short lines, far more than the viewport shows, so the drag has room to
        // scroll.
        QByteArray bytes;
        for (int i = 0; i < 200; ++i)
            bytes += "line " + QByteArray::number(i) + "\n";
        m_view->setDocument(text::Document(bytes));
        QWidget *viewport = m_view->viewport();
        // Pressing at the top left puts the anchor at 0.
        QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(1, 5));
        // One move to 20 pixels below the viewport and then no more mouse events: any further
        // scrolling comes from the view on its own.
        QTest::mouseMove(viewport, QPoint(5, viewport->height() + 20));
        // QTRY_VERIFY polls while the event loop runs, which lets the view's scrolling proceed
        // without further input.
        QTRY_VERIFY(m_view->firstVisibleLine() > 10);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(5, viewport->height() + 20));
        const qint64 stoppedAt = m_view->firstVisibleLine();
        QCOMPARE(m_view->anchor(), 0);
        QVERIFY(m_view->cursorPosition() > 10 * 7);
        // 200 ms after the release the first visible line has not moved, so scrolling stopped with
        // the button.
        QTest::qWait(200);
        QCOMPARE(m_view->firstVisibleLine(), stoppedAt);
    }

    // Places inside a line agree with where Qt's own layout puts the glyphs of the same text,
    // across the runs it is cut into: the caret sits between the glyphs, not beside them.
    void placesMatchTheGlyphs_data()
    {
        QTest::addColumn<QString>("line");
        QString ascii;
        // Twelve copies of a 45-character sentence give a 540-character line, long enough to be
        // cut into several runs.
        for (int i = 0; i < 12; ++i)
            ascii += QStringLiteral("The quick brown fox jumps over the lazy dog. ");
        QTest::newRow("ASCII across runs") << ascii;
        QTest::newRow("accents and Han")
            << QString::fromUtf16(u"café naïve 你好 Ångström ").repeated(12);
        QTest::newRow("combining marks") << QString::fromUtf16(u"é ä plain text ").repeated(12);
    }
    void placesMatchTheGlyphs()
    {
        QFETCH(QString, line);
        // A 4000-pixel-wide view shows a long stretch of the line without scrolling, so many
        // places can be checked.
        m_view->resize(4000, 100);
        m_view->setDocument(text::Document(line.toUtf8()));
        QFont font = m_view->font();
        // The reference layout is built without kerning, so it is the unkerned advances the view's
        // places are checked against.
        font.setKerning(false);
        QTextLayout layout(line, font);
        layout.beginLayout();
        QTextLine textLine = layout.createLine();
        // A line width of a million pixels keeps the whole text on one QTextLine, with no
        // wrapping.
        textLine.setLineWidth(1e6);
        layout.endLayout();
        const text::Document &document = m_view->document();
        for (qint64 offset = 0; offset < document.size(); offset = document.nextCharacter(offset)) {
            // QTextLayout counts UTF-16 units while the document counts bytes; utf16At converts
            // one to the other.
            const int unit = int(document.utf16At(offset));
            // Positions between a base letter and its combining mark, inside one cluster, are not
            // caret places in the layout and are skipped.
            if (!layout.isValidCursorPosition(unit))
                continue; // inside a cluster
            const double expected = textLine.cursorToX(unit);
            // These lines run left to right, so once a place passes the viewport every later one
            // does too.
            if (expected > m_view->viewport()->width() - 2)
                break;
            // 1.5 pixels allow for rounding of fractional advances.
            QVERIFY2(qAbs(m_view->characterRect(offset).left() - expected) <= 1.5,
                qPrintable(QStringLiteral("offset %1: %2 vs %3")
                               .arg(offset)
                               .arg(m_view->characterRect(offset).left())
                               .arg(expected)));
        }
    }

    // The horizontal scroll bar reaches the end of the widest line known and no further.
    void horizontalRangeFollowsTheWidestLine()
    {
        QScrollBar *bar = m_view->horizontalScrollBar();
        m_view->setDocument(text::Document(QByteArray("short\nshort")));
        // Lines that fit leave nothing to scroll: the maximum is 0.
        QCOMPARE(bar->maximum(), 0);
        m_view->setDocument(text::Document(QByteArray(3000, 'w') + "\nshort"));
        const int wide = bar->maximum();
        // This holds only if each 'w' is wider than four pixels, which the test assumes of the
        // font.
        QVERIFY(wide > 3000 * 4 - m_view->viewport()->width());
        m_view->setSelection(3000, 3000);
        // Putting the caret at the end of the wide line scrolls all the way right.
        QCOMPARE(bar->value(), wide);
        QVERIFY(m_view->viewport()->rect().contains(m_view->characterRect(3000)));
        // Removing 0 to 3001, the wide line and its LF, leaves "short"; the range falls back to 0
        // and the view scrolls back to the left edge.
        m_view->setSelection(0, 3001);
        m_view->replaceSelection("");
        QCOMPARE(bar->maximum(), 0);
        QCOMPARE(m_view->characterRect(0).left(), 0);
    }

    void inputMethod()
    {
        // Bytes: "ab" 0 to 2, the invalid FF at 2, the emoji at 3 to 7, a space at 7, "cd" at 8
        // and 9, then the LF at 10.
        m_view->setDocument(text::Document(QByteArray("ab\xFF\xF0\x9F\x98\x80 cd\nnext")));
        m_view->setSelection(8, 8); // after the emoji and the space: UTF-16 unit 5
        QSignalSpy changed(m_view.get(), &editor::TextView::textChanged);

        // The pre-edit text's cursor at its start: the candidate window goes to the caret.
        QInputMethodEvent preedit(QStringLiteral("ni"),
            { QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, 0, 1, QVariant()) });
        QApplication::sendEvent(m_view.get(), &preedit);
        // Pre-edit text is only shown; it changes no byte and emits no textChanged.
        QCOMPARE(changed.count(), 0);
        QCOMPARE(m_view->document().bytes(), QByteArray("ab\xFF\xF0\x9F\x98\x80 cd\nnext"));
        // ImCursorRectangle is in the view's coordinates and characterRect in the viewport's, so
        // the viewport's offset is taken off before comparing.
        const QPoint viewportAt = m_view->viewport()->pos();
        const QRect caret
            = m_view->inputMethodQuery(Qt::ImCursorRectangle).toRect().translated(-viewportAt);
        QCOMPARE(caret.left(), m_view->characterRect(8).left());
        QCOMPARE(caret.top(), m_view->characterRect(8).top());
        // ...and beside the pre-edit text when its cursor is at its end.
        QInputMethodEvent typedOn(QStringLiteral("nih"), {});
        QApplication::sendEvent(m_view.get(), &typedOn);
        const QRect after
            = m_view->inputMethodQuery(Qt::ImCursorRectangle).toRect().translated(-viewportAt);
        // The rectangle must have moved right past at least the width of "ni", so it follows the
        // pre-edit text rather than staying at the caret.
        QVERIFY(after.left() > caret.left() + QFontMetrics(m_view->font()).horizontalAdvance("ni"));
        QCOMPARE(after.top(), caret.top());

        QCOMPARE(m_view->inputMethodQuery(Qt::ImEnabled).toBool(), true);
        // The surrounding text is the current line without its LF, with the invalid byte given as
        // U+FFFD. The caret before "c" is then UTF-16 position 6: a, b, U+FFFD, the emoji's two
        // units, the space.
        QCOMPARE(m_view->inputMethodQuery(Qt::ImSurroundingText).toString(),
            QString::fromUtf16(u"ab\uFFFD\U0001F600 cd"));
        QCOMPARE(m_view->inputMethodQuery(Qt::ImCursorPosition).toInt(), 6);

        // A commit with no pre-edit inserts "你", three bytes in UTF-8, at the caret.
        QInputMethodEvent commit;
        commit.setCommitString(QString::fromUtf16(u"\u4F60"));
        QApplication::sendEvent(m_view.get(), &commit);
        QCOMPARE(m_view->document().bytes(),
            QByteArray("ab\xFF\xF0\x9F\x98\x80 \xE4\xBD\xA0"
                       "cd\nnext"));
        // The caret goes from 8 to 11 in bytes and from 6 to 7 in UTF-16 units, because "你" is one
        // unit; the anchor equals it, so nothing is selected.
        QCOMPARE(m_view->cursorPosition(), 11);
        QCOMPARE(m_view->inputMethodQuery(Qt::ImCursorPosition).toInt(), 7);
        QCOMPARE(m_view->inputMethodQuery(Qt::ImAnchorPosition).toInt(), 7);
        // Committed text is typing: it merges with keys typed after it into one undo step.
        QTest::keyClicks(m_view.get(), "x");
        m_view->undo();
        QCOMPARE(m_view->document().bytes(), QByteArray("ab\xFF\xF0\x9F\x98\x80 cd\nnext"));
    }

    // Every byte without a glyph shows as a marker; showing and moving over them changes none.
    void markersForBytesWithoutGlyphs_data()
    {
        QTest::addColumn<QByteArray>("byte");
        QTest::newRow("invalid FF") << QByteArray("\xFF");
        QTest::newRow("lone continuation byte") << QByteArray("\x80");
        QTest::newRow("cut sequence") << QByteArray("\xE2\x82");
        QTest::newRow("NUL") << QByteArray("\0", 1);
        QTest::newRow("C0 control") << QByteArray("\x1B");
        QTest::newRow("DEL") << QByteArray("\x7F");
        QTest::newRow("C1 control") << QByteArray("\xC2\x85");
        QTest::newRow("surrogate half") << QByteArray("\xED\xA0\x80");
        QTest::newRow("line separator") << QByteArray("\xE2\x80\xA8");
    }
    void markersForBytesWithoutGlyphs()
    {
        QFETCH(QByteArray, byte);
        // A space on each side of the byte gives a blank cell to check against and keeps the
        // marker from touching "a" or "b".
        const QByteArray bytes = "a " + byte + " b";
        m_view->setDocument(text::Document(bytes));
        m_view->setSelection(0, 0);
        // With no focus no caret is drawn, so all ink in the cells comes from text and markers.
        m_view->clearFocus(); // no caret in the picture
        const QImage image = m_view->viewport()->grab().toImage();
        const QRgb background = m_view->palette().color(QPalette::Base).rgb();
        // The space's cell, trimmed one pixel on each side, must be blank, which also checks the
        // background colour used for counting.
        const QRect space = m_view->characterRect(1).adjusted(1, 0, -1, 0);
        QCOMPARE(inkIn(image, space, background), 0.0);
        // nextCharacter decides how the bytes split into characters, so a cut sequence may show as
        // one marker or several; each is checked.
        for (qint64 at = 2; at < 2 + byte.size(); at = m_view->document().nextCharacter(at)) {
            const QRect cell = m_view->characterRect(at);
            // Each marker is at least half a space wide and more than 10% ink, so it can be seen
            // and clicked.
            QVERIFY2(cell.width() >= space.width() / 2, qPrintable(QString::number(at)));
            QVERIFY2(inkIn(image, cell, background) > 0.1, qPrintable(QString::number(at)));
        }
        // Moving over the markers, selecting and deselecting, must leave every byte as it was.
        press(m_view.get(), { "End", "Shift+Home", "Left", "Ctrl+Right", "Ctrl+Right" });
        QCOMPARE(m_view->document().bytes(), bytes);
    }

    void rightToLeftLinesHugTheRightEdge_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("line");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<bool>("right"); // its ink touches the right edge, else the left one
        const QByteArray arabic = "مرحبا بالعالم abc ١٢٣";
        // 300 copies of "abcdefgh " make a 2700-byte Latin line, far wider than the view.
        const QByteArray longLatin = QByteArray("abcdefgh ").repeated(300);
        QTest::newRow("an Arabic line") << arabic << 0 << QStringList() << true;
        QTest::newRow("a Latin line") << QByteArray("abc مرحبا") << 0 << QStringList() << false;
        QTest::newRow("an Arabic line after numbers")
            << QByteArray("(12) " + arabic) << 0 << QStringList() << true;
        // Scrolled sideways to the end of a long line, short right-to-left lines stay in sight.
        QTest::newRow("an Arabic line below a long Latin one, scrolled to its end") << QByteArray(
            longLatin + "\n" + arabic) << 1 << QStringList { "Ctrl+Home", "End" } << true;
        // A right-to-left line wider than the view shows its end at the left edge, until the
        // caret at its start brings that to the right edge.
        const QByteArray longArabic = QByteArray("مرحبا ").repeated(300).chopped(1);
        // Without a caret move, a right-to-left line wider than the view shows its end, with ink
        // at the left edge.
        QTest::newRow("a long Arabic line") << longArabic << 0 << QStringList() << false;
        QTest::newRow("a long Arabic line, the caret at its start")
            << longArabic << 0 << QStringList { "End", "Home" } << true;
    }
    // A right-to-left line ends at the right edge of the text area, wherever the view is scrolled;
    // its ink reaches that edge, within the glyphs' own margin.
    void rightToLeftLinesHugTheRightEdge()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, line);
        QFETCH(QStringList, keys);
        QFETCH(bool, right);
        m_view->setDocument(text::Document(bytes));
        press(m_view.get(), keys);
        m_view->clearFocus(); // no caret in the picture
        const QImage image = m_view->viewport()->grab().toImage();
        const QRgb background = m_view->palette().color(QPalette::Base).rgb();
        const int lineHeight = qCeil(QFontMetricsF(m_view->font()).lineSpacing());
        // The line's row in viewport pixels: its index minus the first visible line, times the
        // line height.
        const int top = (line - int(m_view->firstVisibleLine())) * lineHeight;
        // The scan records the leftmost and rightmost pixel in the row that differs from the
        // background.
        int leftmost = image.width();
        int rightmost = -1;
        for (int y = top; y < top + lineHeight; ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixel(x, y) != background) {
                    leftmost = std::min(leftmost, x);
                    rightmost = std::max(rightmost, x);
                }
            }
        }
        QVERIFY2(rightmost >= 0, "the line shows nothing");
        const QString where = QStringLiteral("ink from %1 to %2 in a text area %3 wide")
                                  .arg(leftmost)
                                  .arg(rightmost)
                                  .arg(image.width());
        // Ink must come within four pixels of the right edge, or within three of the left one;
        // this leaves room for the glyphs' own side margins.
        if (right)
            QVERIFY2(rightmost >= image.width() - 4, qPrintable(where));
        else
            QVERIFY2(leftmost <= 3, qPrintable(where));
    }

    // The end of a 10 MiB line, far beyond where a painter can place text, is drawn like the
    // same characters at the start of a line; moving there lays out no more than its screen.
    void showsTheEndOfATenMegabyteLine()
    {
        const QByteArray tail("WM#@W");
        // 10 << 20 is 10,485,760 bytes of 'a' with no line end, so all of it is one line.
        QByteArray bytes(10 << 20, 'a');
        // The last five bytes are overwritten with the tail, so the line keeps its size and the
        // tail ends the line.
        bytes.replace(bytes.size() - tail.size(), tail.size(), tail);
        m_view->setDocument(text::Document(bytes));
        m_view->clearFocus();
        // Moving the caret to the end scrolls the view there; the check below needs the tail on
        // screen.
        m_view->setSelection(bytes.size(), bytes.size());
        QCOMPARE(m_view->cursorPosition(), bytes.size());
        const QRect last = m_view->characterRect(bytes.size() - tail.size());
        QVERIFY(m_view->viewport()->rect().contains(last));
        // The region runs from the tail's first character to the line's end, one line high.
        const QRect region(last.left(), last.top(),
            m_view->characterRect(bytes.size()).left() - last.left(), last.height());

        // A second view shows only the tail at the start of a line, as the picture the end of the
        // long line is compared with.
        editor::TextView reference;
        reference.resize(m_view->size());
        reference.setDocument(text::Document(tail));
        reference.show();
        QVERIFY(QTest::qWaitForWindowExposed(&reference));
        const QRect referenceRegion(reference.characterRect(0).left(), 0,
            reference.characterRect(tail.size()).left() - reference.characterRect(0).left(),
            region.height());
        // The tail's width must agree within one pixel, so the same advances were used 10 MiB into
        // the line.
        QVERIFY(qAbs(region.width() - referenceRegion.width()) <= 1);

        const QRgb background = m_view->palette().color(QPalette::Base).rgb();
        const double shown = inkIn(m_view->viewport()->grab().toImage(), region, background);
        const double expected
            = inkIn(reference.viewport()->grab().toImage(), referenceRegion, background);
        // The reference must have more than 5% ink, so comparing with it means something.
        QVERIFY2(expected > 0.05, qPrintable(QString::number(expected)));
        // The ink of the two regions must agree within 20% of the reference.
        QVERIFY2(qAbs(shown - expected) < expected * 0.2,
            qPrintable(QStringLiteral("%1 vs %2").arg(shown).arg(expected)));

        // A key at the end edits there, and the line before it is unchanged.
        m_view->setFocus();
        // 'z' typed at the end adds one byte; the last six bytes are then the tail and "z".
        QTest::keyClicks(m_view.get(), "z");
        QCOMPARE(m_view->document().size(), bytes.size() + 1);
        QCOMPARE(
            m_view->document().bytes(bytes.size() - tail.size(), bytes.size() + 1), tail + "z");
        QVERIFY(m_view->viewport()->rect().contains(m_view->characterRect(bytes.size())));
    }

    void contextMenu()
    {
        m_view->setDocument(text::Document(QByteArray("one two")));
        m_view->setSelection(0, 3);
        // Text on the clipboard is what makes Paste enabled below.
        QGuiApplication::clipboard()->setText(QStringLiteral("clip"));
        std::unique_ptr<QMenu> menu(m_view->createContextMenu());
        QStringList captions;
        for (QAction *action : menu->actions())
            captions << (action->isSeparator() ? QStringLiteral("-") : action->text());
        // Indices used below: 0 Undo, 1 Redo, 3 Cut, 4 Copy, 5 Paste, 6 Delete, 8 Select All; 2, 7
        // and 9 are separators.
        QCOMPARE(captions,
            QStringList({ "&Undo", "&Redo", "-", "Cu&t", "&Copy", "&Paste", "Delete", "-",
                "Select All", "-", "&Find...", "R&eplace...", "&Go to Line..." }));
        // No menu entry shows a shortcut.
        for (QAction *action : menu->actions())
            QVERIFY(action->shortcut().isEmpty());
        const QList<QAction *> actions = menu->actions();
        // A freshly loaded document has nothing to undo or redo.
        QVERIFY(!actions[0]->isEnabled());
        QVERIFY(!actions[1]->isEnabled());
        QVERIFY(actions[5]->isEnabled());

        QSignalSpy cut(m_view.get(), &editor::TextView::cutRequested);
        QSignalSpy copied(m_view.get(), &editor::TextView::copyRequested);
        QSignalSpy pasted(m_view.get(), &editor::TextView::pasteRequested);
        // Cut, Copy and Paste from the menu only emit their signals and leave the bytes unchanged.
        actions[3]->trigger();
        actions[4]->trigger();
        actions[5]->trigger();
        QCOMPARE(cut.count(), 1);
        QCOMPARE(copied.count(), 1);
        QCOMPARE(pasted.count(), 1);
        QCOMPARE(m_view->document().bytes(), QByteArray("one two"));

        // Delete removes the selected "one" itself, leaving " two".
        actions[6]->trigger();
        QCOMPARE(m_view->document().bytes(), QByteArray(" two"));
        // Select All selects the whole four-byte " two".
        actions[8]->trigger();
        QCOMPARE(m_view->selection().from, 0);
        QCOMPARE(m_view->selection().to, 4);

        // A new menu reflects the state after the Delete: Undo is now enabled and Redo still is
        // not.
        std::unique_ptr<QMenu> after(m_view->createContextMenu());
        QVERIFY(after->actions()[0]->isEnabled());
        QVERIFY(!after->actions()[1]->isEnabled());
        after->actions()[0]->trigger();
        QCOMPARE(m_view->document().bytes(), QByteArray("one two"));

        // With the clipboard empty and no selection, Cut, Copy, Paste and Delete are all disabled.
        QGuiApplication::clipboard()->clear();
        m_view->setSelection(1, 1);
        std::unique_ptr<QMenu> empty(m_view->createContextMenu());
        QVERIFY(!empty->actions()[3]->isEnabled());
        QVERIFY(!empty->actions()[4]->isEnabled());
        QVERIFY(!empty->actions()[5]->isEnabled());
        QVERIFY(!empty->actions()[6]->isEnabled());
    }

    // Edits made straight to the document (as assistive technology makes them) move the caret
    // with the text and are told as changes.
    void followsEditsOfItsDocument()
    {
        // The selection 6 to 11 holds "world".
        m_view->setDocument(text::Document(QByteArray("hello world")));
        m_view->setSelection(6, 11);
        QSignalSpy changed(m_view.get(), &editor::TextView::textChanged);
        QSignalSpy moved(m_view.get(), &editor::TextView::cursorPositionChanged);
        // Replacing "hello" with "hi" shortens the text by three bytes, so the selection moves to
        // 3 to 8 and still holds "world".
        m_view->document().replace(0, 5, "hi");
        QCOMPARE(changed.count(), 1);
        // The change reports two inserted bytes, the length of "hi".
        QCOMPARE(changed.first().first().value<text::Change>().inserted, 2);
        QCOMPARE(moved.count(), 1);
        QCOMPARE(m_view->anchor(), 3);
        QCOMPARE(m_view->cursorPosition(), 8);
        QCOMPARE(m_view->selectedBytes(), QByteArray("world"));
        // Removing 2 to 8 takes " world" with the whole selection, which collapses to 2.
        m_view->document().replace(2, 8, "");
        QCOMPARE(m_view->anchor(), 2);
        QCOMPARE(m_view->cursorPosition(), 2);
    }

    // Edits inside a long line move what was measured after them instead of measuring again;
    // every place must still be where a fresh layout of the same bytes puts it.
    void placesFollowEditsInALongLine()
    {
        // The fixed seed makes the 40 edits the same on each run, so a failure can be replayed.
        QRandomGenerator random(3);
        // The pieces mix plain words, a tab, "é" in one and in two code points, an invalid byte, a
        // control byte, a Han character, an Arabic word and a long run of x. Together they produce
        // every kind of run and marker.
        const char *pieces[]
            = { "word ", "\t", "\xC3\xA9", "e\xCC\x81", "\xFF", "\x01", "\xE4\xBD\xA0",
                  "\xD8\xB9\xD8\xB1\xD8\xA8", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx" };
        auto randomBytes = [&](int count) {
            QByteArray bytes;
            for (int i = 0; i < count; ++i)
                bytes += pieces[random.bounded(int(std::size(pieces)))];
            return bytes;
        };
        QByteArray line = randomBytes(6000);
        // A tab's width depends on where it stands, so without tabs every edit shifts later places
        // by a fixed amount until step 30 adds one.
        line.replace('\t', 'y'); // no tab at first, so that the measured places move
        m_view->setDocument(text::Document(line + "\nsecond"));
        // Setting the caret scrolls the view to the offset; adding the scroll value gives its x
        // measured from the line's start, comparable between two views scrolled differently.
        auto absoluteX = [](editor::TextView &view, qint64 offset) {
            view.setSelection(offset, offset);
            return view.characterRect(offset).left() + view.horizontalScrollBar()->value();
        };
        for (int step = 0; step < 40; ++step) {
            const qint64 length = m_view->document().lineEnd(0);
            // Measure far into the line, then edit before that.
            absoluteX(*m_view, length);
            // The edit starts at a random character start of the first line.
            const qint64 from = m_view->document().characterStart(random.bounded(int(length)));
            // It ends up to 19 bytes later, never past the first line's end; a zero-length range
            // makes it a pure insertion.
            const qint64 to
                = std::min(length, m_view->document().characterStart(from + random.bounded(20)));
            // Step 30 inserts a tab, which moves what follows to the next tab stop; the other
            // steps insert zero to two random pieces.
            m_view->document().replace(
                from, to, step == 30 ? QByteArray("\t") : randomBytes(random.bounded(3)));

            // A new view with the same bytes measures everything from scratch, giving the expected
            // places.
            editor::TextView fresh;
            fresh.resize(m_view->size());
            fresh.setDocument(text::Document(m_view->document().bytes()));
            // The first probe is the line's end, the others random character starts.
            for (int probe = 0; probe < 3; ++probe) {
                const qint64 newLength = m_view->document().lineEnd(0);
                const qint64 at = probe == 0
                    ? newLength
                    : m_view->document().characterStart(random.bounded(int(newLength)));
                const int x = absoluteX(*m_view, at);
                const int expected = absoluteX(fresh, at);
                // Places must agree within one pixel.
                QVERIFY2(qAbs(x - expected) <= 1,
                    qPrintable(QStringLiteral("step %1 offset %2: %3 vs %4")
                                   .arg(step)
                                   .arg(at)
                                   .arg(x)
                                   .arg(expected)));
            }
        }
    }

    // Drops from other programs insert text in the document's line ends, or the exact bytes
    // when offered; files are left to the window.
    void dropsFromOtherPrograms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("url");
        QTest::addColumn<QByteArray>("expected");
        // With a CR LF document, the dropped text's LF becomes CR LF: "x", "é" and "y" go in at 2.
        QTest::newRow("text") << QString::fromUtf16(u"x\u00E9\ny") << QByteArray() << false
                              << QByteArray("abx\xC3\xA9\r\nycd");
        QTest::newRow("exact bytes beside the text")
            << QStringLiteral("?") << QByteArray("\xFF\n\0", 3) << false
            << QByteArray("ab\xFF\n\0cd", 7);
        // A file URL is refused, so the document stays "abcd".
        QTest::newRow("a file") << QStringLiteral("file:///tmp/x") << QByteArray() << true
                                << QByteArray("abcd");
    }
    void dropsFromOtherPrograms()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, url);
        QFETCH(QByteArray, expected);
        // A document with CR LF line ends: what is dropped takes them.
        m_view->setDocument(text::Document(
            QByteArray("abcd"), { text::Encoding::Utf8, false, text::LineEnd::CrLf }));
        QMimeData data;
        data.setText(text);
        // A null byte array marks rows that offer no exact bytes; only the others set the view's
        // own MIME type.
        if (!bytes.isNull())
            data.setData(editor::TextView::bytesMimeType(), bytes);
        if (url)
            data.setUrls({ QUrl(text) });
        // Two pixels into the top of character 2's cell: the drop goes between "b" and "c".
        const QPoint at = m_view->characterRect(2).topLeft() + QPoint(0, 2);
        QWidget *viewport = m_view->viewport();
        // The enter, move and drop events are sent straight to the viewport. Each must be accepted
        // for text and refused for a file.
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &enter);
        QCOMPARE(enter.isAccepted(), !url);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &move);
        QCOMPARE(move.isAccepted(), !url);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &drop);
        QCOMPARE(m_view->document().bytes(), expected);
        // The whole drop is one undo step.
        if (!url) {
            m_view->undo();
            QCOMPARE(m_view->document().bytes(), QByteArray("abcd"));
        }
    }

    // Dragging the selection moves it, with Ctrl copies it; either is one undo step.
    void dragsTheSelection_data()
    {
        QTest::addColumn<bool>("copy");
        QTest::addColumn<QByteArray>("expected");
        // "two " (4 to 8) dropped at the end, 14: a move gives "one three two ", a copy "one two
        // three two ".
        QTest::newRow("move") << false << QByteArray("one three two ");
        QTest::newRow("copy with Ctrl") << true << QByteArray("one two three two ");
    }
    void dragsTheSelection()
    {
        QFETCH(bool, copy);
        QFETCH(QByteArray, expected);
        // The offscreen platform does not run a drag's mouse tracking, so this test needs X.
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            QSKIP("offscreen drags do not follow the mouse; run under X (tst_text_view_x11)");
        QWindow *window = m_view->windowHandle();
        m_view->setDocument(text::Document(QByteArray("one two three ")));
        m_view->setSelection(4, 8);
        QWidget *viewport = m_view->viewport();
        // The press is on "w", inside the selection, which starts a drag rather than a new
        // selection.
        const QPoint from = m_view->characterRect(5).center();
        // Window events take the window's coordinates, and the view is its own top-level window,
        // so the point is mapped from the viewport to the view.
        const QPoint to = viewport->mapTo(m_view.get(), m_view->characterRect(14).center());
        const Qt::KeyboardModifiers modifiers = copy ? Qt::ControlModifier : Qt::NoModifier;
        // The drag runs its own event loop; the mouse finishes it from there.
        QTimer::singleShot(50, [&] {
            QTest::mouseMove(window, to);
            QTest::mouseMove(window, to + QPoint(1, 0));
            QTest::mouseRelease(window, Qt::LeftButton, modifiers, to + QPoint(1, 0));
        });
        QTest::mousePress(viewport, Qt::LeftButton, modifiers, from);
        // Moving more than the start drag distance with the button held turns the press into a
        // drag.
        QTest::mouseMove(viewport, from + QPoint(QApplication::startDragDistance() + 5, 0));
        QTRY_COMPARE(m_view->document().bytes(), expected);
        m_view->undo();
        QCOMPARE(m_view->document().bytes(), QByteArray("one two three "));
    }

    // Selecting sets the X11 PRIMARY selection, exact bytes beside plain text; a middle click
    // inserts it where it is clicked. Runs only where the platform has a PRIMARY selection.
    void primarySelection()
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (!clipboard->supportsSelection())
            QSKIP("no PRIMARY selection on this platform; run under X (tst_text_view_x11)");
        // "ab", FF, then CR LF and "cd": four Shift+Right select 0 to 5, because the CR LF pair is
        // one step.
        m_view->setDocument(text::Document(QByteArray("ab\xFF\r\ncd")));
        press(m_view.get(), { "Shift+Right", "Shift+Right", "Shift+Right", "Shift+Right" });
        // Ownership of PRIMARY goes through X, so the test waits until the selection holds the
        // view's format.
        QTRY_VERIFY(clipboard->mimeData(QClipboard::Selection)
            && clipboard->mimeData(QClipboard::Selection)
                   ->hasFormat(editor::TextView::bytesMimeType()));
        const QMimeData *primary = clipboard->mimeData(QClipboard::Selection);
        QCOMPARE(primary->data(editor::TextView::bytesMimeType()), QByteArray("ab\xFF\r\n"));
        // The plain text form gives the invalid byte as U+FFFD and the CR LF as a single LF.
        QCOMPARE(primary->text(), QString::fromUtf16(u"ab\uFFFD\n"));

        // The offered text follows the document's changes around it.
        m_view->document().replace(0, 0, "Q");
        QCOMPARE(
            clipboard->mimeData(QClipboard::Selection)->data(editor::TextView::bytesMimeType()),
            QByteArray("ab\xFF\r\n"));
        m_view->document().replace(0, 1, "");
        // Byte 7 is the end of the text; clicking right of it inserts there. The selection 0 to 5
        // is left alone and the paste goes where clicked, not over it.
        QTest::mouseClick(m_view->viewport(), Qt::MiddleButton, {},
            m_view->characterRect(7).center() + QPoint(m_view->characterRect(7).width() / 2, 0));
        QCOMPARE(m_view->document().bytes(), QByteArray("ab\xFF\r\ncdab\xFF\r\n"));
        m_view->undo();
        QCOMPARE(m_view->document().bytes(), QByteArray("ab\xFF\r\ncd"));

        // PRIMARY is set as another program would; the clipboard takes ownership of the data.
        auto *other = new QMimeData;
        other->setText(QStringLiteral("z\n"));
        clipboard->setMimeData(other, QClipboard::Selection);
        m_view->setSelection(0, 0);
        // A click at the top left inserts the other program's "z\n" at 0.
        QTest::mouseClick(m_view->viewport(), Qt::MiddleButton, {}, QPoint(1, 3));
        QCOMPARE(m_view->document().bytes(), QByteArray("z\nab\xFF\r\ncd"));
    }

    // PRIMARY offers what was selected until a new selection is made: deleting it, or typing
    // where it stood, changes nothing that other programs receive.
    void primaryKeepsWhatWasSelected()
    {
        if (!QGuiApplication::clipboard()->supportsSelection())
            QSKIP("no PRIMARY selection on this platform; run under X (tst_text_view_x11)");
        m_view->setDocument(text::Document(QByteArray("quick brown fox")));
        // From 6, five Shift+Right select "brown" and Del removes it.
        m_view->setSelection(6, 6);
        press(m_view.get(),
            { "Shift+Right", "Shift+Right", "Shift+Right", "Shift+Right", "Shift+Right", "Del" });
        QCOMPARE(m_view->document().bytes(), QByteArray("quick  fox"));
        // Other programs still get "brown", though it is gone from the document.
        QCOMPARE(primaryAsOthersSeeIt(), QByteArray("brown"));

        // Undo restores "brown" with the caret after it at 11; two Lefts go to 9, inside the word,
        // where "XY" is typed. PRIMARY still offers "brown", not what now stands there.
        press(m_view.get(), { "Ctrl+Z", "Left", "Left", "text:XY" });
        QCOMPARE(m_view->document().bytes(), QByteArray("quick broXYwn fox"));
        QCOMPARE(primaryAsOthersSeeIt(), QByteArray("brown"));

        // A new selection, from 11 back to the line's start, replaces what PRIMARY offers.
        press(m_view.get(), { "Shift+Home" });
        QCOMPARE(primaryAsOthersSeeIt(), QByteArray("quick broXY"));
        // A middle click pastes it, even over the text it came from.
        press(m_view.get(), { "Del" });
        QTest::mouseClick(m_view->viewport(), Qt::MiddleButton, {}, QPoint(1, 3));
        QCOMPARE(m_view->document().bytes(), QByteArray("quick broXYwn fox"));
    }

    // The caret blinks while the user works and stops after some idle seconds, so that an idle
    // window wakes no one; a key brings it back.
    void caretStopsBlinkingWhenIdle()
    {
        // The caret's timer is found by its object name "caretBlink"; the test fails if no such
        // child exists.
        auto *blink = m_view->findChild<QTimer *>(QStringLiteral("caretBlink"));
        QVERIFY(blink);
        // A flash time of zero or less means the platform wants a caret that does not blink, so
        // there is nothing to stop.
        if (QGuiApplication::styleHints()->cursorFlashTime() <= 0)
            QSKIP("the platform asks for a steady caret");
        QTest::keyClick(m_view.get(), Qt::Key_Right);
        QVERIFY(blink->isActive());
        // The timer must stop by itself within 15 seconds with no input.
        QTRY_VERIFY_WITH_TIMEOUT(!blink->isActive(), 15000);
        // Any key starts the blinking again.
        QTest::keyClick(m_view.get(), Qt::Key_Left);
        QVERIFY(blink->isActive());
    }

private:
    // m_view is created by init and destroyed by cleanup for every test; tests that need another
    // view or window make their own.
    std::unique_ptr<editor::TextView> m_view;
};

// QTEST_MAIN creates the application object the widgets need and runs every private slot, data
// rows included.
QTEST_MAIN(TestTextView)
#include "tst_text_view.moc"
