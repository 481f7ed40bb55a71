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

private:
    QsciScintilla *m_control = nullptr;
    host::QtEditor *m_editor = nullptr;
};

void TestQtEditor::init()
{
    m_control = new QsciScintilla;
    host::QtEditor::configure(m_control);
    m_editor = new host::QtEditor(m_control);
}

void TestQtEditor::cleanup()
{
    delete m_editor;
    delete m_control;
}

void TestQtEditor::loadKeepsEveryByte_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("mixed line ends, none at the end") << QByteArray("a\r\nb\nc\rd\r\r\n\n");
    QTest::newRow("NUL bytes") << QByteArray("a\0b\0\0c", 6);
    QTest::newRow("only NULs") << QByteArray(1000, '\0');
    QTest::newRow("invalid UTF-8") << QByteArray("ok \xff\xfe \xc3 \xe2\x82 \xed\xa0\x80 end");
    QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbfhello");
    QByteArray all;
    for (int value = 0; value < 256; ++value)
        all.append(char(value));
    QTest::newRow("every byte value") << all;
}

void TestQtEditor::loadKeepsEveryByte()
{
    QFETCH(QByteArray, bytes);
    m_control->setText(QStringLiteral("old text"));
    QVERIFY(m_editor->loadDocument(bytes, LineEnd::Lf));
    QCOMPARE(m_editor->textView().toByteArray(), bytes);
    QCOMPARE(m_editor->text(), bytes);
}

void TestQtEditor::loadStartsWithoutUndoHistory()
{
    m_editor->setText("typed before");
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
    m_editor->setText(QByteArrayView("x\0y", 3));
    QCOMPARE(m_editor->text(), QByteArray("x\0y", 3));
    m_control->undo();
    QCOMPARE(m_editor->text(), QByteArray("first"));
    m_editor->setText({});
    QCOMPARE(m_editor->text(), QByteArray());
    m_control->undo();
    QCOMPARE(m_editor->text(), QByteArray("first"));
}

void TestQtEditor::selection()
{
    m_editor->setText("one two");
    m_control->setCursorPosition(0, 3);
    QCOMPARE(m_editor->selText(), QString());

    m_editor->setSelText(QStringLiteral(" and"));
    QCOMPARE(m_editor->text(), QByteArray("one and two"));
    m_editor->setSelText(QStringLiteral("!"));
    QCOMPARE(m_editor->text(), QByteArray("one and! two"));

    m_control->setSelection(0, 0, 0, 3);
    QCOMPARE(m_editor->selText(), QStringLiteral("one"));
    m_editor->setSelText({});
    QCOMPARE(m_editor->text(), QByteArray(" and! two"));
    m_control->undo();
    QCOMPARE(m_editor->text(), QByteArray("one and! two"));
}

void TestQtEditor::lineEndDecidesWhatEnterInserts_data()
{
    QTest::addColumn<LineEnd>("lineEnd");
    QTest::addColumn<QByteArray>("expected");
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

QTEST_MAIN(TestQtEditor)
#include "test_qt_editor.moc"
