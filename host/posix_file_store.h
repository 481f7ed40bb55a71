#pragma once

#include "host/file_store.h"

namespace host {

// The file store on a POSIX system. Reads into one buffer of the file's size.
// Writes to the file the kernel reaches through the name (opened with O_PATH, its path taken from
// /proc/self/fd), so that the kernel's rules on following links hold: a link it refuses is refused.
// Writes a temporary file in the target's folder, 0600 until it has the old file's owner, group,
// extended attributes (ACLs included) and mode, checks every write, fsyncs it and renames it over
// the target, so that a failed write leaves the old file whole. Where the new file cannot have all
// of that (another user's file, unless we are root; an attribute we may not set) or the folder
// takes no new file, writes the file in place instead: a backup of the old content, fsynced, with
// the file's group and mode, beside the file or else in the user's cache ($XDG_CACHE_HOME or
// ~/.cache, folder velmo-pellin), then a record of the save (see save_record.h), then the new
// content over the old, cut to its length and fsynced; on any failure, stop or signal to end (see
// save_guard.h) the old content is written back from the backup. The backup is removed afterwards,
// unless putting the old content back failed too: then the error names it.
//
// Rules for the cases a rename changes:
// - A file the user may not write is refused ("Permission denied"), even when its folder would
//   allow replacing it.
// - The owner, group and attributes are kept, by the rename where the system lets us give them to
//   the new file, otherwise by writing in place.
// - A file with several hard links: replaced through a rename, the chosen name gets the new
//   content and the other names keep the old content (the link is split), as saving through a new
//   file always does; written in place, all the names share the new content.
// - Written in place, the file's content is only part new for as long as the write lasts; a
//   SIGKILL or power cut meanwhile leaves the backup and the record, and
//   recoverInterruptedSaves() at the next start puts the old content back.
class PosixFileStore : public FileStore
{
public:
    // Ignores SIGXFSZ, so that a file-size limit turns into an error instead of ending the program,
    // and installs the guard of saves against the program's end.
    PosixFileStore();

    FileContents read(const QString &path, const CarryOn &carryOn = {}) override;
    FileError write(const QString &path, const QList<QByteArrayView> &pieces,
        const CarryOn &carryOn = {}) override;
    QList<InterruptedSave> recoverInterruptedSaves() override;
};

} // namespace host
