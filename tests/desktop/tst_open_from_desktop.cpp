// A file handed to the window by the desktop, from the command line or dropped on it, opens as
// Open opens it: the same bytes and format (Save writes them back unchanged), the same last file
// name for Save, the same message for a file that cannot be read.
#include "app/main_window.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// Runs the step once the next modal dialog's event loop is going; on a failure every dialog is
// closed so that the test ends instead of waiting for a user.
void whenModal(std::function<void()> step)
{
    QTimer::singleShot(0, qApp, [step] {
        [&] {
            QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
            step();
        }();
        if (QTest::currentTestFailed()) {
            while (QWidget *modal = QApplication::activeModalWidget())
                modal->close();
        }
    });
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class OpenFromDesktopTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void opensAsOpenDoes_data();
    void opensAsOpenDoes();
    void unreadableFileGivesOpensMessage_data();
    void unreadableFileGivesOpensMessage();

private:
    // Saves through the Save dialog to `target`; returns the name the dialog first proposed.
    QString saveAs(const QString &target);

    std::unique_ptr<QTemporaryDir> m_dir;
    app::Frmcalendar *m_window = nullptr;
};

void OpenFromDesktopTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_window = new app::Frmcalendar;
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void OpenFromDesktopTest::cleanup()
{
    delete m_window;
}

QString OpenFromDesktopTest::saveAs(const QString &target)
{
    QString proposed;
    whenModal([&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        proposed = dialog->selectedFiles().value(0);
        dialog->selectFile(target);
        QCOMPARE(dialog->selectedFiles(), QStringList { target });
        static_cast<QDialog *>(dialog)->accept();
    });
    m_window->saveFile();
    return proposed;
}

void OpenFromDesktopTest::opensAsOpenDoes_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("afterPaste");
    // Pasting "€\n" at the start shows the format that Open's detection chose: the encoding
    // of the euro sign and the line end it gets.
    QTest::newRow("UTF-8, LF") << QByteArray("caf\xc3\xa9\nnext\n")
                               << QByteArray("\xe2\x82\xac\ncaf\xc3\xa9\nnext\n");
    QTest::newRow("legacy 8-bit, CR LF")
        << QByteArray("caf\xe9\r\n\x80 euro\r\n") << QByteArray("\x80\r\ncaf\xe9\r\n\x80 euro\r\n");
    QTest::newRow("UTF-16 LE with BOM, CR") << QByteArray("\xff\xfe"
                                                          "a\0\r\0b\0",
        8) << QByteArray("\xff\xfe\xac\x20\r\0a\0\r\0b\0", 12);
    QTest::newRow("NUL bytes") << QByteArray("a\0b\0\r\n", 6)
                               << QByteArray("\xe2\x82\xac\r\na\0b\0\r\n", 11);
}

void OpenFromDesktopTest::opensAsOpenDoes()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, afterPaste);
    const QString path = m_dir->filePath(QStringLiteral("given.txt"));
    QVERIFY(writeFile(path, content));

    m_window->openPath(path);
    QVERIFY(!QApplication::activeModalWidget());
    QGuiApplication::clipboard()->setText(QString::fromUtf8("\u20ac\n"));
    m_window->paste();
    const QString copy = m_dir->filePath(QStringLiteral("copy.txt"));
    QCOMPARE(saveAs(copy), path);
    QCOMPARE(readFile(copy).toHex(' '), afterPaste.toHex(' '));
}

void OpenFromDesktopTest::unreadableFileGivesOpensMessage_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << QStringLiteral("missing.txt")
                             << QStringLiteral("No such file or directory");
    QTest::newRow("a folder") << QStringLiteral("folder") << QString();
}

void OpenFromDesktopTest::unreadableFileGivesOpensMessage()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("folder")));
    const QString path = m_dir->filePath(name);

    QStringList messages;
    std::function<void()> readMessage = [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        messages << box->text();
        box->accept();
    };
    whenModal(readMessage);
    m_window->openPath(path);
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages[0].startsWith(QStringLiteral("Cannot open file %1:\n").arg(path)),
        qPrintable(messages[0]));
    QVERIFY2(messages[0].contains(reason), qPrintable(messages[0]));

    // The editor stayed empty: Save writes nothing into a new file. The name was still taken.
    const QString copy = m_dir->filePath(QStringLiteral("copy.txt"));
    QCOMPARE(saveAs(copy), path);
    QCOMPARE(readFile(copy), QByteArray());
}

QTEST_MAIN(OpenFromDesktopTest)
#include "tst_open_from_desktop.moc"
