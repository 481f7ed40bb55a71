#include "recovery/journal_recorder.h"

#include <QDateTime>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace recovery {

namespace {

// A text up to this size goes into the journal whole when its journal is made: cheaper than
// reading its file again, and safe from whatever later happens to the file. A larger one is
// named by its file and checksum, and its file kept by a hard link where one can be made.
constexpr qint64 wholeTextLimit = qint64(1) << 20;
// A file that cannot be kept by a hard link (another user's, on another file system) is copied up
// to this size: a few tens of milliseconds on the writer's thread.
constexpr qint64 largestCopy = qint64(16) << 20;

quint64 checksumOf(const text::Document &document)
{
    Checksum checksum;
    document.forEachPiece(0, document.size(), [&checksum](QByteArrayView piece) {
        checksum.add(piece);
        return true;
    });
    return checksum.value();
}

} // namespace

struct JournalRecorder::Note
{
    qint64 from = 0;
    qint64 removed = 0;
    text::Snapshot inserted;
};

// What one hand-over gives the writer. The GUI thread owns it and lets it go once the writer has
// written it: a snapshot is only read, never copied or freed, by the writer's thread.
struct JournalRecorder::Batch
{
    quint64 sequence = 0;
    // Set on the first batch of a journal that is not made yet.
    bool starts = false;
    Base base;
    text::Snapshot baseText; // checksummed when the base is a file, else written whole
    bool checksummed = false; // by the writer, once
    std::vector<Note> notes;
    std::optional<text::DocumentFormat> format;
    bool closes = false; // the program ends after it
};

class JournalRecorder::Writer
{
public:
    explicit Writer(JournalRecorder *owner)
        : m_owner(owner)
        , m_thread([this] { run(); })
    {
    }

    ~Writer()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    struct Task
    {
        enum Kind { Write, Remove, Adopt, SetAside, Close } kind = Write;
        Batch *batch = nullptr;
        quint64 sequence = 0; // the last batch handed over before this task
        host::StateFile adopted;
        qint64 validBytes = 0;
        QByteArray copy;
        bool keep = false; // Close: the journal stays for the next start
        std::vector<bool> keepAside; // Close: the same for each journal set aside, in order
    };

    void post(Task task)
    {
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_wake.notify_all();
    }

    void waitIdle()
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return m_tasks.empty() && !m_busy; });
    }

    void setFrameLimit(qint64 limit) { m_frameLimit = limit; }
    quint64 completed() const { return m_completed.load(); }
    qint64 bytesWritten() const { return m_bytesWritten.load(); }

    QByteArray path() const
    {
        std::lock_guard lock(m_mutex);
        return m_path;
    }

private:
    void run()
    {
        for (;;) {
            Task task;
            {
                std::unique_lock lock(m_mutex);
                m_busy = false;
                if (m_tasks.empty())
                    m_idle.notify_all();
                m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
                if (m_tasks.empty())
                    return;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
                m_busy = true;
            }
            switch (task.kind) {
            case Task::Write:
                m_backlog.push_back(task.batch);
                write();
                break;
            case Task::Remove:
                removeJournal();
                m_completed = task.sequence;
                break;
            case Task::Adopt:
                removeJournal();
                m_completed = task.sequence;
                adopt(std::move(task));
                break;
            case Task::SetAside:
                // Kept, and locked, while the program runs; Close decides.
                m_aside.push_back({ std::move(m_file), std::move(m_copy) });
                m_copy.clear();
                m_backlog.clear();
                m_broken = false;
                setPath({});
                m_completed = task.sequence;
                break;
            case Task::Close:
                // What stays is let go of, so that the next start may take it.
                if (task.keep) {
                    m_file.release();
                    m_copy.clear();
                    m_backlog.clear();
                    setPath({});
                } else {
                    removeJournal();
                }
                for (std::size_t i = 0; i < m_aside.size(); ++i) {
                    if (i < task.keepAside.size() && task.keepAside[i]) {
                        m_aside[i].file.release();
                    } else {
                        m_aside[i].file.remove();
                        if (!m_aside[i].copy.isEmpty())
                            ::unlink(m_aside[i].copy.constData());
                    }
                }
                m_aside.clear();
                m_completed = task.sequence;
                break;
            }
        }
    }

    void removeJournal()
    {
        m_file.remove();
        if (!m_copy.isEmpty())
            ::unlink(m_copy.constData());
        m_copy.clear();
        m_backlog.clear();
        m_broken = false;
        setPath({});
    }

    void adopt(Task task)
    {
        m_file = std::move(task.adopted);
        m_good = task.validBytes;
        if (::ftruncate(m_file.fd(), m_good) != 0 || ::lseek(m_file.fd(), m_good, SEEK_SET) < 0) {
            report(host::FileError::fromErrno(errno));
            m_file.release();
            m_broken = true;
            return;
        }
        QByteArray folder;
        host::stateFolder(folder, false);
        if (!task.copy.isEmpty())
            m_copy = folder + '/' + task.copy;
        setPath(m_file.path());
    }

    // Writes every batch not yet on disk as frames of about m_frameLimit bytes each, however
    // large an edit (a huge paste is split into edits that insert its parts one after the other),
    // so that the reader never meets a frame too large to hold or to tell from a torn one; on
    // failure keeps them for the next try, with the journal cut back to its last whole frame.
    void write()
    {
        if (m_broken || m_backlog.empty())
            return;
        m_frames.clear();
        for (Batch *batch : m_backlog) {
            if (batch->starts)
                addStart(*batch);
            for (const Note &note : batch->notes)
                addEdit(note.from, note.removed, note.inserted);
            if (batch->format)
                frame().addRecord(encodeFormat(*batch->format));
            if (batch->closes)
                frame().addRecord(encodeClosed());
        }
        std::vector<QByteArrayView> pieces;
        qint64 frameBytes = 0;
        for (const std::unique_ptr<FrameBuilder> &each : m_frames) {
            const std::vector<QByteArrayView> framePieces = each->finish();
            pieces.insert(pieces.end(), framePieces.begin(), framePieces.end());
            frameBytes += each->size() + framePieces.front().size();
        }
        const auto writePieces = [&pieces](int fd) {
            for (QByteArrayView piece : pieces) {
                if (host::FileError error = host::writeAll(fd, piece); error.failed())
                    return error;
            }
            return host::FileError();
        };
        host::FileError error;
        if (!m_file.isOpen()) {
            const QByteArray header = encodeHeader({ qint64(::getpid()), m_startedMs });
            error = m_file.create("journal", "journal", [&](int fd) {
                if (host::FileError failed = host::writeAll(fd, header); failed.failed())
                    return failed;
                return writePieces(fd);
            });
            if (!error.failed())
                m_good = header.size() + frameBytes;
        } else {
            error = writePieces(m_file.fd());
            if (!error.failed() && ::fdatasync(m_file.fd()) != 0)
                error = host::FileError::fromErrno(errno);
            if (!error.failed()) {
                m_good += frameBytes;
            } else if (::ftruncate(m_file.fd(), m_good) != 0
                || ::lseek(m_file.fd(), m_good, SEEK_SET) < 0) {
                // What is on disk no longer ends at a whole frame: a journal that could rebuild
                // wrong text is worse than none.
                removeJournal();
                m_broken = true;
            }
        }
        if (error.failed()) {
            report(error);
            return;
        }
        m_bytesWritten += frameBytes;
        m_completed = m_backlog.back()->sequence;
        m_backlog.clear();
        m_frames.clear();
        setPath(m_file.path());
    }

    // The frame records go to: the last one, or a new one once that is full.
    FrameBuilder &frame()
    {
        if (m_frames.empty() || m_frames.back()->size() >= m_frameLimit)
            m_frames.push_back(std::make_unique<FrameBuilder>());
        return *m_frames.back();
    }

    void addEdit(qint64 from, qint64 removed, const text::Snapshot &inserted)
    {
        const qint64 size = inserted.size();
        if (size == 0) {
            frame().addEdit(from, removed, 0);
            return;
        }
        qint64 done = 0;
        qint64 chunkLeft = 0;
        FrameBuilder *into = nullptr;
        inserted.forEachPiece([&](QByteArrayView piece) {
            while (!piece.isEmpty()) {
                if (chunkLeft == 0) {
                    into = &frame();
                    chunkLeft
                        = std::min(size - done, std::max<qint64>(m_frameLimit - into->size(), 1));
                    into->addEdit(from + done, done == 0 ? removed : 0, chunkLeft);
                }
                const qsizetype taken = qsizetype(std::min<qint64>(chunkLeft, piece.size()));
                into->addBytes(piece.first(taken));
                piece = piece.sliced(taken);
                chunkLeft -= taken;
                done += taken;
            }
            return true;
        });
    }

    void addStart(Batch &batch)
    {
        // Also for a text of its own, so that a start can tell a journal whose text came back
        // to its start (typed, then undone) and offer nothing.
        if (!batch.checksummed) {
            Checksum checksum;
            batch.baseText.forEachPiece([&checksum](QByteArrayView piece) {
                checksum.add(piece);
                return true;
            });
            batch.base.checksum = checksum.value();
            batch.checksummed = true;
        }
        if (batch.base.fromFile && batch.base.copy.isEmpty()) {
            // Keeps the file's content should the file be replaced before the next start.
            const QByteArray name = "copy-"
                + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".base";
            const host::FileIdentity identity { batch.base.fileSize, batch.base.modifiedNs,
                batch.base.device, batch.base.inode };
            QByteArray folder;
            if (host::keepInStateFolder(batch.base.path, identity, name, largestCopy)
                && !host::stateFolder(folder, false).failed()) {
                batch.base.copy = name;
                m_copy = folder + '/' + name;
            }
        }
        frame().addRecord(encodeBase(batch.base));
        if (!batch.base.fromFile && !batch.baseText.isEmpty())
            addEdit(0, 0, batch.baseText);
    }

    void report(const host::FileError &error)
    {
        QByteArray folder;
        host::stateFolder(folder, false);
        const QString reason = QStringLiteral("%1: %2").arg(
            QString::fromLocal8Bit(folder.isEmpty() ? QByteArray("$HOME") : folder), error.reason);
        QMetaObject::invokeMethod(
            m_owner,
            [owner = m_owner, reason] {
                if (!owner->m_reported) {
                    owner->m_reported = true;
                    emit owner->failed(reason);
                }
            },
            Qt::QueuedConnection);
    }

    void setPath(const QByteArray &path)
    {
        std::lock_guard lock(m_mutex);
        m_path = path;
    }

    JournalRecorder *m_owner;
    const qint64 m_startedMs = QDateTime::currentMSecsSinceEpoch();
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Task> m_tasks;
    bool m_busy = false;
    bool m_stopping = false;
    std::atomic<quint64> m_completed { 0 };
    std::atomic<qint64> m_bytesWritten { 0 };
    QByteArray m_path;

    // The writer thread's own.
    struct Aside
    {
        host::StateFile file;
        QByteArray copy;
    };
    std::vector<Aside> m_aside;
    host::StateFile m_file;
    QByteArray m_copy;
    qint64 m_good = 0; // where the last whole frame ends
    bool m_broken = false;
    std::vector<Batch *> m_backlog;
    std::vector<std::unique_ptr<FrameBuilder>> m_frames; // of the write under way
    std::atomic<qint64> m_frameLimit { qint64(4) << 20 };
    std::thread m_thread;
};

JournalRecorder::JournalRecorder(int delayMs, QObject *parent)
    : QObject(parent)
    , m_delayMs(delayMs)
    , m_writer(std::make_unique<Writer>(this))
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(m_delayMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { handOver(); });
}

JournalRecorder::~JournalRecorder()
{
    if (m_document)
        m_document->setRecorder({});
    m_writer.reset();
}

void JournalRecorder::attach(text::Document &document)
{
    if (m_document && m_document != &document)
        m_document->setRecorder({});
    m_document = &document;
    m_document->setRecorder([this](const text::Change &change) { noteChange(change); });
    m_recording = true;
}

void JournalRecorder::detach()
{
    if (m_document)
        m_document->setRecorder({});
    m_document = nullptr;
    m_recording = false;
}

void JournalRecorder::noteChange(const text::Change &change)
{
    if (!m_recording)
        return;
    m_changedSinceBase = true;
    const qint64 end = change.from + change.inserted;
    // Typing goes on where the last note's text ends, Backspace takes back what it typed: one
    // note, its bytes a snapshot of the run, however many keys.
    if (!m_pending.empty()) {
        Note &last = m_pending.back();
        const qint64 lastEnd = last.from + last.inserted.size();
        if (change.removed == 0 && change.from == lastEnd) {
            last.inserted = m_document->snapshot(last.from, end);
            return;
        }
        if (change.inserted == 0 && change.from + change.removed == lastEnd
            && change.from >= last.from) {
            last.inserted = m_document->snapshot(last.from, change.from);
            return;
        }
    }
    m_pending.push_back({ change.from, change.removed, m_document->snapshot(change.from, end) });
    if (!m_timer.isActive())
        m_timer.start();
}

void JournalRecorder::releaseWritten()
{
    const quint64 done = m_writer->completed();
    m_inFlight.erase(
        std::remove_if(m_inFlight.begin(), m_inFlight.end(),
            [done](const std::shared_ptr<Batch> &batch) { return batch->sequence <= done; }),
        m_inFlight.end());
}

void JournalRecorder::handOver(bool closing)
{
    m_timer.stop();
    releaseWritten();
    // Closing a journal already made marks it so, even with nothing new to write.
    if (!m_document || (m_pending.empty() && (!closing || m_start)))
        return;
    auto batch = std::make_shared<Batch>();
    if (m_start) {
        *batch = std::move(*m_start);
        m_start.reset();
    }
    batch->sequence = ++m_sequence;
    batch->notes = std::move(m_pending);
    m_pending.clear();
    if (m_document->format() != m_writtenFormat) {
        m_writtenFormat = m_document->format();
        batch->format = m_writtenFormat;
    }
    batch->closes = closing;
    m_inFlight.push_back(batch);
    Writer::Task task;
    task.batch = batch.get();
    task.sequence = batch->sequence;
    m_writer->post(std::move(task));
}

void JournalRecorder::rebase(text::Document &document, const QByteArray &path)
{
    m_timer.stop();
    m_pending.clear();
    Writer::Task remove;
    remove.kind = Writer::Task::Remove;
    remove.sequence = m_sequence;
    m_writer->post(std::move(remove));
    attach(document);

    m_start = std::make_shared<Batch>();
    m_start->starts = true;
    Base &base = m_start->base;
    base.path = path;
    base.format = m_writtenFormat = document.format();
    base.textSize = document.size();
    m_start->baseText = document.snapshot(0, document.size());
    m_baseSize = base.textSize;
    m_baseFormat = base.format;
    m_baseText = m_start->baseText;
    m_baseChecksum.reset();
    m_baseKnown = true;
    m_changedSinceBase = false;
    if (path.isEmpty())
        return;
    if (const std::optional<host::FileIdentity> identity = host::fileIdentity(path)) {
        base.fromFile = document.size() > wholeTextLimit;
        base.fileSize = identity->size;
        base.modifiedNs = identity->modifiedNs;
        base.device = identity->device;
        base.inode = identity->inode;
    }
}

void JournalRecorder::adopt(text::Document &document, host::StateFile file, const Journal &journal)
{
    m_timer.stop();
    m_pending.clear();
    m_start.reset();
    Writer::Task task;
    task.kind = Writer::Task::Adopt;
    task.sequence = m_sequence;
    task.adopted = std::move(file);
    task.validBytes = journal.validBytes;
    task.copy = journal.base.copy;
    m_writer->post(std::move(task));
    m_writtenFormat = journal.format.value_or(journal.base.format);
    m_baseSize = journal.base.textSize;
    m_baseFormat = journal.base.format;
    m_baseText = {};
    // Journals of a text of its own written before their base had a checksum say 0.
    m_baseKnown = journal.base.checksum != 0 || journal.base.textSize == 0;
    m_baseChecksum = journal.base.textSize == 0 ? textChecksum({}) : journal.base.checksum;
    // Recovered text is unsaved, whatever comes after.
    m_changedSinceBase = true;
    attach(document);
    if (journal.closed) {
        // The program runs again on this text: a record after the mark takes it back, so that a
        // crash from here on is not told as a close.
        auto batch = std::make_shared<Batch>();
        batch->sequence = ++m_sequence;
        batch->format = m_writtenFormat;
        m_inFlight.push_back(batch);
        Writer::Task write;
        write.batch = batch.get();
        write.sequence = batch->sequence;
        m_writer->post(std::move(write));
    }
}

void JournalRecorder::discard()
{
    if (!m_document)
        return;
    rebase(*m_document, {});
    m_recording = false;
    m_start.reset();
    m_writer->waitIdle();
    releaseWritten();
}

bool JournalRecorder::unchangedSinceBase()
{
    const text::Document &document = *m_document;
    if (!m_changedSinceBase)
        return true;
    if (!m_baseKnown || document.size() != m_baseSize || document.format() != m_baseFormat)
        return false;
    if (!m_baseChecksum) {
        Checksum checksum;
        m_baseText.forEachPiece([&checksum](QByteArrayView piece) {
            checksum.add(piece);
            return true;
        });
        m_baseChecksum = checksum.value();
    }
    return checksumOf(document) == *m_baseChecksum;
}

void JournalRecorder::close()
{
    if (!m_document)
        return;
    Writer::Task close;
    close.kind = Writer::Task::Close;
    // Ended while Open or New is under way (a signal during its dialog): the text before it.
    close.keep = m_held ? m_replacedUnsaved : m_recording && !unchangedSinceBase();
    // A text set aside that is the text now (Open undone, then saved or kept here) is not kept
    // twice.
    std::optional<quint64> now;
    for (const AsideText &aside : m_aside) {
        bool same = aside.size == m_document->size();
        if (same) {
            if (!now)
                now = checksumOf(*m_document);
            same = *now == aside.checksum;
        }
        close.keepAside.push_back(!same);
    }
    m_aside.clear();
    if (close.keep)
        handOver(true);
    close.sequence = m_sequence;
    m_writer->post(std::move(close));
    m_writer->waitIdle();
    releaseWritten();
    m_start.reset();
    m_held = false;
    detach();
}

void JournalRecorder::holdForReplace()
{
    if (!m_document || !m_recording)
        return;
    m_replacedUnsaved = !unchangedSinceBase();
    if (m_replacedUnsaved)
        m_replacedText = { m_document->size(), checksumOf(*m_document) };
    m_recording = false;
    m_held = true;
}

void JournalRecorder::replaced(bool done)
{
    if (!m_document || !m_held)
        return;
    m_held = false;
    if (!done) {
        m_recording = true;
        return;
    }
    if (m_replacedUnsaved) {
        handOver(true);
        Writer::Task aside;
        aside.kind = Writer::Task::SetAside;
        aside.sequence = m_sequence;
        m_writer->post(std::move(aside));
        m_aside.push_back(m_replacedText);
        m_start.reset();
    }
    m_replacedUnsaved = false;
}

void JournalRecorder::flush()
{
    handOver();
    m_writer->waitIdle();
    releaseWritten();
}

int JournalRecorder::pendingEdits() const
{
    return int(m_pending.size());
}

QByteArray JournalRecorder::journalPath() const
{
    return m_writer->path();
}

void JournalRecorder::setFrameLimit(qint64 bytes)
{
    m_writer->waitIdle();
    m_writer->setFrameLimit(bytes);
}

qint64 JournalRecorder::bytesWritten() const
{
    return m_writer->bytesWritten();
}

} // namespace recovery
