// Saving through the real file store with real files where the system gets in the way: files the
// user may write but not replace (a colleague's file, a folder the user may not write) go in place,
// after a backup that goes away; links the kernel refuses to follow are refused; ACLs and extended
// attributes survive; signals, exit() and SIGKILL in the middle of a save leave the file whole.
// Run as root, the test gives the files to a colleague and saves them with the rights of another
// ordinary user in the colleague's group; run as an ordinary user, it skips only what needs root.

#include "documents/document_commands.h"
#include "fakes/fakes.h"
#include "host/posix_file_store.h"
#include "real_files.h"
#include "user_rights.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Ids with no account behind them, so that nothing on the machine shares them.
constexpr uid_t colleague = 61001;
constexpr uid_t saver = 61002;
constexpr gid_t team = 61000;
constexpr uid_t reader = 61004; // named in ACLs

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

// Every extended attribute of a file, its ACLs included.
QMap<QByteArray, QByteArray> attributesOf(const QString &path)
{
    QMap<QByteArray, QByteArray> found;
    QByteArray names(1 << 16, Qt::Uninitialized);
    const ssize_t size = ::listxattr(name(path).constData(), names.data(), size_t(names.size()));
    if (size < 0)
        qFatal("cannot list the attributes of %s", qPrintable(path));
    names.truncate(size);
    for (const QByteArray &key : names.split('\0')) {
        if (key.isEmpty())
            continue;
        QByteArray value(1 << 16, Qt::Uninitialized);
        const ssize_t length = ::getxattr(
            name(path).constData(), key.constData(), value.data(), size_t(value.size()));
        if (length < 0)
            qFatal("cannot read %s of %s", key.constData(), qPrintable(path));
        value.truncate(length);
        found.insert(key, value);
    }
    return found;
}

void run(const QString &program, const QStringList &arguments)
{
    if (QProcess::execute(program, arguments) != 0)
        qFatal("%s %s failed", qPrintable(program), qPrintable(arguments.join(' ')));
}

// fs.protected_symlinks turned on, as on a Debian desktop, for as long as this object lives.
class ProtectedSymlinks
{
public:
    ProtectedSymlinks()
    {
        QFile setting(QString::fromLatin1(path));
        if (setting.open(QIODevice::ReadOnly))
            m_old = setting.readAll().trimmed();
        m_on = !m_old.isEmpty() && set("1");
    }
    ~ProtectedSymlinks()
    {
        if (m_on)
            set(m_old);
    }
    bool on() const { return m_on; }

private:
    static constexpr char path[] = "/proc/sys/fs/protected_symlinks";
    static bool set(const QByteArray &value)
    {
        QFile setting(QString::fromLatin1(path));
        return setting.open(QIODevice::WriteOnly) && setting.write(value + '\n') > 0
            && setting.flush();
    }
    QByteArray m_old;
    bool m_on = false;
};

// How a child process ended: by a signal (its number), or by exiting (its status).
struct Ending
{
    bool signalled = false;
    int code = 0;
};

// Runs `work` in a child process, which the work may end any way it likes; the child exits with 0
// when the work returns.
Ending inChild(const std::function<void()> &work)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child < 0)
        qFatal("cannot fork");
    if (child == 0) {
        work();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) ? Ending { true, WTERMSIG(status) }
                               : Ending { false, WEXITSTATUS(status) };
}

// An old content of several megabytes, so that a save of it takes several pieces.
QByteArray largeOldContent()
{
    QByteArray old;
    for (int i = 0; old.size() < (3 << 20); ++i)
        old += "old line " + QByteArray::number(i) + '\n';
    return old;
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
    MyFileInMyFolder, // replaced through a new file
};

// The ways a write in place can fail halfway.
// What happens to a file after a save in place of it was killed, before the next start.
enum class Afterwards {
    AnotherSaveOfOurs, // the same program, running elsewhere, saves it successfully
    ShellRewrite, // printf > file
    ShellRewriteOfTheSameSize,
    ShellAppend,
    PagesOutOfOrder, // a power cut wrote back a later page of the new content, not the one before
    OneByteOfTheOldPartChanged,
};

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
Q_DECLARE_METATYPE(Afterwards)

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

    void linkInAStickyFolderFollowsTheKernelsRules_data();
    void linkInAStickyFolderFollowsTheKernelsRules();
    void anotherUsersLinkIsRefusedForAnOrdinaryUser();
    void attributesSurviveASave_data();
    void attributesSurviveASave();
    void attributeOnlyRootMaySetKeepsAnOrdinaryUsersFileInPlace();
    void staleTemporariesOfOursAreRemoved();

    void interruptedSaveLeavesTheFileWhole_data();
    void interruptedSaveLeavesTheFileWhole();
    void killedSaveIsUndoneAtTheNextStart_data();
    void killedSaveIsUndoneAtTheNextStart();
    void fileChangedAfterAKilledSaveIsLeftAlone_data();
    void fileChangedAfterAKilledSaveIsLeftAlone();
    void runningSaveIsNotTakenForAnInterruptedOne();
    void noRecordNoSaveInPlace();

private:
    std::optional<Fixture> prepare(Situation situation, const QByteArray &old,
        const QString &fileName = QStringLiteral("notes.txt"));
    QString cache() const { return m_dir->filePath(QStringLiteral("cache/velmo-pellin")); }
    QString records() const { return m_dir->filePath(QStringLiteral("state/velmo-pellin")); }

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
    const QString stateHome = m_dir->filePath(QStringLiteral("state"));
    QVERIFY(QDir().mkdir(stateHome));
    giveAway(stateHome, myUid(), myGid(), 0700);
    qputenv("XDG_STATE_HOME", name(stateHome));
}

void FileStoreTest::cleanup()
{
    // An ordinary user needs write permission to let the temporary folder go.
    ::chmod(name(m_dir->filePath(QStringLiteral("locked"))).constData(), 0755);
    m_dir.reset();
    qunsetenv("XDG_CACHE_HOME");
    qunsetenv("XDG_STATE_HOME");
}

// Makes the file holding `old` and its second name; none when the situation needs root.
std::optional<Fixture> FileStoreTest::prepare(
    Situation situation, const QByteArray &old, const QString &fileName)
{
    const bool colleagues = situation == Situation::ColleaguesFileInSharedFolder
        || situation == Situation::ColleaguesFileInTheirFolder;
    if (colleagues && !asRoot())
        return {};
    Fixture fixture;
    const char *folders[] = { "shared", "theirs", "locked", "mine" };
    fixture.folder = m_dir->filePath(QLatin1String(folders[int(situation)]));
    fixture.path = fixture.folder + '/' + fileName;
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
    case Situation::MyFileInMyFolder:
        giveAway(fixture.path, myUid(), myGid(), 0640);
        giveAway(fixture.folder, myUid(), myGid(), 0755);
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
    struct stat backupStatus = {};
    const auto lookAtBackup = [&](qint64, qint64) {
        if (besideDuring.isEmpty() && cachedDuring.isEmpty()) {
            besideDuring = backupsIn(file->folder);
            cachedDuring = backupsIn(cache());
            const QStringList both = besideDuring + cachedDuring;
            if (both.size() == 1) {
                const QString backup
                    = (besideDuring.isEmpty() ? cache() : file->folder) + '/' + both.first();
                backupDuring = readFile(backup);
                backupStatus = statusOf(backup);
            }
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
        // The file's owner, in its group, may read the backup; nobody more than the file allows.
        QCOMPARE(backupStatus.st_gid, before.st_gid);
        QCOMPARE(backupStatus.st_mode & 07777, before.st_mode & 0666);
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
        // The limit struck inside the first part written in place, once 50,000 bytes of it had
        // gone over the old content.
        QCOMPARE(calls, 0);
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

// Who made the link that a save goes through, in a folder like /tmp: sticky, everyone may write
// it, root owns it.
enum class LinkOwner {
    Colleague,
    FolderOwner,
    Me,
};
Q_DECLARE_METATYPE(LinkOwner)

void FileStoreTest::linkInAStickyFolderFollowsTheKernelsRules_data()
{
    QTest::addColumn<LinkOwner>("owner");
    QTest::addColumn<bool>("dangling");
    QTest::addColumn<bool>("refused");
    QTest::newRow("another user's link to my file") << LinkOwner::Colleague << false << true;
    QTest::newRow("another user's link to a name I may create")
        << LinkOwner::Colleague << true << true;
    QTest::newRow("the folder owner's link to my file") << LinkOwner::FolderOwner << false << false;
    QTest::newRow("my own link to my file") << LinkOwner::Me << false << false;
    QTest::newRow("my own link to a name not made yet") << LinkOwner::Me << true << false;
}

void FileStoreTest::linkInAStickyFolderFollowsTheKernelsRules()
{
    QFETCH(LinkOwner, owner);
    QFETCH(bool, dangling);
    QFETCH(bool, refused);
    if (!asRoot())
        QSKIP("only root can plant another user's link and turn on fs.protected_symlinks");
    ProtectedSymlinks protectedLinks;
    if (!protectedLinks.on())
        QSKIP("fs.protected_symlinks cannot be set here (a container without the right to)");
    const QString shared = m_dir->filePath(QStringLiteral("sticky"));
    const QString mine = m_dir->filePath(QStringLiteral("mine"));
    QVERIFY(QDir().mkdir(shared) && QDir().mkdir(mine));
    giveAway(shared, 0, 0, 01777);
    giveAway(mine, saver, saver, 0755);
    const QString target = mine + QStringLiteral("/file.txt");
    if (!dangling) {
        writeFile(target, "old");
        giveAway(target, saver, saver, 0644);
    }
    const QString link = shared + QStringLiteral("/report.txt");
    QVERIFY(QFile::link(target, link));
    const uid_t linkOwner = owner == LinkOwner::Colleague ? colleague
        : owner == LinkOwner::FolderOwner                 ? 0
                                                          : saver;
    QCOMPARE(::lchown(name(link).constData(), linkOwner, linkOwner), 0);
    const QStringList mineBefore = listing(mine);

    fakes::FakeEditor editor;
    fakes::FakeFileDialog dialog;
    fakes::FakeErrorReport errors;
    fakes::FakeQuestion question;
    editor.content = "new";
    dialog.answers << link;
    {
        AsSaver saving;
        documents::saveDocument(editor, dialog, m_files, errors, question);
    }

    struct stat linkStatus;
    QCOMPARE(::lstat(name(link).constData(), &linkStatus), 0);
    QVERIFY(S_ISLNK(linkStatus.st_mode));
    QCOMPARE(listing(shared), QStringList { "report.txt" });
    if (refused) {
        QCOMPARE(errors.messages.size(), 1);
        const QString message = errors.messages.constFirst();
        QVERIFY2(message.contains(QStringLiteral("refuses to follow the symbolic link ") + link),
            qPrintable(message));
        QCOMPARE(listing(mine), mineBefore);
        if (!dangling)
            QCOMPARE(readFile(target), QByteArray("old"));
    } else {
        QCOMPARE(errors.messages, QStringList());
        QCOMPARE(readFile(target), QByteArray("new"));
        QCOMPARE(listing(mine), QStringList { "file.txt" });
    }
}

void FileStoreTest::anotherUsersLinkIsRefusedForAnOrdinaryUser()
{
    const QString link = qEnvironmentVariable("VP_FOREIGN_LINK");
    if (link.isEmpty())
        QSKIP("needs another user's link in a sticky folder, with fs.protected_symlinks on: run "
              "as root through the test tst_file_store_as_ordinary_user");
    const QString target = QFile::symLinkTarget(link);
    writeFile(target, "old");
    fakes::FakeEditor editor;
    fakes::FakeFileDialog dialog;
    fakes::FakeErrorReport errors;
    fakes::FakeQuestion question;
    editor.content = "new";
    dialog.answers << link;
    documents::saveDocument(editor, dialog, m_files, errors, question);
    const QByteArray after = readFile(target);
    QFile::remove(target);
    QCOMPARE(errors.messages.size(), 1);
    QVERIFY2(errors.messages.constFirst().contains(
                 QStringLiteral("refuses to follow the symbolic link ") + link),
        qPrintable(errors.messages.constFirst()));
    QCOMPARE(after, QByteArray("old"));
}

void FileStoreTest::attributesSurviveASave_data()
{
    QTest::addColumn<Situation>("situation");
    QTest::addColumn<bool>("savedByRoot");
    QTest::addColumn<bool>("acl");
    QTest::addColumn<bool>("onlyRootMaySet"); // a security.* attribute
    QTest::addColumn<bool>("folderDefaultAcl");
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("my file with an ACL and an attribute, through a new file")
        << Situation::MyFileInMyFolder << false << true << false << false << false;
    QTest::newRow("my file without an ACL, in a folder with a default ACL")
        << Situation::MyFileInMyFolder << false << false << false << true << false;
    QTest::newRow("my file with an attribute only root may set, in place")
        << Situation::MyFileInMyFolder << false << false << true << false << true;
    QTest::newRow("a colleague's file with an ACL and an attribute, in place")
        << Situation::ColleaguesFileInSharedFolder << false << true << false << false << true;
    QTest::newRow("another user's file with an ACL, saved by root through a new file")
        << Situation::ColleaguesFileInTheirFolder << true << true << true << false << false;
}

void FileStoreTest::attributesSurviveASave()
{
    QFETCH(Situation, situation);
    QFETCH(bool, savedByRoot);
    QFETCH(bool, acl);
    QFETCH(bool, onlyRootMaySet);
    QFETCH(bool, folderDefaultAcl);
    QFETCH(bool, inPlace);
    if ((savedByRoot || onlyRootMaySet) && !asRoot())
        QSKIP("needs root, to save as root or to set a security.* attribute");
    const std::optional<Fixture> file = prepare(situation, "old");
    if (!file)
        QSKIP("only root can give a file to another user, which this case needs");
    QCOMPARE(::setxattr(name(file->path).constData(), "user.comment", "kept", 4, 0), 0);
    if (acl) // the mask becomes rw-, which the file's group bits then show
        run(QStringLiteral("setfacl"),
            { QStringLiteral("-m"), QStringLiteral("u:%1:rw").arg(reader), file->path });
    if (onlyRootMaySet)
        QCOMPARE(
            ::setxattr(name(file->path).constData(), "security.velmo-pellin-test", "x", 1, 0), 0);
    if (folderDefaultAcl) // would give the reader rights to any new file in the folder
        run(QStringLiteral("setfacl"),
            { QStringLiteral("-d"), QStringLiteral("-m"), QStringLiteral("u:%1:rw").arg(reader),
                file->folder });
    const QMap<QByteArray, QByteArray> attributes = attributesOf(file->path);
    QCOMPARE(attributes.contains("system.posix_acl_access"), acl);
    const struct stat before = statusOf(file->path);
    const QStringList folderBefore = listing(file->folder);

    host::FileError error;
    {
        std::optional<AsSaver> saving;
        if (!savedByRoot)
            saving.emplace();
        error = m_files.write(file->path, { "new" });
    }

    QVERIFY2(!error.failed(), qPrintable(error.reason));
    QCOMPARE(readFile(file->path), QByteArray("new"));
    QCOMPARE(attributesOf(file->path), attributes);
    const struct stat after = statusOf(file->path);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    QCOMPARE(after.st_ino == before.st_ino, inPlace);
    QCOMPARE(listing(file->folder), folderBefore);
    QCOMPARE(listing(cache()), QStringList());
}

void FileStoreTest::attributeOnlyRootMaySetKeepsAnOrdinaryUsersFileInPlace()
{
    const QString path = qEnvironmentVariable("VP_ROOT_ATTRIBUTE_FILE");
    if (path.isEmpty())
        QSKIP("needs a file of the user's with a security.* attribute that root set: run as root "
              "through the test tst_file_store_as_ordinary_user");
    const QMap<QByteArray, QByteArray> attributes = attributesOf(path);
    QVERIFY(attributes.contains("security.velmo-pellin-test"));
    const QString folder = QFileInfo(path).absolutePath();
    const QStringList folderBefore = listing(folder);
    const ino_t inode = statusOf(path).st_ino;
    const host::FileError error = m_files.write(path, { "new" });
    QVERIFY2(!error.failed(), qPrintable(error.reason));
    QCOMPARE(readFile(path), QByteArray("new"));
    QCOMPARE(attributesOf(path), attributes);
    QCOMPARE(statusOf(path).st_ino, inode);
    QCOMPARE(listing(folder), folderBefore);
}

void FileStoreTest::staleTemporariesOfOursAreRemoved()
{
    const std::optional<Fixture> file = prepare(Situation::MyFileInMyFolder, "old");
    const QString folder = file->folder;
    const auto make = [&](const QString &entry, qint64 ageInHours, uid_t owner) {
        const QString path = folder + '/' + entry;
        writeFile(path, "left by a crash");
        giveAway(path, owner, owner == myUid() ? myGid() : team, 0600);
        const struct timespec times[2] = { { ::time(nullptr) - ageInHours * 3600, 0 },
            { ::time(nullptr) - ageInHours * 3600, 0 } };
        QCOMPARE(::utimensat(AT_FDCWD, name(path).constData(), times, 0), 0);
    };
    make(QStringLiteral(".velmo-pellin-1a2b3c.tmp"), 48, myUid()); // stale: removed
    make(QStringLiteral(".velmo-pellin-4d5e6f.tmp"), 1, myUid()); // a save may still write it
    make(QStringLiteral(".velmo-pellin-my_notes.tmp"), 48, myUid()); // not a name we make
    make(QStringLiteral("victim.txt"), 48, myUid());
    // A link with our name, old itself, to a file of the user's.
    const QString link = folder + QStringLiteral("/.velmo-pellin-7g8h9i.tmp");
    QVERIFY(QFile::link(QStringLiteral("victim.txt"), link));
    const struct timespec old[2]
        = { { ::time(nullptr) - 48 * 3600, 0 }, { ::time(nullptr) - 48 * 3600, 0 } };
    QCOMPARE(::utimensat(AT_FDCWD, name(link).constData(), old, AT_SYMLINK_NOFOLLOW), 0);
    if (asRoot()) {
        QCOMPARE(::lchown(name(link).constData(), saver, saver), 0);
        make(QStringLiteral(".velmo-pellin-0j1k2l.tmp"), 48, colleague); // another user's
    }
    QStringList expected = listing(folder);
    expected.removeOne(QStringLiteral(".velmo-pellin-1a2b3c.tmp"));

    host::FileError error;
    {
        AsSaver saving;
        error = m_files.write(file->path, { "new" });
    }
    QVERIFY2(!error.failed(), qPrintable(error.reason));
    QCOMPARE(listing(folder), expected);
    QCOMPARE(readFile(folder + QStringLiteral("/victim.txt")), QByteArray("left by a crash"));
}

void FileStoreTest::interruptedSaveLeavesTheFileWhole_data()
{
    QTest::addColumn<int>("signal"); // 0: exit(1), as Qt does when the X connection breaks
    QTest::addColumn<Situation>("situation");
    QTest::newRow("SIGTERM during a save in place") << SIGTERM << Situation::MyFileInALockedFolder;
    QTest::newRow("SIGHUP during a save in place") << SIGHUP << Situation::MyFileInALockedFolder;
    QTest::newRow("SIGINT during a save in place") << SIGINT << Situation::MyFileInALockedFolder;
    // What a write to a broken X connection brings.
    QTest::newRow("SIGPIPE during a save in place") << SIGPIPE << Situation::MyFileInALockedFolder;
    QTest::newRow("exit() during a save in place") << 0 << Situation::MyFileInALockedFolder;
    QTest::newRow("SIGTERM during a save through a new file")
        << SIGTERM << Situation::MyFileInMyFolder;
    QTest::newRow("exit() during a save through a new file") << 0 << Situation::MyFileInMyFolder;
}

void FileStoreTest::interruptedSaveLeavesTheFileWhole()
{
    QFETCH(int, signal);
    QFETCH(Situation, situation);
    const QByteArray old = largeOldContent();
    const std::optional<Fixture> file = prepare(situation, old);
    const QStringList folderBefore = listing(file->folder);
    const QByteArray first(1 << 20, 'a'), second(1 << 20, 'b'), third(1 << 20, 'c');

    // The end comes once the first piece of the new content is written.
    const Ending ending = inChild([&] {
        AsSaver saving;
        if (signal != 0)
            ::signal(signal, SIG_DFL); // as the program starts, whatever the test runner does
        m_files.write(file->path, { first, second, third }, [signal](qint64, qint64) {
            if (signal == 0)
                std::exit(1);
            ::kill(::getpid(), signal);
            return true;
        });
    });

    QCOMPARE(ending.signalled, signal != 0);
    QCOMPARE(ending.code, signal != 0 ? signal : 1);
    QVERIFY(readFile(file->path) == old);
    QCOMPARE(listing(file->folder), folderBefore);
    QCOMPARE(listing(cache()), QStringList());
    QCOMPARE(listing(records()), QStringList());
}

void FileStoreTest::killedSaveIsUndoneAtTheNextStart_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::newRow("a plain name") << QStringLiteral("notes.txt");
    // The record names the file and its backup; a line end in a name must not end the entry.
    QTest::newRow("a name with a line end, spaces and accents")
        << QStringLiteral("two\nlines \u00e9t\u00e9 .txt");
}

void FileStoreTest::killedSaveIsUndoneAtTheNextStart()
{
    QFETCH(QString, fileName);
    const QByteArray old = largeOldContent();
    const std::optional<Fixture> file = prepare(Situation::MyFileInALockedFolder, old, fileName);
    const ino_t inode = statusOf(file->path).st_ino;
    // The text's pieces end anywhere; what the kill leaves must still be whole pages.
    const QByteArray first((1 << 20) + 1, 'a'), second(3 << 20, 'b');
    const Ending ending = inChild([&] {
        AsSaver saving;
        m_files.write(file->path, { first, second }, [](qint64, qint64) {
            ::kill(::getpid(), SIGKILL);
            return true;
        });
    });
    QVERIFY(ending.signalled);
    QCOMPARE(ending.code, SIGKILL);
    // Half new, half old, with the backup and the record of the save on disk.
    const QByteArray written = readFile(file->path);
    QVERIFY(written.startsWith(first.left(1 << 20)) && written.endsWith(old.right(1 << 20)));
    QCOMPARE(backupsIn(cache()).size(), 1);
    const QStringList left = listing(records());
    QCOMPARE(left.size(), 1);
    QCOMPARE(statusOf(records()).st_mode & 07777, mode_t(0700));
    QCOMPARE(statusOf(records() + '/' + left.first()).st_mode & 07777, mode_t(0600));

    fakes::FakeErrorReport errors;
    {
        AsSaver starting;
        documents::recoverInterruptedSaves(m_files, errors);
    }
    QCOMPARE(errors.messages.size(), 1);
    QVERIFY2(errors.messages.constFirst().contains(QDir::toNativeSeparators(file->path)),
        qPrintable(errors.messages.constFirst()));
    QVERIFY2(errors.messages.constFirst().contains(QStringLiteral("old content has been put back")),
        qPrintable(errors.messages.constFirst()));
    QVERIFY(readFile(file->path) == old);
    QCOMPARE(statusOf(file->path).st_ino, inode);
    QCOMPARE(listing(cache()), QStringList());
    QCOMPARE(listing(records()), QStringList());

    // Said once only.
    {
        AsSaver starting;
        documents::recoverInterruptedSaves(m_files, errors);
    }
    QCOMPARE(errors.messages.size(), 1);
}

void FileStoreTest::fileChangedAfterAKilledSaveIsLeftAlone_data()
{
    QTest::addColumn<Afterwards>("afterwards");
    QTest::addColumn<bool>("putBack");
    QTest::newRow("another save of ours") << Afterwards::AnotherSaveOfOurs << false;
    QTest::newRow("the shell rewrites it") << Afterwards::ShellRewrite << false;
    QTest::newRow("the shell rewrites it, same size")
        << Afterwards::ShellRewriteOfTheSameSize << false;
    QTest::newRow("the shell appends to it") << Afterwards::ShellAppend << false;
    QTest::newRow("a power cut wrote a later page first") << Afterwards::PagesOutOfOrder << true;
    QTest::newRow("one byte of the old part changed")
        << Afterwards::OneByteOfTheOldPartChanged << false;
}

// A save in place killed halfway, then the file written by someone else: the next start must not
// put the old content back over what was written since, and must say where the old content is.
void FileStoreTest::fileChangedAfterAKilledSaveIsLeftAlone()
{
    QFETCH(Afterwards, afterwards);
    QFETCH(bool, putBack);
    const QByteArray old = largeOldContent();
    const std::optional<Fixture> file = prepare(Situation::MyFileInALockedFolder, old);
    const QByteArray first(1 << 20, 'a'), second(3 << 20, 'b');
    const Ending ending = inChild([&] {
        AsSaver saving;
        m_files.write(file->path, { first, second }, [](qint64, qint64) {
            ::kill(::getpid(), SIGKILL);
            return true;
        });
    });
    QVERIFY(ending.signalled);
    QCOMPARE(listing(records()).size(), 1);
    QVERIFY(readFile(file->path).startsWith(first));

    QByteArray later = readFile(file->path);
    const auto overwrite = [&](qint64 at, const QByteArray &bytes) {
        QFile written(file->path);
        QVERIFY(written.open(QIODevice::ReadWrite));
        QVERIFY(written.seek(at));
        QCOMPARE(written.write(bytes), bytes.size());
        later.replace(at, bytes.size(), bytes);
    };
    switch (afterwards) {
    case Afterwards::AnotherSaveOfOurs: {
        later = "saved by the program that stayed open\n";
        AsSaver saving;
        const host::FileError error = m_files.write(file->path, { later });
        QVERIFY2(!error.failed(), qPrintable(error.reason));
        break;
    }
    case Afterwards::ShellRewrite:
        later = "printf > notes.txt\n";
        writeFile(file->path, later);
        break;
    case Afterwards::ShellRewriteOfTheSameSize:
        later = QByteArray(old.size(), 's');
        writeFile(file->path, later);
        break;
    case Afterwards::ShellAppend: {
        QFile appended(file->path);
        QVERIFY(appended.open(QIODevice::Append));
        appended.write("appended\n");
        later += "appended\n";
        break;
    }
    case Afterwards::PagesOutOfOrder:
        overwrite(3 << 20, second.first(8192));
        break;
    case Afterwards::OneByteOfTheOldPartChanged:
        overwrite(old.size() - 10, "!");
        break;
    }

    fakes::FakeErrorReport errors;
    {
        AsSaver starting;
        documents::recoverInterruptedSaves(m_files, errors);
    }
    QCOMPARE(listing(records()), QStringList());
    if (putBack) {
        QCOMPARE(errors.messages.size(), 1);
        QVERIFY2(errors.messages.first().contains(QStringLiteral("old content has been put back")),
            qPrintable(errors.messages.first()));
        QVERIFY(readFile(file->path) == old);
        QCOMPARE(listing(cache()), QStringList());
        return;
    }
    QVERIFY(readFile(file->path) == later);
    if (afterwards == Afterwards::AnotherSaveOfOurs) {
        // The later save took the record, and its backup, away: nothing is left to say.
        QCOMPARE(errors.messages, QStringList());
        QCOMPARE(listing(cache()), QStringList());
        return;
    }
    QCOMPARE(errors.messages.size(), 1);
    const QStringList backups = backupsIn(cache());
    QCOMPARE(backups.size(), 1);
    const QString backup = cache() + '/' + backups.first();
    QVERIFY(readFile(backup) == old);
    QVERIFY2(errors.messages.first().contains(QStringLiteral("left as it is"))
            && errors.messages.first().contains(QStringLiteral("changed since"))
            && errors.messages.first().contains(QDir::toNativeSeparators(backup)),
        qPrintable(errors.messages.first()));
}

void FileStoreTest::runningSaveIsNotTakenForAnInterruptedOne()
{
    const std::optional<Fixture> file = prepare(Situation::MyFileInALockedFolder, "old");
    const QByteArray first(1 << 20, 'a'), second(1 << 20, 'b');
    int toParent[2], toChild[2];
    QVERIFY(::pipe(toParent) == 0 && ::pipe(toChild) == 0);
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(toChild[1]);
        AsSaver saving;
        // Waits after each piece until the parent says to go on.
        const host::FileError error
            = m_files.write(file->path, { first, second }, [&](qint64, qint64) {
                  char byte = 'x';
                  return ::write(toParent[1], &byte, 1) == 1 && ::read(toChild[0], &byte, 1) == 1;
              });
        ::_exit(error.failed() ? 1 : 0);
    }
    ::close(toChild[0]);
    ::close(toParent[1]);
    char byte;
    const bool saving = ::read(toParent[0], &byte, 1) == 1;
    // Another start of the program, while the first one is in the middle of its save.
    fakes::FakeErrorReport errors;
    {
        AsSaver starting;
        documents::recoverInterruptedSaves(m_files, errors);
    }
    const QStringList recordsDuring = listing(records());
    const bool released = ::write(toChild[1], "xx", 2) == 2;
    ::close(toChild[1]);
    ::close(toParent[0]);
    int status = 0;
    ::waitpid(child, &status, 0);

    QVERIFY(saving && released);
    QCOMPARE(errors.messages, QStringList());
    QCOMPARE(recordsDuring.size(), 1);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QVERIFY(readFile(file->path) == first + second);
    QCOMPARE(listing(records()), QStringList());
    QCOMPARE(listing(cache()), QStringList());
}

void FileStoreTest::noRecordNoSaveInPlace()
{
    const std::optional<Fixture> file = prepare(Situation::MyFileInALockedFolder, "old");
    const QString stateHome = m_dir->filePath(QStringLiteral("closed-state"));
    QVERIFY(QDir().mkdir(stateHome));
    giveAway(stateHome, myUid(), myGid(), 0555);
    qputenv("XDG_STATE_HOME", name(stateHome));
    host::FileError error;
    {
        AsSaver saving;
        error = m_files.write(file->path, { "new" });
    }
    ::chmod(name(stateHome).constData(), 0755);
    QCOMPARE(error.code, EACCES);
    QCOMPARE(error.reason,
        QStringLiteral("The state folder %1/velmo-pellin cannot be written: Permission denied")
            .arg(stateHome));
    QCOMPARE(readFile(file->path), QByteArray("old"));
    QCOMPARE(listing(cache()), QStringList());
}

QTEST_GUILESS_MAIN(FileStoreTest)
#include "tst_file_store.moc"
