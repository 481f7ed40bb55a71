// The recovery journal on its own: what the recorder writes and when, what the reader makes of
// damaged journals, and which files of the state folder it refuses.

#include "journal_fixture.h"

#include "documents/user_rights.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtEndian>

#include <sys/stat.h>

using recovery::JournalRecorder;

namespace {

// The format that documents::decode reports for the single-byte, CR LF files used here;
// smallFileIsWrittenWholeAndSurvivesItsChange checks that decode really yields it.
constexpr text::DocumentFormat legacyCrLf { text::Encoding::Windows1252, false,
    text::LineEnd::CrLf };

// Types `bytes` at `at` one key at a time, as the editor does.
void typeAt(text::Document &document, qint64 at, QByteArrayView bytes)
{
    // One single-byte replace per key, each marked Typing, so the document can merge them into one
    // typing run. A multi-byte UTF-8 sequence therefore arrives as separate one-byte edits, and
    // the recorder must rebuild it exactly.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        document.replace(at + i, at + i, bytes.sliced(i, 1), text::Document::EditKind::Typing);
}

// The journal after each of several flushes. boundaries[i] and texts[i] go together: the journal
// cut at boundaries[i] must rebuild texts[i]. The tests treat each flush as one frame, so
// boundaries also mark where each frame ends.
struct JournalStates
{
    // Holds the journal after the last flush, because each flush overwrites it.
    QByteArray bytes; // the journal as written
    // Frame 0 starts after the 36-byte header and ends at boundaries[0]; frame i starts at
    // boundaries[i - 1].
    std::vector<qint64> boundaries; // where each flush ended
    std::vector<QByteArray> texts; // the text after each flush
};

// A journal of several flushes over a new document, with what the text was after each.
JournalStates writeJournal(const PrivateStateFolder &state)
{
    JournalStates states;
    text::Document document;
    // The long delay keeps the recorder's own timer from firing during the test, so only the
    // explicit flushes below write frames and each boundary is known.
    auto recorder = std::make_unique<JournalRecorder>(60000);
    // An empty path stands for a new document with no file behind it, so the journal alone must
    // carry the text.
    recorder->rebase(document, {});
    // Reads the whole file back after every flush, so each boundary is the real file size at that
    // moment, not a count kept by the recorder.
    const auto flushed = [&] {
        recorder->flush();
        const QByteArray bytes = readFile(QString::fromUtf8(recorder->journalPath()));
        states.boundaries.push_back(bytes.size());
        states.texts.push_back(document.bytes());
        states.bytes = bytes;
    };
    typeAt(document, 0, "Dear diary,\r\n");
    flushed();
    typeAt(document, document.size(), "it rained.");
    // Replaces the bytes from 5 up to 10 with "Bob": "Dear diary,\r\nit rained." becomes "Dear
    // Bob,\r\nit rained.", so the second frame mixes typing with a command edit.
    document.replace(5, 10, "Bob", text::Document::EditKind::Command);
    flushed();
    // Deletes the first four bytes and undoes that, so the third frame must record an edit and its
    // undo that cancel out, before the typing at the end.
    document.replace(0, 4, {}, text::Document::EditKind::Typing);
    document.undo();
    typeAt(document, document.size(), " And then the sun came out");
    flushed();
    // Unused here. The caller's folder must outlive this call, because it keeps XDG_STATE_HOME
    // pointed at a private place while the journal is written.
    Q_UNUSED(state);
    return states;
}

} // namespace

// Each private slot is one Qt test. A slot ending in _data builds the rows of the test with the
// same name, and QTest runs it before those rows.
class TestJournal : public QObject
{
    Q_OBJECT
private slots:
    void journalRebuildsTheTextAfterEveryFlush();
    void damagedJournals_data();
    void damagedJournals();
    void stateFolderFilesThatAreRefused_data();
    void stateFolderFilesThatAreRefused();
    void nothingIsWrittenWhileIdleAndTypingIsOneNote();
    void largeFileIsNamedNotCopied();
    void anotherUsersFileIsCopiedNotLinked();
    void copiesNoJournalNamesAreRemoved();
    void largeEditGoesInFramesOfTheLimit();
    void smallFileIsWrittenWholeAndSurvivesItsChange();
    void rebaseAndDiscardRemoveTheJournal();
    void closeKeepsTheJournalOnlyWhenTheTextChanged_data();
    void closeKeepsTheJournalOnlyWhenTheTextChanged();
    void adoptedJournalGoesOnAfterItsLastWholeFrame();
    void unwritableFolderIsReportedOnce();

private:
    // Filled by damagedJournals_data and read by each row of damagedJournals, because the rows
    // give only bytes and indexes into this one journal's boundaries and texts.
    JournalStates m_states; // the damaged journals' original
};

void TestJournal::journalRebuildsTheTextAfterEveryFlush()
{
    PrivateStateFolder state;
    text::Document document(QByteArray("caf\xe9\r\nold line\r\n"), legacyCrLf);
    const QString base = state.path("base.txt");
    // The file on disk holds the same bytes the document starts from, so the journal can name this
    // file as its base instead of copying the text.
    writeFile(base, QByteArray("caf\xe9\r\nold line\r\n"));
    document = text::Document(documents::decode(readFile(base)).text, legacyCrLf);
    JournalRecorder recorder(60000);
    recorder.rebase(document, base.toUtf8());
    // A fixed seed makes every run take the same forty edits, so a failure can be reproduced.
    QRandomGenerator random(7);
    for (int round = 0; round < 40; ++round) {
        // The bound is size + 1, so `at` may equal the size and the edit then appends at the end.
        const qint64 at = random.bounded(int(document.size() + 1));
        // Round 0 always types, so the journal has an edit before the first check. Later rounds
        // pick one of five actions at random.
        switch (round == 0 ? 0 : random.bounded(5)) {
        case 0:
            typeAt(document, at, "typed\xc3\xa9");
            break;
        case 1:
            // The end is clamped to the size. When `at` is the size, the range is empty and the CR
            // LF is inserted rather than replacing anything.
            document.replace(at, std::min(document.size(), at + random.bounded(6)), "\r\n");
            break;
        case 2:
            // Up to three Backspaces at the end, stopping early once the text is empty.
            for (int i = 0; i < 3 && document.size() > 0; ++i) {
                const qint64 end = document.size();
                document.replace(end - 1, end, {}, text::Document::EditKind::Typing);
            }
            break;
        case 3:
            // Undo and redo may find nothing to act on, and the recorder must then write nothing
            // wrong.
            document.undo();
            break;
        case 4:
            document.redo();
            break;
        }
        // Changing the format halfway means a later frame must carry it; the check in round 21
        // compares the rebuilt format.
        if (round == 20)
            document.setFormat({ text::Encoding::Utf8, true, text::LineEnd::Lf });
        // Checks in rounds 0, 7, 14, 21, 28 and 35, each time after a flush, against the live
        // document.
        if (round % 7 == 0) {
            recorder.flush();
            const recovery::Rebuilt rebuilt = rebuildFrom(recorder.journalPath());
            QVERIFY2(rebuilt.error.isEmpty(), qPrintable(rebuilt.error));
            QCOMPARE(rebuilt.document.bytes(), document.bytes());
            QVERIFY(rebuilt.format == document.format());
            // The base file is never touched, so the rebuild must not report it as changed.
            QVERIFY(!rebuilt.baseChanged);
        }
    }
}

// How a journal read ends.
enum Ending { Whole, Torn, Damaged };

void TestJournal::damagedJournals_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // -1: must be refused; else the text must be the one after that flush, or refused or an
    // earlier flush's text when `loose`.
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("loose");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("ending");

    // The folder and journal file go away when this method returns; only the bytes kept in
    // m_states are used by the rows.
    PrivateStateFolder state;
    m_states = writeJournal(state);
    const JournalStates &states = m_states;
    const QByteArray whole = states.bytes;
    // The end of the next-to-last flush is where the last frame starts.
    const qint64 lastStart = states.boundaries[states.boundaries.size() - 2];
    QTest::newRow("whole") << whole << 2 << false << QString() << int(Whole);
    // Every cut inside the last frame. A cut exactly at its start is a whole journal of two
    // frames; any later cut leaves a torn tail. Both must rebuild texts[1].
    for (qint64 cut = lastStart; cut < whole.size(); ++cut)
        QTest::addRow("torn at %lld", cut)
            << whole.left(cut) << 1 << false << QString() << int(cut > lastStart ? Torn : Whole);
    QByteArray zeroed = whole;
    // Keeps the last frame's 4-byte length and two more bytes, and zeroes the rest, as when a file
    // grew but its blocks were never written.
    std::fill(zeroed.begin() + lastStart + 6, zeroed.end(), '\0');
    QTest::newRow("last frame's blocks never written")
        << zeroed << 1 << false << QString() << int(Torn);
    // A whole journal followed by zeros still rebuilds the last text, but counts as torn because
    // bytes follow the last frame.
    QTest::newRow("zeros past the last frame")
        << whole + QByteArray(4096, '\0') << 2 << false << QString() << int(Torn);

    // A bit flipped anywhere: in the header, nothing; in a frame's checksum or records, the text
    // of the frames before it, said to be damaged unless it is the last frame (then it is torn, as
    // a power cut leaves it); in a frame's length, an earlier text or nothing, never a wrong one.
    constexpr qint64 headerSize = 36;
    for (qint64 at = 0; at < whole.size(); ++at) {
        QByteArray each = whole;
        // Flips only the lowest bit, so every byte of the journal is tried once.
        each[at] = char(each[at] ^ 0x01);
        if (at < headerSize) {
            QTest::addRow("bit flipped at %lld, in the header", at)
                << each << -1 << false << QString() << int(Whole);
            continue;
        }
        int frame = 0;
        // Finds the frame holding `at`: the first frame whose end lies past it. For example, a
        // byte just before boundaries[0] falls in frame 0.
        while (at >= states.boundaries[frame])
            ++frame;
        const qint64 frameStart = frame == 0 ? headerSize : states.boundaries[frame - 1];
        const bool last = frame == int(states.boundaries.size()) - 1;
        // The first four bytes of a frame are its length. A wrong length may shift every later
        // frame, so these rows only ask for some earlier text or a refusal.
        if (at < frameStart + 4)
            QTest::addRow("bit flipped at %lld, in the length of frame %d", at, frame)
                << each << 2 << true << QString() << int(Whole);
        else if (frame == 0)
            QTest::addRow("bit flipped at %lld, in the first frame", at)
                << each << -1 << false << QStringLiteral("damaged") << int(Whole);
        else
            QTest::addRow("bit flipped at %lld, in frame %d", at, frame)
                << each << frame - 1 << false << QString() << int(last ? Torn : Damaged);
    }

    QByteArray version = whole;
    // Byte 8 of the header holds the version, as this row and its expected reason show.
    version[8] = 2;
    // The header's own checksum made right again, so that only the version is wrong.
    const quint64 checksum = recovery::textChecksum(QByteArrayView(version).first(28));
    qToLittleEndian(checksum, version.data() + 28);
    QTest::newRow("another version")
        << version << -1 << false << QStringLiteral("version 2") << int(Whole);
    QTest::newRow("not a journal") << QByteArray("hello, world\n") << -1 << false
                                   << QStringLiteral("not a journal") << int(Whole);
    QTest::newRow("empty") << QByteArray() << -1 << false << QStringLiteral("not a journal")
                           << int(Whole);
    // A header of 36 bytes with no frame after it.
    QTest::newRow("header only") << whole.left(36) << -1 << false << QStringLiteral("no text")
                                 << int(Whole);
}

void TestJournal::damagedJournals()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, expected);
    QFETCH(bool, loose);
    QFETCH(QString, reason);
    QFETCH(int, ending);

    const JournalStates &states = m_states;
    QString why;
    const std::optional<recovery::Journal> journal = recovery::readJournal(bytes, &why);
    if (expected < 0) {
        QVERIFY(!journal);
        // The reason must be one line that holds the expected words.
        QVERIFY2(why.contains(reason), qPrintable(why));
        QVERIFY(!why.contains('\n'));
        return;
    }
    // A loose row may be refused by the reader, or later by the rebuild.
    if (!journal) {
        QVERIFY2(loose, qPrintable(why));
        return;
    }
    // These journals have no base file, so the folder passed to the rebuild is left empty.
    const recovery::Rebuilt rebuilt = recovery::rebuildText(*journal, openPath(), {});
    if (!rebuilt.error.isEmpty()) {
        QVERIFY2(loose, qPrintable(rebuilt.error));
        return;
    }
    if (loose) {
        // A damaged length reads as a torn or damaged frame: an earlier text, never a wrong one.
        QVERIFY(std::find(states.texts.begin(), states.texts.end(), rebuilt.document.bytes())
            != states.texts.end());
        return;
    }
    // Strict rows must match the expected flush exactly: its text, its ending, and validBytes at
    // that flush's boundary.
    QCOMPARE(rebuilt.document.bytes(), states.texts[expected]);
    QCOMPARE(journal->tornTail, ending == Torn);
    QCOMPARE(journal->damaged, ending == Damaged);
    QCOMPARE(journal->validBytes, states.boundaries[expected]);
}

void TestJournal::stateFolderFilesThatAreRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("torn");
    QTest::newRow("a symbolic link") << "link"
                                     << "symbolic link";
    QTest::newRow("another user's file") << "foreign"
                                         << "another user";
    QTest::newRow("a FIFO") << "fifo"
                            << "not a regular file";
    QTest::newRow("garbage") << "garbage"
                             << "not a journal";
    // A journal held by a running program is skipped without any line.
    QTest::newRow("held by a running program") << "locked" << QString();
}

void TestJournal::stateFolderFilesThatAreRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    PrivateStateFolder state;
    const JournalStates states = writeJournal(state);
    const QByteArray good = states.bytes;
    // Empties the state folder, so only the planted file can be found.
    for (const QString &name : state.files())
        QVERIFY(QFile::remove(QString::fromUtf8(state.folder()) + '/' + name));
    // Named like the recorder's own journals, so the search takes it up.
    const QByteArray path = state.folder() + "/journal-test.journal";
    // Lies outside the state folder; the link points here.
    const QString elsewhere = state.path("elsewhere.journal");
    writeFile(elsewhere, good);
    int locker = -1;
    if (kind == "link") {
        QVERIFY(::symlink(elsewhere.toUtf8().constData(), path.constData()) == 0);
    } else if (kind == "foreign") {
        if (::geteuid() != 0)
            QSKIP("only root can give a file to another user");
        writeFile(QString::fromUtf8(path), good);
        // The new owner is only a number other than the test's own user.
        QVERIFY(::chown(path.constData(), 61001, 61001) == 0);
    } else if (kind == "fifo") {
        QVERIFY(::mkfifo(path.constData(), 0600) == 0);
    } else if (kind == "garbage") {
        writeFile(QString::fromUtf8(path), "\x01\x02 not a journal at all");
    } else {
        writeFile(QString::fromUtf8(path), good);
        // An exclusive lock on a separate descriptor stands for a running program holding the
        // journal.
        locker = ::open(path.constData(), O_RDONLY);
        QVERIFY(::flock(locker, LOCK_EX) == 0);
    }
    QStringList lines;
    const std::vector<recovery::AbandonedJournal> found
        = recovery::findAbandonedJournals([&lines](const QString &line) { lines << line; });
    // Released only after the search, so the lock is held for the whole of it.
    if (locker >= 0)
        ::close(locker);
    QVERIFY(found.empty());
    if (reason.isEmpty()) {
        QVERIFY(lines.isEmpty());
    } else {
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(reason), qPrintable(lines.first()));
    }
    // Left where it is.
    struct stat status;
    // lstat, not stat, so it is the planted entry itself, link or FIFO, that must still exist and
    // not only its target.
    QVERIFY(::lstat(path.constData(), &status) == 0);
}

void TestJournal::nothingIsWrittenWhileIdleAndTypingIsOneNote()
{
    PrivateStateFolder state;
    text::Document document;
    JournalRecorder recorder(100);
    recorder.rebase(document, {});
    // Waits past the delay with no edits; neither the timer nor the flush may create a file.
    QTest::qWait(300);
    recorder.flush();
    QVERIFY(recorder.journalPath().isEmpty());
    QCOMPARE(recorder.bytesWritten(), 0);

    typeAt(document, 0, "hello world");
    // Deletes the last of the eleven typed bytes, leaving "hello worl". The typing and this
    // Backspace count as one pending edit.
    document.replace(10, 11, {}, text::Document::EditKind::Typing); // Backspace
    QCOMPARE(recorder.pendingEdits(), 1);
    // A command edit is a separate pending edit, so the count becomes two.
    document.replace(0, 0, ">", text::Document::EditKind::Command);
    QCOMPARE(recorder.pendingEdits(), 2);
    // The timer hands them over by itself, and then nothing more is written.
    QTRY_VERIFY(!recorder.journalPath().isEmpty());
    QTRY_COMPARE(recorder.pendingEdits(), 0);
    // The second flush and the wait must add nothing: bytesWritten stays the same once every edit
    // is on disk.
    recorder.flush();
    const qint64 written = recorder.bytesWritten();
    QTest::qWait(300);
    recorder.flush();
    QCOMPARE(recorder.bytesWritten(), written);
    QCOMPARE(rebuildFrom(recorder.journalPath()).document.bytes(), QByteArray(">hello worl"));
    struct stat journal;
    QVERIFY(::stat(recorder.journalPath().constData(), &journal) == 0);
    // The journal is readable only by its owner, and the folder below checks the same.
    QCOMPARE(journal.st_mode & 0777, 0600u);
    struct stat folder;
    QVERIFY(::stat(state.folder().constData(), &folder) == 0);
    QCOMPARE(folder.st_mode & 0777, 0700u);
}

void TestJournal::largeFileIsNamedNotCopied()
{
    PrivateStateFolder state;
    QByteArray lines;
    // 3 << 20 is 3 MiB of numbered lines, large enough that the recorder must not put the file
    // into the journal.
    while (lines.size() < 3 << 20)
        lines += "a line of the large file, " + QByteArray::number(lines.size()) + "\n";
    const QString base = state.path("large.txt");
    writeFile(base, lines);
    text::Document document(documents::decode(readFile(base)).text);
    JournalRecorder recorder(60000);
    recorder.rebase(document, base.toUtf8());
    // Keys at positions 1000 up to 1999 follow one another, so together they form one typing run.
    for (int key = 0; key < 1000; ++key)
        typeAt(document, 1000 + key, QByteArray(1, char('a' + key % 26)));
    // Replaces five bytes at 2 MiB with one, far from the typing, so the rebuild must reach the
    // file's middle through its base.
    document.replace(2 << 20, (2 << 20) + 5, "x");
    recorder.flush();
    // The journal holds the edits and a name, not the 3 MiB file, so it stays a few kilobytes.
    QVERIFY2(recorder.bytesWritten() < 1000 + 4096,
        qPrintable(QString::number(recorder.bytesWritten())));
    recovery::Rebuilt rebuilt = rebuildFrom(recorder.journalPath());
    QCOMPARE(rebuilt.document.bytes(), document.bytes());
    QVERIFY(!rebuilt.baseChanged);

    // The file replaced by a new one: the journal's hard link still holds the old content.
    const QString replacement = state.path("replacement.txt");
    writeFile(replacement, "someone else's text\n");
    QVERIFY(::rename(replacement.toUtf8().constData(), base.toUtf8().constData()) == 0);
    rebuilt = rebuildFrom(recorder.journalPath());
    QVERIFY(rebuilt.baseChanged);
    QCOMPARE(rebuilt.document.bytes(), document.bytes());

    // Without it, and the file changed: no text rather than a wrong one.
    for (const QString &name : state.files()) {
        // Removes the journal's own links to the base file, so only the changed file remains.
        if (name.endsWith(QLatin1String(".base")))
            QVERIFY(QFile::remove(QString::fromUtf8(state.folder()) + '/' + name));
    }
    rebuilt = rebuildFrom(recorder.journalPath());
    QVERIFY(rebuilt.document.isEmpty());
    QVERIFY2(rebuilt.error.contains("changed"), qPrintable(rebuilt.error));
}

// A hard link to another user's file would keep his file on disk, inside our private folder, after
// he deleted it; a copy keeps only what the journal needs, and only for a file of a few MiB.
void TestJournal::anotherUsersFileIsCopiedNotLinked()
{
    if (::geteuid() != 0)
        QSKIP("only root can give a file to another user");
    PrivateStateFolder state;
    QByteArray lines;
    while (lines.size() < 3 << 20)
        lines += "a line of his file, " + QByteArray::number(lines.size()) + "\n";
    const QString base = state.path("his.txt");
    writeFile(base, lines);
    // Gives the file to another user, so the recorder must make a copy of its own.
    QVERIFY(::chown(base.toUtf8().constData(), 61001, 61001) == 0);
    text::Document document(documents::decode(readFile(base)).text);
    JournalRecorder recorder(60000);
    recorder.rebase(document, base.toUtf8());
    typeAt(document, 0, "mine: ");
    recorder.flush();
    const QStringList copies = state.files().filter(QStringLiteral(".base"));
    QCOMPARE(copies.size(), 1);
    struct stat copy, his;
    QVERIFY(::stat((state.folder() + '/' + copies.first().toUtf8()).constData(), &copy) == 0);
    QVERIFY(::stat(base.toUtf8().constData(), &his) == 0);
    // One link on each side proves a copy: a hard link would raise both counts to two.
    QCOMPARE(copy.st_nlink, nlink_t(1));
    QCOMPARE(his.st_nlink, nlink_t(1));
    QCOMPARE(copy.st_uid, ::geteuid());
    // He deletes his file: the text is still rebuilt, from the copy.
    QVERIFY(QFile::remove(base));
    const recovery::Rebuilt rebuilt = rebuildFrom(recorder.journalPath());
    QVERIFY2(rebuilt.error.isEmpty(), qPrintable(rebuilt.error));
    QCOMPARE(rebuilt.document.bytes(), document.bytes());
}

// A crash between the copy of a base file and its journal leaves a copy that nothing names; the
// copies of a running program's journal and of an ended one's stay.
void TestJournal::copiesNoJournalNamesAreRemoved()
{
    PrivateStateFolder state;
    QByteArray lines;
    // 2 << 20 is 2 MiB, large enough that each journal keeps a .base file beside it.
    while (lines.size() < 2 << 20)
        lines += "a line of the large file, " + QByteArray::number(lines.size()) + "\n";
    const auto journalOver
        = [&](const QString &name, JournalRecorder &recorder, text::Document &document) {
              writeFile(state.path(name), lines);
              document = text::Document(documents::decode(lines).text);
              recorder.rebase(document, state.path(name).toUtf8());
              typeAt(document, 0, "x");
              recorder.flush();
          };
    text::Document ended, running;
    auto endedRecorder = std::make_unique<JournalRecorder>(60000);
    JournalRecorder runningRecorder(60000);
    journalOver(QStringLiteral("ended.txt"), *endedRecorder, ended);
    // Destroys the recorder without discard, as when a program ends.
    endedRecorder.reset(); // its program is gone, its journal left
    journalOver(QStringLiteral("running.txt"), runningRecorder, running);
    const QStringList named = state.files().filter(QStringLiteral(".base"));
    QCOMPARE(named.size(), 2);
    // A .base file that no journal names, newly made.
    const QString orphan = QString::fromUtf8(state.folder()) + QStringLiteral("/copy-orphan.base");
    QVERIFY(QFile::copy(state.path(QStringLiteral("ended.txt")), orphan));

    // With a limit of 60 * 60, the newly made orphan is still kept; with 0 it is removed.
    recovery::removeOrphanCopies(60 * 60);
    QVERIFY(QFile::exists(orphan)); // it may be a copy whose journal is being made
    recovery::removeOrphanCopies(0);
    QVERIFY(!QFile::exists(orphan));
    // The two copies named by journals, one ended and one running, are both untouched.
    QCOMPARE(state.files().filter(QStringLiteral(".base")), named);
}

// A paste larger than a frame (2 GiB and more in real use; here the frame limit is lowered to 64
// bytes) goes in many frames, each within the limit and its records' heads; a journal cut after any
// of them rebuilds the text before the paste with a first part of the paste in its place.
void TestJournal::largeEditGoesInFramesOfTheLimit()
{
    PrivateStateFolder state;
    text::Document document;
    JournalRecorder recorder(60000);
    // Lowers the frame limit, so the paste of about 1.6 KB needs many frames.
    recorder.setFrameLimit(64);
    recorder.rebase(document, {});
    typeAt(document, 0, "before ");
    recorder.flush();
    QByteArray paste;
    for (int i = 0; i < 100; ++i)
        paste += "pasted line " + QByteArray::number(i) + "\r\n";
    // Replaces "or" in "before " with the paste, so the final text is "bef" + paste + "e ".
    document.replace(3, 5, paste, text::Document::EditKind::Command);
    recorder.flush();
    const QByteArray journal = readFile(QString::fromUtf8(recorder.journalPath()));

    std::vector<qint64> ends;
    // Walks frame heads: each frame starts with a 4-byte little-endian length and takes 12 +
    // length bytes in all.
    for (qint64 at = 36; at < journal.size();) {
        const qint64 length = qFromLittleEndian<quint32>(journal.constData() + at);
        // The limit is for the content; the 128 allows for record heads on top of it.
        QVERIFY2(length <= 64 + 128, qPrintable(QString::number(length)));
        at += 12 + length;
        ends.push_back(at);
    }
    QCOMPARE(ends.back(), journal.size());
    // More frames than the paste needs at 64 bytes each, so no frame took more than the limit.
    QVERIFY(ends.size() > size_t(paste.size() / 64));
    for (qint64 end : ends) {
        const std::optional<recovery::Journal> read
            = recovery::readJournal(journal.left(end), nullptr);
        QVERIFY(read);
        const QByteArray text = recovery::rebuildText(*read, openPath(), {}).document.bytes();
        // A cut before any frame of the paste yields nothing, or only the typing.
        if (text.isEmpty() || text == "before ")
            continue; // cut before the paste
        // Strips the three bytes at the front and the two at the end; what is left must be a first
        // part of the paste.
        QVERIFY2(text.startsWith("bef") && text.endsWith("e ")
                && paste.startsWith(text.mid(3, text.size() - 5)),
            text.constData());
    }
    QCOMPARE(rebuildFrom(recorder.journalPath()).document.bytes(), document.bytes());
}

void TestJournal::smallFileIsWrittenWholeAndSurvivesItsChange()
{
    PrivateStateFolder state;
    const QString base = state.path("small.txt");
    // A legacy file: single-byte text with CR LF line ends.
    const QByteArray legacy = "na\xefve caf\xe9\r\nsecond line\r\nthird\r\n";
    writeFile(base, legacy);
    documents::DecodedDocument decoded = documents::decode(readFile(base));
    QVERIFY(decoded.format == legacyCrLf);
    text::Document document(decoded.text, decoded.format);
    JournalRecorder recorder(60000);
    recorder.rebase(document, base.toUtf8());
    // Inserts after "second" on the second line. The expected bytes below show the two-byte UTF-8
    // sequence encoded back as one byte.
    typeAt(document, document.lineStart(1) + 6,
        " \xc3\xa9"
        "dited");
    recorder.flush();
    // Overwrites the base in place. The small file was written whole into the journal, so the text
    // still rebuilds, and the change is reported.
    writeFile(base, "changed on disk");
    const recovery::Rebuilt rebuilt = rebuildFrom(recorder.journalPath());
    QVERIFY(rebuilt.baseChanged);
    QCOMPARE(rebuilt.document.bytes(), document.bytes());
    QVERIFY(rebuilt.format == legacyCrLf);
    QCOMPARE(documents::encode(rebuilt.document.bytes(), rebuilt.format).toByteArray(),
        QByteArray("na\xefve caf\xe9\r\nsecond \xe9"
                   "dited line\r\nthird\r\n"));
}

void TestJournal::rebaseAndDiscardRemoveTheJournal()
{
    PrivateStateFolder state;
    text::Document document;
    JournalRecorder recorder(60000);
    recorder.rebase(document, {});
    typeAt(document, 0, "unsaved");
    recorder.flush();
    const QByteArray first = recorder.journalPath();
    QVERIFY(QFile::exists(QString::fromUtf8(first)));
    // The document's text now counts as its start. With no path, "unsaved" must go into the next
    // journal, as the later rebuild of "moreunsaved" shows.
    recorder.rebase(document, {}); // saved, or made new
    recorder.flush();
    // The old journal is gone, and no new one exists until the next edit.
    QVERIFY(!QFile::exists(QString::fromUtf8(first)));
    QVERIFY(recorder.journalPath().isEmpty());
    typeAt(document, 0, "more");
    recorder.flush();
    QCOMPARE(rebuildFrom(recorder.journalPath()).document.bytes(), QByteArray("moreunsaved"));
    // Removes every file of the recorder, and typing after it writes nothing.
    recorder.discard();
    QCOMPARE(state.files(), QStringList());
    typeAt(document, 0, "after quit");
    recorder.flush();
    QCOMPARE(state.files(), QStringList());
}

// What happens to the text before close: kept rows change it, and the other rows bring it back to
// where it started.
enum class Work { Type, TypeFlushType, TypeUndo, TypeFlushUndo, SameSizeOtherText };
Q_DECLARE_METATYPE(Work)

void TestJournal::closeKeepsTheJournalOnlyWhenTheTextChanged_data()
{
    // Any size above zero writes a file of that many 'a' bytes; 2 << 20 is 2 MiB.
    QTest::addColumn<int>("fileSize"); // 0: a new document
    QTest::addColumn<Work>("work");
    QTest::addColumn<bool>("kept");
    QTest::newRow("new, typed") << 0 << Work::Type << true;
    QTest::newRow("new, typed, flushed, typed") << 0 << Work::TypeFlushType << true;
    QTest::newRow("new, typed then undone") << 0 << Work::TypeUndo << false;
    QTest::newRow("new, typed, flushed, undone") << 0 << Work::TypeFlushUndo << false;
    QTest::newRow("small file, typed") << 100 << Work::Type << true;
    QTest::newRow("small file, typed, flushed, undone") << 100 << Work::TypeFlushUndo << false;
    QTest::newRow("small file, a letter for another") << 100 << Work::SameSizeOtherText << true;
    QTest::newRow("large file, typed") << (2 << 20) << Work::Type << true;
    QTest::newRow("large file, typed then undone") << (2 << 20) << Work::TypeUndo << false;
    QTest::newRow("large file, a letter for another")
        << (2 << 20) << Work::SameSizeOtherText << true;
}

// The program ends with its text changed: every change is on disk, the journal says it was closed
// and is free for the next start. With its text back to where it started, nothing is left.
void TestJournal::closeKeepsTheJournalOnlyWhenTheTextChanged()
{
    QFETCH(int, fileSize);
    QFETCH(Work, work);
    QFETCH(bool, kept);
    PrivateStateFolder state;
    text::Document document;
    QByteArray path;
    if (fileSize > 0) {
        path = state.path("file.txt").toUtf8();
        writeFile(QString::fromUtf8(path), QByteArray(fileSize, 'a'));
        document = text::Document(QByteArray(fileSize, 'a'));
    }
    JournalRecorder recorder(60000);
    recorder.rebase(document, path);
    switch (work) {
    case Work::Type:
    case Work::TypeUndo:
        typeAt(document, 0, "unsaved");
        if (work == Work::TypeUndo)
            document.undo();
        break;
    case Work::TypeFlushType:
    case Work::TypeFlushUndo:
        typeAt(document, 0, "unsaved");
        recorder.flush();
        // Ends the typing run, so " and more" is a separate edit and the two undos below take back
        // both edits.
        document.breakTypingRun();
        typeAt(document, 7, " and more");
        if (work == Work::TypeFlushUndo) {
            document.undo();
            document.undo();
        }
        break;
    case Work::SameSizeOtherText:
        // Same size, other text: whether the text changed is judged by its content, not its
        // length.
        document.replace(0, 1, "b");
        break;
    }
    // Taken before close; typing after close must not reach the journal.
    const QByteArray text = document.bytes();
    recorder.close();
    typeAt(document, 0, "after the end");
    recorder.flush();

    QStringList journals = state.files().filter(QRegularExpression("^journal-.*\\.journal$"));
    if (!kept) {
        // Not only the journal is gone: no .base file or anything else is left either.
        QCOMPARE(state.files(), QStringList());
        return;
    }
    QCOMPARE(journals.size(), 1);
    const QByteArray journalPath = state.folder() + '/' + journals.first().toUtf8();
    const std::optional<recovery::Journal> journal
        = recovery::readJournal(readFile(QString::fromUtf8(journalPath)), nullptr);
    QVERIFY(journal);
    // The journal marks itself closed, and rebuilds the text as it was at close.
    QVERIFY(journal->closed);
    QCOMPARE(rebuildFrom(journalPath).document.bytes(), text);
    // Let go of: the next start takes it.
    QCOMPARE(recovery::findAbandonedJournals([](const QString &) {}).size(), std::size_t(1));
}

void TestJournal::adoptedJournalGoesOnAfterItsLastWholeFrame()
{
    PrivateStateFolder state;
    QByteArray path;
    {
        text::Document document;
        JournalRecorder recorder(60000);
        recorder.rebase(document, {});
        typeAt(document, 0, "before the crash");
        recorder.flush();
        path = recorder.journalPath();
    }
    // A power cut tore the frame after it.
    QFile file(QString::fromUtf8(path));
    QVERIFY(file.open(QIODevice::Append));
    // Eight bytes that begin a frame but do not finish it.
    file.write("\x40\x00\x00\x00torn", 8);
    file.close();

    std::vector<recovery::AbandonedJournal> found = recovery::findAbandonedJournals({});
    QCOMPARE(found.size(), size_t(1));
    QVERIFY(found[0].journal.tornTail);
    const recovery::Rebuilt rebuilt = recovery::rebuildText(found[0].journal, openPath(), {});
    text::Document document;
    JournalRecorder recorder(60000);
    recorder.rebase(document, {});
    // The document is given the recovered text before adopt.
    document.replace(0, 0, rebuilt.document.bytes());
    // Takes over the found file, so new frames follow the last whole frame rather than the torn
    // bytes.
    recorder.adopt(document, std::move(found[0].file), found[0].journal);
    typeAt(document, document.size(), ", and after");
    recorder.flush();
    // No new journal: the edits go on in the same file.
    QCOMPARE(recorder.journalPath(), path);
    QCOMPARE(rebuildFrom(path).document.bytes(), QByteArray("before the crash, and after"));
    // Still ours: no other start takes it.
    QVERIFY(recovery::findAbandonedJournals({}).empty());
}

void TestJournal::unwritableFolderIsReportedOnce()
{
    PrivateStateFolder state;
    // A plain file where the state folder should be created, so every write of the journal fails.
    writeFile(state.path("state"), "a file where the folder should be");
    text::Document document;
    JournalRecorder recorder(60000);
    QSignalSpy failed(&recorder, &JournalRecorder::failed);
    recorder.rebase(document, {});
    for (int round = 0; round < 3; ++round) {
        typeAt(document, 0, "text");
        recorder.flush();
    }
    // Three failed flushes raise the signal only once; the wait below shows that no second one
    // follows late.
    QTRY_COMPARE(failed.size(), 1);
    QTest::qWait(50);
    QCOMPARE(failed.size(), 1);
    QVERIFY2(failed.first().first().toString().contains("velmo-pellin"),
        qPrintable(failed.first().first().toString()));
    // Once the folder can be made, everything typed meanwhile is in the journal.
    QVERIFY(QFile::remove(state.path("state")));
    typeAt(document, 0, "!");
    recorder.flush();
    QCOMPARE(rebuildFrom(recorder.journalPath()).document.bytes(), document.bytes());
}

// Runs the tests with a non-GUI application object. Its event loop drives the recorder's timer
// during qWait and QTRY.
QTEST_GUILESS_MAIN(TestJournal)
#include "tst_journal.moc"
