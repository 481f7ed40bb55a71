// The program's message boxes with the paths people really have: a path of a few thousand
// characters is cut in its middle to fit the box, keeping the file's name and the reason in view,
// and a name that is not UTF-8 shows as best it can.
#include "host/file_name.h"
#include "host/qt_error_report.h"
#include "host/qt_question.h"
#include "when_modal.h"

#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTest>

class MessageBoxesTest : public QObject
{
    Q_OBJECT
private slots:
    void longPathFitsTheBox_data();
    void longPathFitsTheBox();
};

void MessageBoxesTest::longPathFitsTheBox_data()
{
    QTest::addColumn<bool>("question");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("kept"); // each in view, whole
    QTest::addColumn<bool>("cut");

    QString folders;
    while (folders.size() < 3000)
        folders += QStringLiteral("/a folder of the project %1").arg(folders.size());
    const QString deep = folders.remove(QLatin1Char(' ')) + QStringLiteral("/notes.txt");
    const QString oneWord = QLatin1Char('/') + QString(3000, QLatin1Char('n')) + ".txt";
    QTest::newRow("error, deep path")
        << false << QStringLiteral("Cannot open file %1:\nNo such file or directory.").arg(deep)
        << QStringList { "Cannot open file /afolder", "/notes.txt:", "No such file or directory." }
        << true;
    QTest::newRow("error, a name of thousands of characters")
        << false << QStringLiteral("Cannot write file %1:\nFile name too long.").arg(oneWord)
        << QStringList { "Cannot write file /nnn", "nnn.txt:", "File name too long." } << true;
    QTest::newRow("question, deep path")
        << true
        << QStringLiteral("The file %1 is in Windows-1252, which cannot store \u201c\u6f22\u201d "
                          "(U+6F22), the first character of the text that does not fit.\n\n"
                          "Save it as UTF-8?")
               .arg(deep)
        << QStringList { "/notes.txt", "is in Windows-1252, which cannot store", "(U+6F22)",
               "Save it as UTF-8?" }
        << true;
    QTest::newRow("error, a short name that is not UTF-8")
        << false
        << QStringLiteral("Cannot open file %1:\nPermission denied.")
               .arg(host::fileNameFromBytes("/tmp/\xff\xfe.txt"))
        << QStringList { QString::fromUtf8("Cannot open file /tmp/\ufffd\ufffd.txt:\n"
                                           "Permission denied.") }
        << false;
}

void MessageBoxesTest::longPathFitsTheBox()
{
    QFETCH(bool, question);
    QFETCH(QString, message);
    QFETCH(QStringList, kept);
    QFETCH(bool, cut);
    QWidget window;
    window.resize(640, 480);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QString shown;
    whenModal([&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(label);
        shown = label->text();
        // Every word fits the label's width, the label fits the box and the box the screen.
        const QFontMetrics metrics(label->font());
        for (const QString &line : shown.split(QLatin1Char('\n'))) {
            for (const QString &word : line.split(QLatin1Char(' ')))
                QVERIFY2(metrics.horizontalAdvance(word) <= label->width(), qPrintable(word));
        }
        QVERIFY(box->rect().contains(label->geometry()));
        const QRect screen = box->screen()->availableGeometry();
        QVERIFY2(box->width() <= screen.width() && box->height() <= screen.height(),
            qPrintable(QStringLiteral("%1x%2").arg(box->width()).arg(box->height())));
        box->close();
    });
    if (question)
        host::QtQuestion(&window).ask(message, QStringLiteral("Save as UTF-8"));
    else
        host::QtErrorReport(&window).showError(message);
    QVERIFY(!QApplication::activeModalWidget());

    for (const QString &part : kept)
        QVERIFY2(shown.contains(part), qPrintable(shown));
    QCOMPARE(shown.contains(QChar(0x2026)), cut);
    QVERIFY(shown.size() < 600);
}

QTEST_MAIN(MessageBoxesTest)
#include "tst_message_boxes.moc"
