#pragma once

// The journals that programs no longer running left behind, and the text each rebuilds: the base
// read again through the normal Open path and checked against its checksum, then the edits
// applied in order.

#include "host/state_folder.h"
#include "recovery/journal_format.h"
#include "text/document.h"

#include <QDateTime>

#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace recovery {

struct AbandonedJournal
{
    host::StateFile file; // open and locked while it is being dealt with
    QByteArray path;
    Journal journal;
    QDateTime lastChanged; // when its program last wrote it
    // A journal that is not read, and why; `journal` then holds at most its base. Written by a
    // program of another version of the journal (this one's is journalVersion):
    quint32 otherVersion = 0;
    // Rebuilding its text would take this much memory, more than the system can give now:
    qint64 memoryNeeded = 0;
};

// Every journal in the state folder whose program is gone, in the order they were last changed.
// A journal that is not one (damaged, a link, another user's) is left where it is and told to
// `refused` in one line each. One of another version, or whose text would take more memory to
// rebuild than `memoryRoom`, comes back unread, saying so.
std::vector<AbandonedJournal> findAbandonedJournals(
    const std::function<void(const QString &line)> &refused,
    qint64 memoryRoom = std::numeric_limits<qint64>::max());

// The memory that rebuilding a journal's text takes, from its base and the bytes of its frames:
// the base file read as Open reads it, and the edits twice, as read and once in the text.
qint64 memoryToRebuild(const Base &base, qint64 frameBytes);

// Removes the copies of base files (copy-*.base) that no journal in the state folder names, its
// program's or an ended one's: a crash between making the copy and the journal leaves one behind.
// Only those at least `minimumAgeSeconds` old (by their change time), so that a program about to
// write its journal keeps its copy. Called by findAbandonedJournals() with an hour.
void removeOrphanCopies(qint64 minimumAgeSeconds);

// A file's text and format as Open would give them; nothing when the file cannot be read.
struct BaseText
{
    QByteArray text;
    text::DocumentFormat format;
    // The file is there but cannot be read now, and why: not the same as changed.
    QString unreadable;
};
// `fileSize` is the file's size when the journal began: a file of another size has changed, and
// is not read (it may have grown past what memory holds).
using ReadBase = std::function<std::optional<BaseText>(const QByteArray &path, qint64 fileSize)>;

struct Rebuilt
{
    // The text as the engine held it: the base as read, the edits on it, no undo history.
    text::Document document;
    text::DocumentFormat format;
    // The file the text started from is not as it was (changed, gone); the text is still the
    // user's when `error` is empty, rebuilt from what the journal kept.
    bool baseChanged = false;
    QString baseUnreadable; // why the file cannot be read now, when that is why it is not as it was
    QString error; // why the text cannot be rebuilt; then the document is empty
    // The edits came back to the text they started from (typed, then undone): nothing of the
    // user's is lost without this journal.
    bool sameAsBase = false;
};

// `stateFolder` is where the journal's copy of its base file lies, if it has one.
Rebuilt rebuildText(
    const Journal &journal, const ReadBase &readBase, const QByteArray &stateFolder);

} // namespace recovery
