// The Print command's sequence and error handling, against a printer that records its calls.

#include "fakes/fakes.h"
#include "host/printer.h"
#include "printing/print_command.h"

#include <QTest>

namespace {

// Records each call as one line and fails the step it is told to fail.
class FakePrinter : public host::Printer
{
public:
    QStringList calls;
    QString failPrint;
    QString failEndDoc;

    void setDocumentName(const QString &name) override { calls << "documentName " + name; }
    host::PrinterStatus print(const QString &item) override
    {
        calls << "print " + item;
        return failPrint.isEmpty() ? host::PrinterStatus()
                                   : host::PrinterStatus::failure(failPrint);
    }
    void setFontSize(float points) override { calls << "fontSize " + QString::number(points); }
    host::PrinterStatus endDoc() override
    {
        calls << QStringLiteral("endDoc");
        return failEndDoc.isEmpty() ? host::PrinterStatus()
                                    : host::PrinterStatus::failure(failEndDoc);
    }
};

} // namespace

class TestPrintCommand : public QObject
{
    Q_OBJECT

private slots:
    void printsWholeTextThenSizeThenEnds_data();
    void printsWholeTextThenSizeThenEnds();
    void failureShowsOneMessage_data();
    void failureShowsOneMessage();
};

void TestPrintCommand::printsWholeTextThenSizeThenEnds_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("title");

    QTest::newRow("no file chosen yet")
        << QByteArray("one\r\ntwo\r\n") << QString() << "one\r\ntwo\r\n"
        << "Velmo Pellin";
    QTest::newRow("empty editor still prints")
        << QByteArray() << QString() << QString() << "Velmo Pellin";
    QTest::newRow("UTF-8 text, last file's base name")
        << QByteArray("gr\xc3\xbc\xc3\x9f"
                      "e")
        << "/home/ann/letters/to bob.txt" << QString::fromUtf8("grüße") << "to bob";
    QTest::newRow("only the last extension goes") << QByteArray("x") << "/tmp/report.2024.txt"
                                                  << "x"
                                                  << "report.2024";
    QTest::newRow("name without extension") << QByteArray("x") << "/tmp/README"
                                            << "x"
                                            << "README";
    QTest::newRow("hidden file keeps its name") << QByteArray("x") << "/home/ann/.profile"
                                                << "x"
                                                << ".profile";
}

void TestPrintCommand::printsWholeTextThenSizeThenEnds()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, fileName);
    QFETCH(QString, item);
    QFETCH(QString, title);

    fakes::FakeEditor editor;
    editor.content = content;
    editor.select(0, content.size());
    fakes::FakeFileDialog dialog;
    dialog.name = fileName;
    FakePrinter printer;
    fakes::FakeErrorReport errors;

    printing::printText(editor, dialog, printer, errors);

    const QStringList expected { "documentName " + title, "print " + item, "fontSize 28",
        "endDoc" };
    QCOMPARE(printer.calls, expected);
    QCOMPARE(errors.messages, QStringList());
    QCOMPARE(dialog.shown, QStringList());
    QCOMPARE(editor.content, content);
    QCOMPARE(editor.selText(), QString::fromUtf8(content));
}

void TestPrintCommand::failureShowsOneMessage_data()
{
    QTest::addColumn<bool>("atPrint");
    QTest::addColumn<QStringList>("calls");

    QTest::newRow("printer cannot start the document")
        << true << QStringList { "documentName Velmo Pellin", "print keep me" };
    QTest::newRow("spooler refuses the job")
        << false
        << QStringList { "documentName Velmo Pellin", "print keep me", "fontSize 28", "endDoc" };
}

void TestPrintCommand::failureShowsOneMessage()
{
    QFETCH(bool, atPrint);
    QFETCH(QStringList, calls);

    fakes::FakeEditor editor;
    editor.content = "keep me";
    fakes::FakeFileDialog dialog;
    FakePrinter printer;
    const QString reason = QStringLiteral("The queue said no.");
    (atPrint ? printer.failPrint : printer.failEndDoc) = reason;
    fakes::FakeErrorReport errors;

    printing::printText(editor, dialog, printer, errors);

    QCOMPARE(printer.calls, calls);
    QCOMPARE(errors.messages, QStringList { "Nothing was printed.\n" + reason });
    QCOMPARE(editor.content, QByteArray("keep me"));
    QCOMPARE(editor.undoSteps, 0);
}

QTEST_MAIN(TestPrintCommand)
#include "tst_print_command.moc"
