/*
 * Turns the note of an in-place save into text lines of "key value" and back, computes the 32-bit
 * checksum of each page of the new content, and finds and clears the notes that interrupted saves
 * left. encoded() writes what decode() reads, with paths and sums in hexadecimal. pageSumsOf() and
 * pageSum() give the same sum for the same page, so a page read back can be compared with
 * pageSumAt(). forgetSavesOf() goes through takeInterrupted() and opens each backup with
 * openBackup() before it unlinks it.
 */
#include "host/save_record.h"

#include <QtEndian>

#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

namespace {

// A record that begins with the older header is read as version 1, which has no new-size or pages
// lines.
constexpr char firstLine[] = "velmo-pellin save record 2";
constexpr char olderFirstLine[] = "velmo-pellin save record 1";
// A record holds 8 hexadecimal digits for each page of the new content: this much is a file of
// 128 GiB, more than any save in place of ours writes.
constexpr qint64 largestRecord = qint64(1) << 28;

// Paths go in hexadecimal, since a file name may hold any byte but '/' and NUL, a line end too.
QByteArray field(const char *key, const QByteArray &value)
{
    // decode() splits each line at its first space, so a key must hold no space.
    return QByteArray(key) + ' ' + value + '\n';
}

qint64 pageCount(qint64 size)
{
    // Rounds up: 4097 bytes are (4097 + 4095) / 4096 = 2 pages, and 0 bytes are 0 pages, so empty
    // new content has empty sums.
    return (size + SaveRecord::pageSize - 1) / SaveRecord::pageSize;
}

} // namespace

QByteArray SaveRecord::encoded() const
{
    return QByteArray(firstLine) + '\n' + field("file", file.toHex())
        + field("backup", backup.toHex()) + field("size", QByteArray::number(size))
        + field("device", QByteArray::number(device)) + field("inode", QByteArray::number(inode))
        + field("new-size", QByteArray::number(newSize)) + field("pages", pageSums.toHex());
}

std::optional<SaveRecord> SaveRecord::decode(const QByteArray &bytes)
{
    // The empty piece after the final newline matches no key and is skipped.
    const QList<QByteArray> lines = bytes.split('\n');
    SaveRecord record;
    if (!lines.isEmpty() && lines.first() == olderFirstLine)
        record.version = 1;
    else if (lines.isEmpty() || lines.first() != firstLine)
        return {};
    int found = 0;
    for (const QByteArray &line : lines.mid(1)) {
        const qsizetype space = line.indexOf(' ');
        const QByteArray key = line.left(space);
        const QByteArray value = line.mid(space + 1);
        bool number = true;
        // In a version 1 record, the new-size and pages lines reach the continue below, so they
        // are not counted.
        if (key == "file")
            record.file = QByteArray::fromHex(value);
        else if (key == "backup")
            record.backup = QByteArray::fromHex(value);
        else if (key == "size")
            record.size = value.toLongLong(&number);
        else if (key == "device")
            record.device = value.toULongLong(&number);
        else if (key == "inode")
            record.inode = value.toULongLong(&number);
        else if (key == "new-size" && record.version == 2)
            record.newSize = value.toLongLong(&number);
        else if (key == "pages" && record.version == 2)
            record.pageSums = QByteArray::fromHex(value);
        else
            continue;
        // Only a number that fails to parse clears this; the hexadecimal fields set no flag.
        if (!number)
            return {};
        ++found;
    }
    // Each recognised line counts once: the five common fields, plus new-size and pages for
    // version 2. For example, a new size of 10000 is 3 pages, which needs 12 bytes of sums.
    if (found != (record.version == 1 ? 5 : 7) || !record.file.startsWith('/')
        || !record.backup.startsWith('/') || record.size < 0 || record.newSize < 0
        || (record.version == 2 && record.pageSums.size() != 4 * pageCount(record.newSize)))
        return {};
    return record;
}

// The bytes are hashed as one stream, so a page may span pieces. Pieces of 3000 and 3000 bytes
// close page one after 1096 bytes of the second piece, and the last 1904 bytes make a partial
// page, which gives 8 bytes of sums.
QByteArray SaveRecord::pageSumsOf(const QList<QByteArrayView> &pieces)
{
    qint64 total = 0;
    for (QByteArrayView piece : pieces)
        total += piece.size();
    QByteArray sums;
    sums.reserve(qsizetype(4 * pageCount(total)));
    XXH3_state_t *state = XXH3_createState();
    XXH3_64bits_reset(state);
    qint64 inPage = 0;
    const auto endPage = [&] {
        char bytes[4];
        // The low 32 bits of the 64-bit XXH3 digest, little-endian, as pageSum() and pageSumAt()
        // use them.
        qToLittleEndian(quint32(XXH3_64bits_digest(state)), bytes);
        sums.append(bytes, 4);
        XXH3_64bits_reset(state);
        inPage = 0;
    };
    for (QByteArrayView piece : pieces) {
        while (!piece.isEmpty()) {
            const qsizetype taken = qsizetype(std::min<qint64>(pageSize - inPage, piece.size()));
            XXH3_64bits_update(state, piece.data(), size_t(taken));
            piece = piece.sliced(taken);
            inPage += taken;
            if (inPage == pageSize)
                endPage();
        }
    }
    // A trailing partial page gets a sum too.
    if (inPage > 0)
        endPage();
    XXH3_freeState(state);
    return sums;
}

quint32 SaveRecord::pageSum(QByteArrayView page)
{
    return quint32(XXH3_64bits(page.data(), size_t(page.size())));
}

quint32 SaveRecord::pageSumAt(qint64 page) const
{
    // The page must be below pageSums.size() / 4.
    return qFromLittleEndian<quint32>(pageSums.constData() + 4 * page);
}

FileError SaveRecordFile::create(const SaveRecord &record)
{
    const QByteArray bytes = record.encoded();
    if (FileError error
        = m_file.create("save", "record", [&bytes](int fd) { return writeAll(fd, bytes); });
        error.failed())
        return error;
    // The record is kept only once its file has been written.
    m_record = record;
    return {};
}

int SaveRecord::openBackup(QString &untrusted) const
{
    const auto folderOf = [](const QByteArray &path) { return path.left(path.lastIndexOf('/')); };
    const QByteArray name = backup.mid(backup.lastIndexOf('/') + 1);
    const QByteArray cache = backupCacheFolder();
    // A backup is expected either beside the file under a hidden name or in the cache folder, and
    // in both cases it must carry the backup suffix.
    const bool beside = folderOf(backup) == folderOf(file) && name.startsWith('.');
    const bool inCache = !cache.isEmpty() && folderOf(backup) == cache;
    if (!name.endsWith(".velmo-pellin-backup") || (!beside && !inCache)) {
        untrusted = QStringLiteral("it names a backup where the program makes none");
        return -1;
    }
    // O_NOFOLLOW makes a symbolic link fail with ELOOP, and O_NONBLOCK keeps opening a FIFO from
    // blocking. On any other failure, untrusted stays empty and errno says why.
    const int fd = ::open(backup.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP)
            untrusted = QStringLiteral("its backup is a symbolic link");
        return -1;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0)
        return -1;
    // These checks look at the open descriptor, so the file checked is the same file that is read.
    if (!S_ISREG(status.st_mode))
        untrusted = QStringLiteral("its backup is not a regular file");
    else if (status.st_uid != ::geteuid())
        untrusted = QStringLiteral("its backup belongs to another user");
    else if (status.st_nlink != 1)
        untrusted = QStringLiteral("its backup has other names (hard links)");
    else
        return fd;
    ::close(fd);
    return -1;
}

std::vector<SaveRecordFile> SaveRecordFile::takeInterrupted(std::vector<Refused> *refused)
{
    std::vector<SaveRecordFile> taken;
    for (StateFile::Found &found : StateFile::takeAbandoned("save", "record")) {
        if (!found.refused.isEmpty()) {
            if (refused)
                refused->push_back({ found.path, found.refused });
            continue;
        }
        // A file larger than any record could be is not read into memory.
        if (found.status.st_size > largestRecord)
            continue;
        QByteArray bytes(qsizetype(found.status.st_size), Qt::Uninitialized);
        // A short or failed read skips the record, and so does bytes that do not decode.
        if (::pread(found.file.fd(), bytes.data(), size_t(bytes.size()), 0) != bytes.size())
            continue;
        std::optional<SaveRecord> record = SaveRecord::decode(bytes);
        if (!record)
            continue;
        SaveRecordFile file;
        file.m_file = std::move(found.file);
        file.m_record = *record;
        taken.push_back(std::move(file));
    }
    return taken;
}

void SaveRecordFile::forgetSavesOf(const QByteArray &file, quint64 device, quint64 inode)
{
    for (SaveRecordFile &each : takeInterrupted()) {
        const SaveRecord &record = each.record();
        // A save matches by its path, or by its device and inode when the file has been renamed
        // since.
        if (record.file != file && (record.device != device || record.inode != inode))
            continue;
        QString untrusted;
        const int backup = record.openBackup(untrusted);
        // A record with an untrusted backup is left alone: neither the record nor the backup is
        // deleted.
        if (!untrusted.isEmpty())
            continue;
        // The backup is unlinked only when it opened. A record whose backup is already gone is
        // still removed.
        if (backup >= 0) {
            ::unlink(record.backup.constData());
            ::close(backup);
        }
        each.remove();
    }
}

void SaveRecordFile::remove()
{
    m_file.remove();
}

} // namespace host
