// The editor adapter on the real control: every byte survives, and each change is one undo step.
#include "host/qt_editor.h"

#include <Qsci/qsciscintilla.h>

#include <QTest>

using host::LineEnd;

class TestQtEditor : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void loadKeepsEveryByte_data();
    void loadKeepsEveryByte();
    void loadStartsWithoutUndoHistory();
    void setTextIsOneUndoStepAndKeepsNul();
    void selection();
    void lineEndDecidesWhatEnterInserts_data();
    void lineEndDecidesWhatEnterInserts();
    void loadsInPiecesAndMayBeStopped_data();
    void loadsInPiecesAndMayBeStopped();

private:
    QsciScintilla *m_control = nullptr;
    host::QtEditor *m_editor = nullptr;
};

void TestQtEditor::init()
{
    m_control = new QsciScintilla;
    // configure runs on the bare control before the adapter is built around it, so every test
    // starts from the same prepared control.
    host::QtEditor::configure(m_control);
    m_editor = new host::QtEditor(m_control);
}

void TestQtEditor::cleanup()
{
    // The adapter is deleted before the control it wraps, so it never outlives that control.
    delete m_editor;
    delete m_control;
}

void TestQtEditor::loadKeepsEveryByte_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    // The row mixes CR LF, LF, lone CR and CR followed by CR LF, so any rewriting of line ends on
    // load would show in the comparison.
    QTest::newRow("mixed line ends, none at the end") << QByteArray("a\r\nb\nc\rd\r\r\n\n");
    // The length 6 is given because the literal holds NULs, where a plain C-string constructor
    // would stop.
    QTest::newRow("NUL bytes") << QByteArray("a\0b\0\0c", 6);
    QTest::newRow("only NULs") << QByteArray(1000, '\0');
    // Lone 0xff and 0xfe, cut-off multi-byte sequences and an encoded surrogate are all invalid
    // UTF-8, so decoding and re-encoding would change them.
    QTest::newRow("invalid UTF-8") << QByteArray("ok \xff\xfe \xc3 \xe2\x82 \xed\xa0\x80 end");
    // The byte-order mark must stay in the text rather than be stripped.
    QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbfhello");
    QByteArray all;
    for (int value = 0; value < 256; ++value)
        all.append(char(value));
    QTest::newRow("every byte value") << all;
}

void TestQtEditor::loadKeepsEveryByte()
{
    QFETCH(QByteArray, bytes);
    // Other text is put in first, so the comparisons also prove that the load replaces it instead
    // of adding to it.
    m_control->setText(QStringLiteral("old text"));
    QVERIFY(m_editor->loadDocument(bytes, LineEnd::Lf));
    // Both the borrowed view and the copied text must hold the exact bytes.
    QCOMPARE(m_editor->textView().toByteArray(), bytes);
    QCOMPARE(m_editor->text(), bytes);
}

void TestQtEditor::loadStartsWithoutUndoHistory()
{
    m_editor->setText("typed before");
    // setText leaves an undo step here, so the next check shows that loading throws the history
    // away.
    QVERIFY(m_control->isUndoAvailable());
    QVERIFY(m_editor->loadDocument("loaded", LineEnd::CrLf));
    QVERIFY(!m_control->isUndoAvailable());
    // The swapped-in document is a working UTF-8 document, not a read-only or byte-per-char one.
    m_control->SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);
    QTest::keyClick(m_control, Qt::Key_Space);
    QTest::sendKeyEvent(QTest::Click, m_control, Qt::Key_Eacute, QString::fromUtf8("\xc3\xa9"),
                        Qt::NoModifier);
    QCOMPARE(m_editor->text(), QByteArray("loaded \xc3\xa9"));
}

void TestQtEditor::setTextIsOneUndoStepAndKeepsNul()
{
    m_editor->setText("first");
    // The view is built with length 3, so the NUL in the middle is part of the text.
    m_editor->setText(QByteArrayView("x\0y", 3));
    QCOMPARE(m_editor->text(), QByteArray("x\0y", 3));
    // One undo returns straight to "first", so the replacement is a single step and not a deletion
    // followed by an insertion.
    m_control->undo();
    QCOMPARE(m_editor->text(), QByteArray("first"));
    // Clearing the text is also one undoable step.
    m_editor->setText({});
    QCOMPARE(m_editor->text(), QByteArray());
    m_control->undo();
    QCOMPARE(m_editor->text(), QByteArray("first"));
}

void TestQtEditor::selection()
{
    m_editor->setText("one two");
    m_control->setCursorPosition(0, 3);
    QCOMPARE(m_editor->selectedBytes(), QByteArray());

    m_editor->replaceSelection(" and");
    QCOMPARE(m_editor->text(), QByteArray("one and two"));
    // "!" lands after " and", so the caret ends after the inserted text.
    m_editor->replaceSelection("!");
    QCOMPARE(m_editor->text(), QByteArray("one and! two"));

    m_control->setSelection(0, 0, 0, 3);
    QCOMPARE(m_editor->selectedBytes(), QByteArray("one"));
    m_editor->replaceSelection({});
    QCOMPARE(m_editor->text(), QByteArray(" and! two"));
    m_control->undo();
    QCOMPARE(m_editor->text(), QByteArray("one and! two"));
}

void TestQtEditor::lineEndDecidesWhatEnterInserts_data()
{
    QTest::addColumn<LineEnd>("lineEnd");
    QTest::addColumn<QByteArray>("expected");
    // Only the line end that Return types follows the chosen LineEnd; the loaded "\n" stays as it
    // is.
    QTest::newRow("CR LF") << LineEnd::CrLf << QByteArray("a\nb\r\n");
    QTest::newRow("LF") << LineEnd::Lf << QByteArray("a\nb\n");
    QTest::newRow("CR") << LineEnd::Cr << QByteArray("a\nb\r");
}

void TestQtEditor::lineEndDecidesWhatEnterInserts()
{
    QFETCH(LineEnd, lineEnd);
    QFETCH(QByteArray, expected);
    QVERIFY(m_editor->loadDocument("a\nb", lineEnd));
    QCOMPARE(m_editor->lineEnd(), lineEnd);
    m_control->SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);
    QTest::keyClick(m_control, Qt::Key_Return);
    QCOMPARE(m_editor->text(), expected);
}

void TestQtEditor::loadsInPiecesAndMayBeStopped_data()
{
    QTest::addColumn<int>("stopAt"); // the answer of carryOn that refuses; -1: none does
    QTest::newRow("not stopped") << -1;
    QTest::newRow("stopped after the first piece") << 0;
    QTest::newRow("stopped when all is in") << 2;
}

void TestQtEditor::loadsInPiecesAndMayBeStopped()
{
    QFETCH(int, stopAt);
    // Three pieces of loading, with a CR LF split between the first two.
    QByteArray big(20 << 20, 'x');
    for (qsizetype at : { qsizetype(100), qsizetype((8 << 20) - 1), qsizetype(15 << 20) })
        big.replace(at, 2, "\r\n");
    // The control is shown and exposed, so the checks on scroll position and re-enabled updates
    // apply to a real, painted view.
    m_control->resize(400, 300);
    m_control->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_control));
    QByteArray old;
    for (int line = 0; line < 200; ++line)
        old += "line " + QByteArray::number(line) + "\n";
    m_editor->setText(old);
    // The old document's line end, selection and scroll position are set here and recorded, to be
    // compared after a refused load.
    m_editor->setLineEnd(LineEnd::Cr);
    m_control->setSelection(50, 2, 52, 4);
    m_control->setFirstVisibleLine(40);
    const long anchor = m_control->SendScintilla(QsciScintillaBase::SCI_GETANCHOR);
    const long caret = m_control->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS);

    QList<qint64> asked;
    const bool loaded = m_editor->loadDocument(big, LineEnd::Lf, [&](qint64 done, qint64 total) {
        asked << done;
        // The callback refuses any other total, and refuses on the call whose index equals stopAt.
        // Index 0 comes after the first piece and index 2 comes after all 20 MiB, so even a
        // refusal at the very end must undo the load.
        return total == big.size() && int(asked.size()) - 1 != stopAt;
    });

    if (stopAt < 0) {
        QVERIFY(loaded);
        // Progress is reported after each 8 MiB piece, and the last piece is 4 MiB, so done
        // reaches 20 << 20.
        QCOMPARE(asked, QList<qint64>({ 8 << 20, 16 << 20, 20 << 20 }));
        QVERIFY(m_editor->textView() == big);
        // Three CR LF pairs give four lines.
        QCOMPARE(m_control->lines(), 4); // the split CR LF is one line end
        QVERIFY(!m_control->isUndoAvailable());
        QCOMPARE(m_editor->lineEnd(), LineEnd::Lf);
        QVERIFY(m_control->updatesEnabled());
        return;
    }
    QVERIFY(!loaded);
    QCOMPARE(asked.size(), stopAt + 1);
    QVERIFY(m_editor->textView() == old);
    QCOMPARE(m_control->SendScintilla(QsciScintillaBase::SCI_GETANCHOR), anchor);
    QCOMPARE(m_control->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS), caret);
    QCOMPARE(m_control->firstVisibleLine(), 40);
    QCOMPARE(m_editor->lineEnd(), LineEnd::Cr);
    QVERIFY(m_control->updatesEnabled());
    // The old document's history came back with it, and it is still a working UTF-8 document.
    QVERIFY(m_control->isUndoAvailable());
    // The undo goes back to the empty text the fresh control held before setText, and the redo
    // brings the old lines back.
    m_control->undo();
    QCOMPARE(m_editor->text(), QByteArray());
    m_control->redo();
    QTest::sendKeyEvent(QTest::Click, m_control, Qt::Key_Eacute, QString::fromUtf8("\xc3\xa9"),
                        Qt::NoModifier);
    QVERIFY(m_editor->text().startsWith("line 0\nline 1\n"));
    QVERIFY(m_editor->text().contains("\xc3\xa9"));
}

QTEST_MAIN(TestQtEditor)
#include "test_qt_editor.moc"
