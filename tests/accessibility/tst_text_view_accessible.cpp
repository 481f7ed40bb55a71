// The editor view as a screen reader sees it through Qt's accessibility interfaces: its text in
// characters (code points, as AT-SPI counts) over bytes of every kind, the caret and selection,
// pieces of text by boundary, edits that Undo reverts in one step, and the events sent as the user
// types.

#include "editor/decoded_text.h"
#include "editor/one_line_layout.h"
#include "editor/text_view.h"
#include "editor/text_view_accessible.h"
#include "text/document.h"

#include <QAccessible>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGlyphRun>
#include <QKeyEvent>
#include <QRandomGenerator>
#include <QRawFont>
#include <QScopeGuard>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QtTest>

namespace {

// CR LF, a lone CR, a two-byte character, one beyond U+FFFF and an invalid byte.
const QByteArray fixtureBytes("Hello w\xC3\xB6rld\r\nline\rtwo \xF0\x9F\x98\x80 end\xFF!\n");
// What a reader gets: characters 0-12 "Hello wörld\r\n", 13-17 "line\r", 18-29 the last line
// with the emoji at 22 and U+FFFD at 27; 30 characters in all (31 UTF-16 units).
const QString fixtureText
    = QString::fromUtf16(u"Hello w\u00F6rld\r\nline\rtwo \U0001F600 end\uFFFD!\n");

QStringList recorded;

// The characters (code points) in the first `units` UTF-16 units of `text`.
int charactersBefore(const QString &text, qsizetype units)
{
    return int(text.left(units).toUcs4().size());
}

// The characters [from, to) of `text`, counted as AT-SPI counts: code points.
QString characters(const QString &text, qsizetype from, qsizetype to)
{
    const QList<uint> points = text.toUcs4();
    const auto *data = reinterpret_cast<const char32_t *>(points.constData());
    to = std::min(to, points.size());
    return from >= to ? QString() : QString::fromUcs4(data + from, to - from);
}

// Text events of views only, one line each; other widgets' events are not ours to check.
void record(QAccessibleEvent *event)
{
    if (!qobject_cast<editor::TextView *>(event->object()))
        return;
    switch (event->type()) {
    case QAccessible::TextInserted: {
        const auto *e = static_cast<QAccessibleTextInsertEvent *>(event);
        recorded
            << QStringLiteral("insert %1 [%2]").arg(e->changePosition()).arg(e->textInserted());
        break;
    }
    case QAccessible::TextRemoved: {
        const auto *e = static_cast<QAccessibleTextRemoveEvent *>(event);
        recorded << QStringLiteral("remove %1 [%2]").arg(e->changePosition()).arg(e->textRemoved());
        break;
    }
    case QAccessible::TextUpdated: {
        const auto *e = static_cast<QAccessibleTextUpdateEvent *>(event);
        recorded << QStringLiteral("update %1 [%2] [%3]")
                        .arg(e->changePosition())
                        .arg(e->textRemoved(), e->textInserted());
        break;
    }
    case QAccessible::TextCaretMoved:
        recorded << QStringLiteral("caret %1")
                        .arg(static_cast<QAccessibleTextCursorEvent *>(event)->cursorPosition());
        break;
    case QAccessible::TextSelectionChanged: {
        const auto *e = static_cast<QAccessibleTextSelectionEvent *>(event);
        recorded
            << QStringLiteral("selection %1 %2").arg(e->selectionStart()).arg(e->selectionEnd());
        break;
    }
    default:
        break;
    }
}

QStringList recordedChanges()
{
    QStringList changes;
    for (const QString &line : recorded)
        if (!line.startsWith(QLatin1String("caret"))
            && !line.startsWith(QLatin1String("selection")))
            changes << line;
    return changes;
}

QString lastCaret()
{
    for (auto it = recorded.crbegin(); it != recorded.crend(); ++it)
        if (it->startsWith(QLatin1String("caret")))
            return *it;
    return {};
}

void typeText(QWidget *widget, const QString &text)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &release);
}

// Text changes as AT-SPI carries them on the accessibility bus, one line each: what reaches a
// reader when a change goes out on the bus instead of through Qt's bridge.
class BusChanges : public QObject
{
    Q_OBJECT
public:
    QStringList changes;

    bool listen()
    {
        return QDBusConnection(QStringLiteral("a11y"))
            .connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
                QStringLiteral("TextChanged"), this, SLOT(textChanged(QDBusMessage)));
    }

public slots:
    void textChanged(const QDBusMessage &message)
    {
        const QList<QVariant> arguments = message.arguments();
        changes << QStringLiteral("%1 %2 %3 [%4]")
                       .arg(arguments.value(0).toString())
                       .arg(arguments.value(1).toInt())
                       .arg(arguments.value(2).toInt())
                       .arg(arguments.value(3).value<QDBusVariant>().variant().toString());
    }
};

} // namespace

#define REQUIRE_BRIDGE()                                                                           \
    if (!QAccessible::isActive())                                                                  \
    QSKIP("Qt delivers no accessibility events offscreen; see with_accessibility_bus.sh")

class TestTextViewAccessible : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        editor::installTextViewAccessibility();
        editor::installTextViewAccessibility();
        QAccessible::installUpdateHandler(record);
        // Qt hands events to anyone, the handler above included, only while its bridge is on:
        // under with_accessibility_bus.sh, not offscreen.
        if (qEnvironmentVariableIsSet("VP_ACCESSIBILITY_BUS")) {
            QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 10000);
            QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection(QStringLiteral("a11y")).isConnected(), 10000);
            QVERIFY(m_bus.listen());
        }
    }

    void init()
    {
        m_view = std::make_unique<editor::TextView>();
        m_view->setDocument(text::Document(fixtureBytes));
        m_view->resize(480, 240);
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
        m_iface = QAccessible::queryAccessibleInterface(m_view.get());
        QVERIFY(m_iface);
        m_text = m_iface->textInterface();
        QVERIFY(m_text);
        recorded.clear();
    }

    void cleanup()
    {
        QAccessible::setActive(QAccessible::isActive());
        m_view.reset();
    }

    void identity()
    {
        QCOMPARE(m_iface->role(), QAccessible::EditableText);
        const QAccessible::State state = m_iface->state();
        QVERIFY(state.editable);
        QVERIFY(state.multiLine);
        QVERIFY(state.focusable);
        QVERIFY(m_iface->editableTextInterface());
        QCOMPARE(m_iface->text(QAccessible::Name), QStringLiteral("Text"));
        m_view->setAccessibleName(QStringLiteral("Notes"));
        QCOMPARE(m_iface->text(QAccessible::Name), QStringLiteral("Notes"));
        // The viewport is this object's text, not a child a reader could land on.
        for (int i = 0; i < m_iface->childCount(); ++i)
            QVERIFY(m_iface->child(i)->object() != m_view->viewport());
        int start = -2, end = -2;
        QVERIFY(m_text->attributes(3, &start, &end).contains(QLatin1String("font-family:")));
        QCOMPARE(start, 0);
        QCOMPARE(end, 30);
    }

    void readsText_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("expected");
        QTest::newRow("all") << 0 << 30 << fixtureText;
        QTest::newRow("two-byte character") << 6 << 11 << QString::fromUtf16(u"w\u00F6rld");
        QTest::newRow("CR LF") << 11 << 13 << QStringLiteral("\r\n");
        QTest::newRow("lone CR") << 16 << 19 << QStringLiteral("e\rt");
        QTest::newRow("emoji alone") << 22 << 23 << QString::fromUtf16(u"\U0001F600");
        QTest::newRow("from the emoji") << 22 << 25 << QString::fromUtf16(u"\U0001F600 e");
        QTest::newRow("after the emoji") << 23 << 27 << QStringLiteral(" end");
        QTest::newRow("invalid byte") << 26 << 29 << QString::fromUtf16(u"d\uFFFD!");
        QTest::newRow("empty") << 5 << 5 << QString();
        QTest::newRow("past the end") << 28 << 40 << QStringLiteral("!\n");
    }
    void readsText()
    {
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QString, expected);
        QCOMPARE(m_text->characterCount(), 30);
        QCOMPARE(m_text->text(start, end), expected);
    }

    void boundaries_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("boundary");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        const QString line0 = fixtureText.mid(0, 13);
        const QString line1 = fixtureText.mid(13, 5);
        const QString line2 = fixtureText.mid(18, 13);
        const QString emoji = fixtureText.mid(22, 2);
        const int chr = QAccessible::CharBoundary;
        const int word = QAccessible::WordBoundary;
        const int line = QAccessible::LineBoundary;
        QTest::newRow("char ö") << "at" << 7 << chr << QString::fromUtf16(u"\u00F6") << 7 << 8;
        QTest::newRow("char emoji") << "at" << 22 << chr << emoji << 22 << 23;
        QTest::newRow("char after emoji") << "at" << 23 << chr << " " << 23 << 24;
        QTest::newRow("char invalid byte")
            << "at" << 27 << chr << QString(QChar(0xFFFD)) << 27 << 28;
        QTest::newRow("char CR LF is one") << "at" << 11 << chr << "\r\n" << 11 << 13;
        QTest::newRow("char LF of CR LF") << "at" << 12 << chr << "\r\n" << 11 << 13;
        QTest::newRow("char at end") << "at" << 30 << chr << QString() << 30 << 30;
        QTest::newRow("char before space") << "before" << 23 << chr << emoji << 22 << 23;
        QTest::newRow("char before start") << "before" << 0 << chr << QString() << 0 << 0;
        QTest::newRow("char after space") << "after" << 21 << chr << emoji << 22 << 23;
        QTest::newRow("char after last") << "after" << 29 << chr << QString() << 30 << 30;
        QTest::newRow("word wörld")
            << "at" << 8 << word << QString::fromUtf16(u"w\u00F6rld") << 6 << 11;
        QTest::newRow("word space") << "at" << 5 << word << " " << 5 << 6;
        QTest::newRow("word CR LF") << "at" << 12 << word << "\r\n" << 11 << 13;
        QTest::newRow("word lone CR") << "at" << 17 << word << "\r" << 17 << 18;
        QTest::newRow("word after emoji") << "at" << 25 << word << "end" << 24 << 27;
        QTest::newRow("word after wörld") << "after" << 8 << word << "\r\n" << 11 << 13;
        QTest::newRow("word before line") << "before" << 13 << word << "\r\n" << 11 << 13;
        QTest::newRow("line 0") << "at" << 0 << line << line0 << 0 << 13;
        QTest::newRow("line 0 at LF") << "at" << 12 << line << line0 << 0 << 13;
        QTest::newRow("line ending in lone CR") << "at" << 15 << line << line1 << 13 << 18;
        QTest::newRow("line with emoji") << "at" << 23 << line << line2 << 18 << 30;
        QTest::newRow("last, empty line") << "at" << 30 << line << QString() << 30 << 30;
        QTest::newRow("line before") << "before" << 15 << line << line0 << 0 << 13;
        QTest::newRow("line after") << "after" << 15 << line << line2 << 18 << 30;
        QTest::newRow("line before first") << "before" << 3 << line << QString() << 0 << 0;
        QTest::newRow("paragraph is line")
            << "at" << 15 << int(QAccessible::ParagraphBoundary) << line1 << 13 << 18;
        QTest::newRow("sentence") << "at" << 2 << int(QAccessible::SentenceBoundary) << line0 << 0
                                  << 13;
        QTest::newRow("no boundary")
            << "at" << 5 << int(QAccessible::NoBoundary) << fixtureText << 0 << 30;
        QTest::newRow("past the end") << "at" << 31 << chr << QString() << -1 << -1;
        QTest::newRow("negative") << "after" << -1 << line << QString() << -1 << -1;
    }
    void boundaries()
    {
        QFETCH(QString, where);
        QFETCH(int, offset);
        QFETCH(int, boundary);
        QFETCH(QString, expected);
        QFETCH(int, start);
        QFETCH(int, end);
        const auto type = QAccessible::TextBoundaryType(boundary);
        int gotStart = -2, gotEnd = -2;
        const QString got = where == QLatin1String("at")
            ? m_text->textAtOffset(offset, type, &gotStart, &gotEnd)
            : where == QLatin1String("before")
            ? m_text->textBeforeOffset(offset, type, &gotStart, &gotEnd)
            : m_text->textAfterOffset(offset, type, &gotStart, &gotEnd);
        QCOMPARE(got, expected);
        QCOMPARE(gotStart, start);
        QCOMPARE(gotEnd, end);
    }

    // Walking a text piece by piece, as a reader does with the arrow keys, gives back the whole
    // text, whatever its bytes; long enough that decoding goes in several pieces.
    void walksRandomBytes()
    {
        QRandomGenerator random(8);
        QByteArray bytes;
        const char *pieces[] = { "\r\n", "\r", "\n", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
            "\xFF", "\xC3", "\xED\xA0\x80", "word ", "\xE2\x82" };
        while (bytes.size() < (3 << 20) / 2) {
            if (random.bounded(3) == 0)
                bytes.append(char(random.bounded(256)));
            else
                bytes.append(pieces[random.bounded(int(std::size(pieces)))]);
        }
        m_view->setDocument(text::Document(bytes));
        const int count = m_text->characterCount();
        const QString whole = m_text->text(0, count);
        QCOMPARE(whole.toUcs4().size(), count);
        for (int i = 0; i < 200; ++i) {
            const int a = random.bounded(count + 1);
            const int b = a + random.bounded(std::min(count - a, 5000) + 1);
            QCOMPARE(m_text->text(a, b), characters(whole, a, b));
        }
        for (const auto type :
            { QAccessible::CharBoundary, QAccessible::WordBoundary, QAccessible::LineBoundary }) {
            QString walked;
            int position = 0;
            for (int steps = 0; position < count && steps < 20000; ++steps) {
                int start = -1, end = -1;
                const QString piece = m_text->textAtOffset(position, type, &start, &end);
                QCOMPARE(start, position);
                QVERIFY(end > start);
                walked += piece;
                position = end;
            }
            QCOMPARE(walked, whole.left(walked.size()));
        }
    }

    // A reader asking for the whole text after every key gets a kept copy that follows each edit:
    // random edits at any byte (completing, cutting and joining characters, pairing CR and LF),
    // undo and redo, another document of the same length; after each the whole text and a range
    // of it read as the document's bytes do. Two answers with no edit between share one copy.
    void wholeTextFollowsEdits()
    {
        // The kept copy follows edits whether or not anyone listens; with the bridge on, the
        // events of 400 edits would still be arriving on the bus when a later test listens.
        const bool active = QAccessible::isActive();
        QAccessible::setActive(false);
        const auto restore = qScopeGuard([active] { QAccessible::setActive(active); });
        QRandomGenerator random(26);
        const char *pieces[] = { "\r", "\n", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xF0\x9F", "\x98\x80",
            "\xFF", "\xC3", "\xED\xA0\x80", "word ", "\xE2\x82", "\xAC" };
        text::Document &document = m_view->document();
        const auto check = [&](const char *step) {
            const int count = m_text->characterCount();
            const QString expected = editor::decoded(document.bytes());
            const QString whole = m_text->text(0, count);
            QVERIFY2(whole == expected, step);
            const int a = random.bounded(count + 1);
            const int b = a + random.bounded(count - a + 1);
            QVERIFY2(m_text->text(a, b) == characters(expected, a, b), step);
        };
        check("first read");
        for (int i = 0; i < 400; ++i) {
            const qint64 size = document.size();
            const qint64 from = random.bounded(int(size) + 1);
            const qint64 to = std::min(size, from + random.bounded(6));
            QByteArray inserted;
            for (int n = random.bounded(3); n > 0; --n)
                inserted += pieces[random.bounded(int(std::size(pieces)))];
            document.replace(from, to, inserted);
            check("edit");
            if (QTest::currentTestFailed())
                return;
        }
        for (int i = 0; i < 20 && document.canUndo(); ++i) {
            document.undo();
            check("undo");
            if (QTest::currentTestFailed())
                return;
        }
        document.redo();
        check("redo");

        const QString before = m_text->text(0, m_text->characterCount());
        QVERIFY(before.isSharedWith(m_text->text(0, m_text->characterCount())));

        // Another document of the same length in UTF-16 units is read afresh.
        QByteArray other = document.bytes();
        for (char &byte : other)
            byte = byte >= 'a' && byte <= 'y' ? char(byte + 1) : byte;
        m_view->setDocument(text::Document(other));
        check("another document");
    }

    // A character is what the caret steps over: a letter with its accents, a whole flag, an
    // emoji family.
    void characterIsAGraphemeCluster()
    {
        const QString text = QString::fromUtf16(
            u"e\u0301\u0302x\U0001F1EB\U0001F1F7\U0001F468\u200D\U0001F469\u200D\U0001F467.");
        m_view->setDocument(text::Document(text.toUtf8()));
        // Code points: the accented e, x, the flag's two letters, the family's five.
        const QList<int> stops { 0, 3, 4, 6, 11, 12 };
        for (int position = 0; position < stops.last(); ++position) {
            int start = -2, end = -2;
            const QString got
                = m_text->textAtOffset(position, QAccessible::CharBoundary, &start, &end);
            const auto next = std::upper_bound(stops.begin(), stops.end(), position);
            QCOMPARE(start, *std::prev(next));
            QCOMPARE(end, *next);
            QCOMPARE(got, characters(text, start, end));
        }
    }

    // A long line, and the whole text, are answered in pieces of a few KiB: each holds the offset
    // asked about, carries its true offsets, cuts no character, and walking them reads the line
    // once, whatever offset inside a piece the walk asks from.
    void longLineIsAnsweredInPieces_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<int>("boundary");
        const int line = QAccessible::LineBoundary;
        QTest::newRow("words") << QStringLiteral("lorem ipsum ") << line;
        QTest::newRow("accents and flags")
            << QString::fromUtf16(u"e\u0301\u0302\u0303\U0001F1EB\U0001F1F7a\u0308") << line;
        QTest::newRow("paragraph") << QStringLiteral("abc ") << int(QAccessible::ParagraphBoundary);
        QTest::newRow("whole text") << QStringLiteral("abc ") << int(QAccessible::NoBoundary);
    }
    void longLineIsAnsweredInPieces()
    {
        QFETCH(QString, unit);
        QFETCH(int, boundary);
        const auto type = QAccessible::TextBoundaryType(boundary);
        QString longLine;
        while (longLine.size() < 300000)
            longLine += unit;
        const QString text = longLine + QStringLiteral("\nshort\n");
        m_view->setDocument(text::Document(text.toUtf8()));
        // Where each character (code point) starts in UTF-16 units, and where the text ends.
        std::vector<qsizetype> unitOf;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (!text.at(i).isLowSurrogate())
                unitOf.push_back(i);
        }
        unitOf.push_back(text.size());
        const int lineEnd = charactersBefore(text, longLine.size());
        const qsizetype walkEnd
            = type == QAccessible::NoBoundary ? qsizetype(unitOf.size()) - 1 : lineEnd + 1;
        QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
        const auto checkPiece = [&](int position, const QString &piece, int start, int end) {
            QVERIFY2(start <= position && (position < end || end == walkEnd),
                qPrintable(QStringLiteral("%1 not in %2-%3").arg(position).arg(start).arg(end)));
            QVERIFY2(end - start <= 4096, qPrintable(QString::number(end - start)));
            QCOMPARE(piece, text.mid(unitOf[start], unitOf[end] - unitOf[start]));
            clusters.setPosition(unitOf[start]);
            QVERIFY(clusters.isAtBoundary());
            clusters.setPosition(unitOf[end]);
            QVERIFY(clusters.isAtBoundary());
        };
        QRandomGenerator random(13);
        QString walked;
        int pieces = 0;
        for (int position = 0; position < walkEnd; ++pieces) {
            // Ask from anywhere inside the piece, as a reader asking at the caret does.
            int start = -2, end = -2;
            const QString piece = m_text->textAtOffset(position, type, &start, &end);
            checkPiece(position, piece, start, end);
            QCOMPARE(start, position);
            const int inside = start + random.bounded(end - start);
            int again = -2, againEnd = -2;
            QCOMPARE(m_text->textAtOffset(inside, type, &again, &againEnd), piece);
            QCOMPARE(again, start);
            QCOMPARE(againEnd, end);
            walked += piece;
            position = end;
        }
        QCOMPARE(walked, text.left(unitOf[walkEnd]));
        QVERIFY(pieces > lineEnd / 4096);

        // At the very end, before and after: pieces next to the one asked about.
        int start = -2, end = -2;
        QString piece = m_text->textAtOffset(lineEnd, type, &start, &end);
        checkPiece(lineEnd, piece, start, end);
        int beforeStart = -2, beforeEnd = -2;
        piece = m_text->textBeforeOffset(start, type, &beforeStart, &beforeEnd);
        checkPiece(start - 1, piece, beforeStart, beforeEnd);
        QCOMPARE(beforeEnd, start);
        if (type != QAccessible::NoBoundary) {
            piece = m_text->textAfterOffset(lineEnd, type, &start, &end);
            QCOMPARE(piece, QStringLiteral("short\n"));
        }
    }

    void caretAndSelection()
    {
        // Bytes and characters: the emoji is bytes 23-26 and character 22.
        m_text->setCursorPosition(28);
        QCOMPARE(m_view->cursorPosition(), 32);
        QCOMPARE(m_text->cursorPosition(), 28);
        m_text->setCursorPosition(22);
        QCOMPARE(m_view->cursorPosition(), 23);
        QCOMPARE(m_text->cursorPosition(), 22);
        m_text->setCursorPosition(23);
        QCOMPARE(m_view->cursorPosition(), 27);
        QCOMPARE(m_text->cursorPosition(), 23);

        int start = -2, end = -2;
        QCOMPARE(m_text->selectionCount(), 0);
        m_text->setSelection(0, 13, 7);
        QCOMPARE(m_view->anchor(), 14);
        QCOMPARE(m_view->cursorPosition(), 7);
        QCOMPARE(m_text->selectionCount(), 1);
        m_text->selection(0, &start, &end);
        QCOMPARE(start, 7);
        QCOMPARE(end, 13);
        m_text->selection(1, &start, &end);
        QCOMPARE(start, 0);
        QCOMPARE(end, 0);
        m_text->removeSelection(0);
        QCOMPARE(m_text->selectionCount(), 0);
        QCOMPARE(m_text->cursorPosition(), 7);
        m_text->addSelection(18, 30);
        QCOMPARE(QString::fromUtf8(m_view->selectedBytes()), fixtureText.mid(18));
        m_view->setSelection(19, 28);
        m_text->selection(0, &start, &end);
        QCOMPARE(start, 18);
        QCOMPARE(end, 24);
    }

    void geometry()
    {
        for (const int offset : { 0, 7, 9 }) {
            const QRect rect = m_text->characterRect(offset);
            QVERIFY2(rect.isValid(), qPrintable(QString::number(offset)));
            const QRect viewOnScreen(m_view->mapToGlobal(QPoint(0, 0)), m_view->size());
            QVERIFY(viewOnScreen.contains(rect.center()));
            QCOMPARE(m_text->offsetAtPoint(rect.center() - QPoint(rect.width() / 4, 0)), offset);
        }
        QVERIFY(m_text->characterRect(15).top() > m_text->characterRect(3).bottom());
        QCOMPARE(m_text->offsetAtPoint(m_view->mapToGlobal(QPoint(-20, -20))), -1);
    }

    // Each code point of a character a reader sees as one (a letter and its accents, a flag, an
    // emoji family, Hangul jamo, a Hebrew or Arabic letter with its points) gets the box of the
    // whole character where Qt's layout of the same line draws it, in either direction.
    void characterBoxIsTheWholeCluster_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("left to right")
            << QString::fromUtf16(u"xe\u0301\u0302 \U0001F1EB\U0001F1F7 "
                                  u"\U0001F468\u200D\U0001F469\u200D"
                                  u"\U0001F467 \u1100\u1161\u11A8 a\u0308b");
        QTest::newRow("right to left")
            << QString::fromUtf16(u"x \u05E9\u05B8\u05C1\u05DC\u05D5\u05B9\u05DD "
                                  u"\u0645\u064E\u0631\u0652\u062D\u064E\u0628\u064B\u0627 "
                                  u"\u05D0\U0001F1EB\U0001F1F7\u05D1\u05B0\u05D2 y");
    }
    void characterBoxIsTheWholeCluster()
    {
        QFETCH(QString, line);
        m_view->setDocument(text::Document(line.toUtf8()));
        QTextLayout layout(line, m_view->font());
        layOutAsOneLine(layout);
        // A cluster's edges in Qt's layout: its glyphs that take room (marks take none and may
        // hang over their letter), from the leftmost one's origin to the rightmost one's advance.
        const auto referenceEdges = [&](int from, int to) {
            double left = 1e9, right = -1e9;
            for (const QGlyphRun &run : layout.glyphRuns(from, to - from)) {
                const QList<QPointF> advances
                    = run.rawFont().advancesForGlyphIndexes(run.glyphIndexes());
                const QList<QPointF> positions = run.positions();
                for (qsizetype i = 0; i < positions.size(); ++i) {
                    if (advances[i].x() <= 0)
                        continue;
                    left = std::min(left, positions[i].x());
                    right = std::max(right, positions[i].x() + advances[i].x());
                }
            }
            return std::make_pair(left, right);
        };
        // Both lines start with a lone Latin letter, which places Qt's line on the screen.
        const int origin = m_text->characterRect(0).left() - qRound(referenceEdges(0, 1).first);

        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line);
        for (int from = 0, to = int(finder.toNextBoundary()); to > 0;
             from = to, to = int(finder.toNextBoundary())) {
            const auto [left, right] = referenceEdges(from, to);
            const int first = charactersBefore(line, from);
            const int last = charactersBefore(line, to);
            const QRect box = m_text->characterRect(first);
            const QByteArray where = QByteArray::number(first) + ".." + QByteArray::number(last);
            QVERIFY2(std::abs(box.left() - origin - left) <= 1.5, where);
            QVERIFY2(std::abs(box.left() + box.width() - origin - right) <= 1.5, where);
            for (int character = first + 1; character < last; ++character)
                QCOMPARE(m_text->characterRect(character), box);
        }
    }

    // A reader asking for a piece of text to be shown gets it on screen; the caret stays.
    void scrollsToSubstring()
    {
        QByteArray bytes;
        for (int line = 0; line < 300; ++line)
            bytes += "line " + QByteArray::number(line) + "\n";
        const int longLine = bytes.size();
        bytes += QByteArray(3000, 'x') + "END\n";
        m_view->setDocument(text::Document(bytes));
        m_view->setSelection(2, 2);
        const int end = longLine + 3000; // all ASCII: units are bytes
        QVERIFY(!m_text->characterRect(end).isValid());
        m_text->scrollToSubstring(end, end + 3);
        const QRect shown(
            m_view->viewport()->mapToGlobal(QPoint(0, 0)), m_view->viewport()->size());
        for (const int offset : { end, end + 2 }) {
            QTRY_VERIFY2(
                shown.contains(m_text->characterRect(offset)), qPrintable(QString::number(offset)));
        }
        QCOMPARE(m_view->cursorPosition(), 2);
    }

    void edits_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("insert before invalid byte")
            << "insert" << 27 << 27 << QString::fromUtf16(u"\u00E9")
            << QByteArray("Hello w\xC3\xB6rld\r\nline\rtwo \xF0\x9F\x98\x80 end\xC3\xA9\xFF!\n");
        QTest::newRow("replace the emoji")
            << "replace" << 22 << 23 << "x"
            << QByteArray("Hello w\xC3\xB6rld\r\nline\rtwo x end\xFF!\n");
        QTest::newRow("replace the emoji and a space")
            << "replace" << 24 << 22 << "y"
            << QByteArray("Hello w\xC3\xB6rld\r\nline\rtwo yend\xFF!\n");
        QTest::newRow("insert after the emoji")
            << "insert" << 23 << 23 << "z"
            << QByteArray("Hello w\xC3\xB6rld\r\nline\rtwo \xF0\x9F\x98\x80z end\xFF!\n");
        QTest::newRow("delete CR LF")
            << "delete" << 11 << 13 << QString()
            << QByteArray("Hello w\xC3\xB6rldline\rtwo \xF0\x9F\x98\x80 end\xFF!\n");
        QTest::newRow("delete across lines")
            << "delete" << 9 << 20 << QString()
            << QByteArray("Hello w\xC3\xB6ro \xF0\x9F\x98\x80 end\xFF!\n");
        QTest::newRow("replace across lines with a line") << "replace" << 6 << 30 << "there\n"
                                                          << QByteArray("Hello there\n");
    }
    void edits()
    {
        QFETCH(QString, edit);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QString, text);
        QFETCH(QByteArray, expected);
        QAccessibleEditableTextInterface *editable = m_iface->editableTextInterface();
        if (edit == QLatin1String("insert"))
            editable->insertText(start, text);
        else if (edit == QLatin1String("delete"))
            editable->deleteText(start, end);
        else
            editable->replaceText(start, end, text);
        QCOMPARE(m_view->document().bytes(), expected);
        // The fixture's one invalid byte stays alone, so Qt's decoding reads it as ours does.
        QCOMPARE(m_text->text(0, m_text->characterCount()), QString::fromUtf8(expected));
        m_view->undo();
        QCOMPARE(m_view->document().bytes(), fixtureBytes);
        QVERIFY(!m_view->document().canUndo());
    }

    void textEvents()
    {
        REQUIRE_BRIDGE();
        m_view->setFocus();
        m_view->setSelection(23, 23); // before the pair: unit 22
        recorded.clear();
        typeText(m_view.get(), QString::fromUtf16(u"\u00E9"));
        QCOMPARE(recordedChanges(), QStringList { QString::fromUtf16(u"insert 22 [\u00E9]") });
        QCOMPARE(lastCaret(), QStringLiteral("caret 23"));

        recorded.clear();
        QTest::keyClick(m_view.get(), Qt::Key_Backspace);
        QCOMPARE(recordedChanges(), QStringList { QString::fromUtf16(u"remove 22 [\u00E9]") });
        QCOMPARE(lastCaret(), QStringLiteral("caret 22"));

        // Qt's bridge would tell the emoji as two characters: it goes out on the bus, as one.
        recorded.clear();
        m_bus.changes.clear();
        QTest::keyClick(m_view.get(), Qt::Key_Delete);
        QCOMPARE(recordedChanges(), QStringList());
        QTRY_COMPARE(m_bus.changes,
            QStringList { QStringLiteral("delete 22 1 [%1]").arg(fixtureText.mid(22, 2)) });
        // Backspace and Delete were one step: Undo brings back both characters.
        m_bus.changes.clear();
        m_view->undo();
        QCOMPARE(recordedChanges(), QStringList());
        QTRY_COMPARE(m_bus.changes,
            QStringList {
                QString::fromUtf16(u"insert 22 2 [\u00E9%1]").arg(fixtureText.mid(22, 2)) });
        m_bus.changes.clear();
        m_view->setSelection(25, 30); // the emoji and a space, replaced by a letter
        m_view->replaceSelection("x");
        QTRY_COMPARE(m_bus.changes,
            (QStringList { QStringLiteral("delete 23 2 [%1 ]").arg(fixtureText.mid(22, 2)),
                QStringLiteral("insert 23 1 [x]") }));
        m_view->undo();
        m_view->undo();

        recorded.clear();
        m_view->setSelection(7, 14); // "örld\r\n": units 7-13
        m_view->replaceSelection("ORLD\n");
        QCOMPARE(recordedChanges(),
            QStringList { QString::fromUtf16(u"update 7 [\u00F6rld\r\n] [ORLD\n]") });

        recorded.clear();
        m_view->undo();
        QCOMPARE(recordedChanges(),
            QStringList { QString::fromUtf16(u"update 7 [ORLD\n] [\u00F6rld\r\n]") });
    }

    // A change bigger than an event should carry is told without its text, as is another
    // document put in the view; a small change far from the caret, whose removed bytes were
    // never seen, too.
    void bigAndFarChangesAreToldWithoutText()
    {
        REQUIRE_BRIDGE();
        m_view->setSelection(0, 0);
        recorded.clear();
        m_view->replaceSelection(QByteArray(200000, 'a'));
        QCOMPARE(recordedChanges(), QStringList { QStringLiteral("update 0 [] []") });

        recorded.clear();
        m_view->undo();
        QCOMPARE(recordedChanges(), QStringList { QStringLiteral("update 0 [] []") });

        recorded.clear();
        m_view->setDocument(text::Document(QByteArray(100000, 'b') + fixtureBytes));
        QCOMPARE(recordedChanges(), QStringList { QStringLiteral("update 0 [] []") });
        m_view->setSelection(0, 0);
        recorded.clear();
        m_view->document().replace(100000, 100005, "");
        QCOMPARE(recordedChanges(), QStringList { QStringLiteral("update 100000 [] []") });
        QCOMPARE(m_text->text(100000, 100003), QString::fromUtf16(u" w\u00F6"));
    }

    // Whatever happened to the document before, a removal never reports bytes it did not hold.
    void removalsReportTheDocumentsOwnBytes()
    {
        REQUIRE_BRIDGE();
        m_view->setSelection(5, 5);
        m_view->setDocument(text::Document(QByteArray("Jellx")));
        m_view->setSelection(5, 5);
        recorded.clear();
        QTest::keyClick(m_view.get(), Qt::Key_Backspace);
        const QStringList changes = recordedChanges();
        QCOMPARE(changes.size(), 1);
        QVERIFY2(changes.first() == QLatin1String("remove 4 [x]")
                || changes.first() == QLatin1String("update 4 [] []"),
            qPrintable(changes.first()));
    }

    void silentWhileNobodyListens()
    {
        REQUIRE_BRIDGE();
        QAccessible::setActive(false);
        typeText(m_view.get(), QStringLiteral("x"));
        QTest::keyClick(m_view.get(), Qt::Key_Left);
        QVERIFY2(recorded.isEmpty(), qPrintable(recorded.join(QLatin1Char('\n'))));
        QAccessible::setActive(true);
        typeText(m_view.get(), QStringLiteral("y"));
        QCOMPARE(recordedChanges(), QStringList { QStringLiteral("insert 0 [y]") });
    }

private:
    BusChanges m_bus;
    std::unique_ptr<editor::TextView> m_view;
    QAccessibleInterface *m_iface = nullptr;
    QAccessibleTextInterface *m_text = nullptr;
};

QTEST_MAIN(TestTextViewAccessible)
#include "tst_text_view_accessible.moc"
