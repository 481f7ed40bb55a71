// Open and Save through the real file store with real files in a temporary folder; the dialog,
// editor and message box are fakes at the host interfaces.

#include "documents/document_commands.h"
#include "documents/memory_budget.h"
#include "fakes/fakes.h"
#include "host/posix_file_store.h"
#include "host/proc_system_memory.h"
#include "real_files.h"
#include "user_rights.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <optional>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using documents::DocumentFormat;
using documents::Encoding;

namespace {

// Names every entry of the folder, hidden and system ones included but not "." or "..", so a
// comparison of listings shows any temporary or backup file a command left behind.
QStringList listing(const QString &folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Uses lstat, so a symbolic link reports its own mode rather than its target's; a path that cannot
// be examined gives 0, which fails both S_ISLNK and any permission comparison.
mode_t modeOf(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode : 0;
}

// An ordinary user's rights while the tests run as root, as CI does, so that permissions are
// enforced.
class AsOrdinaryUser : public EffectiveUser
{
public:
    // Passes 65534 as both ids with an empty list; the tests scope each instance in a block around
    // the one call that must run with these rights.
    AsOrdinaryUser()
        : EffectiveUser(65534, 65534, {})
    {
    }
};

// Each value is a way prepare() makes a path fail. The open test uses the first six; the save test
// uses all but NotFound.
enum class Failure {
    NotFound,
    Folder,
    Fifo,
    Device,
    NameTooLong,
    NoPermission,
    ReadOnlyFolder,
    MissingFolder,
    FileTooLarge,
};

// Counts busy times, and notes whether each message came while busy.
class RecordingBusy : public host::BusyIndicator, public host::ErrorReport
{
public:
    // Number of begin() calls not yet matched by end(); it is zero between busy spans.
    int depth = 0;
    // Total number of begin() calls, so a test can count busy spans even after they ended.
    int times = 0;
    // The depth at each showError(); a 0 proves the message came after the busy span ended.
    QList<int> depthAtMessages;
    void begin() override
    {
        ++depth;
        ++times;
    }
    void end() override { --depth; }
    void showError(const QString &) override { depthAtMessages << depth; }
};

// Stops the work at one chosen call of advance(), and notes which step of the work each call
// came from.
class StoppingProgress : public host::Progress
{
public:
    // Asked on each advance() for the name of the step now running; when unset the step is
    // recorded as an empty string.
    std::function<QString()> stepNow;
    // Zero-based index of the advance() call that answers false; -1 matches no call, so the work
    // runs to its end.
    int stopAt = -1; // none
    QStringList steps;
    QList<int> values;
    int total = 0;
    int depth = 0;
    int begins = 0;

    void begin(const QString &, int steps) override
    {
        ++depth;
        ++begins;
        // Only the last begin()'s step count is kept; an unstopped run is expected to end with
        // this value.
        total = steps;
    }
    bool advance(int done) override
    {
        values << done;
        steps << (stepNow ? stepNow() : QString());
        // The call just appended sits at index size()-1, so with stopAt 50 the first fifty calls
        // answer true and the fifty-first answers false.
        return steps.size() - 1 != stopAt;
    }
    void end() override { --depth; }
};

// Notes, for each message, whether a progress display was still up.
class ProgressAtMessages : public host::ErrorReport
{
public:
    // Holds a reference, so the progress object must outlive this one; the tests declare both as
    // locals in the same function.
    explicit ProgressAtMessages(const StoppingProgress &progress)
        : m_progress(progress)
    {
    }
    QList<int> depthAtMessages;
    // Records the progress depth at each message, so 0 shows the display was closed before the
    // message appeared.
    void showError(const QString &) override { depthAtMessages << m_progress.depth; }

private:
    const StoppingProgress &m_progress;
};

// The system's figures as a test sets them.
class FixedMemory : public host::SystemMemory
{
public:
    // Default figures except the fields a test assigns, which figures() hands back unchanged.
    host::MemoryFigures given;
    host::MemoryFigures figures() const override { return given; }
};

// A file of `size` bytes that takes no room on the disk.
bool makeSparseFile(const QString &path, qint64 size)
{
    // O_TRUNC drops any old content, and ftruncate then sets the length as a hole, so a 4 GiB file
    // needs no disk blocks.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Fails if either the open or the truncation fails; the descriptor is closed whenever it was
    // opened, even after a failed truncation.
    const bool made = fd >= 0 && ::ftruncate(fd, size) == 0;
    if (fd >= 0)
        ::close(fd);
    return made;
}

// A real limit on the program's address space, this much above what it uses now.
class AddressSpaceLimit
{
public:
    // Only the soft limit moves; the hard limit is kept, which lets the destructor raise the soft
    // limit back to its old value.
    explicit AddressSpaceLimit(qint64 above)
    {
        ::getrlimit(RLIMIT_AS, &m_old);
        const qint64 used = host::ProcSystemMemory().figures().addressSpaceUsed;
        // With 300 MiB in use and 256 MiB asked for, the soft limit becomes 556 MiB.
        const struct rlimit limit = { rlim_t(used + above), m_old.rlim_max };
        ::setrlimit(RLIMIT_AS, &limit);
    }
    ~AddressSpaceLimit() { ::setrlimit(RLIMIT_AS, &m_old); }
    // Copying is deleted so the old limit is restored exactly once, by the one object that set it.
    AddressSpaceLimit(const AddressSpaceLimit &) = delete;
    AddressSpaceLimit &operator=(const AddressSpaceLimit &) = delete;

private:
    // The limits in force before construction, restored by the destructor.
    struct rlimit m_old;
};

// A v1 memory control group of its own below the one this process is in, removed at the end;
// invalid where there is none to make (no v1 memory hierarchy, or no right to make groups).
class MemoryGroup
{
public:
    // Finds the group this process is in from /proc/self/cgroup and makes a child group named
    // after the process id below it.
    explicit MemoryGroup(qint64 limit)
    {
        QFile cgroups(QStringLiteral("/proc/self/cgroup"));
        if (!cgroups.open(QIODevice::ReadOnly))
            return;
        for (const QByteArray &line : cgroups.readAll().split('\n')) {
            // Each line reads "id:controllers:path"; only a line whose controller field is exactly
            // "memory" counts, and if several match, the last one wins.
            const QList<QByteArray> parts = line.split(':');
            if (parts.size() == 3 && parts[1] == "memory") {
                // For a line "4:memory:/a/b" and process 1234 the path becomes
                // /sys/fs/cgroup/memory/a/b/vp-test-1234.
                m_path = QStringLiteral("/sys/fs/cgroup/memory") + QString::fromUtf8(parts[2])
                    + QStringLiteral("/vp-test-%1").arg(::getpid());
            }
        }
        // No memory line, or a directory the user may not make, leaves the object invalid with an
        // empty path.
        if (m_path.isEmpty() || !QDir().mkdir(m_path)) {
            m_path.clear();
            return;
        }
        // If the limit cannot be written the new group is removed again, so an invalid object
        // leaves nothing behind.
        if (!write(QStringLiteral("memory.limit_in_bytes"), QByteArray::number(limit))) {
            QDir().rmdir(m_path);
            m_path.clear();
        }
    }
    ~MemoryGroup()
    {
        // Only a group this object made is removed.
        if (!m_path.isEmpty())
            QDir().rmdir(m_path);
    }
    // Valid exactly when a group was made and its limit was written.
    bool isValid() const { return !m_path.isEmpty(); }
    // Writing a process id into cgroup.procs moves that process into this group.
    bool take(pid_t pid) { return write(QStringLiteral("cgroup.procs"), QByteArray::number(pid)); }

private:
    bool write(const QString &name, const QByteArray &value)
    {
        QFile file(m_path + QLatin1Char('/') + name);
        // QFile buffers its writes, so without flush the kernel would only see the value at close
        // and a refused value would not show up as false here.
        return file.open(QIODevice::WriteOnly) && file.write(value) == value.size() && file.flush();
    }
    QString m_path;
};

} // namespace

// Registering the enum lets QTest carry it as a column of test data.
Q_DECLARE_METATYPE(Failure)
Q_DECLARE_METATYPE(host::MemoryFigures)
using Files = QMap<QString, QByteArray>;
using Limits = QList<QPair<qint64, qint64>>;

// Each private slot is a test function; a slot ending in _data supplies the rows that its test
// function runs once per row.
class DocumentCommandsTest : public QObject
{
    Q_OBJECT

private slots:
    // QTest calls this before each test function and each data row, so every row starts from a
    // fresh folder and fresh fakes.
    void init();

    void goldenCorpusRoundTrips_data();
    void goldenCorpusRoundTrips();
    void bigAndOddFilesRoundTrip_data();
    void bigAndOddFilesRoundTrip();
    void hundredMegabytesRoundTrip();

    void saveWritesTheTextAndNotOneByteMore_data();
    void saveWritesTheTextAndNotOneByteMore();
    void saveReplacesTheWholeOldContent();
    void openTakesTheFilesLineEnd();

    void cancelledOpenChangesNothing();
    void cancelledSaveWritesNothing();

    void openErrorsKeepTheEditor_data();
    void openErrorsKeepTheEditor();
    void saveErrorsKeepTheFile_data();
    void saveErrorsKeepTheFile();
    void saveOnAFullDisk();
    void saveOnAReadOnlyFileSystem();
    void editorOutOfMemoryKeepsTheText();
    void systemFiguresAreRead_data();
    void systemFiguresAreRead();
    void memoryAvailableIsTheLeastFigure_data();
    void memoryAvailableIsTheLeastFigure();
    void fileTooBigForMemoryIsRefused_data();
    void fileTooBigForMemoryIsRefused();
    void fileTooBigForTheAddressSpaceIsRefused();
    void fileTooBigForAMemoryGroupIsRefused();
    void fileOfUnknownSizeShowsABusyBarAndStops();

    void saveKeepsPermissionBits();
    void newFileGetsTheUsualPermissions();
    void saveKeepsOwnerAndGroup();
    void saveThroughSymbolicLinkReplacesItsTarget();
    void saveSplitsAHardLink();

    void busyOnlyWhileReadingOrWriting();
    void stoppedOpenOrSaveChangesNothing_data();
    void stoppedOpenOrSaveChangesNothing();
    void progressEndsBeforeAnyMessage();

    void legacyTextStaysLegacy();
    void unstorableCharacterAsksFirst_data();
    void unstorableCharacterAsksFirst();

private:
    void open(const QString &path);
    void save(const QString &path);
    void editorHolds(const QByteArray &text);
    void oneMessageNames(const QString &path, const QString &reason);
    QString prepare(Failure failure, QString &reason, bool forSave);

    // Held by pointer so init() can replace it with a new temporary folder; replacing it destroys
    // the previous one.
    std::unique_ptr<QTemporaryDir> m_dir;
    fakes::FakeEditor m_editor;
    fakes::FakeFileDialog m_dialog;
    // The real store that reads and writes files on disk; the other members are fakes.
    host::PosixFileStore m_files;
    fakes::FakeErrorReport m_errors;
    fakes::FakeQuestion m_question;
};

void DocumentCommandsTest::init()
{
    // One failure row points XDG_CACHE_HOME at a folder that cannot be written; clearing it keeps
    // later tests from inheriting that.
    qunsetenv("XDG_CACHE_HOME");
    m_dir = std::make_unique<QTemporaryDir>();
    // Later tests need a real folder to write into; without one they cannot run.
    QVERIFY(m_dir->isValid());
    // Fresh fakes drop queued dialog answers, messages and editor state that an earlier test left.
    m_editor = fakes::FakeEditor();
    m_dialog = fakes::FakeFileDialog();
    m_errors = fakes::FakeErrorReport();
    m_question = fakes::FakeQuestion();
}

void DocumentCommandsTest::open(const QString &path)
{
    // Queues the path the fake dialog will answer with and runs Open; an empty path is how the
    // tests stand for a cancelled dialog.
    m_dialog.answers << path;
    documents::openDocument(m_editor, m_dialog, m_files, m_errors);
}

void DocumentCommandsTest::save(const QString &path)
{
    m_dialog.answers << path;
    // Like open(), but Save also gets the question fake it uses when the text does not fit the
    // file's encoding.
    documents::saveDocument(m_editor, m_dialog, m_files, m_errors, m_question);
}

void DocumentCommandsTest::oneMessageNames(const QString &path, const QString &reason)
{
    // Exactly one message is required, and it must hold the path in native form and the reason
    // text.
    QCOMPARE(m_errors.messages.size(), 1);
    const QString message = m_errors.messages.constFirst();
    QVERIFY2(message.contains(QDir::toNativeSeparators(path)), qPrintable(message));
    QVERIFY2(message.contains(reason), qPrintable(message));
}

void DocumentCommandsTest::goldenCorpusRoundTrips_data()
{
    QTest::addColumn<QString>("name");
    // CORPUS_DIR comes from the build; requiring at least twenty .txt files keeps a missing or
    // empty corpus from passing with no rows.
    const QStringList names = QDir(QStringLiteral(CORPUS_DIR)).entryList({ "*.txt" }, QDir::Files);
    QVERIFY(names.size() >= 20);
    for (const QString &name : names)
        QTest::newRow(qPrintable(name)) << name;
}

void DocumentCommandsTest::goldenCorpusRoundTrips()
{
    QFETCH(QString, name);
    const QString original = QStringLiteral(CORPUS_DIR "/") + name;
    const QString copy = m_dir->filePath(name);

    open(original);
    const QString shown = QStringLiteral(CORPUS_DIR "/editor/") + name;
    // Where the corpus holds an editor/ file of the same name, the editor's bytes must equal it;
    // hex shows a difference byte by byte.
    if (QFile::exists(shown))
        QCOMPARE(m_editor.content.toHex(' '), readFile(shown).toHex(' '));
    save(copy);

    QVERIFY2(m_errors.messages.isEmpty(), qPrintable(m_errors.messages.join('\n')));
    // Opening and saving must give back the original bytes exactly.
    QCOMPARE(readFile(copy).toHex(' '), readFile(original).toHex(' '));
    // The copy must be the only entry in the folder, so no temporary file is left beside it.
    QCOMPARE(listing(m_dir->path()), QStringList { name });
}

void DocumentCommandsTest::bigAndOddFilesRoundTrip_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // One MiB of bytes from a fixed multiply-add sequence starting at 1, so every run tests the
    // same data.
    QByteArray binary(1 << 20, Qt::Uninitialized);
    quint32 x = 1;
    for (char &byte : binary) {
        x = x * 1664525 + 1013904223;
        // Takes the top byte of each 32-bit state, where the sequence varies most.
        byte = char(x >> 24);
    }
    QByteArray legacy;
    // 100000 copies of one line that ends in CR LF and holds bytes above 0x7F.
    for (int i = 0; i < 100000; ++i)
        legacy += "Caf\xe9 cr\xe8me br\xfbl\xe9\x65 \x80 5\r\n";
    // Ten MiB with no line end at all.
    QTest::newRow("10 MB in one line") << QByteArray(10 << 20, 'x');
    QTest::newRow("1 MB of random bytes") << binary;
    QTest::newRow("1 MB of NUL bytes") << QByteArray(1 << 20, '\0');
    QTest::newRow("2.9 MB of legacy text") << legacy;
}

void DocumentCommandsTest::bigAndOddFilesRoundTrip()
{
    QFETCH(QByteArray, bytes);
    const QString original = m_dir->filePath(QStringLiteral("original"));
    const QString copy = m_dir->filePath(QStringLiteral("copy"));
    writeFile(original, bytes);

    open(original);
    save(copy);

    QVERIFY(m_errors.messages.isEmpty());
    QVERIFY(readFile(copy) == bytes);
}

void DocumentCommandsTest::hundredMegabytesRoundTrip()
{
    // Each line is 78 letters and CR LF, 80 bytes in all.
    QByteArray line = QByteArray(78, 'a') + "\r\n";
    QByteArray bytes;
    bytes.reserve(100 << 20);
    // Lines are added while a whole line still fits; 100 MiB is 104857600 bytes, which is exactly
    // 1310720 lines of 80 bytes.
    while (bytes.size() + line.size() <= (100 << 20))
        bytes += line;
    const QString original = m_dir->filePath(QStringLiteral("original"));
    const QString copy = m_dir->filePath(QStringLiteral("copy"));
    writeFile(original, bytes);

    open(original);
    save(copy);

    QVERIFY(m_errors.messages.isEmpty());
    QVERIFY(readFile(copy) == bytes);
}

void DocumentCommandsTest::saveWritesTheTextAndNotOneByteMore_data()
{
    QTest::addColumn<QByteArray>("text");
    // An empty text must give an empty file.
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("abc") << QByteArray("abc");
    QTest::newRow("lines") << QByteArray("one\r\ntwo\r\n");
}

void DocumentCommandsTest::saveWritesTheTextAndNotOneByteMore()
{
    QFETCH(QByteArray, text);
    m_editor.content = text;
    const QString path = m_dir->filePath(QStringLiteral("new.txt"));

    // Saves to a path that did not exist; the file must hold exactly the editor's bytes.
    save(path);
    QCOMPARE(readFile(path).toHex(' '), text.toHex(' '));
    // And again: saving a saved file does not make it grow.
    open(path);
    save(path);
    QCOMPARE(readFile(path).toHex(' '), text.toHex(' '));
    QVERIFY(m_errors.messages.isEmpty());
}

void DocumentCommandsTest::saveReplacesTheWholeOldContent()
{
    const QString path = m_dir->filePath(QStringLiteral("old.txt"));
    // The old content is longer than the new text, so any tail left over would show.
    writeFile(path, "a much longer old content\r\n");
    m_editor.content = "new";
    save(path);
    // The file must be exactly the new bytes, so the old content was cut off rather than
    // overwritten in part.
    QCOMPARE(readFile(path), QByteArray("new"));
}

void DocumentCommandsTest::openTakesTheFilesLineEnd()
{
    const QString path = m_dir->filePath(QStringLiteral("lf.txt"));
    // Two LF line ends and one CR LF.
    writeFile(path, "a\nb\nc\r\n");
    // The editor starts with a different line end, so the check below shows that Open set it.
    m_editor.fmt.lineEnd = host::LineEnd::CrLf;
    open(path);
    QCOMPARE(m_editor.fmt.lineEnd, host::LineEnd::Lf);
}

void DocumentCommandsTest::cancelledOpenChangesNothing()
{
    const QString path = m_dir->filePath(QStringLiteral("legacy.txt"));
    writeFile(path, "caf\xe9\n");
    open(path);
    m_editor.content = "edited after opening";
    // A selection that a changed editor would lose.
    m_editor.select(3, 9);
    const DocumentFormat before = m_editor.fmt;

    // The dialog returns no path, as when the user cancels.
    open(QString()); // the user cancels

    // Both calls showed the open dialog, so the second did reach the dialog.
    QCOMPARE(m_dialog.shown, QStringList({ "open", "open" }));
    QCOMPARE(m_editor.content, QByteArray("edited after opening"));
    QCOMPARE(m_editor.selStart, 3);
    QCOMPARE(m_editor.selEnd, 9);
    QCOMPARE(m_editor.fmt, before);
    // The remembered file name stays the one opened before.
    QCOMPARE(m_dialog.fileName(), path);
    QVERIFY(m_errors.messages.isEmpty());
}

void DocumentCommandsTest::cancelledSaveWritesNothing()
{
    const QString path = m_dir->filePath(QStringLiteral("saved.txt"));
    m_editor.content = "first";
    // The first save makes the file, so the dialog already knows a file name.
    save(path);
    m_editor.content = "second";

    // The editor now holds "second", which must not reach the disk.
    save(QString()); // the user cancels, though a file was chosen before

    // Save showed the dialog again although a file name was known.
    QCOMPARE(m_dialog.shown, QStringList({ "save", "save" }));
    // The file keeps the first save's bytes and is still the folder's only entry.
    QCOMPARE(readFile(path), QByteArray("first"));
    QCOMPARE(listing(m_dir->path()), QStringList { "saved.txt" });
    QVERIFY(m_errors.messages.isEmpty());
}

// Makes the path that fails in the given way, and the system's reason the message must give.
QString DocumentCommandsTest::prepare(Failure failure, QString &reason, bool forSave)
{
    // The folder under the temporary directory where most failing paths are made.
    const QString folder = m_dir->path();
    ::chmod(QFile::encodeName(folder).constData(), 0777); // reachable for the ordinary user
    switch (failure) {
    case Failure::NotFound:
        reason = QStringLiteral("No such file or directory");
        // A path that is never created.
        return m_dir->filePath(QStringLiteral("vanished.txt"));
    case Failure::Folder:
        reason = QStringLiteral("Is a directory");
        // A folder where a file is expected.
        QDir(folder).mkdir(QStringLiteral("folder"));
        return m_dir->filePath(QStringLiteral("folder"));
    case Failure::Fifo: {
        reason = QStringLiteral("named pipe, not a regular file");
        // A named pipe, made with mode 0666 so the ordinary user could reach it.
        const QString path = m_dir->filePath(QStringLiteral("fifo"));
        ::mkfifo(QFile::encodeName(path).constData(), 0666);
        return path;
    }
    case Failure::Device:
        reason = QStringLiteral("device, not a regular file");
        // A character device that exists on any Linux system.
        return QStringLiteral("/dev/null");
    case Failure::NameTooLong:
        reason = QStringLiteral("File name too long");
        // A 300-character name, longer than the 255 bytes Linux allows for one name.
        return m_dir->filePath(QString(300, QLatin1Char('n')));
    case Failure::NoPermission: {
        reason = QStringLiteral("Permission denied");
        const QString path = m_dir->filePath(QStringLiteral("private.txt"));
        writeFile(path, "old bytes");
        ::chmod(QFile::encodeName(path).constData(), forSave ? 0444 : 0);
        return path;
    }
    case Failure::ReadOnlyFolder: {
        // The file would be written in place, but there is nowhere to keep its old content.
        reason = QStringLiteral("Permission denied");
        // The cache folder is set to nocache/cache inside a folder of mode 0555, so it can never
        // be created.
        QDir(folder).mkdir(QStringLiteral("nocache"));
        ::chmod(QFile::encodeName(m_dir->filePath(QStringLiteral("nocache"))).constData(), 0555);
        qputenv(
            "XDG_CACHE_HOME", QFile::encodeName(m_dir->filePath(QStringLiteral("nocache/cache"))));
        QDir(folder).mkdir(QStringLiteral("locked"));
        const QString path = m_dir->filePath(QStringLiteral("locked/file.txt"));
        writeFile(path, "old bytes");
        ::chmod(QFile::encodeName(path).constData(), 0666);
        ::chmod(QFile::encodeName(m_dir->filePath(QStringLiteral("locked"))).constData(), 0555);
        return path;
    }
    case Failure::MissingFolder:
        reason = QStringLiteral("No such file or directory");
        // The folder the file would go into does not exist.
        return m_dir->filePath(QStringLiteral("missing/file.txt"));
    case Failure::FileTooLarge: {
        reason = QStringLiteral("File too large");
        const QString path = m_dir->filePath(QStringLiteral("big.txt"));
        // A plain writable file; the failure comes from the 50000-byte file-size limit set in
        // saveErrorsKeepTheFile against a 100000-byte text.
        writeFile(path, "old bytes");
        return path;
    }
    }
    // No listed value reaches this.
    return {};
}

void DocumentCommandsTest::openErrorsKeepTheEditor_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::newRow("not found, or vanished after the dialog") << Failure::NotFound;
    QTest::newRow("a folder") << Failure::Folder;
    QTest::newRow("a FIFO") << Failure::Fifo;
    QTest::newRow("a device") << Failure::Device;
    QTest::newRow("a name too long") << Failure::NameTooLong;
    QTest::newRow("permission denied") << Failure::NoPermission;
}

void DocumentCommandsTest::openErrorsKeepTheEditor()
{
    QFETCH(Failure, failure);
    QString reason;
    const QString path = prepare(failure, reason, false);
    // Editor state that a failed Open must leave exactly as it is.
    m_editor.content = "unsaved text";
    m_editor.select(2, 5);
    m_editor.undoSteps = 7;
    m_editor.fmt = { Encoding::Windows1252, false, host::LineEnd::Lf };
    {
        // Runs with the rights of user 65534 so permissions are checked even when the test runs as
        // root; only the open call is inside the block.
        AsOrdinaryUser user;
        open(path);
    }
    oneMessageNames(path, reason);
    // Open's message begins with this phrase.
    QVERIFY(m_errors.messages.constFirst().startsWith("Cannot open file "));
    QCOMPARE(m_editor.content, QByteArray("unsaved text"));
    QCOMPARE(m_editor.selStart, 2);
    QCOMPARE(m_editor.selEnd, 5);
    QCOMPARE(m_editor.undoSteps, 7);
    // The format set before Open, unchanged.
    QCOMPARE(m_editor.fmt, DocumentFormat({ Encoding::Windows1252, false, host::LineEnd::Lf }));
}

void DocumentCommandsTest::saveErrorsKeepTheFile_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::newRow("a folder") << Failure::Folder;
    QTest::newRow("a FIFO") << Failure::Fifo;
    QTest::newRow("a device") << Failure::Device;
    QTest::newRow("a name too long") << Failure::NameTooLong;
    QTest::newRow("a read-only file") << Failure::NoPermission;
    QTest::newRow("a read-only folder and no cache for a backup") << Failure::ReadOnlyFolder;
    QTest::newRow("a missing folder") << Failure::MissingFolder;
    QTest::newRow("disk full: a file-size limit") << Failure::FileTooLarge;
}

void DocumentCommandsTest::saveErrorsKeepTheFile()
{
    QFETCH(Failure, failure);
    QString reason;
    // The third argument makes the read-only file 0444 instead of 0.
    const QString path = prepare(failure, reason, true);
    const QString folder = QFileInfo(path).absolutePath();
    // Taken before the save, so any file the save leaves behind shows up as a difference.
    const QStringList before = listing(folder);
    // False for a folder, a pipe, a device or a path not yet made; only a real file is checked for
    // its old bytes.
    const bool hadFile = QFileInfo(path).isFile();
    // 100000 bytes, twice the 50000-byte limit of the file-size row.
    const QByteArray text = QByteArray(100000, 'x');
    m_editor.content = text;
    m_editor.select(2, 5);
    {
        // The file-size limit holds for root too, and root keeps the owner of the file.
        std::optional<AsOrdinaryUser> user;
        if (failure != Failure::FileTooLarge)
            user.emplace();
        // RLIM_INFINITY sets no limit on file size for the other rows.
        FileSizeLimit limit(failure == Failure::FileTooLarge ? 50000 : RLIM_INFINITY);
        save(path);
    }
    oneMessageNames(path, reason);
    // Save's message begins with this phrase.
    QVERIFY(m_errors.messages.constFirst().startsWith("Cannot write file "));
    if (hadFile)
        QCOMPARE(readFile(path), QByteArray("old bytes"));
    // No temporary or backup file may be left in the target's folder.
    QCOMPARE(listing(folder), before);
    QVERIFY(m_editor.content == text);
    QCOMPARE(m_editor.selStart, 2);
    QCOMPARE(m_editor.selEnd, 5);
    // Nothing was opened since init(), so the format must still be the default one: a failed save
    // does not change it.
    QCOMPARE(m_editor.fmt, DocumentFormat());
}

void DocumentCommandsTest::saveOnAFullDisk()
{
    // Set by the wrapper test that mounts the small file system; without it the test is skipped.
    const QString folder = qEnvironmentVariable("VP_SMALL_TMPFS");
    if (folder.isEmpty())
        QSKIP("needs a small tmpfs: run through the test tst_document_commands_filesystems");
    const QString path = folder + QStringLiteral("/full.txt");
    writeFile(path, "old bytes");
    // One MiB, more than that file system holds.
    m_editor.content = QByteArray(1 << 20, 'x'); // more than the file system holds
    save(path);
    oneMessageNames(path, QStringLiteral("No space left on device"));
    QCOMPARE(readFile(path), QByteArray("old bytes"));
    // The old file is kept and nothing else is left in the folder.
    QCOMPARE(listing(folder), QStringList { "full.txt" });
}

void DocumentCommandsTest::saveOnAReadOnlyFileSystem()
{
    const QString folder = qEnvironmentVariable("VP_READONLY_TMPFS");
    if (folder.isEmpty())
        QSKIP("needs a read-only tmpfs: run through the test tst_document_commands_filesystems");
    const QString path = folder + QStringLiteral("/kept.txt");
    // Whatever the read-only file system already holds, read before the save so the check below
    // can compare with it.
    const QByteArray old = readFile(path);
    m_editor.content = "new";
    save(path);
    oneMessageNames(path, QStringLiteral("Read-only file system"));
    QCOMPARE(readFile(path), old);
    QCOMPARE(listing(folder), QStringList { "kept.txt" });
}

void DocumentCommandsTest::editorOutOfMemoryKeepsTheText()
{
    const QString path = m_dir->filePath(QStringLiteral("file.txt"));
    writeFile(path, "file text");
    m_editor.content = "unsaved text";
    // Makes the fake editor refuse the text as if it had run out of memory.
    m_editor.failLoad = true;
    open(path);
    // The message must name the file and say there was not enough memory.
    oneMessageNames(path, QStringLiteral("Not enough memory"));
    QCOMPARE(m_editor.content, QByteArray("unsaved text"));
    // The editor's text and format stay as they were before Open.
    QCOMPARE(m_editor.fmt, DocumentFormat());
}

void DocumentCommandsTest::systemFiguresAreRead_data()
{
    // The files of /proc and /sys as the system lays them out, under a folder of the test's.
    QTest::addColumn<Files>("files");
    // Each pair is a limit and a usage, ordered from the innermost group outwards.
    QTest::addColumn<Limits>("groups"); // limit and usage, from the program's group upwards
    // A mountinfo line that mounts the v1 memory hierarchy at /sys/fs/cgroup/memory.
    const QByteArray v1Mount = "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime shared:9 - cgroup "
                               "cgroup rw,memory\n";
    // A mountinfo line that mounts the v2 tree at /sys/fs/cgroup.
    const QByteArray v2Mount = "41 31 0:38 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
    // The limit a v1 group reports when it has none; the root group below has it and is absent
    // from the expected list.
    const QByteArray none = "9223372036854771712\n";
    QTest::newRow("v1, a group within a group")
        << Files { { "/proc/self/mountinfo", "22 1 8:1 / / rw - ext4 /dev/vda rw\n" + v1Mount },
               { "/proc/self/cgroup", "5:devices:/a/b\n4:memory:/a/b\n0::/\n" },
               { "/sys/fs/cgroup/memory/a/b/memory.limit_in_bytes", "104857600\n" },
               { "/sys/fs/cgroup/memory/a/b/memory.usage_in_bytes", "41943040\n" },
               { "/sys/fs/cgroup/memory/a/memory.limit_in_bytes", "209715200\n" },
               { "/sys/fs/cgroup/memory/a/memory.usage_in_bytes", "62914560\n" },
               { "/sys/fs/cgroup/memory/memory.limit_in_bytes", none },
               { "/sys/fs/cgroup/memory/memory.usage_in_bytes", "999\n" } }
        << Limits { { 104857600, 41943040 }, { 209715200, 62914560 } };
    QTest::newRow("v1, a container that sees only its own group") << Files {
        { "/proc/self/mountinfo",
            "35 31 0:32 /docker/x /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n" },
        { "/proc/self/cgroup", "4:memory:/docker/x\n" },
        { "/sys/fs/cgroup/memory/memory.limit_in_bytes", "104857600\n" },
        { "/sys/fs/cgroup/memory/memory.usage_in_bytes", "1000\n" }
    } << Limits { { 104857600, 1000 } };
    QTest::newRow("v2, no limit of its own but its parent's") << Files {
        { "/proc/self/mountinfo", v2Mount }, { "/proc/self/cgroup", "0::/user.slice/app.scope\n" },
        { "/sys/fs/cgroup/user.slice/app.scope/memory.max", "max\n" },
        { "/sys/fs/cgroup/user.slice/app.scope/memory.current", "5\n" },
        { "/sys/fs/cgroup/user.slice/memory.max", "2147483648\n" },
        { "/sys/fs/cgroup/user.slice/memory.current", "1073741824\n" }
    } << Limits { { 2147483648, 1073741824 } };
    QTest::newRow("hybrid: the v1 memory controller, an empty v2 tree")
        << Files { { "/proc/self/mountinfo", v1Mount + v2Mount },
               { "/proc/self/cgroup", "4:memory:/a\n0::/a\n" },
               { "/sys/fs/cgroup/memory/a/memory.limit_in_bytes", "3000\n" },
               { "/sys/fs/cgroup/memory/a/memory.usage_in_bytes", "1000\n" } }
        << Limits { { 3000, 1000 } };
    QTest::newRow("no control group")
        << Files { { "/proc/self/cgroup", "4:memory:/a\n" } } << Limits {};
}

void DocumentCommandsTest::systemFiguresAreRead()
{
    QFETCH(Files, files);
    QFETCH(Limits, groups);
    // The same machine and process figures for every row, given in kB.
    files["/proc/meminfo"] = "MemTotal:       24683572 kB\nMemAvailable:    3000000 kB\n";
    files["/proc/self/status"] = "Name:\tvp\nVmSize:\t  400000 kB\nVmData:\t  100000 kB\n";
    for (auto file = files.cbegin(); file != files.cend(); ++file) {
        // Each file is put below the temporary folder, which the reader below is given as its
        // root.
        const QString path = m_dir->path() + file.key();
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        writeFile(path, file.value());
    }
    const host::MemoryFigures figures = host::ProcSystemMemory(m_dir->path()).figures();
    // Figures in kB are read as bytes: 3000000 kB is 3072000000 bytes.
    QCOMPARE(figures.available, qint64(3000000) * 1024);
    // VmSize gives the address space used, VmData the data used.
    QCOMPARE(figures.addressSpaceUsed, qint64(400000) * 1024);
    QCOMPARE(figures.dataUsed, qint64(100000) * 1024);
    Limits read;
    for (const host::MemoryFigures::Group &group : figures.groups)
        read.append({ group.limit, group.usage });
    QCOMPARE(read, groups);
}

void DocumentCommandsTest::memoryAvailableIsTheLeastFigure_data()
{
    QTest::addColumn<host::MemoryFigures>("figures");
    QTest::addColumn<qint64>("available");
    // Each row's expected value is the least room any one figure leaves.
    const qint64 mib = 1 << 20;
    host::MemoryFigures machine;
    machine.available = 3000 * mib;
    host::MemoryFigures group = machine;
    group.groups = { { 1000 * mib, 400 * mib }, { 2000 * mib, 100 * mib } };
    host::MemoryFigures parentTighter = machine;
    parentTighter.groups = { { 2000 * mib, 100 * mib }, { 1000 * mib, 900 * mib } };
    host::MemoryFigures overItsLimit = machine;
    overItsLimit.groups = { { 1000 * mib, 1500 * mib } };
    host::MemoryFigures addressSpace = machine;
    addressSpace.addressSpaceLimit = 2000 * mib;
    addressSpace.addressSpaceUsed = 1500 * mib;
    host::MemoryFigures data = machine;
    data.dataLimit = 1000 * mib;
    data.dataUsed = 100 * mib;
    host::MemoryFigures unlimited = machine;
    // Usage of 9000 MiB is far above what the machine has, yet with no limit beside it the
    // machine's 3000 MiB still wins.
    unlimited.addressSpaceUsed = 9000 * mib; // a figure without its limit binds nothing
    unlimited.dataUsed = 9000 * mib;
    // With no figure known at all, nothing limits the answer, which is the largest qint64.
    QTest::newRow("nothing known") << host::MemoryFigures() << std::numeric_limits<qint64>::max();
    QTest::newRow("the machine's free memory") << machine << 3000 * mib;
    // The inner group leaves 1000 − 400 = 600 MiB and the outer one 1900 MiB, so 600 MiB.
    QTest::newRow("a group's limit less its usage") << group << 600 * mib;
    // Here the inner group leaves 1900 MiB but the parent 1000 − 900 = 100 MiB.
    QTest::newRow("a parent group's, when tighter") << parentTighter << 100 * mib;
    // Usage of 1500 MiB over a 1000 MiB limit gives no room, never a negative amount.
    QTest::newRow("a group past its limit") << overItsLimit << qint64(0);
    // Address space: 2000 − 1500 = 500 MiB left.
    QTest::newRow("the address space left") << addressSpace << 500 * mib;
    // Data size: 1000 − 100 = 900 MiB left.
    QTest::newRow("the data size left") << data << 900 * mib;
    QTest::newRow("usage without a limit") << unlimited << 3000 * mib;
}

void DocumentCommandsTest::memoryAvailableIsTheLeastFigure()
{
    QFETCH(host::MemoryFigures, figures);
    QFETCH(qint64, available);
    QCOMPARE(documents::memoryAvailable(figures), available);
}

void DocumentCommandsTest::fileTooBigForMemoryIsRefused_data()
{
    QTest::addColumn<QByteArray>("unit"); // the file is this, repeated
    // Total file size in bytes.
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("available");
    QTest::addColumn<QStringList>("named"); // empty: the file opens
    const qint64 mib = 1 << 20;
    // Sparse: 4 GiB of NUL bytes that take no disk and are never read.
    QTest::newRow("4 GiB with 3 GB free") << QByteArray() << (qint64(4) << 30) << qint64(3000000000)
                                          << QStringList { "4.0 GiB", "only 2.8 GiB" };
    QTest::newRow("a little more than the file")
        << QByteArray() << 100 * mib << 101 * mib << QStringList { "100.0 MiB", "only 101.0 MiB" };
    QTest::newRow("UTF-8 that fits")
        << QByteArray("text\n") << 32 * mib << 90 * mib << QStringList();
    // The same size converted: a copy of twice or one and a half times the file beside it.
    QTest::newRow("legacy text whose copy does not fit")
        << QByteArray("\xe9\xe8\xea\xeb\n") << 32 * mib << 90 * mib
        << QStringList { "32.0 MiB", "only 90.0 MiB" };
    QTest::newRow("legacy text that fits")
        << QByteArray("\xe9\xe8\xea\xeb\n") << 32 * mib << 120 * mib << QStringList();
    // A UTF-16 LE mark followed by "A" in UTF-16 LE; the mark is written only once.
    QTest::newRow("UTF-16 whose copy does not fit") << QByteArray("\xff\xfe\x41\x00",
        4) << 32 * mib << 90 * mib << QStringList { "32.0 MiB", "only 90.0 MiB" };
}

void DocumentCommandsTest::fileTooBigForMemoryIsRefused()
{
    QFETCH(QByteArray, unit);
    QFETCH(qint64, size);
    QFETCH(qint64, available);
    QFETCH(QStringList, named);
    const QString path = m_dir->filePath(QStringLiteral("big.txt"));
    if (unit.isEmpty()) {
        // An empty unit means a sparse file of NUL bytes.
        QVERIFY(makeSparseFile(path, size));
    } else {
        // A byte-order mark only once, at the start.
        const QByteArray start = unit.startsWith("\xff\xfe") ? unit.first(2) : QByteArray();
        // The repeated part, with any mark taken off.
        const QByteArray body = unit.sliced(start.size());
        QByteArray bytes = start;
        bytes.reserve(size);
        // Whole units while they fit: 32 MiB of "text\n" is 6710886 units, 33554430 bytes.
        while (bytes.size() + body.size() <= size)
            bytes += body;
        // Pads with spaces to the exact size; the example above gets 2 spaces.
        bytes += QByteArray(size - bytes.size(), ' ');
        writeFile(path, bytes);
    }
    FixedMemory memory;
    // Only the free memory is given, so no group or process limit takes part.
    memory.given.available = available;
    m_editor.content = "unsaved text";
    m_editor.select(2, 5);
    m_editor.fmt = { Encoding::Windows1252, false, host::LineEnd::Lf };
    m_dialog.answers << path;
    // No busy indicator and no progress, only the memory figures.
    documents::openDocument(m_editor, m_dialog, m_files, m_errors, nullptr, nullptr, &memory);

    if (named.isEmpty()) {
        QVERIFY2(m_errors.messages.isEmpty(), qPrintable(m_errors.messages.join('\n')));
        // The opened text may be up to two bytes shorter than the file, no more.
        QVERIFY(m_editor.size() >= size - 2); // converted text is no shorter
        return;
    }
    oneMessageNames(path, named.constFirst());
    // Stops before reading the first message when the check above failed, since there may be no
    // message at all.
    if (QTest::currentTestFailed())
        return;
    for (const QString &part : named)
        QVERIFY2(m_errors.messages.constFirst().contains(part), qPrintable(m_errors.messages[0]));
    // A refused file leaves the editor's text, selection and format as they were.
    QCOMPARE(m_editor.content, QByteArray("unsaved text"));
    QCOMPARE(m_editor.selStart, 2);
    QCOMPARE(m_editor.selEnd, 5);
    QCOMPARE(m_editor.fmt, DocumentFormat({ Encoding::Windows1252, false, host::LineEnd::Lf }));
}

void DocumentCommandsTest::fileTooBigForTheAddressSpaceIsRefused()
{
    // Beyond the limit an allocation fails; this close to it, the program must not even try.
    const QString path = m_dir->filePath(QStringLiteral("big.txt"));
    // One GiB, sparse, so it takes no disk.
    QVERIFY(makeSparseFile(path, qint64(1) << 30));
    // Real figures read from /proc, which will include the address-space limit set below.
    const host::ProcSystemMemory memory;
    m_editor.content = "unsaved text";
    QStringList messages;
    {
        // Soft limit 256 MiB above current use, lifted again at the end of the block.
        AddressSpaceLimit limit(256 << 20);
        // The second file reports no size of its own, so only reading it shows how big it gets.
        for (const QString &file : { path, QStringLiteral("/proc/self/pagemap") }) {
            m_dialog.answers << file;
            documents::openDocument(
                m_editor, m_dialog, m_files, m_errors, nullptr, nullptr, &memory);
        }
        // Copied while the limit still holds; the checks below run after it is lifted.
        messages = m_errors.messages;
    }
    QCOMPARE(messages.size(), 2);
    const QRegularExpression limitNamed(QStringLiteral("only [0-9]+\\.[0-9] MiB"));
    // The first message must give the file's size and the room left, with one decimal place in
    // MiB.
    QVERIFY2(messages[0].contains(path) && messages[0].contains("The file is 1.0 GiB")
            && messages[0].contains(limitNamed),
        qPrintable(messages[0]));
    // Read until it could hold no more, and stopped before an allocation failed.
    QVERIFY2(messages[1].contains("/proc/self/pagemap")
            && messages[1].contains("The file gives no size and had grown past "),
        qPrintable(messages[1]));
    // Neither open may change the editor's text.
    QCOMPARE(m_editor.content, QByteArray("unsaved text"));
}

void DocumentCommandsTest::fileTooBigForAMemoryGroupIsRefused()
{
    // The kernel grants the allocation and ends the process as its pages are touched: the test
    // opens in a child process of its own group and learns how it ended.
    const qint64 limit = 96 << 20;
    MemoryGroup group(limit);
    if (!group.isValid())
        QSKIP("needs a v1 memory control group that this user may make (run as root)");
    const QString big = m_dir->filePath(QStringLiteral("big.txt"));
    const QString small = m_dir->filePath(QStringLiteral("small.txt"));
    // 512 MiB, more than five times the group's limit.
    QVERIFY(makeSparseFile(big, qint64(512) << 20));
    writeFile(small, "small file\n");

    // The child sends its report back through this pipe.
    int pipeEnds[2];
    // The parent signals through this pipe once the child is in the group.
    int goEnds[2];
    QCOMPARE(::pipe(pipeEnds), 0);
    QCOMPARE(::pipe(goEnds), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::close(pipeEnds[0]);
        ::close(goEnds[1]);
        // Waits until the parent has moved it into the group.
        char go;
        // Blocks until the parent writes a byte; if the parent closes the pipe without writing,
        // read gives 0 and the child ends with code 3.
        if (::read(goEnds[0], &go, 1) != 1)
            ::_exit(3);
        // The child reads the figures only after it is in the group, so they include the group's
        // limit.
        const host::ProcSystemMemory memory;
        QByteArray report;
        for (const QString &file : { big, small }) {
            m_dialog.answers << file;
            documents::openDocument(
                m_editor, m_dialog, m_files, m_errors, nullptr, nullptr, &memory);
            // Per file, two lines: the first message with its line breaks made spaces, or nothing,
            // then the editor's bytes in hex.
            report += m_errors.messages.value(0).replace('\n', ' ').toUtf8() + '\n'
                + m_editor.content.toHex() + '\n';
            m_errors.messages.clear();
        }
        // _exit ends the child without running the test framework's shutdown or the parent's
        // destructors; code 4 means the report did not get through whole.
        const bool wrote = ::write(pipeEnds[1], report.constData(), report.size()) == report.size();
        ::_exit(wrote ? 0 : 4);
    }
    ::close(pipeEnds[1]);
    ::close(goEnds[0]);
    // Moves the child into the group before it may go on.
    const bool taken = group.take(child);
    // Writes one byte only if the child was moved; otherwise writes none, so closing the pipe ends
    // the child with code 3.
    QCOMPARE(::write(goEnds[1], taken ? "g" : "", taken ? 1 : 0), ssize_t(taken ? 1 : 0));
    ::close(goEnds[1]);
    QVERIFY(taken);
    QByteArray report;
    char buffer[4096];
    ssize_t got;
    // Reads until end of file, which comes when the child exits and its write end closes.
    while ((got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, got);
    ::close(pipeEnds[0]);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    // A child ended by a signal, as when the kernel kills it at the group's limit, fails here with
    // the signal's number.
    QVERIFY2(WIFEXITED(status),
        qPrintable(QStringLiteral("the child ended by signal %1")
                       .arg(WIFSIGNALED(status) ? WTERMSIG(status) : 0)));
    // Code 0: the report was written whole.
    QCOMPARE(WEXITSTATUS(status), 0);
    const QStringList lines = QString::fromUtf8(report).split('\n');
    // Two lines for each of the two files, plus an empty piece after the last line break.
    QCOMPARE(lines.size(), 5);
    // The big file is refused with its size and the room the group leaves.
    QVERIFY2(lines[0].contains(big) && lines[0].contains("The file is 512.0 MiB")
            && lines[0].contains(QRegularExpression(QStringLiteral("only [0-9]+\\.[0-9] MiB"))),
        qPrintable(lines[0]));
    // The editor's bytes after the refusal: empty, as after init().
    QCOMPARE(lines[1], QString()); // the editor's text as it was: empty
    // No message for the small file.
    QCOMPARE(lines[2], QString());
    // The small file's exact bytes are in the editor.
    QCOMPARE(lines[3], QString::fromLatin1(QByteArray("small file\n").toHex()));
}

void DocumentCommandsTest::fileOfUnknownSizeShowsABusyBarAndStops()
{
    // Says it is empty and streams hundreds of GiB, faster than any memory could hold.
    const QString path = QStringLiteral("/proc/self/pagemap");
    // Records the total of each begin() and treats a second begin() as taking over the first
    // display.
    class RecordingProgress : public StoppingProgress
    {
    public:
        QList<int> totals;
        void begin(const QString &label, int steps) override
        {
            // A second begin() takes over the first one's work.
            totals << steps;
            // Resets depth before the base class raises it, so begin, begin, end leaves depth 0.
            depth = 0;
            StoppingProgress::begin(label, steps);
        }
    } progress;
    // The fifty-first advance answers false.
    progress.stopAt = 50;
    const host::ProcSystemMemory memory;
    const QString earlier = m_dir->filePath(QStringLiteral("earlier.txt"));
    // The name the dialog remembers beforehand, which a stopped open must keep.
    m_dialog.name = earlier;
    m_editor.content = "unsaved text";
    m_editor.select(2, 5);
    m_dialog.answers << path;
    documents::openDocument(m_editor, m_dialog, m_files, m_errors, nullptr, &progress, &memory);

    // Work of known length at first, then of unknown length: a busy bar, whose steps never move.
    QCOMPARE(progress.totals.size(), 2);
    // The first display has a known number of steps.
    QVERIFY(progress.totals[0] > 0);
    // The second has zero steps, a busy bar.
    QCOMPARE(progress.totals[1], 0);
    // Fifty-one advances: the work stopped at the first false answer.
    QCOMPARE(progress.values.size(), 51);
    // The busy bar's value stays at 0.
    QCOMPARE(progress.values.constLast(), 0);
    QCOMPARE(progress.depth, 0);
    // Stopping is not an error and gives no message.
    QVERIFY2(m_errors.messages.isEmpty(), qPrintable(m_errors.messages.join('\n')));
    QCOMPARE(m_editor.content, QByteArray("unsaved text"));
    QCOMPARE(m_editor.selStart, 2);
    // The stopped open does not take the chosen file's name.
    QCOMPARE(m_dialog.fileName(), earlier);
}

void DocumentCommandsTest::saveKeepsPermissionBits()
{
    const QString path = m_dir->filePath(QStringLiteral("script.sh"));
    writeFile(path, "old");
    ::chmod(QFile::encodeName(path).constData(), 0751);
    m_editor.content = "new";
    save(path);
    QCOMPARE(readFile(path), QByteArray("new"));
    // The replaced file keeps the old mode bits.
    QCOMPARE(modeOf(path) & 07777, mode_t(0751));
}

void DocumentCommandsTest::newFileGetsTheUsualPermissions()
{
    // With umask 027, a new file asked for with 0666 gets 0666 & ~027 = 0640.
    const mode_t mask = ::umask(027);
    save(m_dir->filePath(QStringLiteral("new.txt")));
    ::umask(mask);
    QCOMPARE(modeOf(m_dir->filePath(QStringLiteral("new.txt"))) & 07777, mode_t(0640));
}

void DocumentCommandsTest::saveKeepsOwnerAndGroup()
{
    if (::geteuid() != 0)
        QSKIP("only root may give a file to another user");
    const QString path = m_dir->filePath(QStringLiteral("theirs.txt"));
    writeFile(path, "old");
    // Gives the file to user and group 65534, so a save by root that kept its own ids would show.
    QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    m_editor.content = "new";
    save(path);
    QCOMPARE(readFile(path), QByteArray("new"));
    QFileInfo info(path);
    QCOMPARE(info.ownerId(), 65534u);
    QCOMPARE(info.groupId(), 65534u);
}

void DocumentCommandsTest::saveThroughSymbolicLinkReplacesItsTarget()
{
    QDir(m_dir->path()).mkdir(QStringLiteral("real"));
    const QString target = m_dir->filePath(QStringLiteral("real/target.txt"));
    const QString link = m_dir->filePath(QStringLiteral("link.txt"));
    writeFile(target, "old");
    // The target is relative, so it resolves against the link's folder.
    QVERIFY(QFile::link(QStringLiteral("real/target.txt"), link));
    m_editor.content = "new";
    save(link);
    // The link must still be a link after the save.
    QVERIFY(S_ISLNK(modeOf(link)));
    QCOMPARE(readFile(target), QByteArray("new"));
    // The target's folder holds only the target, so no temporary file is left there.
    QCOMPARE(listing(m_dir->filePath(QStringLiteral("real"))), QStringList { "target.txt" });
    QVERIFY(m_errors.messages.isEmpty());
}

void DocumentCommandsTest::saveSplitsAHardLink()
{
    const QString path = m_dir->filePath(QStringLiteral("a.txt"));
    const QString other = m_dir->filePath(QStringLiteral("b.txt"));
    writeFile(path, "old");
    // a.txt and b.txt are now two names for one file.
    QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()), 0);
    m_editor.content = "new";
    save(path);
    QCOMPARE(readFile(path), QByteArray("new"));
    // The other name keeps the old bytes, so the save put a new file under a.txt rather than
    // writing into the shared one.
    QCOMPARE(readFile(other), QByteArray("old"));
}

void DocumentCommandsTest::busyOnlyWhileReadingOrWriting()
{
    // One object serves as both the error report and the busy indicator, so each message records
    // the busy depth at that moment.
    RecordingBusy busy;
    const QString path = m_dir->filePath(QStringLiteral("file.txt"));
    const auto run = [&](bool opening, const QString &answer) {
        m_dialog.answers << answer;
        if (opening)
            documents::openDocument(m_editor, m_dialog, m_files, busy, &busy);
        else
            documents::saveDocument(m_editor, m_dialog, m_files, busy, m_question, &busy);
    };
    // A cancelled dialog never starts a busy span.
    run(false, QString()); // cancelled: never busy
    run(true, QString());
    QCOMPARE(busy.times, 0);
    run(false, path);
    run(true, path);
    // One span for the save and one for the open.
    QCOMPARE(busy.times, 2);
    // A failing open and a failing save each still start a span.
    run(true, m_dir->filePath(QStringLiteral("missing.txt")));
    run(false, m_dir->filePath(QStringLiteral("missing/file.txt")));
    QCOMPARE(busy.times, 4);
    QCOMPARE(busy.depth, 0);
    // Both messages came at depth 0, after their spans ended.
    QCOMPARE(busy.depthAtMessages, QList<int>({ 0, 0 })); // the messages come after the busy time
}

void DocumentCommandsTest::stoppedOpenOrSaveChangesNothing_data()
{
    // True runs Open, false runs Save.
    QTest::addColumn<bool>("opening");
    // The step whose advance is stopped: "read", "load" or "write".
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("atItsEnd"); // at the last advance of the step, else at its first
    QTest::newRow("open, first piece read") << true << "read" << false;
    QTest::newRow("open, whole file read") << true << "read" << true;
    QTest::newRow("open, first piece loaded") << true << "load" << false;
    QTest::newRow("open, whole text loaded") << true << "load" << true;
    QTest::newRow("save, first piece written") << false << "write" << false;
    QTest::newRow("save, whole file written") << false << "write" << true;
}

void DocumentCommandsTest::stoppedOpenOrSaveChangesNothing()
{
    QFETCH(bool, opening);
    QFETCH(QString, step);
    QFETCH(bool, atItsEnd);
    // Several pieces of reading, loading and writing.
    QByteArray big;
    // Over 20 MiB, enough that reading, loading and writing each take several advances.
    while (big.size() < (20 << 20))
        big += "a line of plain text, with an LF line end\n";
    const QString earlier = m_dir->filePath(QStringLiteral("earlier.txt"));
    const QString chosen = m_dir->filePath(QStringLiteral("chosen.txt"));
    // A legacy document holding a character its code page lacks: a finished Save would change
    // the format and say so.
    const QByteArray unsaved
        = opening ? QByteArray("unsaved \xe6\xbc\xa2 text") : big + "\xe6\xbc\xa2";
    const DocumentFormat before { Encoding::Windows1252, false, host::LineEnd::Cr };
    // Puts the file, editor, dialog name, messages and question answer back before each run.
    const auto setUp = [&] {
        writeFile(chosen, opening ? big : QByteArray("old bytes"));
        m_editor.content = unsaved;
        m_editor.select(2, 5);
        m_editor.undoSteps = 7;
        m_editor.fmt = before;
        m_dialog.name = earlier;
        m_errors.messages.clear();
        // A finished save answers yes to the question and writes UTF-8.
        m_question.answer = true; // save as UTF-8
    };
    StoppingProgress progress;
    // Names each advance by what the fake editor is doing at that moment; every advance of Save
    // counts as "write".
    progress.stepNow = [&] {
        return opening ? QString::fromLatin1(m_editor.loading ? "load" : "read")
                       : QStringLiteral("write");
    };
    const auto run = [&] {
        m_dialog.answers << chosen;
        if (opening)
            documents::openDocument(m_editor, m_dialog, m_files, m_errors, nullptr, &progress);
        else
            documents::saveDocument(
                m_editor, m_dialog, m_files, m_errors, m_question, nullptr, &progress);
    };

    // Unstopped, the command runs the bar from start to end and does its work.
    setUp();
    // A full run first, to learn the order of steps.
    run();
    QCOMPARE(progress.depth, 0);
    // The chosen step advances at least twice, so its first and last advance differ.
    QVERIFY(progress.steps.count(step) >= 2);
    // Values never go back, and the last one equals the total.
    QVERIFY(std::is_sorted(progress.values.begin(), progress.values.end()));
    QCOMPARE(progress.values.constLast(), progress.total);
    if (opening)
        QVERIFY(m_editor.content == big);
    else
        QVERIFY(readFile(chosen) == big + "\xe6\xbc\xa2");
    QCOMPARE(m_dialog.fileName(), chosen);

    // Index of the first or last advance of the step in the full run; the stopped run is expected
    // to make the same advances up to there.
    const int stopAt
        = atItsEnd ? int(progress.steps.lastIndexOf(step)) : int(progress.steps.indexOf(step));
    setUp();
    // Taken after setUp has written the file, so any file the stopped run leaves shows as a
    // difference.
    const QStringList files = listing(m_dir->path());
    progress.stopAt = stopAt;
    progress.steps.clear();
    progress.values.clear();
    progress.begins = 0;
    run();

    // No advance after the one that answered false.
    QCOMPARE(progress.steps.size(), stopAt + 1); // stopped at once
    // A single progress display for the whole command.
    QCOMPARE(progress.begins, 1);
    QCOMPARE(progress.depth, 0);
    // A stop is not an error and gives no message.
    QVERIFY2(m_errors.messages.isEmpty(), qPrintable(m_errors.messages.join('\n')));
    QVERIFY(m_editor.content == unsaved);
    QCOMPARE(m_editor.selStart, 2);
    QCOMPARE(m_editor.selEnd, 5);
    QCOMPARE(m_editor.undoSteps, 7);
    QCOMPARE(m_editor.fmt.lineEnd, host::LineEnd::Cr);
    QCOMPARE(m_editor.fmt, before);
    // The remembered name stays the earlier one.
    QCOMPARE(m_dialog.fileName(), earlier);
    // The chosen file keeps its bytes: for Open those written by setUp, for Save the old bytes.
    QVERIFY(readFile(chosen) == (opening ? big : QByteArray("old bytes")));
    QCOMPARE(listing(m_dir->path()), files); // no temporary file left
}

void DocumentCommandsTest::progressEndsBeforeAnyMessage()
{
    StoppingProgress progress;
    ProgressAtMessages errors(progress);
    const QString path = m_dir->filePath(QStringLiteral("file.txt"));
    writeFile(path, "text");
    // Answers for three commands in order: a missing file, a real file, a path in a missing
    // folder.
    m_dialog.answers << m_dir->filePath(QStringLiteral("missing.txt")) << path
                     << m_dir->filePath(QStringLiteral("missing/file.txt"));
    // Fails because the file is missing.
    documents::openDocument(m_editor, m_dialog, m_files, errors, nullptr, &progress);
    m_editor.failLoad = true;
    // Reads the file, then fails because the fake editor refuses it.
    documents::openDocument(m_editor, m_dialog, m_files, errors, nullptr, &progress);
    // Fails because the folder is missing.
    documents::saveDocument(m_editor, m_dialog, m_files, errors, m_question, nullptr, &progress);
    // Each command opened a progress display.
    QCOMPARE(progress.begins, 3);
    // Every message came after its progress display had closed.
    QCOMPARE(errors.depthAtMessages, QList<int>({ 0, 0, 0 }));
}

void DocumentCommandsTest::legacyTextStaysLegacy()
{
    const QString path = m_dir->filePath(QStringLiteral("legacy.txt"));
    writeFile(path, "caf\xe9\r\n");
    open(path);
    // The file's bytes are read as Windows-1252.
    QCOMPARE(m_editor.fmt.encoding, Encoding::Windows1252);
    m_editor.select(0, 0);
    // Inserts the character and a space before the text.
    m_editor.setSelText(QStringLiteral("\u20ac "));
    save(path);
    // The typed character is stored in the file's own encoding, as the byte the test expects, with
    // the rest unchanged.
    QCOMPARE(readFile(path).toHex(' '), QByteArray("\x80 caf\xe9\r\n").toHex(' '));
    // No question and no message, since every character fits the file's encoding.
    QVERIFY(m_errors.messages.isEmpty());
}

void DocumentCommandsTest::unstorableCharacterAsksFirst_data()
{
    // The bytes the opened file holds.
    QTest::addColumn<QByteArray>("file"); // what the opened file holds
    // Bytes placed before the opened text.
    QTest::addColumn<QByteArray>("typed"); // put before the opened text
    // True saves under new.txt, false over the opened file.
    QTest::addColumn<bool>("newName"); // saved under a new name, else over the opened file
    // Parts the question must contain besides the path.
    QTest::addColumn<QStringList>("named"); // what the question must name beside the file
    // The file's bytes after the answer "Save as UTF-8".
    QTest::addColumn<QByteArray>("saved"); // the file after "Save as UTF-8"

    QTest::newRow("CJK in Windows-1252, same file")
        << QByteArray("caf\xe9\r\n") << QByteArray("\xe2\x82\xac \xe6\xbc\xa2 ") << false
        << QStringList { "Windows-1252", "\u201c\u6f22\u201d (U+6F22)" }
        << QByteArray("\xe2\x82\xac \xe6\xbc\xa2 caf\xc3\xa9\r\n");
    QTest::newRow("CJK in Windows-1252, new name")
        << QByteArray("caf\xe9\r\n") << QByteArray("\xe6\xbc\xa2") << true
        << QStringList { "Windows-1252", "U+6F22" }
        << QByteArray("\xe6\xbc\xa2"
                      "caf\xc3\xa9\r\n");
    QTest::newRow("an emoji in Windows-1252")
        << QByteArray("\x80 5") << QByteArray("\xf0\x9f\x98\x80") << false
        << QStringList { "Windows-1252", "U+1F600" }
        << QByteArray("\xf0\x9f\x98\x80\xe2\x82\xac 5");
    QTest::newRow("a zero-width no-break space in Windows-1252")
        << QByteArray("caf\xe9") << QByteArray("\xef\xbb\xbf") << false
        << QStringList { "Windows-1252", "(U+FEFF)" }
        << QByteArray("\xef\xbb\xbf"
                      "caf\xc3\xa9");
    // A UTF-16 LE file with a mark and "A"; a single byte 0xFF is put before it.
    QTest::newRow("an invalid byte pasted into UTF-16") << QByteArray("\xff\xfe"
                                                                      "A\0",
        4) << QByteArray("\xff") << false << QStringList { "UTF-16 LE", "the invalid byte FF" }
                                                        << QByteArray("\xff"
                                                                      "A");
}

void DocumentCommandsTest::unstorableCharacterAsksFirst()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, typed);
    QFETCH(bool, newName);
    QFETCH(QStringList, named);
    QFETCH(QByteArray, saved);
    const QString opened = m_dir->filePath(QStringLiteral("opened.txt"));
    const QString path = newName ? m_dir->filePath(QStringLiteral("new.txt")) : opened;
    writeFile(opened, file);
    open(opened);
    // The format Open chose, which a cancelled save must keep.
    const DocumentFormat before = m_editor.fmt;
    m_editor.select(0, 0);
    // Places raw bytes in the editor rather than typed text.
    m_editor.replaceSelection(typed);
    const QByteArray text = m_editor.content;
    // Taken before any save, so a file left by a cancelled save would show.
    const QStringList files = listing(m_dir->path());

    // While the question is up, nothing is written yet and nothing shows that the program works.
    RecordingBusy busy;
    StoppingProgress progress;
    // Runs while the question is up: nothing written yet, no busy span and no progress display.
    m_question.whenAsked = [&] {
        QCOMPARE(listing(m_dir->path()), files);
        QCOMPARE(busy.depth, 0);
        QCOMPARE(progress.depth, 0);
    };
    const auto saveWithAnswer = [&](bool answer) {
        m_question.answer = answer;
        m_dialog.answers << path;
        documents::saveDocument(
            m_editor, m_dialog, m_files, m_errors, m_question, &busy, &progress);
    };

    // Cancel (or Escape): nothing written, nothing left, nothing changed.
    saveWithAnswer(false);
    // One question, naming the path in native form and each expected part.
    QCOMPARE(m_question.texts.size(), 1);
    const QString question = m_question.texts.constFirst();
    QVERIFY2(question.contains(QDir::toNativeSeparators(path)), qPrintable(question));
    for (const QString &part : named)
        QVERIFY2(question.contains(part), qPrintable(question));
    // The one button that goes on is "Save as UTF-8".
    QCOMPARE(m_question.goOnButtons, QStringList { "Save as UTF-8" });
    QCOMPARE(listing(m_dir->path()), files);
    QCOMPARE(readFile(opened), file);
    // A cancelled save keeps the format and the name that Open set.
    QCOMPARE(m_editor.fmt, before);
    QCOMPARE(m_dialog.fileName(), opened);
    QVERIFY(m_editor.content == text);
    // One busy span, while encoding, ended before the question.
    QCOMPARE(busy.times, 1); // while encoding, before the question
    // No progress display was started for the cancelled save.
    QCOMPARE(progress.begins, 0);

    // "Save as UTF-8": the editor's bytes as they are, and the document is UTF-8 from now on.
    saveWithAnswer(true);
    QCOMPARE(m_question.texts.size(), 2);
    // The file holds the expected UTF-8 bytes.
    QCOMPARE(readFile(path).toHex(' '), saved.toHex(' '));
    // From now on the document is UTF-8 without a mark, with its line end kept.
    QCOMPARE(m_editor.fmt.encoding, Encoding::Utf8);
    QCOMPARE(m_editor.fmt.byteOrderMark, false);
    QCOMPARE(m_editor.fmt.lineEnd, before.lineEnd);
    // The dialog now remembers the saved path.
    QCOMPARE(m_dialog.fileName(), path);
    QVERIFY2(m_errors.messages.isEmpty(), qPrintable(m_errors.messages.join('\n')));

    // The answer is false, yet since the text is now UTF-8 no question is asked and the save goes
    // ahead.
    saveWithAnswer(false); // nothing left to ask about
    QCOMPARE(m_question.texts.size(), 2);
    // The same bytes as after the first save.
    QCOMPARE(readFile(path).toHex(' '), saved.toHex(' '));
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(DocumentCommandsTest)
#include "tst_document_commands.moc"
