#include "host/posix_file_store.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <new>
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

// A file of our own beside the target; removed again unless it was renamed over the target.
class TemporaryFile
{
public:
    ~TemporaryFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_path.isEmpty())
            ::unlink(m_path.constData());
    }
    FileError create(const QByteArray &folder, mode_t mode)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QByteArray path = folder + "/.velmo-pellin-"
                + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".tmp";
            m_fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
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

private:
    int m_fd = -1;
    QByteArray m_path;
};

} // namespace

PosixFileStore::PosixFileStore()
{
    ::signal(SIGXFSZ, SIG_IGN);
}

FileContents PosixFileStore::read(const QString &path, const CarryOn &carryOn)
{
    const QByteArray name = QFile::encodeName(path);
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
    try {
        contents.bytes = QByteArray(qsizetype(status.st_size), Qt::Uninitialized);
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
        char chunk[65536];
        qsizetype got;
        while ((got = readFully(file.get(), chunk, sizeof chunk)) > 0) {
            contents.bytes.append(chunk, got);
            if (carryOn && !carryOn(contents.bytes.size(), contents.bytes.size()))
                return { {}, FileError::cancelled() };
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
    QByteArray target = QFile::encodeName(path);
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
    // A new file gets 0666 less the umask, as any program's new file does.
    if (FileError error = temporary.create(folder, exists ? 0600 : 0666); error.failed())
        return error;
    if (exists) {
        struct stat own;
        if (::fstat(temporary.fd(), &own) != 0)
            return FileError::fromErrno(errno);
        if ((own.st_uid != status.st_uid || own.st_gid != status.st_gid)
            && ::fchown(temporary.fd(), status.st_uid, status.st_gid) != 0)
            return FileError::fromErrno(errno);
        // After fchown, which clears the set-user-ID and set-group-ID bits.
        if (::fchmod(temporary.fd(), status.st_mode & 07777) != 0)
            return FileError::fromErrno(errno);
    }
    qint64 total = 0;
    for (QByteArrayView piece : pieces)
        total += piece.size();
    qint64 done = 0;
    for (QByteArrayView piece : pieces) {
        for (qsizetype at = 0; at < piece.size(); at += pieceSize) {
            const QByteArrayView part = piece.sliced(at, std::min(pieceSize, piece.size() - at));
            if (!writeFully(temporary.fd(), part))
                return FileError::fromErrno(errno);
            done += part.size();
            // The temporary file goes with the return, and the target was never touched.
            if (carryOn && !carryOn(done, total))
                return FileError::cancelled();
        }
    }
    if (::fsync(temporary.fd()) != 0 || temporary.close() != 0)
        return FileError::fromErrno(errno);
    if (temporary.renameTo(target) != 0)
        return FileError::fromErrno(errno);
    // Makes the rename itself durable; the new file is in place whatever this answers.
    Descriptor folderDescriptor(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderDescriptor.get() >= 0)
        ::fsync(folderDescriptor.get());
    return {};
}

} // namespace host
