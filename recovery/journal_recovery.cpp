/*
 * Finds the recovery journals earlier runs left behind, judges them and rebuilds their text.
 * findAbandonedJournals first clears out stale base copies, then takes each abandoned journal file
 * and judges it by its outline and first frame before reading it whole. Journals it cannot read
 * are reported through `refused`; the rest come back sorted oldest first, each keeping its open
 * file. rebuildText starts from the base file, or from its kept copy when that file has changed,
 * replays every edit onto a fresh document, and tells whether the result equals the base again.
 */
#include "recovery/journal_recovery.h"

#include "documents/memory_budget.h"
#include "text/document.h"

#include <QtEndian>

#include <algorithm>
#include <ctime>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <unistd.h>

namespace recovery {

namespace {

// Reads `size` bytes at `at` of an open file, through short reads and interruptions.
bool readAt(int fd, qint64 at, qint64 size, char *into)
{
    // pread may return fewer bytes than asked, so this loops until all arrive; EINTR is retried,
    // while end of file (0) or any other error fails.
    while (size > 0) {
        const ssize_t got = ::pread(fd, into, size_t(size), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        at += got;
        into += got;
        size -= got;
    }
    return true;
}

ReadAt readerOf(int fd)
{
    return [fd](qint64 at, qint64 size, char *into) { return readAt(fd, at, size, into); };
}

// A journal's first frame alone, which names its base; nothing when it cannot be read.
std::optional<Journal> firstFrame(int fd, qint64 size)
{
    // Of the 48 bytes read, the 32-bit little-endian value at offset 36 is the first frame's
    // length counted from byte 48; for example, 1000 there gives firstEnd 1048.
    constexpr qint64 heads = 36 + 12;
    char head[heads];
    if (size < heads || !readAt(fd, 0, heads, head))
        return {};
    // The first frame holds the base and at most a small document's whole text, besides what
    // was typed before the first flush.
    const qint64 firstEnd = heads + qFromLittleEndian<quint32>(head + 36);
    // A length reaching past the file or above 64 MiB is refused, so a damaged head cannot make
    // this read a huge amount.
    if (firstEnd > size || firstEnd > (qint64(64) << 20))
        return {};
    QString ignored;
    // readJournal is shown only the bytes up to firstEnd, and its reason for failing is dropped.
    return readJournal(firstEnd, readerOf(fd), &ignored);
}

// The copy of its base that a journal names; empty when it names none or cannot be read.
QByteArray copyNamedBy(int fd, qint64 size)
{
    const std::optional<Journal> journal = firstFrame(fd, size);
    // A journal that names no copy adds an empty name, which no listed copy matches, since each
    // copy name starts with "copy-".
    return journal ? journal->base.copy : QByteArray();
}

} // namespace

// Works in two passes, first collecting every copy name that some journal names, then deleting the
// others, because the listing may show a copy before the journal that names it.
void removeOrphanCopies(qint64 minimumAgeSeconds)
{
    QByteArray folder;
    if (host::stateFolder(folder, false).failed())
        return;
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR *listing = dir < 0 ? nullptr : ::fdopendir(dir);
    if (!listing) {
        if (dir >= 0)
            ::close(dir);
        return;
    }
    std::set<QByteArray> named;
    std::vector<QByteArray> copies;
    while (const struct dirent *entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name.startsWith("copy-") && name.endsWith(".base")) {
            copies.push_back(name);
            continue;
        }
        if (!name.startsWith("journal-") || !name.endsWith(".journal"))
            continue;
        // O_NONBLOCK keeps the open from hanging on a FIFO; only regular files owned by the
        // effective user are read.
        const int fd = ::openat(::dirfd(listing), entry->d_name,
            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        struct stat status;
        if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)
            && status.st_uid == ::geteuid())
            named.insert(copyNamedBy(fd, qint64(status.st_size)));
        if (fd >= 0)
            ::close(fd);
    }
    // With 3600 seconds, only copies whose status changed at least an hour ago are removed, which
    // spares a fresh copy that a journal may not name yet.
    const time_t before = ::time(nullptr) - minimumAgeSeconds;
    for (const QByteArray &name : copies) {
        struct stat status;
        if (named.count(name) == 0
            && ::fstatat(::dirfd(listing), name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && status.st_ctime <= before)
            ::unlinkat(::dirfd(listing), name.constData(), 0);
    }
    ::closedir(listing);
}

qint64 memoryToRebuild(const Base &base, qint64 frameBytes)
{
    // A base that is a text of its own costs only what opening an empty file costs, plus twice
    // frameBytes.
    return documents::memoryToOpen(base.fromFile ? base.fileSize : 0) + 2 * frameBytes;
}

std::vector<AbandonedJournal> findAbandonedJournals(
    const std::function<void(const QString &line)> &refused, qint64 memoryRoom)
{
    removeOrphanCopies(60 * 60);
    std::vector<AbandonedJournal> found;
    for (host::StateFile::Found &each : host::StateFile::takeAbandoned("journal", "journal")) {
        const QString name = QString::fromLocal8Bit(each.path);
        // A refused folder is reported once for all its journals.
        if (each.folder) {
            refused(
                QStringLiteral("Recovery journals in %1 are ignored: %2.").arg(name, each.refused));
            continue;
        }
        if (!each.refused.isEmpty()) {
            refused(QStringLiteral("Recovery journal %1 is ignored: %2.").arg(name, each.refused));
            continue;
        }
        AbandonedJournal abandoned;
        abandoned.path = each.path;
        // The modification time is kept to the millisecond and later orders the list.
        abandoned.lastChanged = QDateTime::fromMSecsSinceEpoch(
            qint64(each.status.st_mtim.tv_sec) * 1000 + each.status.st_mtim.tv_nsec / 1000000);
        const int fd = each.file.fd();
        const qint64 size = qint64(each.status.st_size);
        // Judged by its header and frame heads before any text is read: a journal another
        // version wrote, or one whose text does not fit, is told, never read.
        const JournalOutline outline = outlineJournal(size, readerOf(fd));
        // A journal of another version has only its version noted and is not read further, yet it
        // is still returned with its file.
        if (outline.isJournal && outline.version != journalVersion) {
            abandoned.otherVersion = outline.version;
        } else if (const std::optional<Journal> first = firstFrame(fd, size);
                   first && memoryToRebuild(first->base, outline.frameBytes) > memoryRoom) {
            abandoned.memoryNeeded = memoryToRebuild(first->base, outline.frameBytes);
            abandoned.journal.base = first->base;
        } else {
            QString reason = QStringLiteral("it cannot be read");
            std::optional<Journal> journal = readJournal(size, readerOf(fd), &reason);
            if (!journal) {
                refused(QStringLiteral("Recovery journal %1 is ignored: %2.").arg(name, reason));
                continue;
            }
            abandoned.journal = std::move(*journal);
        }
        abandoned.file = std::move(each.file);
        found.push_back(std::move(abandoned));
    }
    // Oldest first, by the time each journal last changed.
    std::sort(found.begin(), found.end(),
        [](const auto &a, const auto &b) { return a.lastChanged < b.lastChanged; });
    return found;
}

Rebuilt rebuildText(const Journal &journal, const ReadBase &readBase, const QByteArray &stateFolder)
{
    Rebuilt rebuilt;
    const Base &base = journal.base;
    // A read counts only when nothing was unreadable and both size and checksum equal the base's.
    const auto matches = [&base](const std::optional<BaseText> &read) {
        return read && read->unreadable.isEmpty() && qint64(read->text.size()) == base.textSize
            && textChecksum(read->text) == base.checksum;
    };
    std::optional<BaseText> file;
    if (!base.path.isEmpty()) {
        file = readBase(base.path, base.fileSize);
        // baseChanged is also true when the file could not be read at all.
        rebuilt.baseChanged = !matches(file);
        if (file)
            rebuilt.baseUnreadable = file->unreadable;
    }
    QByteArray start;
    if (base.fromFile) {
        // The kept copy is tried only when the file no longer matches and the journal names a
        // copy.
        if (rebuilt.baseChanged && !base.copy.isEmpty())
            file = readBase(stateFolder + '/' + base.copy, base.fileSize);
        if (!matches(file)) {
            rebuilt.error = rebuilt.baseUnreadable.isEmpty()
                ? QStringLiteral(
                    "The file it was based on has changed since, and its old content was not kept")
                : QStringLiteral("The file it was based on cannot be read (%1), and its old "
                                 "content was not kept")
                      .arg(rebuilt.baseUnreadable);
            return rebuilt;
        }
        // A base that is a text of its own starts from an empty text.
        start = std::move(file->text);
    }
    // A format the journal recorded overrides the base's.
    rebuilt.format = journal.format.value_or(base.format);
    text::Document &document = rebuilt.document;
    document = text::Document(std::move(start), rebuilt.format);
    for (const Edit &edit : journal.edits) {
        // Written as `removed > size - from` so the sum cannot overflow; for example, size 10,
        // from 8 and removed 3 gives 3 > 2, and the journal is refused as damaged.
        if (edit.from > document.size() || edit.removed > document.size() - edit.from) {
            document = text::Document();
            rebuilt.error = QStringLiteral("The journal is damaged: an edit lies outside the text");
            return rebuilt;
        }
        document.replace(edit.from, edit.from + edit.removed, edit.inserted);
    }
    // The replay is not kept as undo history.
    document.clearHistory();
    // A base of a text of its own written before bases had a checksum says 0.
    if (document.size() == base.textSize && rebuilt.format == base.format
        && (base.checksum != 0 || base.textSize == 0)) {
        Checksum checksum;
        document.forEachPiece(0, document.size(), [&checksum](QByteArrayView piece) {
            checksum.add(piece);
            return true;
        });
        // An empty base counts as the same text without comparing checksums.
        rebuilt.sameAsBase = base.textSize == 0 || checksum.value() == base.checksum;
    }
    return rebuilt;
}

} // namespace recovery
