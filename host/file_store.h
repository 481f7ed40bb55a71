#pragma once

#include "host/progress.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace host {

// Why a file operation failed, in the system's words. A default value means success.
struct FileError
{
    int code = 0; // the errno value, or 0
    QString reason; // for instance "No such file or directory"

    bool failed() const { return code != 0; }
    static FileError fromErrno(int code);
    // The user stopped the work; not an error to tell anyone about.
    static FileError cancelled();
};

struct FileContents
{
    QByteArray bytes;
    FileError error;
};

// Whole-file access. Neither call hangs on a path that is not a regular file (a folder, a FIFO,
// a device): both refuse it with a reason. Both work in pieces of a few megabytes and, when given
// `carryOn`, ask it after each piece whether to go on; a refusal ends the call with
// FileError::cancelled() and the same outcome as any other error.
class FileStore
{
public:
    virtual ~FileStore() = default;

    // Every byte of the file. `carryOn` is asked first, before any memory is taken, with the
    // file's size as its total. A file that does not know its size (it says 0 but streams, as most
    // of /proc does), or turns out longer than its size said, is read on with a total of -1: then
    // `done` is the memory held for the file's bytes, asked before more is taken.
    virtual FileContents read(const QString &path, const CarryOn &carryOn = {}) = 0;

    // Replaces the file's content with the pieces, one after the other, all or nothing: on any
    // error or stop the file has its old content and nothing else is left behind. A new file gets
    // the usual permissions; an existing one keeps its permission bits, owner and group, and one
    // that the user may write but not replace with a new file of the same owner (another user's
    // file, a folder the user may not write) is written in place after a backup of its old
    // content, keeping its inode and hard links too. A symbolic link stays a link and the file it
    // points to gets the content.
    virtual FileError write(
        const QString &path, const QList<QByteArrayView> &pieces, const CarryOn &carryOn = {})
        = 0;
};

} // namespace host
