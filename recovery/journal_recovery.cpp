#include "recovery/journal_recovery.h"

#include "text/document.h"

#include <algorithm>

#include <cerrno>
#include <unistd.h>

namespace recovery {

namespace {

// Reads `size` bytes at `at` of an open file, through short reads and interruptions.
bool readAt(int fd, qint64 at, qint64 size, char *into)
{
    while (size > 0) {
        const ssize_t got = ::pread(fd, into, size_t(size), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        at += got;
        into += got;
        size -= got;
    }
    return true;
}

} // namespace

std::vector<AbandonedJournal> findAbandonedJournals(
    const std::function<void(const QString &line)> &refused)
{
    std::vector<AbandonedJournal> found;
    for (host::StateFile::Found &each : host::StateFile::takeAbandoned("journal", "journal")) {
        const QString name = QString::fromLocal8Bit(each.path);
        if (each.folder) {
            refused(
                QStringLiteral("Recovery journals in %1 are ignored: %2.").arg(name, each.refused));
            continue;
        }
        if (!each.refused.isEmpty()) {
            refused(QStringLiteral("Recovery journal %1 is ignored: %2.").arg(name, each.refused));
            continue;
        }
        QString reason = QStringLiteral("it cannot be read");
        const int fd = each.file.fd();
        std::optional<Journal> journal = readJournal(
            qint64(each.status.st_size),
            [fd](qint64 at, qint64 size, char *into) { return readAt(fd, at, size, into); },
            &reason);
        if (!journal) {
            refused(QStringLiteral("Recovery journal %1 is ignored: %2.").arg(name, reason));
            continue;
        }
        AbandonedJournal abandoned;
        abandoned.file = std::move(each.file);
        abandoned.path = each.path;
        abandoned.journal = std::move(*journal);
        abandoned.lastChanged = QDateTime::fromMSecsSinceEpoch(
            qint64(each.status.st_mtim.tv_sec) * 1000 + each.status.st_mtim.tv_nsec / 1000000);
        found.push_back(std::move(abandoned));
    }
    std::sort(found.begin(), found.end(),
        [](const auto &a, const auto &b) { return a.lastChanged < b.lastChanged; });
    return found;
}

Rebuilt rebuildText(const Journal &journal, const ReadBase &readBase, const QByteArray &stateFolder)
{
    Rebuilt rebuilt;
    const Base &base = journal.base;
    const auto matches = [&base](const std::optional<BaseText> &read) {
        return read && qint64(read->text.size()) == base.textSize
            && textChecksum(read->text) == base.checksum;
    };
    std::optional<BaseText> file;
    if (!base.path.isEmpty()) {
        file = readBase(base.path, base.fileSize);
        rebuilt.baseChanged = !matches(file);
    }
    QByteArray start;
    if (base.fromFile) {
        if (rebuilt.baseChanged && !base.copy.isEmpty())
            file = readBase(stateFolder + '/' + base.copy, base.fileSize);
        if (!matches(file)) {
            rebuilt.error = QStringLiteral(
                "The file it was based on has changed since, and its old content was not kept");
            return rebuilt;
        }
        start = std::move(file->text);
    }
    rebuilt.format = journal.format.value_or(base.format);
    text::Document &document = rebuilt.document;
    document = text::Document(std::move(start), rebuilt.format);
    for (const Edit &edit : journal.edits) {
        if (edit.from > document.size() || edit.removed > document.size() - edit.from) {
            document = text::Document();
            rebuilt.error = QStringLiteral("The journal is damaged: an edit lies outside the text");
            return rebuilt;
        }
        document.replace(edit.from, edit.from + edit.removed, edit.inserted);
    }
    document.clearHistory();
    return rebuilt;
}

} // namespace recovery
