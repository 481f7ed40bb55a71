#pragma once

#include "host/file_store.h"

namespace host {

// The file store on a POSIX system. Reads into one buffer of the file's size.
// Writes a temporary file in the target's folder, checks every write, fsyncs it and renames it
// over the target, so that a failed write leaves the old file whole. Where that cannot keep the
// old file's owner and group (another user's file, unless we are root) or the folder takes no new
// file, writes the file in place instead: a backup of the old content, fsynced, beside the file or
// else in the user's cache ($XDG_CACHE_HOME or ~/.cache, folder velmo-pellin), then the new
// content over the old, cut to its length and fsynced; on any failure or stop the old content is
// written back from the backup. The backup is removed afterwards, unless putting the old content
// back failed too: then the error names it.
//
// Rules for the cases a rename changes:
// - A file the user may not write is refused ("Permission denied"), even when its folder would
//   allow replacing it.
// - The owner and group are kept, by the rename where the system lets us give the new file the
//   old owner, otherwise by writing in place.
// - A file with several hard links: replaced through a rename, the chosen name gets the new
//   content and the other names keep the old content (the link is split), as saving through a new
//   file always does; written in place, all the names share the new content.
// - Written in place, the file's content is only part new for as long as the write lasts, and a
//   crash meanwhile leaves the backup behind.
class PosixFileStore : public FileStore
{
public:
    // Ignores SIGXFSZ, so that a file-size limit turns into an error instead of ending the program.
    PosixFileStore();

    FileContents read(const QString &path, const CarryOn &carryOn = {}) override;
    FileError write(const QString &path, const QList<QByteArrayView> &pieces,
        const CarryOn &carryOn = {}) override;
    QList<InterruptedSave> recoverInterruptedSaves() override;
};

} // namespace host
