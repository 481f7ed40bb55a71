#include "host/state_folder.h"

#include "host/file_name.h"

#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <utility>

namespace host {

namespace {

bool mayMake(const QByteArray &folder)
{
    return ::mkdir(folder.constData(), 0700) == 0 || errno == EEXIST;
}

FileError refusal(const char *reason)
{
    return { EPERM, QString::fromLatin1(reason) };
}

// Opens the folder, without following a link in its last step, only when it is ours alone: a
// folder of the user's, closed to everyone else (made so when it is not, as the user may have
// made it so by hand). Another user's folder, or a link planted where ours should be (in a
// shared $XDG_STATE_HOME, say), is never read nor written.
int openOwnFolder(const QByteArray &folder, FileError &error)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // With O_DIRECTORY, a link is refused as not a folder before it is refused as a link.
        struct stat status;
        const int refused = errno;
        error = refused != ENOTDIR && refused != ELOOP ? FileError::fromErrno(refused)
            : ::lstat(folder.constData(), &status) == 0 && S_ISLNK(status.st_mode)
            ? refusal("It is a symbolic link")
            : refusal("It is not a folder");
        return -1;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0)
        error = FileError::fromErrno(errno);
    else if (status.st_uid != ::geteuid())
        error = refusal("It belongs to another user");
    else if ((status.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)
        error = FileError::fromErrno(errno);
    else
        return fd;
    ::close(fd);
    return -1;
}

// Copies the file that `source` holds to a new file NAME of the folder, durably; false, and no
// file, when anything fails or the file changes meanwhile.
bool copyInto(int folder, const QByteArray &name, int source, const struct stat &status)
{
    const int copy = ::openat(
        folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (copy < 0)
        return false;
    char buffer[1 << 16];
    qint64 copied = 0;
    bool done = false;
    for (;;) {
        const ssize_t got = ::read(source, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || (got > 0 && writeAll(copy, QByteArrayView(buffer, got)).failed()))
            break;
        copied += got;
        if (got == 0) {
            struct stat after;
            done = copied == status.st_size && ::fstat(source, &after) == 0
                && after.st_mtim.tv_sec == status.st_mtim.tv_sec
                && after.st_mtim.tv_nsec == status.st_mtim.tv_nsec && ::fsync(copy) == 0;
            break;
        }
    }
    ::close(copy);
    if (!done)
        ::unlinkat(folder, name.constData(), 0);
    return done;
}

} // namespace

FileError stateFolder(QByteArray &folder, bool make)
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
    if (make) {
        parents << base << folder;
        for (const QByteArray &each : std::as_const(parents)) {
            if (!mayMake(each))
                return FileError::fromErrno(errno);
        }
    }
    FileError error;
    const int fd = openOwnFolder(folder, error);
    if (fd >= 0)
        ::close(fd);
    return error;
}

QByteArray backupCacheFolder()
{
    QByteArray base = qgetenv("XDG_CACHE_HOME");
    if (!base.startsWith('/')) {
        const QByteArray home = homeFolder();
        if (home.isEmpty())
            return {};
        base = home + "/.cache";
    }
    return base + "/velmo-pellin";
}

FileError syncFolder(const QByteArray &folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return FileError::fromErrno(errno);
    const FileError error = ::fsync(fd) == 0 ? FileError() : FileError::fromErrno(errno);
    ::close(fd);
    return error;
}

std::optional<FileIdentity> fileIdentity(const QByteArray &path)
{
    struct stat status;
    if (::stat(path.constData(), &status) != 0)
        return {};
    return FileIdentity { qint64(status.st_size),
        qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec, quint64(status.st_dev),
        quint64(status.st_ino) };
}

bool keepInStateFolder(const QByteArray &path, const FileIdentity &expected, const QByteArray &name,
    qint64 largestCopy)
{
    QByteArray folder;
    if (stateFolder(folder, true).failed())
        return false;
    FileError error;
    const int dir = openOwnFolder(folder, error);
    if (dir < 0)
        return false;
    bool kept = false;
    const int source = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat status;
    if (source >= 0 && ::fstat(source, &status) == 0 && S_ISREG(status.st_mode)
        && quint64(status.st_ino) == expected.inode && quint64(status.st_dev) == expected.device
        && qint64(status.st_size) == expected.size
        && qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec
            == expected.modifiedNs) {
        // Linked through the descriptor we checked, never through the name again.
        if (status.st_uid == ::geteuid()) {
            const QByteArray held = "/proc/self/fd/" + QByteArray::number(source);
            kept = ::linkat(AT_FDCWD, held.constData(), dir, name.constData(), AT_SYMLINK_FOLLOW)
                == 0;
        }
        if (!kept && qint64(status.st_size) <= largestCopy)
            kept = copyInto(dir, name, source, status);
    }
    if (source >= 0)
        ::close(source);
    if (kept)
        ::fsync(dir);
    ::close(dir);
    return kept;
}

FileError writeAll(int fd, QByteArrayView bytes)
{
    const char *data = bytes.data();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t wrote = ::write(fd, data, size_t(left));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return FileError::fromErrno(wrote < 0 ? errno : ENOSPC);
        data += wrote;
        left -= wrote;
    }
    return {};
}

StateFile::~StateFile()
{
    release();
}

StateFile::StateFile(StateFile &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_path(std::move(other.m_path))
{
}

StateFile &StateFile::operator=(StateFile &&other) noexcept
{
    if (this != &other) {
        release();
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

FileError StateFile::create(const QByteArray &kind, const QByteArray &extension,
    const std::function<FileError(int fd)> &fill)
{
    release();
    QByteArray folder;
    FileError error = stateFolder(folder, true);
    const int dir = error.failed() ? -1 : openOwnFolder(folder, error);
    if (dir < 0)
        return error;
    const QByteArray word = QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    const QByteArray fresh = '.' + kind + '-' + word + ".new";
    const QByteArray name = kind + '-' + word + '.' + extension;
    const int fd = ::openat(
        dir, fresh.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = FileError::fromErrno(errno);
        ::close(dir);
        return error;
    }
    // Locked before it has its name, so that no other program can take it in between.
    if (::flock(fd, LOCK_EX) != 0)
        error = FileError::fromErrno(errno);
    if (!error.failed())
        error = fill(fd);
    if (!error.failed()
        && (::fsync(fd) != 0 || ::renameat(dir, fresh.constData(), dir, name.constData()) != 0))
        error = FileError::fromErrno(errno != 0 ? errno : EIO);
    // A name that a power cut may take away is no record: a save in place must not start on it.
    if (!error.failed() && ::fsync(dir) != 0) {
        error = FileError::fromErrno(errno);
        ::unlinkat(dir, name.constData(), 0);
    }
    if (error.failed()) {
        ::unlinkat(dir, fresh.constData(), 0);
        ::close(fd);
        ::close(dir);
        return error;
    }
    ::close(dir);
    m_fd = fd;
    m_path = folder + '/' + name;
    return {};
}

std::vector<StateFile::Found> StateFile::takeAbandoned(
    const QByteArray &kind, const QByteArray &extension)
{
    std::vector<Found> taken;
    QByteArray folder;
    stateFolder(folder, false);
    FileError error;
    const int dir = folder.isEmpty() ? -1 : openOwnFolder(folder, error);
    if (dir < 0) {
        if (error.code != ENOENT && !folder.isEmpty()) {
            Found found;
            found.path = folder;
            found.refused = error.reason.left(1).toLower() + error.reason.mid(1);
            found.folder = true;
            taken.push_back(std::move(found));
        }
        return taken;
    }
    DIR *listing = ::fdopendir(dir);
    if (!listing) {
        ::close(dir);
        return taken;
    }
    const QByteArray prefix = kind + '-';
    const QByteArray suffix = '.' + extension;
    while (const struct dirent *entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (!name.startsWith(prefix) || !name.endsWith(suffix))
            continue;
        Found found;
        found.path = folder + '/' + name;
        // Writable, so that a journal taken over can go on; read-only when that is all we may.
        constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
        int fd = ::openat(::dirfd(listing), entry->d_name, O_RDWR | flags);
        if (fd < 0 && (errno == EACCES || errno == EROFS))
            fd = ::openat(::dirfd(listing), entry->d_name, O_RDONLY | flags);
        if (fd < 0) {
            found.refused = errno == ELOOP ? QStringLiteral("it is a symbolic link")
                                           : QString::fromLocal8Bit(std::strerror(errno));
            taken.push_back(std::move(found));
            continue;
        }
        found.file.m_fd = fd;
        found.file.m_path = found.path;
        // A program that still runs holds its lock; one that ended meanwhile removed its file.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &found.status) != 0
            || found.status.st_nlink == 0)
            continue;
        if (!S_ISREG(found.status.st_mode))
            found.refused = QStringLiteral("it is not a regular file");
        else if (found.status.st_uid != ::geteuid())
            found.refused = QStringLiteral("it belongs to another user");
        // Another name for it, made by whoever could write the folder before it was ours alone,
        // may be a file of the user's that must not be read as ours, nor written.
        else if (found.status.st_nlink != 1)
            found.refused = QStringLiteral("it has other names (hard links)");
        if (!found.refused.isEmpty())
            found.file.release();
        taken.push_back(std::move(found));
    }
    ::closedir(listing);
    return taken;
}

void StateFile::remove()
{
    if (m_path.isEmpty())
        return;
    ::unlink(m_path.constData());
    syncFolder(m_path.left(m_path.lastIndexOf('/')));
    release();
}

void StateFile::release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_path.clear();
}

} // namespace host
