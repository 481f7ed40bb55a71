// The state folder as an attacker leaves it: a folder someone else made or linked where ours
// should be (a shared $XDG_STATE_HOME), files hard-linked to the user's own or owned by another
// user, records naming backups where the program makes none. Each planted record would put an
// attacker's bytes over the user's notes, and each planted journal offer his text, if it were
// trusted: the start must read nothing from them, write and delete nothing, and give one reason.
// Run as root, the user is an id without an account (its effective id, with no capabilities)
// and the attacker another; run as an ordinary user, the rows that need a second user are skipped.

#include "documents/document_commands.h"
#include "documents/user_rights.h"
#include "fakes/fakes.h"
#include "host/posix_file_store.h"
#include "host/save_record.h"
#include "journal_fixture.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QMap>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t attacker = 61001;
constexpr uid_t victim = 61002;
constexpr gid_t team = 61000;

bool asRoot()
{
    return ::geteuid() == 0;
}

class AsVictim : public EffectiveUser
{
public:
    AsVictim()
        : EffectiveUser(victim, gid_t(victim), { team })
    {
    }
};

QByteArray bytesOf(const QString &path)
{
    return QFile::encodeName(path);
}

// Gives a file or folder (not following a link) to an owner, when the test runs as root.
void giveTo(const QString &path, uid_t owner, gid_t group)
{
    if (asRoot() && ::lchown(bytesOf(path).constData(), owner, group) != 0)
        qFatal("cannot give %s away", qPrintable(path));
}

void makeFolder(const QString &path, uid_t owner, mode_t mode)
{
    if (!QDir().mkpath(path))
        qFatal("cannot make %s", qPrintable(path));
    giveTo(path, owner, owner);
    ::chmod(bytesOf(path).constData(), mode);
}

void place(const QString &path, const QByteArray &bytes, uid_t owner, mode_t mode = 0600)
{
    writeFile(path, bytes);
    giveTo(path, owner, owner == victim ? gid_t(victim) : gid_t(owner));
    ::chmod(bytesOf(path).constData(), mode);
}

// Everything under a folder as the system has it: type, owner, mode, names and content.
QMap<QString, QString> snapshot(const QString &root)
{
    QMap<QString, QString> found;
    QDirIterator each(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (each.hasNext()) {
        const QString path = each.next();
        struct stat status;
        if (::lstat(bytesOf(path).constData(), &status) != 0)
            continue;
        QString line = QStringLiteral("%1 %2 %3 %4")
                           .arg(status.st_mode, 0, 8)
                           .arg(status.st_uid)
                           .arg(status.st_nlink)
                           .arg(status.st_size);
        if (S_ISREG(status.st_mode) && (status.st_mode & 0400))
            line += ' '
                + QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex();
        found.insert(path, line);
    }
    return found;
}

enum class Plant {
    AnotherUsersFolder,
    FolderIsALink,
    OpenFolderWithAnotherUsersJournal,
    JournalWithAnotherName,
    RecordWithAnotherName,
    AnotherUsersRecord,
    RecordNamingABackupElsewhere,
    RecordNamingAFileTheUserMayNotWrite,
};

} // namespace

Q_DECLARE_METATYPE(Plant)

class TestStateFolderTrust : public QObject
{
    Q_OBJECT
private slots:
    void hostileStateIsNeverObeyed_data();
    void hostileStateIsNeverObeyed();
};

void TestStateFolderTrust::hostileStateIsNeverObeyed_data()
{
    QTest::addColumn<Plant>("plant");
    QTest::addColumn<bool>("needsRoot");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a folder of another user's")
        << Plant::AnotherUsersFolder << true << "belongs to another user";
    QTest::newRow("the folder a symbolic link") << Plant::FolderIsALink << false << "symbolic link";
    QTest::newRow("a folder open to all, with another user's journal")
        << Plant::OpenFolderWithAnotherUsersJournal << true << "belongs to another user";
    QTest::newRow("a journal with another name (hard link)")
        << Plant::JournalWithAnotherName << false << "other names";
    QTest::newRow("a record with another name (hard link)")
        << Plant::RecordWithAnotherName << false << "other names";
    QTest::newRow("another user's record")
        << Plant::AnotherUsersRecord << true << "belongs to another user";
    QTest::newRow("a record naming a backup elsewhere")
        << Plant::RecordNamingABackupElsewhere << false << "names a backup where";
    QTest::newRow("a record naming a file the user may not write")
        << Plant::RecordNamingAFileTheUserMayNotWrite << false << "Permission denied";
}

void TestStateFolderTrust::hostileStateIsNeverObeyed()
{
    QFETCH(Plant, plant);
    QFETCH(bool, needsRoot);
    QFETCH(QString, reason);
    if (needsRoot && !asRoot())
        QSKIP("only root can plant another user's files");
    const uid_t me = asRoot() ? victim : ::geteuid();

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.path();
    ::chmod(bytesOf(root).constData(), 0755);
    const QString home = root + QStringLiteral("/home");
    const QString cache = root + QStringLiteral("/cache");
    const QString shared = root + QStringLiteral("/shared"); // like /tmp
    const QString elsewhere = root + QStringLiteral("/elsewhere");
    makeFolder(home, me, 0755);
    makeFolder(cache + QStringLiteral("/velmo-pellin"), me, 0700);
    giveTo(cache, me, me);
    makeFolder(shared, 0, 01777);
    makeFolder(elsewhere, me, 0755);
    const bool sharedState = plant == Plant::AnotherUsersFolder || plant == Plant::FolderIsALink;
    const QString stateHome = sharedState ? shared : root + QStringLiteral("/state");
    const QString state = stateHome + QStringLiteral("/velmo-pellin");
    const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
    const QByteArray oldState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_CACHE_HOME", bytesOf(cache));
    qputenv("XDG_STATE_HOME", bytesOf(stateHome));

    // A journal that offers the attacker's text as a new document.
    QByteArray journal;
    {
        PrivateStateFolder scratch;
        text::Document document;
        recovery::JournalRecorder recorder(60000);
        recorder.rebase(document, {});
        document.replace(0, 0, "his text", text::Document::EditKind::Typing);
        recorder.flush();
        journal = readFile(QString::fromUtf8(recorder.journalPath()));
    }
    // A record that, obeyed, would put his bytes over the user's notes: the notes are exactly as
    // its save would have left them, and its backup is a file of the user's.
    const QString notes = home + QStringLiteral("/notes.txt");
    place(notes, "the user's own notes\n", me, 0664);
    QString target = notes;
    if (plant == Plant::RecordNamingAFileTheUserMayNotWrite) {
        target = home + QStringLiteral("/read-only.txt");
        place(target, "the user's read-only notes\n", asRoot() ? 0 : me, 0444);
    }
    const QByteArray his = "his bytes, of the same length\n";
    const QString backup = plant == Plant::RecordNamingABackupElsewhere
        ? elsewhere + QStringLiteral("/his.velmo-pellin-backup")
        : cache + QStringLiteral("/velmo-pellin/notes.txt.x1.velmo-pellin-backup");
    place(backup, his, me);
    struct stat targetStatus;
    QVERIFY(::stat(bytesOf(target).constData(), &targetStatus) == 0);
    host::SaveRecord record;
    record.file = bytesOf(target);
    record.backup = bytesOf(backup);
    record.size = his.size();
    record.device = targetStatus.st_dev;
    record.inode = targetStatus.st_ino;
    const QByteArray now = readFile(target);
    record.newSize = now.size();
    record.pageSums = host::SaveRecord::pageSumsOf({ now });
    const QByteArray recordBytes = record.encoded();

    const QString journalPath = state + QStringLiteral("/journal-planted.journal");
    const QString recordPath = state + QStringLiteral("/save-planted.record");
    bool hasJournal = true, hasRecord = true;
    switch (plant) {
    case Plant::AnotherUsersFolder:
        makeFolder(state, attacker, 0777);
        place(journalPath, journal, me);
        place(recordPath, recordBytes, me);
        break;
    case Plant::FolderIsALink:
        QVERIFY(QFile::link(elsewhere, state));
        giveTo(state, attacker, attacker);
        place(elsewhere + QStringLiteral("/journal-planted.journal"), journal, me);
        place(elsewhere + QStringLiteral("/save-planted.record"), recordBytes, me);
        break;
    case Plant::OpenFolderWithAnotherUsersJournal:
        makeFolder(state, me, 0777);
        giveTo(stateHome, me, me);
        place(journalPath, journal, attacker, 0666);
        hasRecord = false;
        break;
    case Plant::JournalWithAnotherName:
        makeFolder(state, me, 0700);
        place(home + QStringLiteral("/bashrc"), journal, me, 0664);
        QVERIFY(::link(bytesOf(home + QStringLiteral("/bashrc")).constData(),
                    bytesOf(journalPath).constData())
            == 0);
        hasRecord = false;
        break;
    case Plant::RecordWithAnotherName:
        makeFolder(state, me, 0700);
        place(home + QStringLiteral("/planted"), recordBytes, me, 0664);
        QVERIFY(::link(bytesOf(home + QStringLiteral("/planted")).constData(),
                    bytesOf(recordPath).constData())
            == 0);
        hasJournal = false;
        break;
    case Plant::AnotherUsersRecord:
        makeFolder(state, me, 0700);
        place(recordPath, recordBytes, attacker, 0644);
        hasJournal = false;
        break;
    case Plant::RecordNamingABackupElsewhere:
    case Plant::RecordNamingAFileTheUserMayNotWrite:
        makeFolder(state, me, 0700);
        place(recordPath, recordBytes, me);
        hasJournal = false;
        break;
    }
    giveTo(stateHome, sharedState ? 0 : me, sharedState ? 0 : me);
    const QMap<QString, QString> before = snapshot(root);

    fakes::FakeErrorReport errors;
    QStringList lines;
    std::vector<recovery::AbandonedJournal> offered;
    {
        AsVictim starting;
        host::PosixFileStore files;
        documents::recoverInterruptedSaves(files, errors);
        offered = recovery::findAbandonedJournals([&lines](const QString &line) { lines << line; });
    }
    const bool offeredNothing = offered.empty();
    offered.clear();
    QMap<QString, QString> after = snapshot(root);
    qputenv("XDG_CACHE_HOME", oldCache);
    qputenv("XDG_STATE_HOME", oldState);

    QVERIFY(offeredNothing);
    QCOMPARE(readFile(notes), QByteArray("the user's own notes\n"));
    QCOMPARE(errors.messages.size(), hasRecord ? 1 : 0);
    if (hasRecord)
        QVERIFY2(errors.messages.first().contains(reason), qPrintable(errors.messages.first()));
    QCOMPARE(lines.size(), hasJournal ? 1 : 0);
    if (hasJournal)
        QVERIFY2(lines.first().contains(reason), qPrintable(lines.first()));
    // What the start may change: a folder of the user's made private, and a record of the user's
    // own that it tried once and told about (its backup stays).
    QMap<QString, QString> expected = before;
    if (plant == Plant::OpenFolderWithAnotherUsersJournal)
        expected[state] = after.value(state);
    if (plant == Plant::RecordNamingAFileTheUserMayNotWrite) {
        expected.remove(recordPath);
        QVERIFY2(errors.messages.first().contains(backup), qPrintable(errors.messages.first()));
    }
    QCOMPARE(after, expected);
    if (plant == Plant::OpenFolderWithAnotherUsersJournal)
        QCOMPARE(after.value(state).section(' ', 0, 0), QStringLiteral("40700"));
}

QTEST_GUILESS_MAIN(TestStateFolderTrust)
#include "tst_state_folder_trust.moc"
