#pragma once

// The recovery journal's bytes: a header, then frames, each frame the records of one flush with
// its length and checksum. The first record is the base the text started from (a file with its
// identity and the checksum of its text, or nothing); the others are edits of the text and its
// format. Pure functions, no files: the writer and the reader of the journal share them.

#include "text/format.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace recovery {

inline constexpr quint32 journalVersion = 1;

// What the text started from when it was last opened, saved or made new.
struct Base
{
    // A file: its text is read again from `path` (or, when that changed, from `copy`) and must
    // have `checksum`. Otherwise the text started empty, and a small document's whole text follows
    // as its first edit.
    bool fromFile = false;
    QByteArray path; // the file's name, also for the Save dialog; may be empty
    qint64 fileSize = 0;
    qint64 modifiedNs = 0; // modification time, nanoseconds since the epoch
    quint64 device = 0;
    quint64 inode = 0;
    text::DocumentFormat format;
    qint64 textSize = 0; // the size of the text the file gave, as the editor holds it
    quint64 checksum = 0; // XXH3-64 of that text
    QByteArray copy; // a hard link to the file kept beside the journal, or empty
};

// The program that writes the journal.
struct Writer
{
    qint64 pid = 0;
    qint64 startedMs = 0; // when it started, milliseconds since the epoch
};

struct Edit
{
    qint64 from = 0;
    qint64 removed = 0;
    QByteArray inserted;
};

// Everything a journal says, as read.
struct Journal
{
    Writer writer;
    Base base;
    std::vector<Edit> edits;
    std::optional<text::DocumentFormat> format; // the last format recorded, if any
    qint64 validBytes = 0; // where the last whole frame ends
    bool tornTail = false; // bytes after that were cut off
    // A frame after that is damaged, and so are the changes it and the frames after it held: the
    // journal gives the text as it was before them.
    bool damaged = false;
    // Its program was closed (Quit, a signal, the session's end) and left it on purpose, with
    // every change written: no change was recorded after that.
    bool closed = false;
};

// The header, written once when the journal is made.
QByteArray encodeHeader(const Writer &writer);

// Records, put together into a frame by FrameBuilder.
QByteArray encodeBase(const Base &base);
QByteArray encodeFormat(const text::DocumentFormat &format);
// Says that the program was closed with the text as the records before it give.
QByteArray encodeClosed();
// An edit's fixed part; its inserted bytes follow it in the frame, unchanged.
QByteArray encodeEditHead(qint64 from, qint64 removed, qint64 insertedSize);

// The checksum of a text, as the base records it, taken piece by piece.
class Checksum
{
public:
    Checksum();
    ~Checksum();
    Checksum(const Checksum &) = delete;
    Checksum &operator=(const Checksum &) = delete;
    void add(QByteArrayView piece);
    quint64 value() const;

private:
    void *m_state;
};
quint64 textChecksum(QByteArrayView bytes);

// Gathers records into one frame without copying the inserted bytes: the pieces are written one
// after the other, the checksum taken over them as they are added.
class FrameBuilder
{
public:
    void addRecord(QByteArray bytes);
    // An edit whose inserted bytes follow through addBytes(), exactly `insertedSize` of them.
    void addEdit(qint64 from, qint64 removed, qint64 insertedSize);
    void addBytes(QByteArrayView piece);
    // The frame's pieces, its head first; the views stay valid while the builder lives.
    std::vector<QByteArrayView> finish();
    qint64 size() const { return m_size; }

private:
    Checksum m_checksum;
    std::vector<QByteArray> m_owned;
    std::vector<QByteArrayView> m_pieces;
    QByteArray m_head;
    qint64 m_size = 0;
};

// Reads a whole journal. A torn tail (a frame cut short or left unwritten by a power cut) is cut
// at the last whole frame, and so is a damaged frame after the first (`damaged` says so); anything
// else wrong (the header, the first frame) gives the reason in one line and no journal.
std::optional<Journal> readJournal(QByteArrayView bytes, QString *reason);
// The same over `total` bytes that `read` gives a piece at a time (exactly `size` bytes at `at`
// into `into`, false when it cannot), so that a journal is never held whole: a frame is held
// only once its checksum, taken piece by piece, holds.
using ReadAt = std::function<bool(qint64 at, qint64 size, char *into)>;
std::optional<Journal> readJournal(qint64 total, const ReadAt &read, QString *reason);

// What a journal's header and the heads of its frames say, read without holding any of its text:
// enough to judge a journal before reading it.
struct JournalOutline
{
    bool isJournal = false; // the header is one of ours and whole, whatever its version
    quint32 version = 0;
    // The bytes the whole frames hold, as their heads claim (not checked against their checksums).
    qint64 frameBytes = 0;
};
JournalOutline outlineJournal(qint64 total, const ReadAt &read);

} // namespace recovery
