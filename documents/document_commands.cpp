/*
 * Carries out Open and Save between a file dialog, a file store, the editor and the error report,
 * with an optional busy indicator, progress bar and view of system memory. An open reads the file
 * through a callback that moves the first quarter of the progress bar and stops the read once the
 * memory needed to open the file would exceed what the system has room for. The bytes are then
 * decoded and handed to the editor, which reports the rest of the bar. A save writes UTF-8 as the
 * editor's own pieces and other encodings through a PieceEncoder, and asks before falling back to
 * UTF-8 when the text does not fit. When the user stops an open or a save, the dialog gets its
 * previous file name back; failures go to the error report instead.
 */
#include "documents/document_commands.h"

#include "documents/memory_budget.h"

#include "text/utf8.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <limits>
#include <optional>

namespace documents {

namespace {

// Each message here is translated under the context "documents".
QString tr(const char *text)
{
    return QCoreApplication::translate("documents", text);
}

QString encodingName(Encoding encoding)
{
    // An empty name for a value outside the four listed.
    switch (encoding) {
    case Encoding::Utf8:
        return QStringLiteral("UTF-8");
    case Encoding::Windows1252:
        return QStringLiteral("Windows-1252");
    case Encoding::Utf16Le:
        return QStringLiteral("UTF-16 LE");
    case Encoding::Utf16Be:
        return QStringLiteral("UTF-16 BE");
    }
    return {};
}

// The steps of the progress bar. Reading takes about a quarter of an Open, the editor's load the
// rest; a Save is all writing.
constexpr int allSteps = 1000;
// Steps 0 to 250 of 1000 belong to reading, 250 to 1000 to the editor's load.
constexpr int readSteps = 250;

// Reports `from` to `to` of the bar for a step of the work; nothing when nobody shows progress,
// so that the work then runs without a call per piece.
host::CarryOn stepsFrom(host::ProgressScope &progress, bool shown, int from, int to)
{
    if (!shown)
        return {};
    return [&progress, from, to](
               qint64 done, qint64 total) { return progress.advance(from, to, done, total); };
}

QString hexDigits(uint value, int width)
{
    // E.g. hexDigits(10, 2) gives "0A"; a wider value keeps all its digits.
    return QString::number(value, 16).toUpper().rightJustified(width, QLatin1Char('0'));
}

// The character at `offset` as the user knows it, or the byte there when it is not one.
QString characterAt(QByteArrayView text, qsizetype offset)
{
    const int length = characterLengthAt(text, offset);
    // A length of 0 marks a byte that begins no valid character, named in hex.
    if (length == 0)
        return tr("the invalid byte %1").arg(hexDigits(uchar(text[offset]), 2));
    const QString character = ::text::utf8::toQString(text.sliced(offset, length));
    // The character in quotation marks with its code point, at least four hex digits.
    return QStringLiteral("\u201c%1\u201d (U+%2)")
        .arg(character, hexDigits(character.toUcs4().constFirst(), 4));
}

QString cannotStore(const QString &path, Encoding encoding, QByteArrayView text, qsizetype offset)
{
    return tr("The file %1 is in %2, which cannot store %3, the first character of the text that "
              "does not fit.\n\nSave it as UTF-8?")
        .arg(QDir::toNativeSeparators(path), encodingName(encoding), characterAt(text, offset));
}

QString cannotOpen(const QString &path, const QString &reason)
{
    return tr("Cannot open file %1:\n%2.").arg(QDir::toNativeSeparators(path), reason);
}

QString tooBigToOpen(qint64 fileSize, qint64 needed, qint64 room)
{
    return tr("The file is %1, and opening it takes %2 of memory, but the system can give the "
              "program only %3")
        .arg(byteSize(fileSize), byteSize(needed), byteSize(room));
}

QString endlessToOpen(qint64 held, qint64 room)
{
    return tr("The file gives no size and had grown past %1, but the system can give the program "
              "only %2 of memory")
        .arg(byteSize(held), byteSize(room));
}

// Loads `path`, which the dialog already names; a stop puts back `previousName`.
bool loadChosenFile(const QString &path, const QString &previousName, host::EditorControl &editor,
    host::FileDialog &dialog, host::FileStore &files, host::ErrorReport &errors,
    host::BusyIndicator *busy, host::Progress *progress, const host::SystemMemory *memory)
{
    host::BusyScope working(busy);
    host::ProgressScope steps(progress, tr("Opening %1").arg(QFileInfo(path).fileName()), allSteps);
    // Ends the progress bar and the busy indicator before the error is shown, and reports failure.
    const auto refuse = [&](const QString &reason) {
        steps.release();
        working.release();
        errors.showError(cannotOpen(path, reason));
        return false;
    };
    // Taken once: what the reading uses comes out of this.
    const qint64 room
        = memory ? memoryAvailable(memory->figures()) : std::numeric_limits<qint64>::max();
    QString tooBig;
    host::CarryOn reading;
    // Without memory figures or a progress bar no callback is passed and the read runs unwatched.
    if (memory || progress) {
        reading = [&](qint64 done, qint64 total) {
            // With a known total the whole file is judged at once; with none (total below 0) the
            // bytes read so far are, so a file that keeps growing is stopped once they no longer
            // fit.
            if (memoryToOpen(total >= 0 ? total : done) > room) {
                tooBig = total >= 0 ? tooBigToOpen(total, memoryToOpen(total), room)
                                    : endlessToOpen(done, room);
                // False stops the read; tooBig tells this stop apart from the user's cancel.
                return false;
            }
            return steps.advance(0, readSteps, done, total);
        };
    }
    host::FileContents file = files.read(path, reading);
    // Checked before cancelled(), since this stop came from memory and not from the user.
    if (!tooBig.isEmpty())
        return refuse(tooBig);
    // A cancel shows no error and puts back the dialog's old name.
    if (steps.cancelled()) {
        dialog.setFileName(previousName);
        return false;
    }
    if (file.error.failed())
        return refuse(file.error.reason);
    // A legacy or UTF-16 file is converted to a copy, at most three bytes for each of the file's:
    // its exact size is worth a look at the bytes only when that much might not fit.
    const qint64 size = file.bytes.size();
    // E.g. a 1 GiB file is first judged at about 3 GiB of copy; only when that passes room is the
    // exact allocation computed.
    if (memoryToOpen(size, 3 * size + 2) > room) {
        const qint64 allocation = decodingAllocation(file.bytes);
        if (memoryToOpen(size, allocation) > room)
            return refuse(tooBigToOpen(size, memoryToOpen(size, allocation), room));
    }
    DecodedDocument document = decode(std::move(file.bytes));
    // The load gets the rest of the bar; its failure is a cancel when the scope says so, and
    // otherwise a shortage of memory.
    if (!editor.loadDocument(std::move(document.text), document.format,
            stepsFrom(steps, progress != nullptr, readSteps, allSteps))) {
        if (steps.cancelled()) {
            dialog.setFileName(previousName);
            return false;
        }
        return refuse(tr("Not enough memory"));
    }
    return true;
}

} // namespace

bool openDocument(host::EditorControl &editor, host::FileDialog &dialog, host::FileStore &files,
    host::ErrorReport &errors, host::BusyIndicator *busy, host::Progress *progress,
    const host::SystemMemory *memory)
{
    const QString previousName = dialog.fileName();
    // A closed dialog or an empty name opens nothing.
    if (!dialog.showOpen() || dialog.fileName().isEmpty())
        return false;
    return loadChosenFile(
        dialog.fileName(), previousName, editor, dialog, files, errors, busy, progress, memory);
}

bool openDocumentAt(const QString &path, host::EditorControl &editor, host::FileDialog &dialog,
    host::FileStore &files, host::ErrorReport &errors, host::BusyIndicator *busy,
    host::Progress *progress, const host::SystemMemory *memory)
{
    const QString previousName = dialog.fileName();
    // The dialog takes the path first, so that a stop can put back the name it had before.
    dialog.setFileName(path);
    return loadChosenFile(
        path, previousName, editor, dialog, files, errors, busy, progress, memory);
}

bool saveDocument(host::EditorControl &editor, host::FileDialog &dialog, host::FileStore &files,
    host::ErrorReport &errors, host::Question &question, host::BusyIndicator *busy,
    host::Progress *progress)
{
    const QString previousName = dialog.fileName();
    if (!dialog.showSave() || dialog.fileName().isEmpty())
        return false;
    const QString path = dialog.fileName();
    // Optional so that the busy indicator can end while the question is asked and start again
    // afterwards.
    std::optional<host::BusyScope> working(std::in_place, busy);
    const DocumentFormat format = editor.format();
    // UTF-8 is written as the editor stores it, piece by piece, and other encodings are converted
    // a chunk at a time: saving a large file makes no copy of its text.
    const auto editorPieces = [&editor] {
        QList<QByteArrayView> pieces;
        editor.forEachPiece([&pieces](QByteArrayView piece) { pieces.append(piece); });
        return pieces;
    };
    QList<QByteArrayView> pieces;
    DocumentFormat written = format;
    std::optional<PieceEncoder> converted;
    if (format.encoding == Encoding::Utf8) {
        // The views point into the editor's storage, so the editor must stay unchanged until the
        // write is done.
        pieces = editorPieces();
        // Ahead of them, the byte order mark that encode() gives for an empty text in this format.
        pieces.prepend(encode({}, format).byteOrderMark());
    } else {
        // Sized from the editor's text, then fed every piece in order.
        converted.emplace(format, editor.size());
        editor.forEachPiece([&converted](QByteArrayView piece) { converted->add(piece); });
        converted->finish();
        written = converted->format();
        // When the text did not fit, the busy indicator stops while the user is asked; a no leaves
        // the file unwritten and puts back the old name.
        if (converted->fellBackToUtf8()) {
            working.reset();
            if (!question.ask(cannotStore(path, format.encoding, converted->unfitSurroundings(),
                                  converted->unfitInSurroundings()),
                    tr("Save as UTF-8"))) {
                dialog.setFileName(previousName);
                return false;
            }
            working.emplace(busy);
            // A yes writes the editor's pieces as they are, in UTF-8, while written keeps the
            // encoder's format.
            pieces = editorPieces();
        } else {
            // The converted text, after its byte order mark.
            pieces = { converted->byteOrderMark(), converted->body() };
        }
    }
    host::ProgressScope steps(progress, tr("Saving %1").arg(QFileInfo(path).fileName()), allSteps);
    const host::FileError error
        = files.write(path, pieces, stepsFrom(steps, progress != nullptr, 0, allSteps));
    // Both end before any message or return, so neither stays up over the error report.
    steps.release();
    working.reset();
    if (steps.cancelled()) {
        dialog.setFileName(previousName);
        return false;
    }
    if (error.failed()) {
        errors.showError(
            tr("Cannot write file %1:\n%2.").arg(QDir::toNativeSeparators(path), error.reason));
        return false;
    }
    // The editor learns a new format only after a write that succeeded, as after the fall back to
    // UTF-8.
    if (written != format)
        editor.setFormat(written);
    return true;
}

void recoverInterruptedSaves(host::FileStore &files, host::ErrorReport &errors)
{
    // One message for each save the store reports, chosen by its outcome.
    for (const host::InterruptedSave &save : files.recoverInterruptedSaves()) {
        const QString path = QDir::toNativeSeparators(save.path);
        switch (save.outcome) {
        case host::InterruptedSave::Outcome::PutBack:
            errors.showError(
                tr("The program ended before it had finished saving %1. The file's old "
                   "content has been put back.")
                    .arg(path));
            break;
        case host::InterruptedSave::Outcome::ChangedSince:
            errors.showError(
                tr("The program ended before it had finished saving %1. The file "
                   "was left as it is, so as not to undo what was written to it "
                   "since:\n%2.\n\nIts old content is kept in %3.")
                    .arg(path, save.error.reason, QDir::toNativeSeparators(save.backup)));
            break;
        case host::InterruptedSave::Outcome::Failed:
            errors.showError(
                tr("The program ended before it had finished saving %1. The file's old "
                   "content could not be put back:\n%2.\n\nIt is kept in %3.")
                    .arg(path, save.error.reason, QDir::toNativeSeparators(save.backup)));
            break;
        case host::InterruptedSave::Outcome::Ignored:
            errors.showError(tr("%1 is not trusted as a record of an unfinished save: %2. "
                                "Nothing was put back from it, and it was left where it is.")
                                 .arg(path, save.error.reason));
            break;
        }
    }
}

} // namespace documents
