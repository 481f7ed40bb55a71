#pragma once

#include "host/file_store.h"
#include "host/state_folder.h"

#include <QByteArray>
#include <QList>
#include <optional>
#include <vector>

namespace host {

// The note on disk of a save written in place: made and flushed before the first byte of the old
// content is overwritten, removed once the save is over, so that the next start can put the old
// content back after a SIGKILL, a crash or a power cut. Kept in $XDG_STATE_HOME/velmo-pellin
// (~/.local/state/velmo-pellin by default; the folder 0700, each record 0600), and locked for as
// long as its save runs, so that another running copy of the program never takes it for an
// interrupted one. It also says what the save was about to make of the file (its new size and a
// checksum of each page of its new content), so that a file someone changed after the save was cut
// short is told apart from one the save left half written.
struct SaveRecord
{
    // Pages of the new content, each with its own checksum: a power cut may leave any mix of the
    // pages written and not written, and the kernel writes a file back a page at a time.
    static constexpr qint64 pageSize = 4096;

    int version = 2; // 1: an older program's record, which says nothing of the new content
    QByteArray file; // the file written in place
    QByteArray backup; // the copy of its old content
    qint64 size = 0; // the old content's size
    quint64 device = 0; // the file's device and inode, to know it is still the same file
    quint64 inode = 0;
    qint64 newSize = 0; // the new content's size
    QByteArray pageSums; // pageSum() of each page of the new content, 4 bytes each

    QByteArray encoded() const;
    static std::optional<SaveRecord> decode(const QByteArray &bytes);

    // The sums of the pages of `pieces` taken as one run of bytes, as `pageSums` holds them.
    static QByteArray pageSumsOf(const QList<QByteArrayView> &pieces);
    static quint32 pageSum(QByteArrayView page);
    quint32 pageSumAt(qint64 page) const;

    // Opens the backup for reading, only where our saves make backups (beside the file, or in
    // backupCacheFolder()) and only a regular file of the user's with no other name; else -1,
    // with `untrusted` saying why, or with errno set when it cannot be opened.
    int openBackup(QString &untrusted) const;
};

// One record file, open and locked for as long as this object lives.
class SaveRecordFile
{
public:
    SaveRecordFile() = default;

    // Writes the record of a save that is about to overwrite a file, durably, under a new name.
    FileError create(const SaveRecord &record);
    // A record, or the folder of records, that is not trusted, and why.
    struct Refused
    {
        QByteArray path;
        QString reason;
    };
    // Every record in the folder that no running program holds, each taken and locked; those
    // that cannot be trusted (see StateFile::takeAbandoned) are added to `refused`.
    static std::vector<SaveRecordFile> takeInterrupted(std::vector<Refused> *refused = nullptr);
    // Removes the records, and their backups, of interrupted saves of a file that has just been
    // saved whole since: what they would put back is older than what the user saved.
    static void forgetSavesOf(const QByteArray &file, quint64 device, quint64 inode);

    const SaveRecord &record() const { return m_record; }
    const QByteArray &path() const { return m_file.path(); }
    // Deletes the record durably; the lock goes with the object.
    void remove();

private:
    StateFile m_file;
    SaveRecord m_record;
};

} // namespace host
