#pragma once

// The program's private folder of state, $XDG_STATE_HOME/velmo-pellin (~/.local/state/velmo-pellin
// by default): notes that must outlive a SIGKILL, a crash or a power cut (the record of a save in
// place, the journal of unsaved text). The folder is 0700 and each file 0600, made without
// following a link and locked for as long as the program that wrote it runs, so that a file whose
// lock is free belongs to a program that is gone.

#include "host/file_store.h"

#include <QByteArray>
#include <functional>
#include <optional>
#include <vector>

#include <sys/stat.h>

namespace host {

// The folder, made with its missing parents when `make` is true. Whoever made it, it is used only
// when it is ours: a folder, not a symbolic link, owned by the user, and closed to everyone else
// (made so when it is not); otherwise the error says why (ENOENT when it is not there).
FileError stateFolder(QByteArray &folder, bool make);

// The folder in the user's cache that backups of saves in place go to when the file's own folder
// takes no new file ($XDG_CACHE_HOME/velmo-pellin, ~/.cache/velmo-pellin by default); not made
// here. Empty without a home.
QByteArray backupCacheFolder();

// Flushes a folder's entries to disk, so that a new or removed name survives a power cut.
FileError syncFolder(const QByteArray &folder);

// One file of the state folder, open and locked (flock) for as long as this object lives.
class StateFile
{
public:
    StateFile() = default;
    ~StateFile();
    StateFile(StateFile &&other) noexcept;
    StateFile &operator=(StateFile &&other) noexcept;
    StateFile(const StateFile &) = delete;
    StateFile &operator=(const StateFile &) = delete;

    // A new file named KIND-RANDOM.EXTENSION: locked and filled by `fill` under a hidden name,
    // flushed, and only then given its name, so that no other program ever sees it unlocked or
    // half written.
    FileError create(const QByteArray &kind, const QByteArray &extension,
        const std::function<FileError(int fd)> &fill);

    // A file found in the folder, or why it was passed over.
    struct Found;
    // Every KIND-*.EXTENSION file of the folder whose lock is free (its program is gone), each
    // opened without following a link and locked. Links, other users' files, files with other
    // names (hard links) and what is not a regular file come back with a reason and no
    // descriptor; files another running program holds are left out. A folder that is not ours
    // comes back alone, as one refusal that names the folder.
    static std::vector<Found> takeAbandoned(const QByteArray &kind, const QByteArray &extension);

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    const QByteArray &path() const { return m_path; }
    // Deletes the file durably; the lock goes with the object.
    void remove();
    // Closes the file and lets go of its lock, leaving it on disk for a later start.
    void release();

private:
    int m_fd = -1;
    QByteArray m_path;
};

struct StateFile::Found
{
    StateFile file; // open and locked; closed when `refused` says why not
    QByteArray path;
    QString refused;
    bool folder = false; // the refusal is the whole folder's
    struct stat status = {};
};

// What tells one file from another and from its own older content, as the system keeps it.
struct FileIdentity
{
    qint64 size = 0;
    qint64 modifiedNs = 0;
    quint64 device = 0;
    quint64 inode = 0;
};
// Follows links; nothing when the name cannot be looked up.
std::optional<FileIdentity> fileIdentity(const QByteArray &path);

// Keeps the file's present content in the state folder under NAME, for when the file is later
// replaced by a new one: a hard link when the file is the user's own, on the same file system,
// and the system lets us link it; otherwise a copy, when it is no larger than `largestCopy`.
// Only while it is still the file `expected` names. False, and nothing kept, otherwise: a link to
// another user's file would keep his file alive in our folder after he deleted it.
bool keepInStateFolder(const QByteArray &path, const FileIdentity &expected, const QByteArray &name,
    qint64 largestCopy);

// Writes all of `bytes` at the file's position, through short writes and interruptions.
FileError writeAll(int fd, QByteArrayView bytes);

} // namespace host
