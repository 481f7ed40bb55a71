/*
 * Finds the journals left by programs no longer running, rebuilds their text and asks the user
 * about each at start-up. offerRecovery gets the journals from findAbandonedJournals, reports
 * through `errors` those left unread, and rebuilds the rest with rebuildText, using a reader that
 * reads base files as Open does. Each rebuilt text is then removed unasked, kept, discarded or
 * recovered, and recoveryQuestionText words the question. The first recovered text ends the run:
 * its locked journal file passes to the recorder, and no later journal is asked about.
 */
#include "recovery/recovery_command.h"

#include "recovery/journal_recovery.h"

#include "documents/document_format.h"
#include "documents/memory_budget.h"
#include "host/file_name.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>

#include <cerrno>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace recovery {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("recovery", text);
}

// "holds 1 byte in 1 line", "holds 120 bytes in 3 lines": each count in its own words.
QString sizeInWords(qint64 bytes, qint64 lines)
{
    // The default locale groups the counts, so 1200 bytes reads as "1,200 bytes" in English.
    const QLocale locale;
    // Only exactly 1 takes the singular; 0 reads "0 bytes".
    const QString byteCount
        = bytes == 1 ? tr("1 byte") : tr("%1 bytes").arg(locale.toString(bytes));
    const QString lineCount
        = lines == 1 ? tr("1 line") : tr("%1 lines").arg(locale.toString(lines));
    return tr("%1 in %2").arg(byteCount, lineCount);
}

QString displayName(const QByteArray &path)
{
    // An empty path belongs to a document that was never saved; otherwise the bytes become a file
    // name shown with the platform's separators.
    return path.isEmpty()
        ? tr("a new document")
        : QDir::toNativeSeparators(host::displayFileName(host::fileNameFromBytes(path)));
}

// Why a journal was not read, or empty when it was.
QString notReadText(const AbandonedJournal &journal, qint64 room)
{
    // The journal's own file, not the base file it names.
    const QString where = QString::fromLocal8Bit(journal.path);
    // The version is checked first, so a journal of another version that would also need too much
    // memory gets only the version message.
    if (journal.otherVersion != 0)
        return tr("Text that was not saved is kept in %1 by another version of the program: its "
                  "record is of version %2, and this version reads only version %3. It is left "
                  "there for the version that wrote it; deleting the file discards the text.")
            .arg(where)
            .arg(journal.otherVersion)
            .arg(journalVersion);
    // Nonzero only when rebuilding would take more than `room`, which is shown too so the user
    // sees both figures.
    if (journal.memoryNeeded != 0)
        return tr("The text of %1 that was not saved is kept in %2, but rebuilding it takes "
                  "about %3 of memory, and the system can give the program only %4 now. It is "
                  "left there for a start with more memory free; deleting the file discards the "
                  "text.")
            .arg(displayName(journal.journal.base.path), where,
                documents::byteSize(journal.memoryNeeded), documents::byteSize(room));
    return {};
}

} // namespace

QString recoveryQuestionText(const QDateTime &lastChanged, const QByteArray &path, qint64 bytes,
    qint64 lines, bool baseChanged, bool damaged, const QString &baseUnreadable, bool closed)
{
    const QLocale locale;
    const QString name = displayName(path);
    // The date is written in the locale's long format.
    QString text = (closed ? tr("You had not saved the text of %1 when the program was last "
                                "closed. It was last changed on %2 and holds %3.")
                           : tr("The program ended before the text of %1 was saved. It was last "
                                "changed on %2 and holds %3."))
                       .arg(name, locale.toString(lastChanged, QLocale::LongFormat),
                           sizeInWords(bytes, lines));
    if (damaged)
        text += tr("\n\nPart of the record of this text is damaged: the text is as it was before "
                   "that part, and the changes made after it could not be read.");
    // An unreadable file and a changed one never both add a note; the reason for unreadability
    // wins.
    if (!baseUnreadable.isEmpty())
        text += tr("\n\nThe file cannot be read now (%1). Recover brings back the text as you had "
                   "it.")
                    .arg(baseUnreadable);
    else if (baseChanged)
        text += tr("\n\nThe file has changed since. Recover brings back the text as you had it, "
                   "not the file as it is now.");
    return text + tr("\n\nRecover the text?");
}

void offerRecovery(host::EditorControl &editor, text::Document &document, host::FileDialog &dialog,
    host::FileStore &files, host::RecoveryQuestion &question, JournalRecorder &recorder,
    host::ErrorReport &errors, const host::SystemMemory *memory,
    const std::function<void(const QString &)> &refused)
{
    // Without memory figures, `room` is the largest qint64, so no journal is held back for memory.
    const qint64 room = memory ? documents::memoryAvailable(memory->figures())
                               : std::numeric_limits<qint64>::max();
    QByteArray folder;
    host::stateFolder(folder, false);
    const ReadBase readBase
        = [&files, &folder](const QByteArray &path, qint64 fileSize) -> std::optional<BaseText> {
        // A file gone is changed; one that is there but closed to the user is not.
        const auto unreadable = [](int code) -> std::optional<BaseText> {
            if (code == ENOENT || code == ENOTDIR)
                return {};
            // Any other error, such as no permission, gives empty text carrying only the reason.
            return BaseText { {}, {}, host::FileError::fromErrno(code).reason };
        };
        struct stat status;
        // stat follows links, so the size checked is that of the file a link points to.
        if (::stat(path.constData(), &status) != 0)
            return unreadable(errno);
        // A size that differs from the journal's start means the file changed; it is not read, so
        // a file that grew is never loaded.
        if (qint64(status.st_size) != fileSize)
            return {};
        // A copy kept in the state folder is read only when it is the user's own regular file,
        // never through a link.
        if (path.startsWith(folder + '/')
            && (::lstat(path.constData(), &status) != 0 || !S_ISREG(status.st_mode)
                || status.st_uid != ::geteuid()))
            return {};
        // Read through the same FileStore and decoding as Open, so the base matches what the
        // journal started from.
        host::FileContents file = files.read(host::fileNameFromBytes(path));
        if (file.error.failed())
            return unreadable(file.error.code);
        documents::DecodedDocument decoded = documents::decode(std::move(file.bytes));
        return BaseText { std::move(decoded.text), decoded.format, {} };
    };
    // Taken by reference so that the journal's locked file can be moved into the recorder.
    for (AbandonedJournal &each : findAbandonedJournals(refused, room)) {
        if (const QString notRead = notReadText(each, room); !notRead.isEmpty()) {
            errors.showError(notRead);
            continue;
        }
        Rebuilt rebuilt = rebuildText(each.journal, readBase, folder);
        const QString name = QString::fromLocal8Bit(each.path);
        if (!rebuilt.error.isEmpty()) {
            // The journal stays in place for a later start; the rebuild's reason goes to `refused`
            // in one line.
            refused(tr("Recovery journal %1 is kept: %2.").arg(name, rebuilt.error));
            continue;
        }
        // Removes the state-folder copy of the base, when the journal has one, before the journal
        // itself.
        const auto removeJournal = [&] {
            if (!each.journal.base.copy.isEmpty())
                ::unlink((folder + '/' + each.journal.base.copy).constData());
            each.file.remove();
        };
        // Text that returned to its base loses nothing when removed, so no question is asked.
        if (rebuilt.sameAsBase) {
            removeJournal();
            continue;
        }
        const host::RecoveryQuestion::Answer answer
            = question.ask(recoveryQuestionText(each.lastChanged, each.journal.base.path,
                rebuilt.document.size(), rebuilt.document.lineCount(), rebuilt.baseChanged,
                each.journal.damaged, rebuilt.baseUnreadable, each.journal.closed));
        // Not Now leaves the journal file where it is for the next start.
        if (answer == host::RecoveryQuestion::Answer::Later)
            continue;
        if (answer == host::RecoveryQuestion::Answer::Discard) {
            removeJournal();
            continue;
        }
        // Over an empty editor there is nothing for an undo step to bring back, and the text goes
        // in as the engine rebuilt it, without a copy: recovering costs about what opening costs.
        if (editor.size() == 0 && !document.canUndo())
            editor.takeDocument(std::move(rebuilt.document));
        else
            editor.setText(rebuilt.document.bytes(), rebuilt.format);
        // A new document leaves the Save dialog without a name.
        dialog.setFileName(each.journal.base.path.isEmpty()
                ? QString()
                : host::fileNameFromBytes(each.journal.base.path));
        // The open, locked journal passes to the recorder, which keeps recording this text into
        // it.
        recorder.adopt(document, std::move(each.file), each.journal);
        // One text per start: the journals after this one wait.
        return;
    }
}

} // namespace recovery
