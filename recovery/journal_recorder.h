#pragma once

// Keeps the recovery journal of the text the user has not saved: every change of the document is
// noted in memory (the inserted bytes as a snapshot of the document, no copy), and a single-shot
// timer started by the first note hands the notes to a thread of its own, which appends them to
// the journal as one frame and flushes it to disk. Nothing is written while nothing changes, and
// no key ever waits for the disk.

#include "host/state_folder.h"
#include "recovery/journal_format.h"
#include "text/document.h"

#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>

namespace recovery {

class JournalRecorder : public QObject
{
    Q_OBJECT
public:
    // `delayMs`: how long changes wait before they go to disk, which is all a crash can lose.
    explicit JournalRecorder(int delayMs = 2000, QObject *parent = nullptr);
    // Waits for the writes under way and leaves the journal as it is on disk, changes not handed
    // to the writer yet left out: what a program that ends without close() keeps for the next
    // start.
    ~JournalRecorder() override;

    // The document's text is now what `path` holds (after Open or Save), or, with an empty path,
    // a text of its own (a new document): the journal so far is removed, and changes from here on
    // go to a new one. Records the document's changes from now on.
    void rebase(text::Document &document, const QByteArray &path);
    // The document's text is now what the abandoned journal `file` rebuilds (after Recover): its
    // changes from now on go on in that journal. `document` already holds the text; the change
    // that put it there is not recorded, but undoing it is.
    void adopt(text::Document &document, host::StateFile file, const Journal &journal);
    // Removes the journal and records nothing more.
    void discard();
    // The program ends (Quit, the window closed, a signal, the display gone): when the text
    // differs from what was last opened, saved or made new, writes the changes not on disk yet,
    // marks the journal as closed, waits until all of it is on disk (fdatasync) and leaves it for
    // the next start; when the text is that again (typed, then undone), removes the journal.
    // Records nothing more. Costs a few KiB of writing, never a rewrite of the text. Journals set
    // aside by replaced() stay too, unless the text is now theirs.
    void close();
    // Open or New is about to put another text in the document's place, as a step its undo
    // history keeps: the change it makes is not recorded. Then replaced(true) once it has (the
    // journal of a text that was not saved is set aside, closed and kept until close(), so that
    // the text lives on should the program end with it only in the undo history; call rebase()
    // next), or replaced(false) when it has not (recording goes on as before).
    void holdForReplace();
    void replaced(bool done);

    // Writes what is noted now without waiting for the timer, and waits until it is on disk.
    void flush();
    // The journal file, once one was made; empty before.
    QByteArray journalPath() const;
    // Changes noted and not yet handed to the writer.
    int pendingEdits() const;
    // Bytes the writer has written to journals so far.
    qint64 bytesWritten() const;
    // How large a frame grows before the next one starts (4 MiB); lowered by tests, so that a
    // paste larger than a frame needs no gigabytes.
    void setFrameLimit(qint64 bytes);

signals:
    // The journal cannot be written (no folder, a full or read-only disk): said once, the first
    // time, however many writes fail after it.
    void failed(const QString &reason);

private:
    struct Note;
    struct Batch;
    class Writer;

    void attach(text::Document &document);
    void detach();
    void noteChange(const text::Change &change);
    void handOver(bool closing = false);
    void releaseWritten();
    bool unchangedSinceBase();

    int m_delayMs;
    text::Document *m_document = nullptr;
    QTimer m_timer;
    std::vector<Note> m_pending;
    std::shared_ptr<Batch>
        m_start; // the base of a journal not made yet, written with the next batch
    std::vector<std::shared_ptr<Batch>> m_inFlight; // handed to the writer, not yet written
    quint64 m_sequence = 0;
    text::DocumentFormat m_writtenFormat;
    // What the text started from, to tell whether it is that again: its size, format and
    // checksum (taken from the snapshot only when asked, as the sizes rarely match).
    qint64 m_baseSize = 0;
    text::DocumentFormat m_baseFormat;
    text::Snapshot m_baseText;
    std::optional<quint64> m_baseChecksum;
    bool m_baseKnown = false;
    bool m_changedSinceBase = false; // a change was noted since the base was set
    // Texts whose journals were set aside, and the one holdForReplace() found unsaved.
    struct AsideText
    {
        qint64 size = 0;
        quint64 checksum = 0;
    };
    std::vector<AsideText> m_aside;
    AsideText m_replacedText;
    bool m_replacedUnsaved = false;
    bool m_held = false; // between holdForReplace() and replaced()
    bool m_recording = false;
    bool m_reported = false;
    std::unique_ptr<Writer> m_writer;
};

} // namespace recovery
