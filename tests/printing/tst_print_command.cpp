// The Print command's sequence, error handling and Cancel, against a printer that records its
// calls.

#include "fakes/fakes.h"
#include "host/printer.h"
#include "print_fakes.h"
#include "printing/print_command.h"

#include <QElapsedTimer>
#include <QTest>

using namespace std::chrono_literals;

// Registers host::DefaultPrinter with Qt's meta-type system so it can serve as a QTest data column
// and be read back with QFETCH in userIsToldAboutThePrinter.
Q_DECLARE_METATYPE(host::DefaultPrinter)

namespace {

// A page of `linesPerPage` lines, `columns` characters wide, every character one unit wide.
// Records each call as one line, a page as its lines' drawn text joined by "|", and fails the
// step it is told to fail. Its printing service keeps the caller waiting for a number of slices
// before it answers, or for ever (-1), until the caller gives up.
class FakePrinter : public host::Printer
{
public:
    // Each call the command makes, in order, as one string; the tests compare the whole list, so
    // any extra, missing or reordered call fails them.
    QStringList calls;
    // An empty string means the step succeeds; any other text is returned as the failure's reason
    // through status().
    QString failStart;
    QString failPage;
    QString failEndDoc;
    // How many times findDefaultPrinter asks keepWaiting before it answers: 0 answers at once
    // without asking, -1 never answers until keepWaiting returns false.
    int lookupWaits = 0;
    int sendWaits = 0;
    // Starts as the named, installed "Desk" printer so that a plain run finds a default; data rows
    // replace it to reach the other outcomes.
    host::DefaultPrinter found = desk();
    int columns = 40;
    // Since textWidth counts UTF-16 units, the area is 40 characters by 50 lines: 120 lines of
    // text make pages of 50, 50 and 20.
    int linesPerPage = 50;
    // Lets a test count the characters that reached the pages however the lines were cut, e.g.
    // every 'x' of a 4 MiB line.
    QString printed; // every page's text, lines ended by LF and pages by FF

    void setDocumentName(const QString &name) override { calls << "documentName " + name; }
    host::DefaultPrinter findDefaultPrinter(const host::KeepWaiting &keepWaiting) override
    {
        // Recorded before waiting, so a lookup that is given up shows as "findDefaultPrinter"
        // followed by "gave up".
        calls << QStringLiteral("findDefaultPrinter");
        if (answersAfter(lookupWaits, keepWaiting))
            return found;
        // A printer whose service never answered; the tests expect the command to report it as
        // "The printing service did not answer."
        host::DefaultPrinter silent;
        silent.service = host::DefaultPrinter::Service::Unanswered;
        return silent;
    }
    host::PrinterStatus startDocument(const host::DefaultPrinter &) override
    {
        calls << QStringLiteral("startDocument");
        return status(failStart);
    }
    host::PrintArea area() const override { return { QSizeF(columns, linesPerPage), 1 }; }
    qreal textWidth(QStringView text) const override { return text.size(); }
    // Only the runs' text is kept, not their positions, so tabs and indents leave no trace; lines
    // "one" and "two" record "page one|two", an empty document "page ".
    host::PrinterStatus printPage(const QList<host::PrintLine> &lines) override
    {
        QStringList text;
        for (const host::PrintLine &line : lines) {
            QString drawn;
            for (const host::PrintRun &run : line)
                drawn += run.text;
            text << drawn;
        }
        calls << "page " + text.join(u'|');
        // Every line, the last one included, is followed by LF, and every page by FF.
        printed += text.join(u'\n') + u'\n' + u'\f';
        return status(failPage);
    }
    void abandonDocument() override { calls << QStringLiteral("abandon"); }
    void setFontSize(float points) override { calls << "fontSize " + QString::number(points); }
    host::PrinterStatus endDoc(const host::KeepWaiting &keepWaiting) override
    {
        calls << QStringLiteral("endDoc");
        // When the wait is given up, failEndDoc is never consulted: the result is noAnswer, not a
        // failure.
        if (!answersAfter(sendWaits, keepWaiting))
            return host::PrinterStatus::noAnswer();
        return status(failEndDoc);
    }

    // Static so that data rows can copy it and mark the copy stopped, as
    // userIsToldAboutThePrinter_data does.
    static host::DefaultPrinter desk()
    {
        host::DefaultPrinter printer;
        printer.name = QStringLiteral("Desk");
        printer.anyInstalled = true;
        return printer;
    }

private:
    // Calls keepWaiting once per slice; with waits of 5 it asks five times, and the tests expect
    // each ask to show as one progress wait. A negative count loops until keepWaiting says no.
    bool answersAfter(int waits, const host::KeepWaiting &keepWaiting)
    {
        for (int i = 0; waits < 0 || i < waits; ++i) {
            if (!keepWaiting()) {
                calls << QStringLiteral("gave up");
                return false;
            }
        }
        return true;
    }

    // A default-constructed status is the success case; a non-empty text becomes a failure
    // carrying that text.
    static host::PrinterStatus status(const QString &failure)
    {
        return failure.isEmpty() ? host::PrinterStatus() : host::PrinterStatus::failure(failure);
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
    void userIsToldAboutThePrinter_data();
    void userIsToldAboutThePrinter();
    void waitingForTheService_data();
    void waitingForTheService();
    void cancelSendsNothingAndSaysNothing();
    void longLineShowsProgressAsItGoes();
};

// The title is the chosen file's name without its last extension, kept whole when there is none or
// it starts with a dot, and "Velmo Pellin" when no file is chosen.
void TestPrintCommand::printsWholeTextThenSizeThenEnds_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QStringList>("pages");
    QTest::addColumn<QString>("title");

    QTest::newRow("no file chosen yet") << QByteArray("one\r\ntwo\r\n") << QString()
                                        << QStringList { "page one|two" } << "Velmo Pellin";
    QTest::newRow("empty editor still prints")
        << QByteArray() << QString() << QStringList { "page " } << "Velmo Pellin";
    QTest::newRow("UTF-8 text, last file's base name") << QByteArray(
        "gr\xc3\xbc\xc3\x9f"
        "e") << "/home/ann/letters/to bob.txt" << QStringList { QString::fromUtf8("page grüße") }
                                                       << "to bob";
    QTest::newRow("only the last extension goes")
        << QByteArray("x") << "/tmp/report.2024.txt" << QStringList { "page x" } << "report.2024";
    QTest::newRow("name without extension")
        << QByteArray("x") << "/tmp/README" << QStringList { "page x" } << "README";
    QTest::newRow("hidden file keeps its name")
        << QByteArray("x") << "/home/ann/.profile" << QStringList { "page x" } << ".profile";
    // 120 lines at 50 lines a page give three pages of 50, 50 and 20 lines.
    QByteArray many;
    for (int i = 0; i < 120; ++i)
        many += "line\n";
    QStringList three;
    for (int lines : { 50, 50, 20 })
        three << "page " + QStringList(lines, QStringLiteral("line")).join(u'|');
    QTest::newRow("three pages") << many << QString() << three << "Velmo Pellin";
}

void TestPrintCommand::printsWholeTextThenSizeThenEnds()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, fileName);
    QFETCH(QStringList, pages);
    QFETCH(QString, title);

    fakes::FakeEditor editor;
    editor.content = content;
    // Selects the whole text so the test can check the selection is left as it was.
    editor.select(0, content.size());
    fakes::FakeFileDialog dialog;
    dialog.name = fileName;
    FakePrinter printer;
    fakes::FakeErrorReport errors;
    printfakes::FakeBusy busy;
    printfakes::FakeProgress progress;

    printing::printText(editor, dialog, printer, errors, &busy, &progress);

    // The font size is set after the last page and before endDoc, and the sequence is the same for
    // every row.
    const QStringList expected
        = QStringList { "documentName " + title, "findDefaultPrinter", "startDocument" } + pages
        + QStringList { "fontSize 28", "endDoc" };
    QCOMPARE(printer.calls, expected);
    QCOMPARE(errors.messages, QStringList());
    QCOMPARE(dialog.shown, QStringList());
    QCOMPARE(editor.content, content);
    QCOMPARE(editor.selText(), QString::fromUtf8(content));
    QCOMPARE(busy.times, 1);
    QCOMPARE(busy.depth, 0);
    QCOMPARE(progress.depth, 0);
    // The last progress value equals the total, so the display reached its end.
    QCOMPARE(progress.values.last(), progress.total);
}

void TestPrintCommand::failureShowsOneMessage_data()
{
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QStringList>("calls");

    QTest::newRow("printer cannot start the document")
        << "start"
        << QStringList { "documentName Velmo Pellin", "findDefaultPrinter", "startDocument" };
    QTest::newRow("a page cannot be painted")
        << "page"
        << QStringList { "documentName Velmo Pellin", "findDefaultPrinter", "startDocument",
               "page keep me" };
    QTest::newRow("spooler refuses the job")
        << "endDoc"
        << QStringList { "documentName Velmo Pellin", "findDefaultPrinter", "startDocument",
               "page keep me", "fontSize 28", "endDoc" };
}

void TestPrintCommand::failureShowsOneMessage()
{
    QFETCH(QString, failing);
    QFETCH(QStringList, calls);

    fakes::FakeEditor editor;
    editor.content = "keep me";
    fakes::FakeFileDialog dialog;
    FakePrinter printer;
    // Only the step named by the data row is set to fail; the other two keep their empty text and
    // succeed.
    const QString reason = QStringLiteral("The queue said no.");
    (failing == "start"         ? printer.failStart
            : failing == "page" ? printer.failPage
                                : printer.failEndDoc)
        = reason;
    // The message comes after the busy cursor and the progress display have gone.
    struct : fakes::FakeErrorReport
    {
        // Kept inside the error report so showError can read their depths at the moment the
        // message is shown.
        printfakes::FakeBusy busy;
        printfakes::FakeProgress progress;
        QList<int> depths;
        void showError(const QString &message) override
        {
            depths << busy.depth << progress.depth;
            FakeErrorReport::showError(message);
        }
    } errors;

    printing::printText(editor, dialog, printer, errors, &errors.busy, &errors.progress);

    QCOMPARE(printer.calls, calls);
    QCOMPARE(errors.messages, QStringList { "Nothing was printed.\n" + reason });
    // Two zeros: neither the busy cursor nor the progress display was still open when the message
    // came.
    QCOMPARE(errors.depths, QList<int>({ 0, 0 }));
    QCOMPARE(editor.content, QByteArray("keep me"));
    // A failed print must leave the document untouched and add no undo step.
    QCOMPARE(editor.undoSteps, 0);
}

void TestPrintCommand::userIsToldAboutThePrinter_data()
{
    QTest::addColumn<host::DefaultPrinter>("found");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("sent");

    host::DefaultPrinter notRunning;
    notRunning.service = host::DefaultPrinter::Service::NotRunning;
    host::DefaultPrinter noDefault;
    noDefault.anyInstalled = true;
    host::DefaultPrinter stopped = FakePrinter::desk();
    stopped.stopped = true;

    // The first three rows stop after the lookup with nothing sent; only the stopped printer's row
    // still sends the job and then warns.
    QTest::newRow("service not running")
        << notRunning << "Nothing was printed.\nThe printing service is not running." << false;
    QTest::newRow("printers but no default")
        << noDefault << "Nothing was printed.\nNo printer is chosen as the default printer."
        << false;
    QTest::newRow("no printer at all")
        << host::DefaultPrinter() << "Nothing was printed.\nNo printer is installed." << false;
    QTest::newRow("stopped printer still gets the job")
        << stopped
        << "The printer \"Desk\" is stopped. The job waits in its queue until the printer is "
           "started again."
        << true;
}

void TestPrintCommand::userIsToldAboutThePrinter()
{
    QFETCH(host::DefaultPrinter, found);
    QFETCH(QString, message);
    QFETCH(bool, sent);

    fakes::FakeEditor editor;
    editor.content = "keep me";
    fakes::FakeFileDialog dialog;
    FakePrinter printer;
    printer.found = found;
    fakes::FakeErrorReport errors;
    printfakes::FakeBusy busy;
    printfakes::FakeProgress progress;

    printing::printText(editor, dialog, printer, errors, &busy, &progress);

    QCOMPARE(errors.messages, QStringList { message });
    QCOMPARE(printer.calls.contains(QStringLiteral("startDocument")), sent);
    // A print that never started a document ends at the lookup; one that did ends at endDoc.
    QCOMPARE(printer.calls.last(), sent ? QStringLiteral("endDoc") : "findDefaultPrinter");
    QCOMPARE(busy.depth, 0);
    QCOMPARE(progress.depth, 0);
    QCOMPARE(editor.content, QByteArray("keep me"));
}

void TestPrintCommand::waitingForTheService_data()
{
    QTest::addColumn<int>("lookupWaits"); // -1: never answers
    QTest::addColumn<int>("sendWaits");
    // Counts the progress waits: 3 means the wait() of the third slice returns false, as a Cancel
    // click would.
    QTest::addColumn<int>("stopAtWait"); // the user's Cancel; -1: never
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("lastCall");

    const QString silent
        = QStringLiteral("Nothing was printed.\nThe printing service did not answer.");
    QTest::newRow("slow to name the printer, then prints") << 5 << 0 << -1 << QString() << "endDoc";
    QTest::newRow("slow to take the job, then prints") << 0 << 5 << -1 << QString() << "endDoc";
    QTest::newRow("silent when asked for the printer") << -1 << 0 << -1 << silent << "gave up";
    QTest::newRow("silent when sent the job") << 0 << -1 << -1 << silent << "gave up";
    QTest::newRow("stopped by the user while asking for the printer")
        << -1 << 0 << 3 << QString() << "gave up";
    QTest::newRow("stopped by the user while sending the job")
        << 0 << -1 << 3 << QString() << "gave up";
}

void TestPrintCommand::waitingForTheService()
{
    // Each wait shows on the progress display, which may stop it; a service that stays silent is
    // given up after the time allowed, the user's Cancel at once and without a word.
    QFETCH(int, lookupWaits);
    QFETCH(int, sendWaits);
    QFETCH(int, stopAtWait);
    QFETCH(QString, message);
    QFETCH(QString, lastCall);

    fakes::FakeEditor editor;
    editor.content = "keep me";
    fakes::FakeFileDialog dialog;
    FakePrinter printer;
    printer.lookupWaits = lookupWaits;
    printer.sendWaits = sendWaits;
    fakes::FakeErrorReport errors;
    printfakes::FakeBusy busy;
    printfakes::FakeProgress progress;
    progress.stopAtWait = stopAtWait;
    // 100 ms keeps the silent rows short; 60 s gives the user's Cancel, at the third wait, time to
    // come first, so the stop cannot come from the time allowed running out.
    const auto allowed = stopAtWait < 0 ? 100ms : 60s;

    QElapsedTimer clock;
    clock.start();
    printing::printText(editor, dialog, printer, errors, &busy, &progress, allowed);

    QCOMPARE(errors.messages, message.isEmpty() ? QStringList() : QStringList { message });
    QCOMPARE(printer.calls.last(), lastCall);
    // Nothing is laid out for a printer the service never named.
    QCOMPARE(printer.calls.contains(QStringLiteral("startDocument")), lookupWaits >= 0);
    // Only when both services answer is every wait a finished one, so the lookup's and the send's
    // waits add up exactly, e.g. 5 + 0.
    if (lookupWaits >= 0 && sendWaits >= 0)
        QCOMPARE(progress.waits, lookupWaits + sendWaits);
    if (stopAtWait >= 0)
        QCOMPARE(progress.waits, stopAtWait);
    else
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(busy.depth, 0);
    QCOMPARE(progress.depth, 0);
    QCOMPARE(editor.content, QByteArray("keep me"));
}

void TestPrintCommand::cancelSendsNothingAndSaysNothing()
{
    // Many pages, and the user stops at the second look at the progress: the document is
    // dropped after the pages painted so far, and it is never ended.
    QByteArray text;
    for (int i = 0; i < 5000; ++i)
        text += "line " + QByteArray::number(i) + "\r\n";
    fakes::FakeEditor editor;
    editor.content = text;
    fakes::FakeFileDialog dialog;
    FakePrinter printer;
    fakes::FakeErrorReport errors;
    printfakes::FakeBusy busy;
    printfakes::FakeProgress progress;
    // advance answers "go on" while it has seen at most one value: the first call (one value)
    // continues, the second (two values) stops, which is why exactly two values are recorded.
    progress.stopAt = 1;

    printing::printText(editor, dialog, printer, errors, &busy, &progress);

    QCOMPARE(progress.values.size(), 2);
    QCOMPARE(printer.calls.first(), QStringLiteral("documentName Velmo Pellin"));
    QCOMPARE(printer.calls.last(), QStringLiteral("abandon"));
    // Pages were painted before the stop, and the document is dropped rather than ended.
    QVERIFY(printer.calls.filter(QStringLiteral("page ")).size() >= 2);
    QVERIFY(!printer.calls.contains(QStringLiteral("endDoc")));
    QCOMPARE(errors.messages, QStringList());
    QCOMPARE(busy.depth, 0);
    QCOMPARE(progress.depth, 0);
    QCOMPARE(editor.content, text);
}

void TestPrintCommand::longLineShowsProgressAsItGoes()
{
    // One line of 4 MiB without a space: the progress display hears of it many times on the
    // way, rising, and all of the line is printed.
    const QByteArray text(4 << 20, 'x');
    fakes::FakeEditor editor;
    editor.content = text;
    fakes::FakeFileDialog dialog;
    FakePrinter printer;
    // 4 MiB of 'x' at 1000 columns a line is about 4,200 lines, with no word break anywhere in
    // them.
    printer.columns = 1000;
    fakes::FakeErrorReport errors;
    printfakes::FakeProgress progress;

    // No busy indicator is passed, so the command is expected to print without one.
    printing::printText(editor, dialog, printer, errors, nullptr, &progress);

    QCOMPARE(errors.messages, QStringList());
    QVERIFY2(progress.values.size() >= 100, qPrintable(QString::number(progress.values.size())));
    // Progress values never go down, and the last one reaches the total.
    QVERIFY(std::is_sorted(progress.values.cbegin(), progress.values.cend()));
    QCOMPARE(progress.values.last(), progress.total);
    // Every character of the one long line reaches some page, none lost at the pieces' joins.
    QCOMPARE(printer.printed.count(u'x'), text.size());
    QCOMPARE(printer.calls.last(), QStringLiteral("endDoc"));
}

QTEST_MAIN(TestPrintCommand)
#include "tst_print_command.moc"
