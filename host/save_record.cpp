#include "host/save_record.h"

#include "host/file_name.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace host {

namespace {

constexpr char firstLine[] = "velmo-pellin save record 1";

// Paths go in hexadecimal, since a file name may hold any byte but '/' and NUL, a line end too.
QByteArray field(const char *key, const QByteArray &value)
{
    return QByteArray(key) + ' ' + value + '\n';
}

bool mayMake(const QByteArray &folder)
{
    return ::mkdir(folder.constData(), 0700) == 0 || errno == EEXIST;
}

void syncFolder(const QByteArray &folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

QByteArray SaveRecord::encoded() const
{
    return QByteArray(firstLine) + '\n' + field("file", file.toHex())
        + field("backup", backup.toHex()) + field("size", QByteArray::number(size))
        + field("device", QByteArray::number(device)) + field("inode", QByteArray::number(inode));
}

std::optional<SaveRecord> SaveRecord::decode(const QByteArray &bytes)
{
    const QList<QByteArray> lines = bytes.split('\n');
    if (lines.size() < 6 || lines.first() != firstLine)
        return {};
    SaveRecord record;
    int found = 0;
    for (const QByteArray &line : lines.mid(1)) {
        const qsizetype space = line.indexOf(' ');
        const QByteArray key = line.left(space);
        const QByteArray value = line.mid(space + 1);
        bool number = true;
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
        else
            continue;
        if (!number)
            return {};
        ++found;
    }
    if (found != 5 || !record.file.startsWith('/') || !record.backup.startsWith('/')
        || record.size < 0)
        return {};
    return record;
}

FileError recordFolder(QByteArray &folder, bool make)
{
    QByteArray base = qgetenv("XDG_STATE_HOME");
    QList<QByteArray> parents;
    if (!base.startsWith('/')) {
        const QByteArray home = homeFolder();
        if (home.isEmpty())
            return FileError::fromErrno(ENOENT);
        parents << home + "/.local";
        base = home + "/.local/state";
    }
    folder = base + "/velmo-pellin";
    if (!make)
        return {};
    parents << base << folder;
    for (const QByteArray &each : std::as_const(parents)) {
        if (!mayMake(each))
            return FileError::fromErrno(errno);
    }
    // Only we may look into it, whoever made it; a link or another user's folder is refused.
    struct stat status;
    if (::lstat(folder.constData(), &status) != 0)
        return FileError::fromErrno(errno);
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
        return FileError::fromErrno(EPERM);
    if ((status.st_mode & 077) != 0 && ::chmod(folder.constData(), 0700) != 0)
        return FileError::fromErrno(errno);
    return {};
}

SaveRecordFile::~SaveRecordFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

SaveRecordFile::SaveRecordFile(SaveRecordFile &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_path(std::move(other.m_path))
    , m_record(std::move(other.m_record))
{
}

FileError SaveRecordFile::create(const SaveRecord &record)
{
    QByteArray folder;
    if (FileError error = recordFolder(folder, true); error.failed())
        return error;
    const QByteArray word = QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    const QByteArray fresh = folder + "/.save-" + word + ".new";
    const QByteArray path = folder + "/save-" + word + ".record";
    m_fd = ::open(fresh.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0)
        return FileError::fromErrno(errno);
    // Locked before it has its name, so that no other program can take it in between.
    const QByteArray bytes = record.encoded();
    if (::flock(m_fd, LOCK_EX) != 0
        || ::write(m_fd, bytes.constData(), size_t(bytes.size())) != bytes.size()
        || ::fsync(m_fd) != 0 || ::rename(fresh.constData(), path.constData()) != 0) {
        const int code = errno != 0 ? errno : EIO;
        ::unlink(fresh.constData());
        return FileError::fromErrno(code);
    }
    syncFolder(folder);
    m_path = path;
    m_record = record;
    return {};
}

std::vector<SaveRecordFile> SaveRecordFile::takeInterrupted()
{
    std::vector<SaveRecordFile> taken;
    QByteArray folder;
    if (recordFolder(folder, false).failed())
        return taken;
    DIR *listing = ::opendir(folder.constData());
    if (!listing)
        return taken;
    while (const struct dirent *entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (!name.startsWith("save-") || !name.endsWith(".record"))
            continue;
        SaveRecordFile file;
        file.m_path = folder + '/' + name;
        file.m_fd = ::openat(::dirfd(listing), entry->d_name,
            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        struct stat status;
        // A save that still runs holds its lock; one that ended meanwhile removed its record.
        if (file.m_fd < 0 || ::flock(file.m_fd, LOCK_EX | LOCK_NB) != 0
            || ::fstat(file.m_fd, &status) != 0 || !S_ISREG(status.st_mode)
            || status.st_uid != ::geteuid() || status.st_nlink == 0)
            continue;
        QByteArray bytes(qsizetype(std::min<off_t>(status.st_size, 1 << 16)), Qt::Uninitialized);
        if (::read(file.m_fd, bytes.data(), size_t(bytes.size())) != bytes.size())
            continue;
        std::optional<SaveRecord> record = SaveRecord::decode(bytes);
        if (!record)
            continue;
        file.m_record = *record;
        taken.push_back(std::move(file));
    }
    ::closedir(listing);
    return taken;
}

void SaveRecordFile::remove()
{
    if (m_path.isEmpty())
        return;
    ::unlink(m_path.constData());
    syncFolder(m_path.left(m_path.lastIndexOf('/')));
    m_path.clear();
}

} // namespace host
