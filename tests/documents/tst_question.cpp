// The question adapter offscreen, alone and through the real Save command: a message box with
// "Save as UTF-8" and Cancel, where only the first says yes and Cancel is the default and Escape.

#include "documents/document_commands.h"
#include "fakes/fakes.h"
#include "host/posix_file_store.h"
#include "host/qt_question.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Runs the step once the next modal message box is up. Should the step fail, the box is closed so
// that the test ends instead of waiting for a user.
void whenAsked(std::function<void(QMessageBox *)> step)
{
    // A zero-delay timer queues the step to run inside the event loop that the modal box starts,
    // because the caller goes on to block in that box.
    QTimer::singleShot(0, qApp, [step] {
        // The inner lambda takes the early return that QTRY_VERIFY and QCOMPARE make on failure,
        // so the clean-up below still runs.
        [&] {
            // QTRY_VERIFY polls until its timeout, since the box may not yet be the active modal
            // widget when the timer fires.
            QTRY_VERIFY(qobject_cast<QMessageBox *>(QApplication::activeModalWidget()));
            step(qobject_cast<QMessageBox *>(QApplication::activeModalWidget()));
        }();
        if (QTest::currentTestFailed()) {
            // Closing every modal widget ends each box's own event loop, so the blocked call
            // returns and the failure is reported.
            while (QWidget *modal = QApplication::activeModalWidget())
                modal->close();
        }
    });
}

QPushButton *buttonLabelled(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *button : box->buttons()) {
        // Mnemonic ampersands are removed, so a button shown as "&Cancel" matches "Cancel".
        if (button->text().remove(QLatin1Char('&')) == text)
            return qobject_cast<QPushButton *>(button);
    }
    // Null when no button carries the text; the checks in the tests catch that case.
    return nullptr;
}

enum class Reply { Escape, Return, Close, Cancel, SaveAsUtf8 };

void reply(QMessageBox *box, Reply how)
{
    switch (how) {
    case Reply::Escape:
        QTest::keyClick(box, Qt::Key_Escape);
        break;
    case Reply::Return:
        QTest::keyClick(box, Qt::Key_Return);
        break;
    case Reply::Close:
        box->close();
        break;
    case Reply::Cancel:
        QTest::mouseClick(buttonLabelled(box, QStringLiteral("Cancel")), Qt::LeftButton);
        break;
    case Reply::SaveAsUtf8:
        QTest::mouseClick(buttonLabelled(box, QStringLiteral("Save as UTF-8")), Qt::LeftButton);
        break;
    }
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A readable marker is returned when the file cannot be opened, so a failed QCOMPARE shows it
    // rather than an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(cannot read)");
}

} // namespace

// Registering Reply lets addColumn and QFETCH carry it through the data rows.
Q_DECLARE_METATYPE(Reply)

class QuestionTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void onlyTheGoOnButtonSaysYes_data();
    void onlyTheGoOnButtonSaysYes();
    void saveAsksThroughTheMessageBox_data();
    void saveAsksThroughTheMessageBox();

private:
    QWidget *m_window = nullptr;
};

void QuestionTest::init()
{
    // A fresh, shown window for each row, which the box must take as its parent.
    m_window = new QWidget;
    m_window->show();
}

void QuestionTest::cleanup()
{
    // init runs before each row and cleanup after it, so each window is deleted exactly once.
    delete m_window;
}

void QuestionTest::onlyTheGoOnButtonSaysYes_data()
{
    QTest::addColumn<Reply>("how");
    QTest::addColumn<bool>("yes");
    QTest::newRow("Escape") << Reply::Escape << false;
    // Return presses the default button, which is Cancel, so the answer is no.
    QTest::newRow("Return: Cancel is the default") << Reply::Return << false;
    QTest::newRow("closed") << Reply::Close << false;
    QTest::newRow("Cancel") << Reply::Cancel << false;
    QTest::newRow("Save as UTF-8") << Reply::SaveAsUtf8 << true;
}

void QuestionTest::onlyTheGoOnButtonSaysYes()
{
    QFETCH(Reply, how);
    QFETCH(bool, yes);
    host::QtQuestion question(m_window);
    // This flag proves that the checks ran before ask returned.
    bool looked = false;
    whenAsked([&](QMessageBox *box) {
        QCOMPARE(box->objectName(), QStringLiteral("questionBox"));
        QCOMPARE(box->parentWidget(), m_window);
        QCOMPARE(box->text(), QStringLiteral("Go on?"));
        QCOMPARE(box->buttons().size(), 2);
        QPushButton *cancel = buttonLabelled(box, QStringLiteral("Cancel"));
        QVERIFY(cancel);
        QVERIFY(buttonLabelled(box, QStringLiteral("Save as UTF-8")));
        QCOMPARE(box->defaultButton(), cancel);
        QCOMPARE(box->escapeButton(), cancel);
        looked = true;
        reply(box, how);
    });
    // ask blocks until the step queued above replies.
    QCOMPARE(question.ask(QStringLiteral("Go on?"), QStringLiteral("Save as UTF-8")), yes);
    QVERIFY(looked);
}

void QuestionTest::saveAsksThroughTheMessageBox_data()
{
    QTest::addColumn<Reply>("how");
    QTest::newRow("Escape") << Reply::Escape;
    QTest::newRow("Cancel") << Reply::Cancel;
    QTest::newRow("Save as UTF-8") << Reply::SaveAsUtf8;
}

void QuestionTest::saveAsksThroughTheMessageBox()
{
    QFETCH(Reply, how);
    QTemporaryDir dir;
    const QString legacy = dir.filePath(QStringLiteral("legacy.txt"));
    const QString chosen = dir.filePath(QStringLiteral("chosen.txt"));
    {
        QFile file(legacy);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The byte 0xE9 on its own is not valid UTF-8, so opening takes the file as Windows-1252,
        // as checked below.
        file.write("caf\xe9\r\n");
    }
    fakes::FakeEditor editor;
    fakes::FakeFileDialog dialog;
    fakes::FakeErrorReport errors;
    host::PosixFileStore files;
    host::QtQuestion question(m_window);
    // The dialog answers the open with legacy and the save with chosen, in that order.
    dialog.answers << legacy << chosen;
    documents::openDocument(editor, dialog, files, errors);
    QCOMPARE(editor.fmt.encoding, documents::Encoding::Windows1252);
    // U+6F22 has no Windows-1252 byte, so the save has to ask before it can write.
    editor.setSelText(QStringLiteral("\u6f22 "));

    QString shown;
    whenAsked([&](QMessageBox *box) {
        shown = box->text();
        // The question comes before anything is written to the chosen path.
        QVERIFY(!QFile::exists(chosen));
        reply(box, how);
    });
    documents::saveDocument(editor, dialog, files, errors, question);

    QVERIFY2(shown.contains(QDir::toNativeSeparators(chosen)), qPrintable(shown));
    QVERIFY2(shown.contains(QStringLiteral("Windows-1252")), qPrintable(shown));
    QVERIFY2(shown.contains(QStringLiteral("\u201c\u6f22\u201d (U+6F22)")), qPrintable(shown));
    QVERIFY(errors.messages.isEmpty());
    if (how == Reply::SaveAsUtf8) {
        // Example: the typed "漢 " becomes E6 BC A2 20 in UTF-8, and é goes from E9 to C3 A9; the
        // CRLF is unchanged.
        QCOMPARE(readFile(chosen), QByteArray("\xe6\xbc\xa2 caf\xc3\xa9\r\n"));
        QCOMPARE(editor.fmt.encoding, documents::Encoding::Utf8);
        QCOMPARE(dialog.fileName(), chosen);
    } else {
        // Listing hidden files as well shows that refusing leaves no file, not even a hidden one,
        // beside the original.
        QCOMPARE(
            QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { "legacy.txt" });
        QCOMPARE(editor.fmt.encoding, documents::Encoding::Windows1252);
        // Refusing keeps the document's name and encoding as they were when it was opened.
        QCOMPARE(dialog.fileName(), legacy);
    }
}

QTEST_MAIN(QuestionTest)
#include "tst_question.moc"
