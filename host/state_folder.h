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

// The folder; made (with its missing parents, and refused when it is a link or another user's)
// when `make` is true.
FileError stateFolder(QByteArray &folder, bool make);

// Flushes a folder's entries to disk, so that a new or removed name survives a power cut.
void syncFolder(const QByteArray &folder);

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
    // opened without following a link and locked. Links, other users' files and what is not a
    // regular file come back with a reason and no descriptor; files another running program holds
    // are left out.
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

// A hard link to `path` in the state folder, named NAME, that keeps the file's present content
// when the file is later replaced by a new one; only when it is still the file `expected` names,
// on the same file system, and the system lets us link it. False, and no link, otherwise.
bool linkIntoStateFolder(
    const QByteArray &path, const FileIdentity &expected, const QByteArray &name);

// Writes all of `bytes` at the file's position, through short writes and interruptions.
FileError writeAll(int fd, QByteArrayView bytes);

} // namespace host
