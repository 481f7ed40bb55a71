// The editor adapter on the real view: every byte survives a load, each change is one undo step
// that carries the format, and a load that is stopped leaves the old document in place.
#include "editor/text_view.h"
#include "host/text_view_editor.h"
#include "text/document.h"

#include <QTest>

using text::DocumentFormat;
using text::Encoding;
using text::LineEnd;

class TestTextViewEditor : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void loadKeepsEveryByte_data();
    void loadKeepsEveryByte();
    void loadIsOneStepThatUndoTakesBack();
    void stoppedLoadKeepsTheOldDocument_data();
    void stoppedLoadKeepsTheOldDocument();
    void setTextIsOneStepWithItsFormat();
    void selection();
    void piecesAfterEditsAreTheText();

private:
    QByteArray piecesJoined() const;

    editor::TextView *m_view = nullptr;
    host::TextViewEditor *m_editor = nullptr;
};

void TestTextViewEditor::init()
{
    m_view = new editor::TextView;
    m_view->resize(400, 300);
    m_editor = new host::TextViewEditor(m_view);
}

void TestTextViewEditor::cleanup()
{
    delete m_editor;
    delete m_view;
}

QByteArray TestTextViewEditor::piecesJoined() const
{
    QByteArray joined;
    m_editor->forEachPiece([&joined](QByteArrayView piece) { joined.append(piece); });
    return joined;
}

void TestTextViewEditor::loadKeepsEveryByte_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("mixed line ends, none at the end") << QByteArray("a\r\nb\nc\rd\r\r\n\n");
    QTest::newRow("only NULs") << QByteArray(1000, '\0');
    QTest::newRow("invalid UTF-8") << QByteArray("ok \xff\xfe \xc3 \xe2\x82 \xed\xa0\x80 end");
    QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbfhello");
    QByteArray all;
    for (int value = 0; value < 256; ++value)
        all.append(char(value));
    QTest::newRow("every byte value") << all;
}

void TestTextViewEditor::loadKeepsEveryByte()
{
    QFETCH(QByteArray, bytes);
    m_editor->setText("old text", {});
    const DocumentFormat format { Encoding::Utf16Le, true, LineEnd::Cr };
    QVERIFY(m_editor->loadDocument(bytes, format));
    QCOMPARE(m_editor->size(), bytes.size());
    QCOMPARE(m_editor->text(), bytes);
    QCOMPARE(piecesJoined(), bytes);
    QCOMPARE(m_editor->format(), format);
}

// Open over edited text: the file's text with its format and the caret at the start; Undo brings
// back the text before with its format, and that text's own steps stay undoable.
void TestTextViewEditor::loadIsOneStepThatUndoTakesBack()
{
    const DocumentFormat legacy { Encoding::Windows1252, false, LineEnd::CrLf };
    m_editor->setText("typed before", legacy);
    m_view->setSelection(12, 12);
    QTest::keyClicks(m_view, " and after");
    m_view->setSelection(3, 5);
    QVERIFY(m_editor->loadDocument("loaded", { Encoding::Utf8, false, LineEnd::Lf }));
    QCOMPARE(m_editor->text(), QByteArray("loaded"));
    QCOMPARE(m_view->cursorPosition(), 0);
    QCOMPARE(m_editor->selectedBytes(), QByteArray());
    // Enter inserts the loaded file's line end.
    m_view->setSelection(6, 6);
    QTest::keyClick(m_view, Qt::Key_Return);
    QCOMPARE(m_editor->text(), QByteArray("loaded\n"));
    m_view->undo();
    m_view->undo();
    QCOMPARE(m_editor->text(), QByteArray("typed before and after"));
    QCOMPARE(m_editor->format(), legacy);
    m_view->undo();
    QCOMPARE(m_editor->text(), QByteArray("typed before"));
    m_view->redo();
    m_view->redo();
    QCOMPARE(m_editor->text(), QByteArray("loaded"));
    QCOMPARE(m_editor->format().lineEnd, LineEnd::Lf);
}

void TestTextViewEditor::stoppedLoadKeepsTheOldDocument_data()
{
    QTest::addColumn<int>("stopAt"); // the call of carryOn that refuses
    QTest::newRow("before loading") << 0;
    QTest::newRow("when all is in") << 1;
}

void TestTextViewEditor::stoppedLoadKeepsTheOldDocument()
{
    QFETCH(int, stopAt);
    const DocumentFormat before { Encoding::Windows1252, false, LineEnd::Lf };
    m_editor->setText("old", before);
    m_view->setSelection(1, 2);
    int calls = 0;
    const bool loaded = m_editor->loadDocument(
        QByteArray(3 << 20, 'x'), {}, [&](qint64, qint64) { return calls++ != stopAt; });
    QVERIFY(!loaded);
    QCOMPARE(m_editor->text(), QByteArray("old"));
    QCOMPARE(m_editor->format(), before);
    QCOMPARE(m_editor->selectedBytes(), QByteArray("l"));
    QVERIFY(m_view->document().canUndo());
}

void TestTextViewEditor::setTextIsOneStepWithItsFormat()
{
    const DocumentFormat legacy { Encoding::Windows1252, false, LineEnd::Lf };
    QVERIFY(m_editor->loadDocument("first", legacy));
    m_editor->setText(QByteArrayView("x\0y", 3), {});
    QCOMPARE(m_editor->text(), QByteArray("x\0y", 3));
    QCOMPARE(m_editor->format(), DocumentFormat());
    m_view->undo();
    QCOMPARE(m_editor->text(), QByteArray("first"));
    QCOMPARE(m_editor->format(), legacy);
    QVERIFY(!m_view->document().canUndo());
    m_view->redo();
    QCOMPARE(m_editor->text(), QByteArray("x\0y", 3));
    QCOMPARE(m_editor->format(), DocumentFormat());

    // A format set on its own, as Save As in another encoding does, is no step to undo.
    m_editor->setFormat(legacy);
    m_view->undo();
    QCOMPARE(m_editor->text(), QByteArray("first"));
    QCOMPARE(m_editor->format(), legacy);
}

void TestTextViewEditor::selection()
{
    m_editor->setText("one two", {});
    m_view->setSelection(3, 3);
    QCOMPARE(m_editor->selectedBytes(), QByteArray());

    m_editor->replaceSelection(" and");
    QCOMPARE(m_editor->text(), QByteArray("one and two"));
    m_editor->replaceSelection("!");
    QCOMPARE(m_editor->text(), QByteArray("one and! two"));

    m_view->setSelection(0, 3);
    QCOMPARE(m_editor->selectedBytes(), QByteArray("one"));
    m_editor->replaceSelection({});
    QCOMPARE(m_editor->text(), QByteArray(" and! two"));
    m_view->undo();
    QCOMPARE(m_editor->text(), QByteArray("one and! two"));
}

void TestTextViewEditor::piecesAfterEditsAreTheText()
{
    // Edits scattered over a loaded text leave it in many stored runs; Save streams them.
    QByteArray expected(1 << 20, 'a');
    QVERIFY(m_editor->loadDocument(expected, {}));
    for (qint64 at = 7; at < expected.size(); at += 65537) {
        m_view->setSelection(at, at + 2);
        m_editor->replaceSelection("\xff\r\n");
        expected.replace(at, 2, "\xff\r\n");
    }
    QCOMPARE(piecesJoined(), expected);
    QCOMPARE(m_editor->text(), expected);
}

QTEST_MAIN(TestTextViewEditor)
#include "tst_text_view_editor.moc"
