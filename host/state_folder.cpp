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

void syncFolder(const QByteArray &folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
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

bool linkIntoStateFolder(
    const QByteArray &path, const FileIdentity &expected, const QByteArray &name)
{
    QByteArray folder;
    if (stateFolder(folder, true).failed())
        return false;
    const QByteArray copy = folder + '/' + name;
    // linkat without AT_SYMLINK_FOLLOW links a symbolic link itself; the file is what we want.
    if (::linkat(AT_FDCWD, path.constData(), AT_FDCWD, copy.constData(), AT_SYMLINK_FOLLOW) != 0)
        return false;
    struct stat status;
    if (::lstat(copy.constData(), &status) != 0 || quint64(status.st_ino) != expected.inode
        || quint64(status.st_dev) != expected.device || !S_ISREG(status.st_mode)) {
        ::unlink(copy.constData());
        return false;
    }
    return true;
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
    if (FileError error = stateFolder(folder, true); error.failed())
        return error;
    const QByteArray word = QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    const QByteArray fresh = folder + "/." + kind + '-' + word + ".new";
    const QByteArray path = folder + '/' + kind + '-' + word + '.' + extension;
    const int fd
        = ::open(fresh.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return FileError::fromErrno(errno);
    // Locked before it has its name, so that no other program can take it in between.
    FileError error;
    if (::flock(fd, LOCK_EX) != 0)
        error = FileError::fromErrno(errno);
    if (!error.failed())
        error = fill(fd);
    if (!error.failed() && (::fsync(fd) != 0 || ::rename(fresh.constData(), path.constData()) != 0))
        error = FileError::fromErrno(errno != 0 ? errno : EIO);
    if (error.failed()) {
        ::unlink(fresh.constData());
        ::close(fd);
        return error;
    }
    syncFolder(folder);
    m_fd = fd;
    m_path = path;
    return {};
}

std::vector<StateFile::Found> StateFile::takeAbandoned(
    const QByteArray &kind, const QByteArray &extension)
{
    std::vector<Found> taken;
    QByteArray folder;
    if (stateFolder(folder, false).failed())
        return taken;
    DIR *listing = ::opendir(folder.constData());
    if (!listing)
        return taken;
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
