#include "host/posix_file_store.h"

#include "host/file_name.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <new>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

FileError FileError::fromErrno(int code)
{
    return { code, qt_error_string(code) };
}

FileError FileError::cancelled()
{
    return fromErrno(ECANCELED);
}

namespace {

// Small enough that a stop asked for is obeyed within a few tens of milliseconds on a local disk,
// big enough that the system calls cost nothing beside the copying.
constexpr qsizetype pieceSize = 8 << 20;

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

// Follows symbolic links to the path of the file that a write replaces (which may not exist).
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

void syncFolder(const QByteArray &folder)
{
    Descriptor descriptor(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (descriptor.get() >= 0)
        ::fsync(descriptor.get());
}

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
    QByteArray base = qgetenv("XDG_CACHE_HOME");
    if (!base.startsWith('/')) {
        QByteArray home = qgetenv("HOME");
        if (!home.startsWith('/')) {
            const struct passwd *user = ::getpwuid(::geteuid());
            home = user ? QByteArray(user->pw_dir) : QByteArray();
        }
        if (!home.startsWith('/'))
            return FileError::fromErrno(ENOENT);
        base = home + "/.cache";
    }
    folder = base + "/velmo-pellin";
    for (const QByteArray &each : { base, folder }) {
        if (::mkdir(each.constData(), 0700) != 0 && errno != EEXIST)
            return FileError::fromErrno(errno);
    }
    return {};
}

// A file of our own beside the target, or in the user's cache when the target's folder does not
// let us make one. Its name starts with the target's, so that after a crash the user can tell
// whose old content it holds.
FileError createBackup(TemporaryFile &backup, const QByteArray &target, const QByteArray &folder)
{
    const QByteArray name = target.mid(target.lastIndexOf('/') + 1).left(100);
    FileError error = backup.create(folder + "/." + name + '.', ".velmo-pellin-backup", 0600);
    if (error.code != EACCES && error.code != EPERM)
        return error;
    QByteArray cache;
    if (error = cacheFolder(cache); error.failed())
        return error;
    return backup.create(cache + '/' + name + '.', ".velmo-pellin-backup", 0600);
}

// Makes the file that is to take the target's place, with the old file's owner, group and mode.
// Fails with EACCES when the folder takes no new file, or EPERM when only root or the old file's
// owner could give the new file that owner and group.
FileError createReplacement(
    TemporaryFile &temporary, const QByteArray &folder, const struct stat *old)
{
    // A new file gets 0666 less the umask, as any program's new file does.
    if (FileError error = temporary.create(folder + "/.velmo-pellin-", ".tmp", old ? 0600 : 0666);
        error.failed() || !old)
        return error;
    struct stat own;
    if (::fstat(temporary.fd(), &own) != 0)
        return FileError::fromErrno(errno);
    if ((own.st_uid != old->st_uid || own.st_gid != old->st_gid)
        && ::fchown(temporary.fd(), old->st_uid, old->st_gid) != 0)
        return FileError::fromErrno(errno);
    // After fchown, which clears the set-user-ID and set-group-ID bits.
    if (::fchmod(temporary.fd(), old->st_mode & 07777) != 0)
        return FileError::fromErrno(errno);
    return {};
}

// Writes a new file, or one whose owner can be kept, through a temporary file renamed over it.
FileError replaceThroughRename(TemporaryFile &temporary, const QByteArray &target,
    const QByteArray &folder, const QList<QByteArrayView> &pieces, const CarryOn &carryOn)
{
    // On any error the temporary file goes with the return, and the target was never touched.
    if (FileError error = writePieces(temporary.fd(), pieces, carryOn); error.failed())
        return error;
    if (::fsync(temporary.fd()) != 0 || temporary.close() != 0)
        return FileError::fromErrno(errno);
    if (temporary.renameTo(target) != 0)
        return FileError::fromErrno(errno);
    // Makes the rename itself durable; the new file is in place whatever this answers.
    syncFolder(folder);
    return {};
}

// Writes over the file itself, so that it keeps its owner, group, mode, inode and hard links:
// the old content goes to a backup on disk first and comes back from it on any failure.
FileError writeInPlace(const QByteArray &target, const QByteArray &folder,
    const QList<QByteArrayView> &pieces, const CarryOn &carryOn)
{
    Descriptor file(::open(target.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat status;
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0)
        return FileError::fromErrno(errno);
    if (!S_ISREG(status.st_mode))
        return notARegularFile(status);
    TemporaryFile backup;
    if (FileError error = createBackup(backup, target, folder); error.failed())
        return error;
    qint64 oldSize = 0;
    if (FileError error = copyWhole(file.get(), backup.fd(), oldSize); error.failed())
        return error;
    if (::fsync(backup.fd()) != 0)
        return FileError::fromErrno(errno);
    syncFolder(folderOf(backup.path()));

    if (::lseek(file.get(), 0, SEEK_SET) != 0)
        return FileError::fromErrno(errno);
    FileError error = writePieces(file.get(), pieces, carryOn);
    if (!error.failed()
        && (::ftruncate(file.get(), sizeOf(pieces)) != 0 || ::fsync(file.get()) != 0))
        error = FileError::fromErrno(errno);
    if (!error.failed())
        return {}; // the backup goes with the return

    qint64 restored = 0;
    if (copyWhole(backup.fd(), file.get(), restored).failed() || restored != oldSize
        || ::fsync(file.get()) != 0) {
        error.reason += QStringLiteral(". The old content could not be put back; it is kept in %1")
                            .arg(QFile::decodeName(backup.path()));
        backup.keep();
    }
    return error;
}

} // namespace

PosixFileStore::PosixFileStore()
{
    ::signal(SIGXFSZ, SIG_IGN);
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
    bool exists = false;
    struct stat status;
    if (FileError error = resolveLinks(target, exists, status); error.failed())
        return error;
    if (exists && !S_ISREG(status.st_mode))
        return notARegularFile(status);
    if (exists && ::faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0)
        return FileError::fromErrno(errno);

    const QByteArray folder = folderOf(target);
    TemporaryFile temporary;
    const FileError error = createReplacement(temporary, folder, exists ? &status : nullptr);
    if (!error.failed())
        return replaceThroughRename(temporary, target, folder, pieces, carryOn);
    // The folder or the owner forbids a new file in the old one's place; the file itself is
    // writable, as checked above.
    if (exists && (error.code == EACCES || error.code == EPERM)) {
        temporary.remove();
        return writeInPlace(target, folder, pieces, carryOn);
    }
    return error;
}

} // namespace host
