// The view and input methods, offscreen through Qt's own interfaces: the input method is told
// whenever the caret, the view or the text moves; the pre-edit shows the input method's clause
// formats and hides the caret when asked; a click or the focus leaving commits the pre-edit.

#include "editor/text_view.h"
#include "text/document.h"

#include <QApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextCharFormat>
#include <QVBoxLayout>

namespace {

using Attribute = QInputMethodEvent::Attribute;

void send(QWidget *view, const QString &preedit, const QList<Attribute> &attributes,
    const QString &commit = {})
{
    QInputMethodEvent event(preedit, attributes);
    if (!commit.isEmpty())
        event.setCommitString(commit);
    QApplication::sendEvent(view, &event);
}

Attribute format(int start, int length, const QTextCharFormat &format)
{
    return Attribute(QInputMethodEvent::TextFormat, start, length, format);
}

Attribute cursor(int at, int length)
{
    return Attribute(QInputMethodEvent::Cursor, at, length, QVariant());
}

// Pixels of exactly `colour` in `rect` of `image`.
int pixelsOf(const QImage &image, const QRect &rect, const QColor &colour)
{
    int count = 0;
    const QRect area = rect.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += image.pixelColor(x, y) == colour ? 1 : 0;
    return count;
}

// Whether some row of `rect` is inked from end to end, as an underline is and no glyph row is.
bool underlined(const QImage &image, const QRect &rect)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        if (pixelsOf(image, QRect(rect.left(), y, rect.width(), 1), Qt::white) == 0)
            return true;
    return false;
}

} // namespace

class TestTextViewInputMethod : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void inputMethodIsToldOfEveryMove_data();
    void inputMethodIsToldOfEveryMove();
    void preeditShowsTheClauseFormats();
    void preeditWithoutFormatsIsUnderlined();
    void preeditCaretHidesWhenAsked_data();
    void preeditCaretHidesWhenAsked();
    void clickCommitsThePreedit();
    void focusLeavingCommitsThePreedit();

private:
    QImage shot() const { return m_view->viewport()->grab().toImage(); }

    std::unique_ptr<QWidget> m_window;
    editor::TextView *m_view = nullptr;
    QLineEdit *m_other = nullptr;
};

void TestTextViewInputMethod::init()
{
    m_window = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(m_window.get());
    m_view = new editor::TextView;
    m_other = new QLineEdit;
    layout->addWidget(m_view);
    layout->addWidget(m_other);
    QPalette colours = m_view->palette();
    colours.setColor(QPalette::Base, Qt::white);
    colours.setColor(QPalette::Text, Qt::black);
    m_view->setPalette(colours);
    m_window->resize(420, 260);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->activateWindow();
    m_view->setFocus();
    QTRY_VERIFY(m_view->hasFocus());
    QCOMPARE(QGuiApplication::focusObject(), m_view);
}

void TestTextViewInputMethod::cleanup()
{
    m_window.reset();
    m_view = nullptr;
    m_other = nullptr;
}

// Candidate windows follow the caret and conversions read the text around it: whatever moves
// either must reach the input method (as QInputMethod's cursorRectangleChanged).
void TestTextViewInputMethod::inputMethodIsToldOfEveryMove_data()
{
    QTest::addColumn<QString>("action");
    for (const char *action : { "key", "click", "program moves the caret", "scroll by the program",
             "scroll by the bar", "horizontal scroll", "typing", "edit after the caret", "undo",
             "commit", "pre-edit cursor", "resize" })
        QTest::newRow(action) << QString::fromLatin1(action);
}

void TestTextViewInputMethod::inputMethodIsToldOfEveryMove()
{
    QFETCH(QString, action);
    QByteArray text = QByteArray(400, 'w') + '\n';
    for (int i = 0; i < 60; ++i)
        text += "line of words " + QByteArray::number(i) + '\n';
    m_view->setDocument(text::Document(text));
    m_view->setSelection(0, 0);
    QTest::keyClicks(m_view, "ab"); // something to undo
    m_view->setSelection(1, 1);
    QSignalSpy told(QGuiApplication::inputMethod(), &QInputMethod::cursorRectangleChanged);

    if (action == "key") {
        QTest::keyClick(m_view, Qt::Key_Right);
    } else if (action == "click") {
        QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, QPoint(40, 30));
    } else if (action == "program moves the caret") {
        m_view->setSelection(404, 404);
    } else if (action == "scroll by the program") {
        m_view->setFirstVisibleLine(20);
    } else if (action == "scroll by the bar") {
        m_view->verticalScrollBar()->setValue(30);
    } else if (action == "horizontal scroll") {
        m_view->setScrollX(100);
    } else if (action == "typing") {
        QTest::keyClicks(m_view, "x");
    } else if (action == "edit after the caret") {
        m_view->document().replace(10, 10, "new", text::Document::EditKind::Command);
    } else if (action == "undo") {
        m_view->undo();
    } else if (action == "commit") {
        send(m_view, {}, {}, QStringLiteral("\u4F60"));
    } else if (action == "pre-edit cursor") {
        send(m_view, QStringLiteral("nihao"), { cursor(2, 1) });
        told.clear();
        send(m_view, QStringLiteral("nihao"), { cursor(4, 1) });
    } else if (action == "resize") {
        m_window->resize(500, 300);
    } else {
        QFAIL("unknown action");
    }
    QTRY_VERIFY(told.count() > 0);
}

// The input method's formats go over the whole pre-edit's underline: here the clause being
// converted on a highlight, the rest underlined.
void TestTextViewInputMethod::preeditShowsTheClauseFormats()
{
    m_view->setDocument(text::Document(QByteArray("ab")));
    m_view->setSelection(2, 2);
    const QColor clauseColour(200, 0, 0);
    QTextCharFormat converting;
    converting.setBackground(clauseColour);
    QTextCharFormat rest;
    rest.setFontUnderline(true);
    send(m_view, QStringLiteral("nihao"),
        { format(0, 2, converting), format(2, 3, rest), cursor(2, 1) });

    const QRect caret = m_view->characterRect(2);
    const QFontMetricsF metrics(m_view->font());
    const int clauseEnd = caret.left() + qCeil(metrics.horizontalAdvance(QStringLiteral("ni")));
    const int preeditEnd
        = caret.left() + qFloor(metrics.horizontalAdvance(QStringLiteral("nihao")));
    const QImage image = shot();
    const QRect line(0, caret.top(), image.width(), caret.height());
    const QRect clause(caret.left(), caret.top(), clauseEnd + 1 - caret.left(), caret.height());
    // The clause stands on its colour, and nothing else does.
    QVERIFY(pixelsOf(image, clause, clauseColour) > clause.width() * clause.height() / 2);
    QCOMPARE(pixelsOf(image, line, clauseColour), pixelsOf(image, clause, clauseColour));
    QVERIFY(underlined(
        image, QRect(clauseEnd + 2, caret.top(), preeditEnd - clauseEnd - 4, caret.height())));
}

// An input method that gives no formats still gets its text shown as not yet typed.
void TestTextViewInputMethod::preeditWithoutFormatsIsUnderlined()
{
    m_view->setDocument(text::Document(QByteArray("ab")));
    m_view->setSelection(2, 2);
    send(m_view, QStringLiteral("nihao"), { cursor(0, 1) });
    const QRect caret = m_view->characterRect(2);
    const int width
        = qFloor(QFontMetricsF(m_view->font()).horizontalAdvance(QStringLiteral("nihao")));
    QVERIFY(underlined(shot(), QRect(caret.left() + 2, caret.top(), width - 4, caret.height())));
    QVERIFY(!underlined(shot(), QRect(0, caret.top(), caret.left() - 1, caret.height())));
}

void TestTextViewInputMethod::preeditCaretHidesWhenAsked_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("shown");
    QTest::newRow("shown") << 1 << true;
    QTest::newRow("hidden") << 0 << false;
}

void TestTextViewInputMethod::preeditCaretHidesWhenAsked()
{
    QFETCH(int, length);
    QFETCH(bool, shown);
    m_view->setDocument(text::Document(QByteArray("ab")));
    m_view->setSelection(2, 2);
    send(m_view, QStringLiteral("ni"), { cursor(2, length) });

    const QRect caret = m_view->characterRect(2);
    const int x = caret.left()
        + qRound(QFontMetricsF(m_view->font()).horizontalAdvance(QStringLiteral("ni")));
    const QImage image = shot();
    // The caret is a column of ink the line's whole height; no glyph here is that tall.
    bool column = false;
    for (int dx = -1; dx <= 1 && !column; ++dx)
        column = pixelsOf(image, QRect(x + dx, caret.top(), 1, caret.height()), Qt::white) == 0;
    QCOMPARE(column, shown);
}

// A click ends the composition: what the user saw goes into the text, and the click lands
// where it was aimed in the text that results.
void TestTextViewInputMethod::clickCommitsThePreedit()
{
    m_view->setDocument(text::Document(QByteArray("hello world\nnext")));
    m_view->setSelection(5, 5);
    send(m_view, QStringLiteral("XY"), { cursor(2, 1) });
    QCOMPARE(m_view->document().bytes(), QByteArray("hello world\nnext"));

    const QRect end = m_view->characterRect(16);
    QTest::mouseClick(
        m_view->viewport(), Qt::LeftButton, {}, QPoint(end.right() + 40, end.center().y()));
    QCOMPARE(m_view->document().bytes(), QByteArray("helloXY world\nnext"));
    QCOMPARE(m_view->cursorPosition(), 18);
    QCOMPARE(m_view->inputMethodQuery(Qt::ImSurroundingText).toString(), QStringLiteral("next"));
    // The input method's late copy of the same commit (IBus sends one after a reset, after an
    // empty event) is dropped; the same text typed after that is typing.
    send(m_view, {}, {});
    send(m_view, {}, {}, QStringLiteral("XY"));
    QCOMPARE(m_view->document().bytes(), QByteArray("helloXY world\nnext"));
    send(m_view, {}, {}, QStringLiteral("XY"));
    QCOMPARE(m_view->document().bytes(), QByteArray("helloXY world\nnextXY"));
    m_view->undo();
    QCOMPARE(m_view->document().bytes(), QByteArray("helloXY world\nnext"));
    // The commit is typing, one step that Undo takes back whole.
    m_view->undo();
    QCOMPARE(m_view->document().bytes(), QByteArray("hello world\nnext"));
}

void TestTextViewInputMethod::focusLeavingCommitsThePreedit()
{
    m_view->setDocument(text::Document(QByteArray("ab")));
    m_view->setSelection(1, 1);
    send(m_view, QStringLiteral("\u4F60\u597D"), { cursor(2, 1) });
    m_other->setFocus();
    QTRY_VERIFY(m_other->hasFocus());
    QCOMPARE(m_view->document().bytes(),
        QByteArray("a\xE4\xBD\xA0\xE5\xA5\xBD"
                   "b"));
    QCOMPARE(m_other->text(), QString());
    // Coming back, nothing is composed any more: a key types at the caret after the commit.
    m_view->setFocus();
    QTRY_VERIFY(m_view->hasFocus());
    QTest::keyClicks(m_view, "c");
    QCOMPARE(m_view->document().bytes(),
        QByteArray("a\xE4\xBD\xA0\xE5\xA5\xBD"
                   "cb"));
}

QTEST_MAIN(TestTextViewInputMethod)
#include "tst_text_view_input_method.moc"
