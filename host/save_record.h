#pragma once

#include "host/file_store.h"
#include "host/state_folder.h"

#include <QByteArray>
#include <optional>
#include <vector>

namespace host {

// The note on disk of a save written in place: made and flushed before the first byte of the old
// content is overwritten, removed once the save is over, so that the next start can put the old
// content back after a SIGKILL, a crash or a power cut. Kept in $XDG_STATE_HOME/velmo-pellin
// (~/.local/state/velmo-pellin by default; the folder 0700, each record 0600), and locked for as
// long as its save runs, so that another running copy of the program never takes it for an
// interrupted one.
struct SaveRecord
{
    QByteArray file; // the file written in place
    QByteArray backup; // the copy of its old content
    qint64 size = 0; // the old content's size
    quint64 device = 0; // the file's device and inode, to know it is still the same file
    quint64 inode = 0;

    QByteArray encoded() const;
    static std::optional<SaveRecord> decode(const QByteArray &bytes);
};

// One record file, open and locked for as long as this object lives.
class SaveRecordFile
{
public:
    SaveRecordFile() = default;

    // Writes the record of a save that is about to overwrite a file, durably, under a new name.
    FileError create(const SaveRecord &record);
    // Every record in the folder that no running program holds, each taken and locked.
    static std::vector<SaveRecordFile> takeInterrupted();

    const SaveRecord &record() const { return m_record; }
    const QByteArray &path() const { return m_file.path(); }
    // Deletes the record durably; the lock goes with the object.
    void remove();

private:
    StateFile m_file;
    SaveRecord m_record;
};

} // namespace host
