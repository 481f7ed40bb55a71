#include "host/save_record.h"

#include <algorithm>
#include <unistd.h>

namespace host {

namespace {

constexpr char firstLine[] = "velmo-pellin save record 1";

// Paths go in hexadecimal, since a file name may hold any byte but '/' and NUL, a line end too.
QByteArray field(const char *key, const QByteArray &value)
{
    return QByteArray(key) + ' ' + value + '\n';
}

} // namespace

QByteArray SaveRecord::encoded() const
{
    return QByteArray(firstLine) + '\n' + field("file", file.toHex())
        + field("backup", backup.toHex()) + field("size", QByteArray::number(size))
        + field("device", QByteArray::number(device)) + field("inode", QByteArray::number(inode));
}

std::optional<SaveRecord> SaveRecord::decode(const QByteArray &bytes)
{
    const QList<QByteArray> lines = bytes.split('\n');
    if (lines.size() < 6 || lines.first() != firstLine)
        return {};
    SaveRecord record;
    int found = 0;
    for (const QByteArray &line : lines.mid(1)) {
        const qsizetype space = line.indexOf(' ');
        const QByteArray key = line.left(space);
        const QByteArray value = line.mid(space + 1);
        bool number = true;
        if (key == "file")
            record.file = QByteArray::fromHex(value);
        else if (key == "backup")
            record.backup = QByteArray::fromHex(value);
        else if (key == "size")
            record.size = value.toLongLong(&number);
        else if (key == "device")
            record.device = value.toULongLong(&number);
        else if (key == "inode")
            record.inode = value.toULongLong(&number);
        else
            continue;
        if (!number)
            return {};
        ++found;
    }
    if (found != 5 || !record.file.startsWith('/') || !record.backup.startsWith('/')
        || record.size < 0)
        return {};
    return record;
}

FileError SaveRecordFile::create(const SaveRecord &record)
{
    const QByteArray bytes = record.encoded();
    if (FileError error
        = m_file.create("save", "record", [&bytes](int fd) { return writeAll(fd, bytes); });
        error.failed())
        return error;
    m_record = record;
    return {};
}

std::vector<SaveRecordFile> SaveRecordFile::takeInterrupted()
{
    std::vector<SaveRecordFile> taken;
    for (StateFile::Found &found : StateFile::takeAbandoned("save", "record")) {
        if (!found.refused.isEmpty())
            continue;
        QByteArray bytes(
            qsizetype(std::min<off_t>(found.status.st_size, 1 << 16)), Qt::Uninitialized);
        if (::read(found.file.fd(), bytes.data(), size_t(bytes.size())) != bytes.size())
            continue;
        std::optional<SaveRecord> record = SaveRecord::decode(bytes);
        if (!record)
            continue;
        SaveRecordFile file;
        file.m_file = std::move(found.file);
        file.m_record = *record;
        taken.push_back(std::move(file));
    }
    return taken;
}

void SaveRecordFile::remove()
{
    m_file.remove();
}

} // namespace host
