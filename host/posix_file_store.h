#pragma once

#include "host/file_store.h"

namespace host {

// The file store on a POSIX system. Reads into one buffer of the file's size.
// Writes a temporary file in the target's folder, checks every write, fsyncs it and renames it
// over the target, so that a failed write leaves the old file whole.
//
// Rules for the cases a rename changes:
// - A file the user may not write is refused ("Permission denied"), even when its folder would
//   allow replacing it.
// - The owner and group are kept; when the system does not let us give the new file the old
//   owner, the save is refused and the file is left as it was.
// - A file with several hard links: the chosen name gets the new content and the other names
//   keep the old content (the link is split), as saving through a new file always does.
// - The target's folder must be writable, since the temporary file is made there.
class PosixFileStore : public FileStore
{
public:
    // Ignores SIGXFSZ, so that a file-size limit turns into an error instead of ending the program.
    PosixFileStore();

    FileContents read(const QString &path, const CarryOn &carryOn = {}) override;
    FileError write(const QString &path, const QList<QByteArrayView> &pieces,
        const CarryOn &carryOn = {}) override;
};

} // namespace host
