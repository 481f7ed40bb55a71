// The view's keys and mouse over characters a reader sees as one (accents, flags, emoji families,
// Hangul jamo, conjuncts, CR LF, characters beyond U+FFFF, invalid bytes): from every caret stop
// each key goes where QTextBoundaryFinder says, Backspace takes one code point, and no click,
// drag, word move or double click ends inside a character.

#include "../text/grapheme_reference.h"
#include "editor/text_view.h"

#include <QMouseEvent>
#include <QtTest>

#include <algorithm>

namespace {

QByteArray utf8(const char16_t *text)
{
    return QString::fromUtf16(text).toUtf8();
}

QByteArray without(const QByteArray &bytes, qint64 from, qint64 to)
{
    return bytes.left(from) + bytes.mid(to);
}

} // namespace

class TstGraphemeKeys : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_view = std::make_unique<editor::TextView>();
        m_view->resize(640, 200);
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    }
    void cleanup() { m_view.reset(); }

    void keysStepOverWholeCharacters_data();
    void keysStepOverWholeCharacters();
    void mouseLandsBetweenCharacters_data() { keysStepOverWholeCharacters_data(); }
    void mouseLandsBetweenCharacters();
    void caretStaysAfterTextThatJoinsWhatFollows_data();
    void caretStaysAfterTextThatJoinsWhatFollows();

private:
    void load(const QByteArray &bytes)
    {
        // Each byte its own edit, so that no character sits inside one stored piece.
        text::Document document;
        for (qsizetype i = 0; i < bytes.size(); ++i)
            document.replace(i, i, bytes.mid(i, 1));
        document.clearHistory();
        m_view->setDocument(std::move(document));
    }
    void press(int key, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(m_view.get(), Qt::Key(key), modifiers);
    }
    void type(const QString &text)
    {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
        QApplication::sendEvent(m_view.get(), &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, text);
        QApplication::sendEvent(m_view.get(), &release);
    }

    std::unique_ptr<editor::TextView> m_view;
};

void TstGraphemeKeys::keysStepOverWholeCharacters_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("accents") << utf8(u"e\u0301 e\u0302\u0303x\u0308");
    // Word classes change inside these clusters: a space and its mark, a letter and a skin tone.
    QTest::newRow("mixed classes") << utf8(u"ab \u0301\u0302cd ef\U0001F3FD gh");
    QTest::newRow("flags") << utf8(u"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA!");
    QTest::newRow("family and skin tone")
        << utf8(u"\U0001F468\u200D\U0001F469\u200D\U0001F467 a\U0001F44D\U0001F3FD");
    QTest::newRow("Hangul jamo") << utf8(u"\u1100\u1161\u11A8\u1100\u1161 \uD55C");
    QTest::newRow("Devanagari conjuncts")
        << utf8(u"\u0915\u094D\u0937\u093F \u0928\u092E\u0938\u094D\u0924\u0947");
    QTest::newRow("CR LF and accents") << utf8(u"a\r\nb\u0301\r\n\r\n\u0301c");
    QTest::newRow("beyond U+FFFF") << utf8(u"\U0001D11E\U0001F600a\U00010348");
    QTest::newRow("invalid bytes") << QByteArray("e\xff\xcc\x81x\xc3 \xf0\x9f\x98!");
    QTest::newRow("lone accent after a tab") << utf8(u"e\t\u0301 x");
    QTest::newRow("Hebrew words") << utf8(u"\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd");
    QTest::newRow("Latin, Hebrew, digits and Arabic")
        << utf8(u"abc \u05e9\u05dc\u05d5\u05dd 12 def \u0639\u0631\u0628\u064a x");
    // One code point whose removal joins its neighbours into one character: the caret after it
    // would stand inside what Backspace re-forms.
    QTest::newRow("joined by removal")
        << utf8(u"\U0001F468\u200Dx\U0001F469 \u1100x\u1161 \U0001F1E9x\U0001F1EB");
    QTest::newRow("CR and LF joined by removal") << utf8(u"a\rx\nb");
}

// From every stop: Left, Right and their Shift forms go to the stops either side; Delete takes
// the character after; Backspace one code point before; Ctrl+Left and Ctrl+Right end on a stop.
void TstGraphemeKeys::keysStepOverWholeCharacters()
{
    QFETCH(QByteArray, text);
    load(text);
    const std::vector<qint64> stops = textmodel::referenceStops(text);
    const auto isStop
        = [&](qint64 offset) { return std::binary_search(stops.begin(), stops.end(), offset); };
    // In a line that reads right to left, Left goes on and Right goes back (every text here that
    // starts right to left is one line).
    const bool rightToLeft = QString::fromUtf8(text).isRightToLeft();
    const int back = rightToLeft ? Qt::Key_Right : Qt::Key_Left;
    const int on = rightToLeft ? Qt::Key_Left : Qt::Key_Right;
    for (size_t i = 0; i < stops.size(); ++i) {
        const qint64 at = stops[i];
        const qint64 before = i > 0 ? stops[i - 1] : at;
        const qint64 after = i + 1 < stops.size() ? stops[i + 1] : at;
        const QByteArray where = QByteArray::number(at);

        m_view->setSelection(at, at);
        press(back);
        QCOMPARE(m_view->cursorPosition(), before);
        m_view->setSelection(at, at);
        press(on);
        QCOMPARE(m_view->cursorPosition(), after);

        m_view->setSelection(at, at);
        press(back, Qt::ShiftModifier);
        QCOMPARE(m_view->selectedBytes(), text.mid(before, at - before));
        press(back, Qt::ShiftModifier);
        QVERIFY2(isStop(m_view->cursorPosition()), where);
        QCOMPARE(m_view->anchor(), at);
        m_view->setSelection(at, at);
        press(on, Qt::ShiftModifier);
        QCOMPARE(m_view->selectedBytes(), text.mid(at, after - at));

        for (const int key : { back, on }) {
            // A word move goes on in its direction, never stuck before a cluster it cannot cut.
            m_view->setSelection(at, at);
            press(key, Qt::ControlModifier);
            QVERIFY2(isStop(m_view->cursorPosition()), where);
            if (key == back ? at > 0 : at < text.size())
                QVERIFY2(
                    key == back ? m_view->cursorPosition() < at : m_view->cursorPosition() > at,
                    where);
            m_view->setSelection(at, at);
            press(key, Qt::ControlModifier | Qt::ShiftModifier);
            QVERIFY2(isStop(m_view->cursorPosition()), where);
        }

        m_view->setSelection(at, at);
        press(Qt::Key_Delete);
        const QByteArray deleted = without(text, at, after);
        QCOMPARE(m_view->document().bytes(), deleted);
        // Where the caret was, or before the character that the removal joined across it (an
        // invalid byte taken from between a letter and its accent).
        const std::vector<qint64> stopsAfter = textmodel::referenceStops(deleted);
        QCOMPARE(m_view->cursorPosition(),
            *std::prev(std::upper_bound(stopsAfter.begin(), stopsAfter.end(), at)));
        if (after > at)
            m_view->undo();
        QCOMPARE(m_view->document().bytes(), text);

        // Backspace takes one code point; the caret stays left of the character that now covers
        // the place it was taken from, when the removal joined its neighbours into one. The word
        // form takes whole characters, which can join what stands either side of them too.
        for (const bool word : { false, true }) {
            m_view->setSelection(at, at);
            press(Qt::Key_Backspace, word ? Qt::ControlModifier : Qt::NoModifier);
            const qint64 from = word ? at - (text.size() - m_view->document().size())
                                     : textmodel::referencePreviousCodePoint(text, at);
            const QByteArray removed = without(text, from, at);
            QCOMPARE(m_view->document().bytes(), removed);
            if (word)
                QVERIFY2(isStop(from), where);
            const std::vector<qint64> stopsAfter = textmodel::referenceStops(removed);
            const qint64 expected
                = *std::prev(std::upper_bound(stopsAfter.begin(), stopsAfter.end(), from));
            QVERIFY2(m_view->cursorPosition() == expected && m_view->anchor() == expected,
                where + (word ? " word" : ""));
            if (from < at)
                m_view->undo();
            QCOMPARE(m_view->document().bytes(), text);
        }
    }
}

// A click at every pixel of each line, a drag from the first character to every pixel, and a
// double click on every character: each end of the caret and the selection is a stop.
void TstGraphemeKeys::mouseLandsBetweenCharacters()
{
    QFETCH(QByteArray, text);
    load(text);
    const std::vector<qint64> stops = textmodel::referenceStops(text);
    const auto isStop
        = [&](qint64 offset) { return std::binary_search(stops.begin(), stops.end(), offset); };
    QWidget *viewport = m_view->viewport();
    const text::Document &document = m_view->document();
    for (qint64 line = 0; line < document.lineCount(); ++line) {
        const QRect first = m_view->characterRect(document.lineStart(line));
        const QRect last = m_view->characterRect(document.lineEnd(line));
        const int y = first.center().y();
        for (int x = 0; x <= last.right() + 4; ++x) {
            QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(x, y));
            QVERIFY2(isStop(m_view->cursorPosition()), qPrintable(QString::number(x)));
        }
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(first.left() + 1, y),
            viewport->mapToGlobal(QPointF(first.left() + 1, y)), Qt::LeftButton, Qt::LeftButton,
            Qt::NoModifier);
        QApplication::sendEvent(viewport, &press);
        for (int x = 0; x <= last.right() + 4; ++x) {
            QMouseEvent move(QEvent::MouseMove, QPointF(x, y), viewport->mapToGlobal(QPointF(x, y)),
                Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(viewport, &move);
            QVERIFY2(isStop(m_view->cursorPosition()) && isStop(m_view->anchor()),
                qPrintable(QString::number(x)));
        }
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(last.right(), y),
            viewport->mapToGlobal(QPointF(last.right(), y)), Qt::LeftButton, Qt::NoButton,
            Qt::NoModifier);
        QApplication::sendEvent(viewport, &release);
    }
    // The second click's events alone, so that no pair of them is taken for a third click.
    for (const qint64 at : stops) {
        if (at == document.size())
            continue;
        // Near each edge of its cell: the right half of a character is nearer the boundary
        // after it, and a lone accent's cell shares its x with the next character's.
        const QRect box = m_view->characterRect(at);
        for (const int x :
            { std::min(box.left() + 1, box.right()), std::max(box.right() - 1, box.left()) }) {
            const QPointF point(x, box.center().y());
            for (const QEvent::Type type :
                { QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease }) {
                QMouseEvent event(type, point, viewport->mapToGlobal(point), Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                    Qt::NoModifier);
                QApplication::sendEvent(viewport, &event);
            }
            // The word holds the whole character clicked, whatever class its parts are of.
            const qint64 from = std::min(m_view->anchor(), m_view->cursorPosition());
            const qint64 to = std::max(m_view->anchor(), m_view->cursorPosition());
            const QByteArray where = QByteArray::number(at) + " x " + QByteArray::number(x);
            QVERIFY2(isStop(from) && isStop(to), where);
            if (at != document.lineEnd(document.lineAt(at)))
                QVERIFY2(
                    from <= at && to >= *std::upper_bound(stops.begin(), stops.end(), at), where);
        }
    }
}

void TstGraphemeKeys::caretStaysAfterTextThatJoinsWhatFollows_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("at");
    QTest::addColumn<QString>("put");
    QTest::newRow("letter before an accent") << utf8(u"\u0301b") << qint64(0) << u"e"_qs;
    QTest::newRow("flag's first half") << utf8(u"\U0001F1EA\U0001F1EB\U0001F1F7") << qint64(0)
                                       << QString::fromUtf16(u"\U0001F1E9");
    QTest::newRow("jamo before a vowel")
        << utf8(u"\u1161\u11A8") << qint64(0) << QString::fromUtf16(u"\u1100");
    QTest::newRow("emoji and joiner before an emoji")
        << utf8(u"\U0001F469.") << qint64(0) << QString::fromUtf16(u"\U0001F468\u200D");
    QTest::newRow("a combining mark") << utf8(u"e\u0301x") << qint64(3) << u"\u0302"_qs;
    QTest::newRow("nothing joins") << QByteArray("ab") << qint64(1) << u"c"_qs;
}

// Typed, pasted, or brought back by Redo, text that joins the character after it leaves the caret
// after that character, so that the next letter typed comes after what was typed, not before it;
// Undo of it leaves the caret where the text was put.
void TstGraphemeKeys::caretStaysAfterTextThatJoinsWhatFollows()
{
    QFETCH(QByteArray, text);
    QFETCH(qint64, at);
    QFETCH(QString, put);
    const QByteArray bytes = put.toUtf8();
    const QByteArray joined = text.left(at) + bytes + text.mid(at);
    const std::vector<qint64> stops = textmodel::referenceStops(joined);
    const qint64 after = *std::lower_bound(stops.begin(), stops.end(), at + bytes.size());
    const auto caretIs = [&](qint64 expected) {
        return m_view->cursorPosition() == expected && m_view->anchor() == expected;
    };

    load(text);
    m_view->setSelection(at, at);
    type(put);
    QCOMPARE(m_view->document().bytes(), joined);
    QVERIFY(caretIs(after));
    type(u"z"_qs);
    QCOMPARE(m_view->document().bytes(), joined.left(after) + 'z' + joined.mid(after));

    load(text);
    m_view->setSelection(at, at);
    type(put);
    m_view->undo();
    QCOMPARE(m_view->document().bytes(), text);
    QVERIFY(caretIs(at));
    m_view->redo();
    QCOMPARE(m_view->document().bytes(), joined);
    QVERIFY(caretIs(after));

    load(text);
    m_view->setSelection(at, at);
    m_view->replaceSelection(bytes, text::Document::EditKind::Command);
    QCOMPARE(m_view->document().bytes(), joined);
    QVERIFY(caretIs(after));
}

QTEST_MAIN(TstGraphemeKeys)
#include "tst_grapheme_keys.moc"
