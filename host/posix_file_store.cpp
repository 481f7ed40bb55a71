#include "host/posix_file_store.h"

#include "host/file_name.h"
#include "host/save_guard.h"
#include "host/save_record.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace host {

namespace {

// Small enough that a stop asked for is obeyed within a few tens of milliseconds on a local disk,
// big enough that the system calls cost nothing beside the copying.
constexpr qsizetype pieceSize = 8 << 20;

// How our temporary files are named: the start, a random word of digits and small letters, the end.
constexpr char temporaryStart[] = ".velmo-pellin-";
constexpr char temporaryEnding[] = ".tmp";

FileError notARegularFile(const struct stat &status)
{
    if (S_ISDIR(status.st_mode))
        return FileError::fromErrno(EISDIR);
    const char *kind = S_ISFIFO(status.st_mode)              ? "a named pipe"
        : S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) ? "a device"
        : S_ISSOCK(status.st_mode)                           ? "a socket"
                                                             : "a special file";
    return { EINVAL, QStringLiteral("It is %1, not a regular file").arg(QLatin1String(kind)) };
}

class Descriptor
{
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// Reads until the buffer is full or the file ends; returns the count read, or -1.
qsizetype readFully(int fd, char *buffer, qsizetype size)
{
    qsizetype done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, buffer + done, size_t(size - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

bool writeFully(int fd, QByteArrayView bytes)
{
    const char *p = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t wrote = ::write(fd, p, size_t(std::min<qsizetype>(left, 1 << 30)));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0)
            return false;
        p += wrote;
        left -= wrote;
    }
    return true;
}

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// Follows symbolic links by hand to the path of the file that a write creates. Only for a name the
// kernel has just failed to find with every link on the way followed under its own rules.
FileError resolveLinks(QByteArray &path, bool &exists, struct stat &status)
{
    for (int hops = 0; hops <= 40; ++hops) {
        if (::lstat(path.constData(), &status) != 0) {
            exists = false;
            return errno == ENOENT ? FileError() : FileError::fromErrno(errno);
        }
        exists = true;
        if (!S_ISLNK(status.st_mode))
            return {};
        QByteArray link(
            qsizetype(status.st_size > 0 ? status.st_size : 4096) + 1, Qt::Uninitialized);
        const ssize_t length = ::readlink(path.constData(), link.data(), size_t(link.size()));
        if (length < 0)
            return FileError::fromErrno(errno);
        if (length >= link.size())
            return FileError::fromErrno(ENAMETOOLONG);
        link.truncate(length);
        path = link.startsWith('/') ? link : folderOf(path) + '/' + link;
    }
    return FileError::fromErrno(ELOOP);
}

QByteArray handlePath(int handle)
{
    return "/proc/self/fd/" + QByteArray::number(handle);
}

// A name for the file an O_PATH handle holds: its entry in /proc/self/fd, or without /proc its
// path, which resolveTarget checked leads to that file.
QByteArray nameOf(int handle, const QByteArray &path)
{
    const QByteArray entry = handlePath(handle);
    return ::access(entry.constData(), F_OK) == 0 ? entry : path;
}

// The path of the file or folder an O_PATH handle holds, as the kernel reached it.
FileError pathOf(int handle, QByteArray &path)
{
    QByteArray found(PATH_MAX + 1, Qt::Uninitialized);
    const ssize_t length = ::readlink(handlePath(handle).constData(), found.data(), PATH_MAX + 1);
    if (length < 0)
        return FileError::fromErrno(errno);
    if (length > PATH_MAX)
        return FileError::fromErrno(ENAMETOOLONG);
    found.truncate(length);
    // A name that no longer leads to the same file (it went away, or lies outside our view of the
    // file system) would make us write somewhere else.
    struct stat held, named;
    if (!found.startsWith('/') || ::fstat(handle, &held) != 0
        || ::stat(found.constData(), &named) != 0 || held.st_dev != named.st_dev
        || held.st_ino != named.st_ino)
        return FileError::fromErrno(ENOENT);
    path = found;
    return {};
}

// The first link on the way from `path` that the kernel refuses to follow for us when
// fs.protected_symlinks is on: one in a sticky folder that everyone may write, owned neither by us
// nor by the folder's owner. Empty when there is none.
QByteArray refusedLink(QByteArray path)
{
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat link, folder;
        if (::lstat(path.constData(), &link) != 0 || !S_ISLNK(link.st_mode))
            return {};
        if (::stat(folderOf(path).constData(), &folder) == 0 && (folder.st_mode & S_ISVTX)
            && (folder.st_mode & S_IWOTH) && link.st_uid != ::geteuid()
            && link.st_uid != folder.st_uid)
            return path;
        QByteArray target(PATH_MAX + 1, Qt::Uninitialized);
        const ssize_t length = ::readlink(path.constData(), target.data(), PATH_MAX + 1);
        if (length < 0 || length > PATH_MAX)
            return {};
        target.truncate(length);
        path = target.startsWith('/') ? target : folderOf(path) + '/' + target;
    }
    return {};
}

// The file a save to a name writes: the one the kernel reaches through the name, so that its
// rules on following links hold, or, when nothing is there yet, the name to create it under.
struct Target
{
    QByteArray path; // through real folders only, no link left in it
    bool exists = false;
    struct stat status = {};
};

FileError resolveTarget(const QByteArray &name, Target &target, Descriptor &handle)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        handle.reset(::open(name.constData(), O_PATH | O_CLOEXEC));
        if (handle.get() >= 0) {
            target.exists = true;
            if (::fstat(handle.get(), &target.status) != 0)
                return FileError::fromErrno(errno);
            if (!pathOf(handle.get(), target.path).failed())
                return {};
            // Without /proc, the links are followed by hand; the kernel has already let us follow
            // them all, and the path must lead to the very file it opened.
            struct stat named;
            target.path = name;
            if (FileError error = resolveLinks(target.path, target.exists, named); error.failed())
                return error;
            if (!target.exists || named.st_dev != target.status.st_dev
                || named.st_ino != target.status.st_ino)
                continue;
            return {};
        }
        const int refusal = errno;
        if (refusal == EACCES) {
            const QByteArray link = refusedLink(name);
            if (!link.isEmpty())
                return { EACCES,
                    QStringLiteral("The system refuses to follow the symbolic link %1, which "
                                   "another user made in a folder that everyone may write")
                        .arg(QFile::decodeName(link)) };
        }
        if (refusal != ENOENT)
            return FileError::fromErrno(refusal);
        // The kernel checks a link before it looks for the link's target, so every link on the
        // way to the missing file was one it allows us to follow.
        QByteArray path = name;
        if (FileError error = resolveLinks(path, target.exists, target.status); error.failed())
            return error;
        if (target.exists)
            continue; // made meanwhile: go through the kernel again
        Descriptor folder(::open(folderOf(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() < 0)
            return FileError::fromErrno(errno);
        QByteArray folderPath;
        if (pathOf(folder.get(), folderPath).failed()) {
            target.path = path; // without /proc, through the folder the kernel just let us reach
            return {};
        }
        target.path = (folderPath == "/" ? QByteArray() : folderPath) + '/'
            + path.mid(path.lastIndexOf('/') + 1);
        return {};
    }
    return FileError::fromErrno(EAGAIN);
}

// A file of our own, removed again unless it was renamed over the target or kept on purpose.
class TemporaryFile
{
public:
    ~TemporaryFile() { remove(); }
    // Makes a new file named `start`, a random word, then `ending`.
    FileError create(const QByteArray &start, const char *ending, mode_t mode)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QByteArray path
                = start + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ending;
            m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (m_fd >= 0) {
                m_path = path;
                return {};
            }
            if (errno != EEXIST)
                return FileError::fromErrno(errno);
        }
        return FileError::fromErrno(EEXIST);
    }
    int fd() const { return m_fd; }
    const QByteArray &path() const { return m_path; }
    int close()
    {
        const int result = ::close(m_fd);
        m_fd = -1;
        return result;
    }
    int renameTo(const QByteArray &target)
    {
        const int result = ::rename(m_path.constData(), target.constData());
        if (result == 0)
            m_path.clear();
        return result;
    }
    // Leaves the file where it is.
    void keep()
    {
        if (m_fd >= 0)
            close();
        m_path.clear();
    }
    void remove()
    {
        if (m_fd >= 0)
            close();
        if (!m_path.isEmpty())
            ::unlink(m_path.constData());
        m_path.clear();
    }

private:
    int m_fd = -1;
    QByteArray m_path;
};

qint64 sizeOf(const QList<QByteArrayView> &pieces)
{
    qint64 total = 0;
    for (QByteArrayView piece : pieces)
        total += piece.size();
    return total;
}

// Writes the pieces at the file's offset in parts of pieceSize, asking `carryOn` after each part.
FileError writePieces(int fd, const QList<QByteArrayView> &pieces, const CarryOn &carryOn)
{
    const qint64 total = sizeOf(pieces);
    qint64 done = 0;
    for (QByteArrayView piece : pieces) {
        for (qsizetype at = 0; at < piece.size(); at += pieceSize) {
            const QByteArrayView part = piece.sliced(at, std::min(pieceSize, piece.size() - at));
            if (!writeFully(fd, part))
                return FileError::fromErrno(errno);
            done += part.size();
            if (carryOn && !carryOn(done, total))
                return FileError::cancelled();
        }
    }
    return {};
}

// Writes the pieces from the file's start in parts of 1 MiB gathered in a buffer, so that every
// write starts at a page boundary: a program killed between or inside writes leaves whole pages
// of the new content (the kernel stops a write between pages), which the record of a save in
// place can recognise. The pieces alone may end anywhere, as the text's pieces do.
FileError writeWholePages(int fd, const QList<QByteArrayView> &pieces, const CarryOn &carryOn)
{
    constexpr qsizetype partSize = 1 << 20;
    QByteArray buffer;
    try {
        buffer.reserve(partSize);
    } catch (const std::bad_alloc &) {
        return FileError::fromErrno(ENOMEM);
    }
    const qint64 total = sizeOf(pieces);
    qint64 done = 0;
    const auto flush = [&]() -> FileError {
        if (!writeFully(fd, buffer))
            return FileError::fromErrno(errno);
        done += buffer.size();
        buffer.resize(0);
        if (carryOn && !carryOn(done, total))
            return FileError::cancelled();
        return {};
    };
    for (QByteArrayView piece : pieces) {
        while (!piece.isEmpty()) {
            const qsizetype taken = std::min(partSize - buffer.size(), piece.size());
            buffer.append(piece.first(taken));
            piece = piece.sliced(taken);
            if (buffer.size() == partSize) {
                if (FileError error = flush(); error.failed())
                    return error;
            }
        }
    }
    return buffer.isEmpty() ? FileError() : flush();
}

// Copies every byte of one file over the start of another and cuts the other there; `copied`
// tells how many.
FileError copyWhole(int from, int to, qint64 &copied)
{
    copied = 0;
    if (::lseek(from, 0, SEEK_SET) != 0 || ::lseek(to, 0, SEEK_SET) != 0)
        return FileError::fromErrno(errno);
    QByteArray buffer;
    try {
        buffer = QByteArray(pieceSize, Qt::Uninitialized);
    } catch (const std::bad_alloc &) {
        return FileError::fromErrno(ENOMEM);
    }
    for (;;) {
        const qsizetype got = readFully(from, buffer.data(), buffer.size());
        if (got < 0 || !writeFully(to, QByteArrayView(buffer.constData(), got)))
            return FileError::fromErrno(errno);
        copied += got;
        if (got < buffer.size())
            break;
    }
    if (::ftruncate(to, copied) != 0)
        return FileError::fromErrno(errno);
    return {};
}

// The program's folder in the user's cache, made when missing.
FileError cacheFolder(QByteArray &folder)
{
    folder = backupCacheFolder();
    if (folder.isEmpty())
        return FileError::fromErrno(ENOENT);
    for (const QByteArray &each : { folderOf(folder), folder }) {
        if (::mkdir(each.constData(), 0700) != 0 && errno != EEXIST)
            return FileError::fromErrno(errno);
    }
    return {};
}

// An error met while keeping the old content safe, blamed on the folder it happened in rather
// than on the file being saved.
FileError inFolder(FileError error, const char *what, const QByteArray &folder)
{
    error.reason = QStringLiteral("The %1 folder %2 cannot be written: %3")
                       .arg(QLatin1String(what), QFile::decodeName(folder), error.reason);
    return error;
}

// A file of our own beside the target, or in the user's cache when the target's folder does not
// let us make one. Its name starts with the target's, so that after a crash the user can tell
// whose old content it holds. It gets the target's group and permission bits, so that the
// target's owner may read it too, but never more: without the group, no group rights.
FileError createBackup(TemporaryFile &backup, const QByteArray &target, const QByteArray &folder,
    const struct stat &old)
{
    const QByteArray name = target.mid(target.lastIndexOf('/') + 1).left(100);
    FileError error = backup.create(folder + "/." + name + '.', ".velmo-pellin-backup", 0600);
    if (error.code == EACCES || error.code == EPERM) {
        QByteArray cache;
        error = cacheFolder(cache);
        if (!error.failed())
            error = backup.create(cache + '/' + name + '.', ".velmo-pellin-backup", 0600);
        if (error.failed())
            return inFolder(error, "backup", cache);
    }
    if (error.failed())
        return inFolder(error, "backup", folder);
    struct stat own;
    if (::fstat(backup.fd(), &own) != 0)
        return FileError::fromErrno(errno);
    const bool sameGroup
        = own.st_gid == old.st_gid || ::fchown(backup.fd(), uid_t(-1), old.st_gid) == 0;
    if (::fchmod(backup.fd(), old.st_mode & (sameGroup ? 0666 : 0606)) != 0)
        return FileError::fromErrno(errno);
    return {};
}

// A file's extended attribute names that we may see, through `list` (listxattr or flistxattr).
template <typename List> FileError attributeNames(List list, QList<QByteArray> &names)
{
    names.clear();
    for (;;) {
        const ssize_t size = list(nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP ? FileError() : FileError::fromErrno(errno);
        QByteArray all(qsizetype(size), Qt::Uninitialized);
        const ssize_t got = list(all.data(), size_t(all.size()));
        if (got < 0 && errno == ERANGE)
            continue; // one was added meanwhile
        if (got < 0)
            return FileError::fromErrno(errno);
        all.truncate(got);
        for (const QByteArray &name : all.split('\0'))
            if (!name.isEmpty())
                names << name;
        return {};
    }
}

template <typename Get> bool attributeValue(Get get, const QByteArray &name, QByteArray &value)
{
    for (;;) {
        const ssize_t size = get(name.constData(), nullptr, 0);
        if (size < 0)
            return false;
        value = QByteArray(qsizetype(size), Qt::Uninitialized);
        const ssize_t got = get(name.constData(), value.data(), size_t(value.size()));
        if (got < 0 && errno == ERANGE)
            continue;
        if (got < 0)
            return false;
        value.truncate(got);
        return true;
    }
}

// Gives the new file exactly the extended attributes of the old one that we may see: its POSIX
// ACLs (system.posix_acl_access), user.*, security.* and, for root, trusted.*; and takes away what
// the new file got that the old one has not (a folder's default ACL). Fails when the system does
// not let us set or remove one; the caller then writes in place.
FileError copyAttributes(const QByteArray &old, int fd)
{
    QList<QByteArray> oldNames, newNames;
    if (FileError error = attributeNames(
            [&old](char *list, size_t size) { return ::listxattr(old.constData(), list, size); },
            oldNames);
        error.failed())
        return error;
    if (FileError error = attributeNames(
            [fd](char *list, size_t size) { return ::flistxattr(fd, list, size); }, newNames);
        error.failed())
        return error;
    for (const QByteArray &name : std::as_const(newNames)) {
        if (!oldNames.contains(name) && ::fremovexattr(fd, name.constData()) != 0
            && errno != ENODATA)
            return FileError::fromErrno(errno);
    }
    for (const QByteArray &name : std::as_const(oldNames)) {
        QByteArray value, current;
        if (!attributeValue(
                [&old](const char *key, void *buffer, size_t size) {
                    return ::getxattr(old.constData(), key, buffer, size);
                },
                name, value)) {
            if (errno == ENODATA)
                continue; // removed meanwhile
            return FileError::fromErrno(errno);
        }
        if (attributeValue([fd](const char *key, void *buffer,
                               size_t size) { return ::fgetxattr(fd, key, buffer, size); },
                name, current)
            && current == value)
            continue;
        if (::fsetxattr(fd, name.constData(), value.constData(), size_t(value.size()), 0) != 0)
            return FileError::fromErrno(errno);
    }
    return {};
}

// Gives the new file, still empty, the old one's owner, group, extended attributes and mode, in
// that order: a change of owner clears the set-ID bits and file capabilities, and the mode makes
// the ACL's mask the old one.
FileError carryOver(int fd, const QByteArray &old, const struct stat &status)
{
    struct stat own;
    if (::fstat(fd, &own) != 0)
        return FileError::fromErrno(errno);
    if ((own.st_uid != status.st_uid || own.st_gid != status.st_gid)
        && ::fchown(fd, status.st_uid, status.st_gid) != 0)
        return FileError::fromErrno(errno);
    if (FileError error = copyAttributes(old, fd); error.failed())
        return error;
    if (::fchmod(fd, status.st_mode & 07777) != 0)
        return FileError::fromErrno(errno);
    return {};
}

// Our temporary files that an earlier run left in a folder when it crashed, older than a day, so
// that no save still running writes them: removed without following links.
void removeStaleTemporaries(const QByteArray &folder)
{
    DIR *listing = ::opendir(folder.constData());
    if (!listing)
        return;
    const time_t dayAgo = ::time(nullptr) - 24 * 60 * 60;
    while (const struct dirent *entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (!name.startsWith(temporaryStart) || !name.endsWith(temporaryEnding))
            continue;
        const QByteArray word
            = name.mid(qsizetype(sizeof temporaryStart) - 1).chopped(sizeof temporaryEnding - 1);
        if (word.isEmpty() || !std::all_of(word.begin(), word.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
            }))
            continue;
        struct stat status;
        if (::fstatat(::dirfd(listing), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && status.st_mtime < dayAgo)
            ::unlinkat(::dirfd(listing), entry->d_name, 0);
    }
    ::closedir(listing);
}

// How a save through a new file ended; `inPlace` when the new file cannot be the old one's equal
// (owner, group, attributes) or the folder takes no new file, so that only a write in place keeps
// everything.
struct Replaced
{
    FileError error;
    bool inPlace = false;
};

// Writes a new file, or one whose owner and attributes can be kept, through a temporary file
// renamed over it.
Replaced replaceThroughRename(const Target &target, int handle, const QByteArray &folder,
    const QList<QByteArrayView> &pieces, const CarryOn &carryOn)
{
    removeStaleTemporaries(folder);
    TemporaryFile temporary;
    // A new file gets 0666 less the umask, as any program's new file does; a replacement starts
    // with no rights for anyone else until it has the old file's.
    if (FileError error = temporary.create(
            folder + '/' + temporaryStart, temporaryEnding, target.exists ? 0600 : 0666);
        error.failed())
        return { error, target.exists && (error.code == EACCES || error.code == EPERM) };
    SaveGuard::setTemporary(temporary.path().constData());
    const QByteArray old = nameOf(handle, target.path);
    if (target.exists) {
        if (FileError error = carryOver(temporary.fd(), old, target.status); error.failed())
            return { error, true };
    }
    // On any error the temporary file goes with the return, and the target was never touched.
    if (FileError error = writePieces(temporary.fd(), pieces, carryOn); error.failed())
        return { error };
    if (::fsync(temporary.fd()) != 0)
        return { FileError::fromErrno(errno) };
    // Writing cleared the set-ID bits and file capabilities where we lack the right to keep them:
    // give them back, or write in place.
    if (target.exists) {
        struct stat own;
        if (::fstat(temporary.fd(), &own) != 0)
            return { FileError::fromErrno(errno) };
        if (FileError error = copyAttributes(old, temporary.fd()); error.failed())
            return { error, true };
        if ((own.st_mode & 07777) != (target.status.st_mode & 07777)
            && ::fchmod(temporary.fd(), target.status.st_mode & 07777) != 0)
            return { FileError::fromErrno(errno), true };
    }
    if (temporary.close() != 0)
        return { FileError::fromErrno(errno) };
    if (temporary.renameTo(target.path) != 0)
        return { FileError::fromErrno(errno) };
    SaveGuard::setTemporary(nullptr);
    // Makes the rename itself durable. The new file is in place whatever this answers, and the
    // old one gone: a failure here is not one of the save, which cannot be undone any more.
    syncFolder(folder);
    return {};
}

// Writes over the file itself, so that it keeps its owner, group, mode, attributes, inode and hard
// links: the old content goes to a backup on disk first, then a record of the save, and the old
// content comes back from the backup on any failure, a signal to end or an exit meanwhile.
FileError writeInPlace(const Target &target, int handle, const QByteArray &folder,
    const QList<QByteArrayView> &pieces, const CarryOn &carryOn)
{
    Descriptor file(::open(
        nameOf(handle, target.path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat status;
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0)
        return FileError::fromErrno(errno);
    if (status.st_dev != target.status.st_dev || status.st_ino != target.status.st_ino)
        return FileError::fromErrno(ESTALE); // replaced since it was resolved
    if (!S_ISREG(status.st_mode))
        return notARegularFile(status);
    TemporaryFile backup;
    if (FileError error = createBackup(backup, target.path, folder, status); error.failed())
        return error;
    SaveGuard::setBackup(backup.path().constData(), -1, 0);
    const QByteArray backupFolder = folderOf(backup.path());
    qint64 oldSize = 0;
    if (FileError error = copyWhole(file.get(), backup.fd(), oldSize); error.failed())
        return inFolder(error, "backup", backupFolder);
    if (::fsync(backup.fd()) != 0)
        return inFolder(FileError::fromErrno(errno), "backup", backupFolder);
    // A backup whose name a power cut may take away keeps nothing: no byte is overwritten then.
    if (FileError error = syncFolder(backupFolder); error.failed())
        return inFolder(error, "backup", backupFolder);
    SaveGuard::setBackup(backup.path().constData(), backup.fd(), oldSize);
    if (SaveGuard::interrupted())
        return FileError::cancelled();

    SaveRecord note;
    note.file = target.path;
    note.backup = backup.path();
    note.size = oldSize;
    note.device = quint64(status.st_dev);
    note.inode = quint64(status.st_ino);
    note.newSize = sizeOf(pieces);
    note.pageSums = SaveRecord::pageSumsOf(pieces);
    SaveRecordFile record;
    if (FileError error = record.create(note); error.failed()) {
        QByteArray records;
        stateFolder(records, false);
        return inFolder(error, "state", records);
    }
    SaveGuard::setRecord(record.path().constData());

    SaveGuard::setOverwriting(file.get());
    FileError error;
    if (::lseek(file.get(), 0, SEEK_SET) != 0)
        error = FileError::fromErrno(errno);
    if (!error.failed())
        error = writeWholePages(file.get(), pieces, carryOn);
    if (!error.failed()
        && (::ftruncate(file.get(), sizeOf(pieces)) != 0 || ::fsync(file.get()) != 0))
        error = FileError::fromErrno(errno);
    if (error.failed()) {
        qint64 restored = 0;
        if (copyWhole(backup.fd(), file.get(), restored).failed() || restored != oldSize
            || ::fsync(file.get()) != 0) {
            error.reason
                += QStringLiteral(". The old content could not be put back; it is kept in %1")
                       .arg(QFile::decodeName(backup.path()));
            backup.keep();
        }
    }
    SaveGuard::setOverwriting(-1);
    // The record goes first: without it, a leftover backup is only a file, never put back by a
    // later start over content the user saved since.
    record.remove();
    SaveGuard::setRecord(nullptr);
    return error; // on success the backup goes with the return
}

// Whether the file holds only what the interrupted save can have left in it: each page either the
// old content's (as the backup holds it) or the new content's (as the record's sums say), at a size
// between the two. Anything else was written since by someone else (another program, the shell, a
// later save), whose content must not be undone. Reads both files a piece at a time.
FileError leftByTheSave(int file, int backup, const SaveRecord &record, qint64 size)
{
    const FileError changed = { ESTALE, QStringLiteral("It has been changed since") };
    if (record.version < 2)
        return { ESTALE,
            QStringLiteral("An older version of the program cut short cannot tell whether it has "
                           "been changed since") };
    if (size < std::min(record.size, record.newSize)
        || size > std::max(record.size, record.newSize))
        return changed;
    constexpr qint64 chunk = 1 << 20;
    QByteArray now, old;
    try {
        now = QByteArray(chunk, Qt::Uninitialized);
        old = QByteArray(chunk, Qt::Uninitialized);
    } catch (const std::bad_alloc &) {
        return FileError::fromErrno(ENOMEM);
    }
    for (qint64 at = 0; at < size; at += chunk) {
        const qint64 wanted = std::min(chunk, size - at);
        const qint64 oldWanted = std::clamp<qint64>(record.size - at, 0, chunk);
        errno = 0; // a short read means the file shrank meanwhile
        if (::lseek(file, at, SEEK_SET) != at || ::lseek(backup, at, SEEK_SET) != at
            || readFully(file, now.data(), wanted) != wanted
            || readFully(backup, old.data(), oldWanted) != oldWanted)
            return FileError::fromErrno(errno != 0 ? errno : EIO);
        for (qint64 page = at; page < at + wanted; page += SaveRecord::pageSize) {
            const qint64 end = std::min(page + SaveRecord::pageSize, size);
            const QByteArrayView bytes(now.constData() + (page - at), end - page);
            const bool isOld = end <= record.size
                && bytes == QByteArrayView(old.constData() + (page - at), end - page);
            const bool isNew = end == std::min(page + SaveRecord::pageSize, record.newSize)
                && SaveRecord::pageSum(bytes) == record.pageSumAt(page / SaveRecord::pageSize);
            if (!isOld && !isNew)
                return changed;
        }
    }
    return {};
}

} // namespace

PosixFileStore::PosixFileStore()
{
    ::signal(SIGXFSZ, SIG_IGN);
    SaveGuard::install();
}

FileContents PosixFileStore::read(const QString &path, const CarryOn &carryOn)
{
    const QByteArray name = fileNameToBytes(path);
    if (name.isEmpty())
        return { {}, FileError::fromErrno(ENOENT) };
    // Refuse a FIFO or a device before opening it: opening one may block or have effects.
    struct stat status;
    if (::stat(name.constData(), &status) != 0)
        return { {}, FileError::fromErrno(errno) };
    if (!S_ISREG(status.st_mode))
        return { {}, notARegularFile(status) };
    // O_NONBLOCK: should the path become a FIFO meanwhile, the open still returns at once.
    Descriptor file(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0)
        return { {}, FileError::fromErrno(errno) };
    if (!S_ISREG(status.st_mode))
        return { {}, notARegularFile(status) };

    FileContents contents;
    // A size of 0 may be a file that streams (most of /proc): its length is unknown until the end.
    const qint64 expected = status.st_size > 0 ? qint64(status.st_size) : -1;
    // Asked before any memory is taken, so that a file too big to hold is refused before it can
    // fill the memory.
    if (carryOn && !carryOn(0, expected))
        return { {}, FileError::cancelled() };
    try {
        contents.bytes = QByteArray(qsizetype(std::max<qint64>(expected, 0)), Qt::Uninitialized);
        const qsizetype size = contents.bytes.size();
        qsizetype done = 0;
        while (done < size) {
            const qsizetype wanted = std::min(pieceSize, size - done);
            const qsizetype got = readFully(file.get(), contents.bytes.data() + done, wanted);
            if (got < 0)
                return { {}, FileError::fromErrno(errno) };
            done += got;
            if (got < wanted) {
                contents.bytes.truncate(done); // the file is shorter than its size said
                return contents;
            }
            if (carryOn && !carryOn(done, size))
                return { {}, FileError::cancelled() };
        }
        // The file is longer than its size said (it grew, or the system does not know its size).
        // The buffer grows an eighth at a time, not doubled as QByteArray would, so that what it
        // holds stays close to what was read; the caller learns that size before it is taken.
        char chunk[65536];
        qsizetype got;
        while ((got = readFully(file.get(), chunk, sizeof chunk)) > 0) {
            const qsizetype needed = contents.bytes.size() + got;
            const qsizetype held = needed <= contents.bytes.capacity()
                ? contents.bytes.capacity()
                : needed + contents.bytes.size() / 8 + pieceSize;
            if (carryOn && !carryOn(held, -1))
                return { {}, FileError::cancelled() };
            contents.bytes.reserve(held);
            contents.bytes.append(chunk, got);
        }
        if (got < 0)
            return { {}, FileError::fromErrno(errno) };
    } catch (const std::bad_alloc &) {
        return { {}, FileError::fromErrno(ENOMEM) };
    }
    return contents;
}

FileError PosixFileStore::write(
    const QString &path, const QList<QByteArrayView> &pieces, const CarryOn &carryOn)
{
    QByteArray target = fileNameToBytes(path);
    if (target.isEmpty())
        return FileError::fromErrno(ENOENT);
    // Made first and so ended last: a signal to end that comes meanwhile takes effect once the
    // save has stopped and undone itself.
    SaveGuard guard;
    const CarryOn guarded = [&carryOn](qint64 done, qint64 total) {
        return !SaveGuard::interrupted() && (!carryOn || carryOn(done, total));
    };
    Descriptor handle(-1);
    Target resolved;
    if (FileError error = resolveTarget(target, resolved, handle); error.failed())
        return error;
    if (resolved.exists && !S_ISREG(resolved.status.st_mode))
        return notARegularFile(resolved.status);
    if (resolved.exists && ::faccessat(AT_FDCWD, resolved.path.constData(), W_OK, AT_EACCESS) != 0)
        return FileError::fromErrno(errno);

    const QByteArray folder = folderOf(resolved.path);
    Replaced replaced = replaceThroughRename(resolved, handle.get(), folder, pieces, guarded);
    // The file itself is writable, as checked above.
    if (replaced.inPlace)
        replaced.error = writeInPlace(resolved, handle.get(), folder, pieces, guarded);
    // A save of this file that another run of the program did not live to finish would otherwise
    // put its older content back over this one at the next start.
    if (!replaced.error.failed() && resolved.exists)
        SaveRecordFile::forgetSavesOf(
            resolved.path, quint64(resolved.status.st_dev), quint64(resolved.status.st_ino));
    return replaced.error;
}

QList<InterruptedSave> PosixFileStore::recoverInterruptedSaves()
{
    QList<InterruptedSave> found;
    std::vector<SaveRecordFile::Refused> refused;
    for (SaveRecordFile &each : SaveRecordFile::takeInterrupted(&refused)) {
        const SaveRecord &record = each.record();
        InterruptedSave save { fileNameFromBytes(record.file), InterruptedSave::Outcome::PutBack,
            {}, {} };
        QString untrusted;
        Descriptor backup(record.openBackup(untrusted));
        const int backupError = errno;
        if (!untrusted.isEmpty()) {
            // Not a backup of ours: neither it nor the file is touched, and the record stays.
            refused.push_back({ each.path(), untrusted });
            continue;
        }
        Descriptor file(::open(
            record.file.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        struct stat fileStatus, backupStatus;
        if (backup.get() < 0)
            save.error = FileError::fromErrno(backupError);
        else if (file.get() < 0 || ::fstat(file.get(), &fileStatus) != 0
            || ::fstat(backup.get(), &backupStatus) != 0)
            save.error = FileError::fromErrno(errno);
        else if (!S_ISREG(fileStatus.st_mode) || quint64(fileStatus.st_dev) != record.device
            || quint64(fileStatus.st_ino) != record.inode)
            // Replaced or moved since: its old content must not land on another file.
            save.error
                = { ESTALE, QStringLiteral("It is no longer the file that was being saved") };
        else if (backupStatus.st_size != record.size)
            save.error = { ESTALE, QStringLiteral("Its backup is not the one that was made") };
        else
            save.error = leftByTheSave(file.get(), backup.get(), record, fileStatus.st_size);
        if (save.error.failed()) {
            save.outcome = save.error.code == ESTALE ? InterruptedSave::Outcome::ChangedSince
                                                     : InterruptedSave::Outcome::Failed;
        } else {
            qint64 restored = 0;
            save.error = copyWhole(backup.get(), file.get(), restored);
            if (!save.error.failed() && (restored != record.size || ::fsync(file.get()) != 0))
                save.error = FileError::fromErrno(restored != record.size ? EIO : errno);
            if (save.error.failed())
                save.outcome = InterruptedSave::Outcome::Failed;
        }
        // Told once: a record left behind would put this old content back over whatever the user
        // saves later.
        each.remove();
        if (save.error.failed())
            save.backup = fileNameFromBytes(record.backup);
        else
            ::unlink(record.backup.constData());
        found << save;
    }
    for (const SaveRecordFile::Refused &each : refused)
        found << InterruptedSave { fileNameFromBytes(each.path), InterruptedSave::Outcome::Ignored,
            { EPERM, each.reason }, {} };
    return found;
}

} // namespace host
