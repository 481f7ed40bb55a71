// A file handed to the window by the desktop, from the command line or dropped on it, opens as
// Open opens it: the same bytes and format (Save writes them back unchanged), the same last file
// name for Save, the same message for a file that cannot be read. A drop of several files or of
// one that is not on this computer is refused with a message and changes nothing.
#include "app/file_drop.h"
#include "app/main_window.h"
#include "host/file_name.h"
#include "when_modal.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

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

// A file manager's drag: its uri-list as written, with the plain-text copy they add beside it.
std::unique_ptr<QMimeData> uriList(const QByteArray &lines)
{
    auto data = std::make_unique<QMimeData>();
    if (!lines.isNull())
        data->setData(QStringLiteral("text/uri-list"), lines);
    data->setText(QStringLiteral("some text"));
    return data;
}

struct DropResult
{
    bool enterAccepted = false;
    bool dropAccepted = false;
    Qt::DropAction action = Qt::IgnoreAction;
};

// Drags `data` onto the middle of `widget` and drops it there, as the window system delivers a
// drop: the innermost widget under the pointer gets the drag first and passes it up to its parents.
// A file manager offers every action and proposes a move. Then runs what the window put off until
// after the drop.
DropResult dropOn(QWidget *widget, const QMimeData &data)
{
    // The innermost widget under the middle of `widget` (an editor's viewport, say).
    const QPoint middle(widget->width() / 2, widget->height() / 2);
    QWidget *target = widget->childAt(middle) ? widget->childAt(middle) : widget;
    const QPointF at = target->mapFrom(widget, middle);
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    DropResult result;
    QDragEnterEvent enter(at.toPoint(), offered, &data, Qt::LeftButton, Qt::NoModifier);
    enter.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(target, &enter);
    result.enterAccepted = enter.isAccepted();
    if (result.enterAccepted) {
        QDropEvent drop(at, offered, &data, Qt::NoButton, Qt::NoModifier);
        drop.setDropAction(Qt::MoveAction);
        QApplication::sendEvent(target, &drop);
        result.dropAccepted = drop.isAccepted();
        result.action = drop.dropAction();
    }
    QCoreApplication::sendPostedEvents(target->window(), QEvent::MetaCall);
    return result;
}

// The file's bytes and the names in its folder, as the system has them: Qt would turn a byte that
// is not UTF-8 into U+FFFD.
QByteArray readRawFile(const QByteArray &path)
{
    QByteArray bytes;
    const int fd = ::open(path.constData(), O_RDONLY);
    char buffer[4096];
    ssize_t got;
    while (fd >= 0 && (got = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, got);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0 ? bytes : QByteArray("<unreadable>");
}

QList<QByteArray> rawListing(const QByteArray &folder)
{
    QList<QByteArray> names;
    if (DIR *dir = ::opendir(folder.constData())) {
        while (const dirent *entry = ::readdir(dir)) {
            if (qstrcmp(entry->d_name, ".") != 0 && qstrcmp(entry->d_name, "..") != 0)
                names << QByteArray(entry->d_name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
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
    void fileTooBigForMemoryIsRefused();
    void readsWhatIsDropped_data();
    void readsWhatIsDropped();
    void droppedFileOpens_data();
    void droppedFileOpens();
    void nameThatIsNotUtf8OpensAndSavesBack();
    void refusedDropSaysWhyAndChangesNothing_data();
    void refusedDropSaysWhyAndChangesNothing();
    void textIsNotTheWindowsBusiness();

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

void OpenFromDesktopTest::fileTooBigForMemoryIsRefused()
{
    // 2 GiB that take no disk, with a real limit on the address space a quarter of that above
    // what the program uses: an allocation of the file would fail, touching it would end us.
    const QString path = m_dir->filePath(QStringLiteral("big.txt"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(qint64(2) << 30));
    }
    QFile status(QStringLiteral("/proc/self/status"));
    QVERIFY(status.open(QIODevice::ReadOnly));
    qint64 used = 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            used = line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    QVERIFY(used > 0);
    struct rlimit old;
    ::getrlimit(RLIMIT_AS, &old);
    const struct rlimit limit = { rlim_t(used + (512 << 20)), old.rlim_max };
    QCOMPARE(::setrlimit(RLIMIT_AS, &limit), 0);

    QStringList messages;
    whenModal([&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        messages << box->text();
        box->accept();
    });
    m_window->openPath(path);
    ::setrlimit(RLIMIT_AS, &old);
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages[0].startsWith(QStringLiteral("Cannot open file ")), qPrintable(messages[0]));
    QVERIFY2(messages[0].contains(QStringLiteral("The file is 2.0 GiB")), qPrintable(messages[0]));
    QVERIFY2(messages[0].contains(QRegularExpression(QStringLiteral("only [0-9.]+ MiB"))),
        qPrintable(messages[0]));
}

void OpenFromDesktopTest::readsWhatIsDropped_data()
{
    QTest::addColumn<QByteArray>("uriList");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("pathOrMessage");
    const int open = app::FileDrop::Open;
    const int refuse = app::FileDrop::Refuse;
    const int ignore = app::FileDrop::Ignore;
    QTest::newRow("one file") << QByteArray("file:///tmp/notes.txt\r\n") << open
                              << QStringLiteral("/tmp/notes.txt");
    QTest::newRow("escaped name, no line end")
        << QByteArray("file:///tmp/some%20folder/caf%C3%A9.txt") << open
        << QString::fromUtf8("/tmp/some folder/caf\u00e9.txt");
    QTest::newRow("bytes that are not UTF-8")
        << QByteArray("file:///tmp/%FF%FE%20caf%C3%A9.txt") << open
        << host::fileNameFromBytes("/tmp/\xff\xfe caf\xc3\xa9.txt");
    QTest::newRow("this computer named") << QByteArray("file://localhost/tmp/a/../notes.txt\r\n")
                                         << open << QStringLiteral("/tmp/notes.txt");
    QTest::newRow("two files") << QByteArray("file:///tmp/a.txt\r\nfile:///tmp/b.txt\r\n") << refuse
                               << QStringLiteral("Only one file can be opened at a time.");
    QTest::newRow("a local and a remote file")
        << QByteArray("file:///tmp/a.txt\r\nhttps://example.org/b.txt\r\n") << refuse
        << QStringLiteral("Only one file can be opened at a time.");
    QTest::newRow("remote file") << QByteArray("sftp://server/home/me/notes.txt\r\n") << refuse
                                 << QStringLiteral("Only a file on this computer can be opened, "
                                                   "not:\nsftp://server/home/me/notes.txt");
    QTest::newRow("web link, password hidden")
        << QByteArray("https://me:secret@example.org/notes.txt\r\n") << refuse
        << QStringLiteral("Only a file on this computer can be opened, "
                          "not:\nhttps://me@example.org/notes.txt");
    QTest::newRow("file on another computer")
        << QByteArray("file://server/share/notes.txt\r\n") << refuse
        << QStringLiteral("Only a file on this computer can be opened, "
                          "not:\nfile://server/share/notes.txt");
    QTest::newRow("plain text only") << QByteArray() << ignore << QString();
    QTest::newRow("empty list") << QByteArray("") << ignore << QString();
}

void OpenFromDesktopTest::readsWhatIsDropped()
{
    QFETCH(QByteArray, uriList);
    QFETCH(int, action);
    QFETCH(QString, pathOrMessage);
    const app::FileDrop drop = app::readFileDrop(::uriList(uriList).get());
    QCOMPARE(int(drop.action), action);
    QCOMPARE(action == app::FileDrop::Open ? drop.path : drop.message, pathOrMessage);
    QCOMPARE(int(app::readFileDrop(nullptr).action), int(app::FileDrop::Ignore));
}

void OpenFromDesktopTest::droppedFileOpens_data()
{
    // Where it lands: the calendar takes no drops itself; the editor takes dropped text but
    // leaves a file manager's list of files to the window.
    QTest::addColumn<QString>("target");
    QTest::newRow("on the calendar") << QStringLiteral("Calendar1");
    QTest::newRow("on the editor") << QStringLiteral("Text1");
}

void OpenFromDesktopTest::droppedFileOpens()
{
    QFETCH(QString, target);
    const QString path = m_dir->filePath(QString::fromUtf8("dropped \u00e9.txt"));
    const QByteArray content("caf\xe9\r\n\x80 euro\r\n");
    QVERIFY(writeFile(path, content));

    auto *widget = m_window->findChild<QWidget *>(target);
    QVERIFY(widget);
    const auto data = uriList(QUrl::fromLocalFile(path).toEncoded() + "\r\n");
    const DropResult result = dropOn(widget, *data);
    QVERIFY(result.enterAccepted);
    QVERIFY(result.dropAccepted);
    // Never a move, which would make the file manager delete the file.
    QCOMPARE(result.action, Qt::CopyAction);
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(readFile(path), content);

    const QString copy = m_dir->filePath(QStringLiteral("copy.txt"));
    QCOMPARE(saveAs(copy), path);
    QCOMPARE(readFile(copy).toHex(' '), content.toHex(' '));
}

void OpenFromDesktopTest::nameThatIsNotUtf8OpensAndSavesBack()
{
    const QByteArray folder = QFile::encodeName(m_dir->path());
    const QByteArray name = folder + "/\xff\xfe.txt";
    const QByteArray content("caf\xe9\r\n");
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, content.constData(), content.size()), ssize_t(content.size()));
    ::close(fd);

    const auto data = uriList(
        "file://" + QUrl::toPercentEncoding(QString::fromLatin1(folder), "/") + "/%FF%FE.txt\r\n");
    // A message would mean the name was lost: note it and close it, instead of waiting.
    QStringList messages;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&messages] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            messages << box->text();
            box->close();
        }
    });
    closer.start(50);
    const DropResult result = dropOn(m_window, *data);
    closer.stop();
    QVERIFY(result.dropAccepted);
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
    QGuiApplication::clipboard()->setText(QString::fromUtf8("\u20ac\n"));
    m_window->paste();

    // The Save dialog proposes the dropped file, shown as best it can be, and is taken as it is.
    QString proposed;
    whenModal([&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        proposed = dialog->selectedFiles().value(0);
        static_cast<QDialog *>(dialog)->accept();
    });
    m_window->saveFile();
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QCOMPARE(proposed, m_dir->path() + QString::fromUtf8("/\ufffd\ufffd.txt"));
    QCOMPARE(readRawFile(name).toHex(' '), QByteArray("\x80\r\ncaf\xe9\r\n").toHex(' '));
    QCOMPARE(rawListing(folder), QList<QByteArray> { "\xff\xfe.txt" });
}

void OpenFromDesktopTest::refusedDropSaysWhyAndChangesNothing_data()
{
    QTest::addColumn<QByteArray>("uriList");
    QTest::addColumn<QString>("message");
    QTest::newRow("two files") << QByteArray("file://%1/a.txt\r\nfile://%1/b.txt\r\n")
                               << QStringLiteral("Only one file can be opened at a time.");
    QTest::newRow("remote file") << QByteArray("sftp://server/a.txt\r\n")
                                 << QStringLiteral("Only a file on this computer can be opened, "
                                                   "not:\nsftp://server/a.txt");
}

void OpenFromDesktopTest::refusedDropSaysWhyAndChangesNothing()
{
    QFETCH(QByteArray, uriList);
    QFETCH(QString, message);
    const QString first = m_dir->filePath(QStringLiteral("first.txt"));
    const QByteArray content("kept\n");
    QVERIFY(writeFile(first, content));
    m_window->openPath(first);
    // The files a refused list names exist, so that only the refusal can keep them out.
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("a.txt")), "a\n"));
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("b.txt")), "b\n"));
    const auto data = ::uriList(QString::fromLatin1(uriList).arg(m_dir->path()).toUtf8());

    QStringList messages;
    whenModal([&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        messages << box->text();
        box->accept();
    });
    const DropResult result = dropOn(m_window, *data);
    QVERIFY(result.dropAccepted);
    QCOMPARE(result.action, Qt::CopyAction);
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QCOMPARE(messages, QStringList { message });

    const QString copy = m_dir->filePath(QStringLiteral("copy.txt"));
    QCOMPARE(saveAs(copy), first);
    QCOMPARE(readFile(copy), content);
}

void OpenFromDesktopTest::textIsNotTheWindowsBusiness()
{
    // Over the calendar, which takes no text, nothing may take it: the window leaves text alone.
    const auto data = uriList(QByteArray());
    const DropResult result
        = dropOn(m_window->findChild<QWidget *>(QStringLiteral("Calendar1")), *data);
    QVERIFY(!result.enterAccepted);
    QVERIFY(!QApplication::activeModalWidget());
}

QTEST_MAIN(OpenFromDesktopTest)
#include "tst_open_from_desktop.moc"
