// The start-up question over journals that the real recorder wrote and a program that is gone
// left: what the question says, and what each answer does to the editor, the journals and the
// Save dialog's name.

#include "journal_fixture.h"

#include "fakes/fakes.h"
#include "host/posix_file_store.h"
#include "recovery/recovery_command.h"

#include <QFileInfo>
#include <QtEndian>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

using recovery::JournalRecorder;

namespace {

// The editor over a real document, so that Recover's undo step and the recorder's taking over
// are the engine's own.
class DocumentEditor : public fakes::FakeEditor
{
public:
    text::Document document;

    void setText(QByteArrayView bytes, const text::DocumentFormat &format) override
    {
        document.beginStep();
        document.replace(0, document.size(), bytes);
        document.setFormat(format);
        document.endStep();
    }
    text::DocumentFormat format() const override { return document.format(); }
    qint64 size() const override { return document.size(); }
    void takeDocument(text::Document taken) override { document = std::move(taken); }
};

class FakeRecoveryQuestion : public host::RecoveryQuestion
{
public:
    QList<Answer> answers;
    QStringList asked;
    Answer ask(const QString &text) override
    {
        asked << text;
        return answers.isEmpty() ? Answer::Later : answers.takeFirst();
    }
};

// A start of the program: the view over a real document, the adapters, and the recorder of the
// view's document, to which Recover hands the journal it recovers.
struct StartUp
{
    DocumentEditor editor;
    fakes::FakeFileDialog dialog;
    host::PosixFileStore files;
    FakeRecoveryQuestion question;
    JournalRecorder recorder { 60000 };
    fakes::FakeErrorReport errors;
    const host::SystemMemory *memory = nullptr;
    QStringList refused; // what was said of journals that were not offered

    // Offers what the state folder holds, as the program does once its window shows.
    void offer()
    {
        recorder.rebase(editor.document, {});
        offer(question);
    }
    // The same again in this program, with another question.
    void offer(host::RecoveryQuestion &asking)
    {
        recovery::offerRecovery(editor, editor.document, dialog, files, asking, recorder, errors,
            memory, [this](const QString &line) { refused << line; });
    }
};

// Leaves the journal of a program that typed `typed` over `path`'s text (a new document when
// empty) and ended without quitting.
QByteArray leaveJournal(const QString &path, const QByteArray &typed)
{
    text::Document document;
    if (!path.isEmpty()) {
        documents::DecodedDocument decoded = documents::decode(readFile(path));
        document = text::Document(decoded.text, decoded.format);
    }
    JournalRecorder recorder(60000);
    recorder.rebase(document, path.toUtf8());
    document.replace(document.size(), document.size(), typed, text::Document::EditKind::Typing);
    recorder.flush();
    return recorder.journalPath();
}

using Answer = host::RecoveryQuestion::Answer;

} // namespace

class TestRecoveryCommand : public QObject
{
    Q_OBJECT
private slots:
    void questionSaysWhatTheJournalHolds_data();
    void questionSaysWhatTheJournalHolds();
    void questionCountsInWords_data();
    void questionCountsInWords();
    void recoverPutsTheTextBackAsOneStep();
    void discardAndLaterThenTheNextIsAsked();
    void journalThatCannotBeRebuiltIsKeptAndTold();
    void damagedJournalOffersTheTextBeforeTheDamage();
    void hugeBaseFileAndTornTailFitInLittleMemory();
    void fileTheUserCannotReadIsNotCalledChanged();
    void questionFitsHowTheProgramEnded_data();
    void questionFitsHowTheProgramEnded();
    void recoveredClosedTextThenKilledIsNotCalledClosed();
    void journalNotReadIsToldAndKept_data();
    void journalNotReadIsToldAndKept();
};

void TestRecoveryCommand::questionSaysWhatTheJournalHolds_data()
{
    QTest::addColumn<QByteArray>("fileText"); // empty: a new document
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<bool>("changeFile");
    QTest::addColumn<QStringList>("said");
    QTest::addColumn<QStringList>("notSaid");
    const QString changed = QStringLiteral("has changed since");
    QTest::newRow("new document") << QByteArray() << 0 << false
                                  << QStringList { "a new document", "holds 9 bytes in 1 line." }
                                  << QStringList { changed };
    QTest::newRow("small file as it was")
        << QByteArray("one\r\ntwo\r\n") << 0 << false
        << QStringList { "small.txt", "holds 19 bytes in 3 lines." } << QStringList { changed };
    QTest::newRow("small file changed since")
        << QByteArray("one\r\ntwo\r\n") << 0 << true
        << QStringList { "small.txt", changed, "holds 19 bytes" } << QStringList();
    QTest::newRow("large file replaced since")
        << QByteArray("a line of a large file\n") << (2 << 20) << true
        << QStringList { "small.txt", changed } << QStringList();
}

void TestRecoveryCommand::questionCountsInWords_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("lines");
    QTest::addColumn<QString>("said");
    QTest::newRow("nothing") << qint64(0) << qint64(1) << "holds 0 bytes in 1 line.";
    QTest::newRow("one of each") << qint64(1) << qint64(1) << "holds 1 byte in 1 line.";
    QTest::newRow("one byte, two lines") << qint64(1) << qint64(2) << "holds 1 byte in 2 lines.";
    QTest::newRow("many") << qint64(120) << qint64(7) << "holds 120 bytes in 7 lines.";
}

void TestRecoveryCommand::questionCountsInWords()
{
    QFETCH(qint64, bytes);
    QFETCH(qint64, lines);
    QFETCH(QString, said);
    const QString question
        = recovery::recoveryQuestionText(QDateTime::currentDateTime(), {}, bytes, lines, false);
    QVERIFY2(question.contains(said), qPrintable(question));
}

void TestRecoveryCommand::questionSaysWhatTheJournalHolds()
{
    QFETCH(QByteArray, fileText);
    QFETCH(int, fileSize);
    QFETCH(bool, changeFile);
    QFETCH(QStringList, said);
    QFETCH(QStringList, notSaid);
    PrivateStateFolder state;
    QString path;
    QByteArray text = fileText;
    while (text.size() < fileSize)
        text += fileText;
    if (!text.isEmpty()) {
        path = state.path("small.txt");
        writeFile(path, text);
    }
    leaveJournal(path, "typed one");
    if (changeFile) {
        writeFile(state.path("new"), "replaced by someone else\n");
        QVERIFY(::rename(state.path("new").toUtf8().constData(), path.toUtf8().constData()) == 0);
    }

    StartUp start;
    start.question.answers = { Answer::Recover };
    start.offer();
    QCOMPARE(start.refused, QStringList());
    QCOMPARE(start.question.asked.size(), 1);
    for (const QString &each : said)
        QVERIFY2(
            start.question.asked.first().contains(each), qPrintable(start.question.asked.first()));
    for (const QString &each : notSaid)
        QVERIFY2(
            !start.question.asked.first().contains(each), qPrintable(start.question.asked.first()));
    // Whatever happened to the file, the text is the user's.
    QCOMPARE(start.editor.document.bytes(), text + "typed one");
}

void TestRecoveryCommand::recoverPutsTheTextBackAsOneStep()
{
    PrivateStateFolder state;
    const QString path = state.path("legacy.txt");
    writeFile(path, "caf\xe9\r\nend\r\n");
    const QByteArray journal = leaveJournal(path, "\xc3\xa9t\xc3\xa9");

    StartUp start;
    start.editor.document = text::Document(QByteArray("what was there"));
    start.question.answers = { Answer::Recover };
    start.offer();
    QCOMPARE(start.editor.document.bytes(), QByteArray("caf\xc3\xa9\r\nend\r\n\xc3\xa9t\xc3\xa9"));
    QCOMPARE(documents::encode(start.editor.document.bytes(), start.editor.document.format())
                 .toByteArray(),
        QByteArray("caf\xe9\r\nend\r\n\xe9t\xe9"));
    QCOMPARE(start.dialog.name, path);
    // Its journal goes on recording, and one undo brings back what was there.
    start.editor.document.replace(0, 0, ">");
    start.recorder.flush();
    QCOMPARE(start.recorder.journalPath(), journal);
    QCOMPARE(rebuildFrom(journal).document.bytes(), start.editor.document.bytes());
    start.editor.document.undo();
    start.editor.document.undo();
    QCOMPARE(start.editor.document.bytes(), QByteArray("what was there"));
    start.recorder.flush();
    QCOMPARE(rebuildFrom(journal).document.bytes(), QByteArray("what was there"));
}

void TestRecoveryCommand::discardAndLaterThenTheNextIsAsked()
{
    PrivateStateFolder state;
    const QByteArray first = leaveJournal({}, "first");
    QTest::qWait(20); // the order of the questions is the order they were last changed
    const QByteArray second = leaveJournal({}, "second");
    QTest::qWait(20);
    const QByteArray third = leaveJournal({}, "third");
    QTest::qWait(20);
    leaveJournal({}, "fourth");

    StartUp start;
    start.question.answers = { Answer::Discard, Answer::Later, Answer::Recover, Answer::Recover };
    start.offer();
    // One text at a time: the fourth waits for the next start.
    QCOMPARE(start.question.asked.size(), 3);
    QCOMPARE(start.editor.document.bytes(), QByteArray("third"));
    QVERIFY(!QFile::exists(QString::fromUtf8(first)));
    QVERIFY(QFile::exists(QString::fromUtf8(second)));
    start.recorder.flush();
    QCOMPARE(start.recorder.journalPath(), third);
    // The next start is asked about the two left, not the one this program holds.
    FakeRecoveryQuestion next;
    start.offer(next);
    QCOMPARE(next.asked.size(), 2);
}

void TestRecoveryCommand::journalThatCannotBeRebuiltIsKeptAndTold()
{
    PrivateStateFolder state;
    const QString path = state.path("large.txt");
    writeFile(path, QByteArray(2 << 20, 'x'));
    const QByteArray journal = leaveJournal(path, "typed");
    for (const QString &name : state.files()) {
        if (name.endsWith(QLatin1String(".base")))
            QVERIFY(QFile::remove(QString::fromUtf8(state.folder()) + '/' + name));
    }
    writeFile(path, "changed");

    StartUp start;
    start.offer();
    QCOMPARE(start.question.asked, QStringList());
    QCOMPARE(start.refused.size(), 1);
    QVERIFY2(start.refused.first().contains("changed"), qPrintable(start.refused.first()));
    QVERIFY(QFile::exists(QString::fromUtf8(journal)));
    QCOMPARE(start.editor.document.bytes(), QByteArray());
}

void TestRecoveryCommand::damagedJournalOffersTheTextBeforeTheDamage()
{
    PrivateStateFolder state;
    QByteArray path;
    qint64 firstFlushEnd = 0;
    {
        text::Document document;
        JournalRecorder recorder(60000);
        recorder.rebase(document, {});
        document.replace(0, 0, "kept", text::Document::EditKind::Typing);
        recorder.flush();
        path = recorder.journalPath();
        firstFlushEnd = QFileInfo(QString::fromUtf8(path)).size();
        document.replace(4, 4, " lost", text::Document::EditKind::Typing);
        recorder.flush();
        document.replace(9, 9, " too", text::Document::EditKind::Typing);
        recorder.flush();
    }
    // One bit of the second flush's records flipped on the disk.
    QByteArray bytes = readFile(QString::fromUtf8(path));
    bytes[firstFlushEnd + 14] = char(bytes[firstFlushEnd + 14] ^ 0x04);
    writeFile(QString::fromUtf8(path), bytes);

    StartUp start;
    start.question.answers = { Answer::Recover };
    start.offer();
    QCOMPARE(start.refused, QStringList());
    QCOMPARE(start.question.asked.size(), 1);
    QVERIFY2(start.question.asked.first().contains("damaged")
            && start.question.asked.first().contains("changes made after it could not be read"),
        qPrintable(start.question.asked.first()));
    QCOMPARE(start.editor.document.bytes(), QByteArray("kept"));
    // The journal goes on from the text offered, without its damaged part.
    start.editor.document.replace(4, 4, ", then more", text::Document::EditKind::Typing);
    start.recorder.flush();
    QCOMPARE(start.recorder.journalPath(), path);
    QCOMPARE(rebuildFrom(path).document.bytes(), QByteArray("kept, then more"));
}

// A memory control group (v1) of 64 MiB, for as long as this object lives; a process joins it
// by writing its id to `tasks`.
class MemoryGroup
{
public:
    MemoryGroup()
        : m_path(QStringLiteral("/sys/fs/cgroup/memory/vp-recovery-%1").arg(::getpid()))
    {
        if (::geteuid() != 0 || !QDir().mkdir(m_path))
            return;
        QFile limit(m_path + QStringLiteral("/memory.limit_in_bytes"));
        m_made = limit.open(QIODevice::WriteOnly) && limit.write("67108864\n") > 0 && limit.flush();
    }
    ~MemoryGroup() { QDir().rmdir(m_path); }
    bool made() const { return m_made; }
    bool join() const
    {
        QFile tasks(m_path + QStringLiteral("/tasks"));
        return tasks.open(QIODevice::WriteOnly) && tasks.write(QByteArray::number(::getpid()))
            && tasks.flush();
    }

private:
    QString m_path;
    bool m_made = false;
};

// A start in a memory group smaller than a journal's base file, which grew to 256 MiB after the
// program that wrote the journal was killed, and than another journal's torn tail of 256 MiB of
// zeros: neither is read whole, so the start lives and asks about both.
void TestRecoveryCommand::hugeBaseFileAndTornTailFitInLittleMemory()
{
    MemoryGroup group;
    if (!group.made())
        QSKIP("needs root and a memory control group of version 1");
    PrivateStateFolder state;
    const QString path = state.path("grown.txt");
    writeFile(path, "a small file\n");
    leaveJournal(path, "typed");
    QVERIFY(::truncate(path.toUtf8().constData(), 256 << 20) == 0);
    const QByteArray torn = leaveJournal({}, "before the power cut");
    QVERIFY(
        ::truncate(torn.constData(), QFileInfo(QString::fromUtf8(torn)).size() + (256 << 20)) == 0);

    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        if (!group.join())
            ::_exit(2);
        StartUp start;
        start.offer();
        const bool both = start.question.asked.size() == 2
            && start.question.asked.filter(QStringLiteral("has changed since")).size() == 1;
        ::_exit(both ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY2(!WIFSIGNALED(status),
        qPrintable(QStringLiteral("killed by signal %1").arg(WTERMSIG(status))));
    QCOMPARE(WEXITSTATUS(status), 0);
}

void TestRecoveryCommand::fileTheUserCannotReadIsNotCalledChanged()
{
    if (::geteuid() == 0)
        QSKIP("root reads any file: run through tst_recovery_command_as_ordinary_user");
    PrivateStateFolder state;
    const QString path = state.path("closed.txt");
    writeFile(path, "one\r\ntwo\r\n");
    leaveJournal(path, "typed");
    QVERIFY(::chmod(path.toUtf8().constData(), 0) == 0);

    StartUp start;
    start.question.answers = { Answer::Recover };
    start.offer();
    ::chmod(path.toUtf8().constData(), 0600);
    QCOMPARE(start.question.asked.size(), 1);
    QVERIFY2(start.question.asked.first().contains("cannot be read now (Permission denied)")
            && !start.question.asked.first().contains("has changed since"),
        qPrintable(start.question.asked.first()));
    QCOMPARE(start.editor.document.bytes(), QByteArray("one\r\ntwo\r\ntyped"));
}

// A program closed with its text unsaved is asked about in words that fit a close, one killed in
// words that fit a crash; one whose text was typed and then undone leaves nothing to ask about.
void TestRecoveryCommand::questionFitsHowTheProgramEnded_data()
{
    QTest::addColumn<bool>("closed");
    QTest::addColumn<bool>("undone");
    QTest::addColumn<QString>("said"); // empty: nothing asked, the journal gone
    QTest::newRow("killed") << false << false << "The program ended before";
    QTest::newRow("closed") << true << false << "when the program was last closed";
    QTest::newRow("killed, typed then undone") << false << true << QString();
}

// A closed program's text, recovered by the next, which is then killed before any change: the
// question after that tells a crash, not a close.
void TestRecoveryCommand::recoveredClosedTextThenKilledIsNotCalledClosed()
{
    PrivateStateFolder state;
    {
        text::Document document;
        JournalRecorder recorder(60000);
        recorder.rebase(document, {});
        document.replace(0, 0, "typed", text::Document::EditKind::Typing);
        recorder.close();
    }
    {
        StartUp killed;
        killed.question.answers = { Answer::Recover };
        killed.offer();
        QCOMPARE(killed.editor.document.bytes(), QByteArray("typed"));
        killed.recorder.flush();
    }
    StartUp start;
    start.offer();
    QCOMPARE(start.question.asked.size(), 1);
    QVERIFY2(start.question.asked.first().contains("The program ended before"),
        qPrintable(start.question.asked.first()));
}

void TestRecoveryCommand::questionFitsHowTheProgramEnded()
{
    QFETCH(bool, closed);
    QFETCH(bool, undone);
    QFETCH(QString, said);
    PrivateStateFolder state;
    {
        text::Document document;
        JournalRecorder recorder(60000);
        recorder.rebase(document, {});
        document.replace(0, 0, "typed", text::Document::EditKind::Typing);
        recorder.flush();
        if (undone)
            document.undo();
        if (closed)
            recorder.close();
        else
            recorder.flush();
    }
    QCOMPARE(state.files().size(), 1);

    StartUp start;
    start.question.answers = { Answer::Recover };
    start.offer();
    QCOMPARE(start.refused, QStringList());
    if (said.isEmpty()) {
        QCOMPARE(start.question.asked, QStringList());
        QCOMPARE(state.files(), QStringList());
        return;
    }
    QCOMPARE(start.question.asked.size(), 1);
    QVERIFY2(start.question.asked.first().contains(said), qPrintable(start.question.asked.first()));
    QCOMPARE(start.editor.document.bytes(), QByteArray("typed"));
}

// The system's memory as a start sees it: `available` free, no other limit.
class FixedMemory : public host::SystemMemory
{
public:
    explicit FixedMemory(qint64 available)
        : m_available(available)
    {
    }
    host::MemoryFigures figures() const override
    {
        host::MemoryFigures figures;
        figures.available = m_available;
        return figures;
    }

private:
    qint64 m_available;
};

// A journal whose text would not fit in the memory the system gives, or that another version of
// the program wrote, is not read: a message says why, with both sizes or both versions, and the
// journal stays for a start that can read it.
void TestRecoveryCommand::journalNotReadIsToldAndKept_data()
{
    QTest::addColumn<int>("memoryMiB");
    QTest::addColumn<quint32>("version");
    QTest::addColumn<QStringList>("said"); // empty: the text is offered
    // 3 MiB typed: its edits are held twice while the text is rebuilt, beside Open's own room.
    QTest::newRow("fits") << 64 << recovery::journalVersion << QStringList();
    QTest::newRow("too large") << 20 << recovery::journalVersion
                               << QStringList { "a new document", "about 22.0 MiB", "only 20.0 MiB",
                                      "deleting the file" };
    QTest::newRow("another version")
        << 64 << recovery::journalVersion + 1 << QStringList { "version 2", "only version 1" };
}

void TestRecoveryCommand::journalNotReadIsToldAndKept()
{
    QFETCH(int, memoryMiB);
    QFETCH(quint32, version);
    QFETCH(QStringList, said);
    PrivateStateFolder state;
    const QByteArray typed(3 << 20, 'x');
    const QString journal = QString::fromUtf8(leaveJournal({}, typed));
    if (version != recovery::journalVersion) {
        // The header as that version writes it: its number, and a checksum that holds.
        QByteArray bytes = readFile(journal);
        qToLittleEndian(version, bytes.data() + 8);
        qToLittleEndian(recovery::textChecksum(bytes.first(28)), bytes.data() + 28);
        writeFile(journal, bytes);
    }

    StartUp start;
    const FixedMemory memory(qint64(memoryMiB) << 20);
    start.memory = &memory;
    start.question.answers = { Answer::Recover };
    start.offer();
    QCOMPARE(start.refused, QStringList());
    if (said.isEmpty()) {
        QCOMPARE(start.errors.messages, QStringList());
        QCOMPARE(start.editor.document.bytes(), typed);
        return;
    }
    QCOMPARE(start.question.asked, QStringList());
    QCOMPARE(start.errors.messages.size(), 1);
    for (const QString &each : said)
        QVERIFY2(start.errors.messages.first().contains(each),
            qPrintable(start.errors.messages.first()));
    QVERIFY(start.errors.messages.first().contains(journal));
    QVERIFY(QFile::exists(journal));
    QCOMPARE(start.editor.document.size(), 0);
}

QTEST_MAIN(TestRecoveryCommand)
#include "tst_recovery_command.moc"
