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

// A save in place that the program did not live to finish (a SIGKILL, a crash, a power cut),
// found at the next start.
struct InterruptedSave
{
    enum class Outcome {
        PutBack, // the file held only what the save had written: its old content is back
        ChangedSince, // someone changed the file after the save was cut short: left as it is
        Failed, // putting the old content back failed
        // The record, or the folder of records, is not the user's own or names a backup where
        // our saves make none: nothing was read from it, written or removed.
        Ignored,
    };
    QString path; // the file that was being saved; for Ignored, the record or its folder
    Outcome outcome = Outcome::PutBack;
    FileError error; // why the old content was not put back; success when it was
    QString backup; // where its old content is kept when it was not put back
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
    // error or stop, and when the program is asked to end meanwhile, the file has its old content
    // and nothing else is left behind. A new file gets the usual permissions; an existing one keeps
    // its permission bits, owner, group, ACLs and extended attributes, and one that the user may
    // write but whose new copy could not keep all of these (another user's file, a folder the user
    // may not write, an attribute only the system may set) is written in place after a backup of
    // its old content, keeping its inode and hard links too. A symbolic link stays a link and the
    // file it points to gets the content, unless the system refuses to follow the link.
    virtual FileError write(
        const QString &path, const QList<QByteArrayView> &pieces, const CarryOn &carryOn = {})
        = 0;

    // Puts back the old content of every file whose save in place was cut short by the end of
    // the program, and removes what that save left; called once at start-up. A file changed since
    // by anyone (another program, the shell) is left as it is, and its old content kept.
    virtual QList<InterruptedSave> recoverInterruptedSaves() { return {}; }
};

} // namespace host
