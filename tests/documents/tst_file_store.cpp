// Saving files the user may write but not replace (a colleague's file, a folder the user may not
// write) through the real file store with real files: in place, after a backup that goes away.
// Run as root, the test gives the files to a colleague and saves them with the rights of another
// ordinary user in the colleague's group; run as an ordinary user, it skips only the colleague.

#include "documents/document_commands.h"
#include "fakes/fakes.h"
#include "host/posix_file_store.h"
#include "real_files.h"
#include "user_rights.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Ids with no account behind them, so that nothing on the machine shares them.
constexpr uid_t colleague = 61001;
constexpr uid_t saver = 61002;
constexpr gid_t team = 61000;

bool asRoot()
{
    return ::geteuid() == 0;
}

// Who saves: `saver` in the group `team` when the test runs as root, else whoever runs it.
uid_t myUid()
{
    return asRoot() ? saver : ::getuid();
}

gid_t myGid()
{
    return asRoot() ? gid_t(saver) : ::getgid();
}

// Who saves, when the test runs as root: `saver`, in the colleague's group.
class AsSaver : public EffectiveUser
{
public:
    AsSaver()
        : EffectiveUser(saver, gid_t(saver), { team })
    {
    }
};

QByteArray name(const QString &path)
{
    return QFile::encodeName(path);
}

struct stat statusOf(const QString &path)
{
    struct stat status = {};
    if (::stat(name(path).constData(), &status) != 0)
        qFatal("cannot stat %s", qPrintable(path));
    return status;
}

// The files in a folder, hidden ones included; none when it does not exist.
QStringList listing(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

QStringList backupsIn(const QString &folder)
{
    return listing(folder).filter(QStringLiteral(".velmo-pellin-backup"));
}

void giveAway(const QString &path, uid_t owner, gid_t group, mode_t mode)
{
    if (asRoot() && ::chown(name(path).constData(), owner, group) != 0)
        qFatal("cannot give %s away", qPrintable(path));
    if (::chmod(name(path).constData(), mode) != 0)
        qFatal("cannot chmod %s", qPrintable(path));
}

enum class Situation {
    ColleaguesFileInSharedFolder, // group-writable, in a folder the whole group may write
    ColleaguesFileInTheirFolder, // group-writable, in a folder only the colleague may write
    MyFileInALockedFolder,
};

// The ways a write in place can fail halfway.
enum class Failure {
    FileSizeLimit,
    Stopped, // through carryOn, after the first of two pieces
};

// A file to save, with a second hard link to it, in the given situation.
struct Fixture
{
    QString folder;
    QString path;
    QString link;
    bool backupBeside = false;
};

} // namespace

Q_DECLARE_METATYPE(Situation)
Q_DECLARE_METATYPE(Failure)

class FileStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void writtenInPlaceKeepsTheFile_data();
    void writtenInPlaceKeepsTheFile();
    void failureHalfwayPutsTheOldContentBack_data();
    void failureHalfwayPutsTheOldContentBack();
    void saveCommandWritesALockedFolderFileInPlace();

private:
    std::optional<Fixture> prepare(Situation situation, const QByteArray &old);
    QString cache() const { return m_dir->filePath(QStringLiteral("cache/velmo-pellin")); }

    std::unique_ptr<QTemporaryDir> m_dir;
    host::PosixFileStore m_files; // ignores SIGXFSZ, so the size limit gives an error
};

void FileStoreTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    giveAway(m_dir->path(), 0, 0, 0755); // reachable for the saver
    const QString cacheHome = m_dir->filePath(QStringLiteral("cache"));
    QVERIFY(QDir().mkdir(cacheHome));
    giveAway(cacheHome, myUid(), myGid(), 0700);
    qputenv("XDG_CACHE_HOME", name(cacheHome));
}

void FileStoreTest::cleanup()
{
    // An ordinary user needs write permission to let the temporary folder go.
    ::chmod(name(m_dir->filePath(QStringLiteral("locked"))).constData(), 0755);
    m_dir.reset();
    qunsetenv("XDG_CACHE_HOME");
}

// Makes the file holding `old` and its second name; none when the situation needs root.
std::optional<Fixture> FileStoreTest::prepare(Situation situation, const QByteArray &old)
{
    const bool colleagues = situation != Situation::MyFileInALockedFolder;
    if (colleagues && !asRoot())
        return {};
    Fixture fixture;
    fixture.folder = m_dir->filePath(situation == Situation::ColleaguesFileInSharedFolder
            ? QStringLiteral("shared")
            : situation == Situation::ColleaguesFileInTheirFolder ? QStringLiteral("theirs")
                                                                  : QStringLiteral("locked"));
    fixture.path = fixture.folder + QStringLiteral("/notes.txt");
    fixture.link = fixture.folder + QStringLiteral("/notes-link.txt");
    fixture.backupBeside = situation == Situation::ColleaguesFileInSharedFolder;
    if (!QDir().mkdir(fixture.folder))
        qFatal("cannot make %s", qPrintable(fixture.folder));
    writeFile(fixture.path, old);
    if (::link(name(fixture.path).constData(), name(fixture.link).constData()) != 0)
        qFatal("cannot link %s", qPrintable(fixture.path));
    switch (situation) {
    case Situation::ColleaguesFileInSharedFolder:
        giveAway(fixture.path, colleague, team, 0664);
        giveAway(fixture.folder, colleague, team, 02775);
        break;
    case Situation::ColleaguesFileInTheirFolder:
        giveAway(fixture.path, colleague, team, 0664);
        giveAway(fixture.folder, colleague, team, 0755);
        break;
    case Situation::MyFileInALockedFolder:
        giveAway(fixture.path, myUid(), myGid(), 0640);
        // As root the folder is the colleague's; otherwise the user's own, without write rights.
        giveAway(fixture.folder, colleague, team, 0555);
        break;
    }
    return fixture;
}

void FileStoreTest::writtenInPlaceKeepsTheFile_data()
{
    QTest::addColumn<Situation>("situation");
    QTest::addColumn<QByteArray>("text");
    const QByteArray longer = QByteArray(300000, 'n') + "\r\nthe end";
    QTest::newRow("a colleague's group-writable file in a shared folder, longer")
        << Situation::ColleaguesFileInSharedFolder << longer;
    QTest::newRow("a colleague's group-writable file in a shared folder, shorter")
        << Situation::ColleaguesFileInSharedFolder << QByteArray("new");
    QTest::newRow("a colleague's group-writable file in their own folder")
        << Situation::ColleaguesFileInTheirFolder << longer;
    QTest::newRow("my file in a folder I may not write, longer")
        << Situation::MyFileInALockedFolder << longer;
    QTest::newRow("my file in a folder I may not write, emptied")
        << Situation::MyFileInALockedFolder << QByteArray();
}

void FileStoreTest::writtenInPlaceKeepsTheFile()
{
    QFETCH(Situation, situation);
    QFETCH(QByteArray, text);
    const QByteArray old = QByteArray(100000, 'o') + "\nold end\n";
    const std::optional<Fixture> file = prepare(situation, old);
    if (!file)
        QSKIP("only root can give a file to another user, which this case needs");
    const struct stat before = statusOf(file->path);
    const QStringList folderBefore = listing(file->folder);

    // Where the backup is, and what it holds, while the new content is written.
    QStringList besideDuring, cachedDuring;
    QByteArray backupDuring;
    const auto lookAtBackup = [&](qint64, qint64) {
        if (besideDuring.isEmpty() && cachedDuring.isEmpty()) {
            besideDuring = backupsIn(file->folder);
            cachedDuring = backupsIn(cache());
            const QStringList both = besideDuring + cachedDuring;
            if (both.size() == 1)
                backupDuring = readFile(
                    (besideDuring.isEmpty() ? cache() : file->folder) + '/' + both.first());
        }
        return true;
    };
    host::FileError error;
    {
        AsSaver saving;
        error = m_files.write(file->path,
            { text.first(text.size() / 2), text.sliced(text.size() / 2) }, lookAtBackup);
    }

    QVERIFY2(!error.failed(), qPrintable(error.reason));
    QVERIFY(readFile(file->path) == text);
    QVERIFY(readFile(file->link) == text);
    const struct stat after = statusOf(file->path);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_nlink, nlink_t(2));
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    QCOMPARE(after.st_mode, before.st_mode);

    if (!text.isEmpty()) { // no piece, so no look during the write
        QCOMPARE(besideDuring.size(), file->backupBeside ? 1 : 0);
        QCOMPARE(cachedDuring.size(), file->backupBeside ? 0 : 1);
        QVERIFY(backupDuring == old);
    }
    QCOMPARE(listing(file->folder), folderBefore);
    QCOMPARE(listing(cache()), QStringList());
}

void FileStoreTest::failureHalfwayPutsTheOldContentBack_data()
{
    QTest::addColumn<Situation>("situation");
    QTest::addColumn<Failure>("failure");
    QTest::newRow("a colleague's file, over the file-size limit")
        << Situation::ColleaguesFileInSharedFolder << Failure::FileSizeLimit;
    QTest::newRow("a colleague's file, stopped")
        << Situation::ColleaguesFileInSharedFolder << Failure::Stopped;
    QTest::newRow("my file in a locked folder, over the file-size limit")
        << Situation::MyFileInALockedFolder << Failure::FileSizeLimit;
    QTest::newRow("my file in a locked folder, stopped")
        << Situation::MyFileInALockedFolder << Failure::Stopped;
}

void FileStoreTest::failureHalfwayPutsTheOldContentBack()
{
    QFETCH(Situation, situation);
    QFETCH(Failure, failure);
    // The limit lets the backup of the old content through but not the new content; a stop comes
    // once the first piece has overwritten the start of the old content.
    QByteArray old;
    for (int i = 0; old.size() < 20000; ++i)
        old += "old line " + QByteArray::number(i) + '\n';
    const QByteArray first(30000, 'a');
    const QByteArray second(70000, 'b');
    const std::optional<Fixture> file = prepare(situation, old);
    if (!file)
        QSKIP("only root can give a file to another user, which this case needs");
    const struct stat before = statusOf(file->path);
    const QStringList folderBefore = listing(file->folder);

    int calls = 0;
    host::FileError error;
    {
        AsSaver saving;
        std::optional<FileSizeLimit> limit;
        if (failure == Failure::FileSizeLimit)
            limit.emplace(50000);
        error = m_files.write(file->path, { first, second }, [&](qint64, qint64) {
            ++calls;
            return failure != Failure::Stopped;
        });
    }

    if (failure == Failure::FileSizeLimit) {
        QCOMPARE(error.code, EFBIG);
        QCOMPARE(error.reason, QStringLiteral("File too large"));
        QCOMPARE(calls, 1); // the first piece was written in place before the limit struck
    } else {
        QCOMPARE(error.code, ECANCELED);
        QCOMPARE(calls, 1);
    }
    QVERIFY(readFile(file->path) == old);
    QVERIFY(readFile(file->link) == old);
    const struct stat after = statusOf(file->path);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(listing(file->folder), folderBefore);
    QCOMPARE(listing(cache()), QStringList());
}

void FileStoreTest::saveCommandWritesALockedFolderFileInPlace()
{
    const std::optional<Fixture> file = prepare(Situation::MyFileInALockedFolder, "old text");
    const ino_t inode = statusOf(file->path).st_ino;
    fakes::FakeEditor editor;
    fakes::FakeFileDialog dialog;
    fakes::FakeErrorReport errors;
    fakes::FakeQuestion question;
    editor.content = "new text";
    dialog.answers << file->path;
    {
        AsSaver saving;
        documents::saveDocument(editor, dialog, m_files, errors, question);
    }
    QCOMPARE(errors.messages, QStringList());
    QCOMPARE(readFile(file->path), QByteArray("new text"));
    QCOMPARE(readFile(file->link), QByteArray("new text"));
    QCOMPARE(statusOf(file->path).st_ino, inode);
    QCOMPARE(listing(cache()), QStringList());
}

QTEST_GUILESS_MAIN(FileStoreTest)
#include "tst_file_store.moc"
