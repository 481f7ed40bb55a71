#include "documents/document_commands.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace documents {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("documents", text);
}

QString encodingName(Encoding encoding)
{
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

QString cannotOpen(const QString &path, const QString &reason)
{
    return tr("Cannot open file %1:\n%2.").arg(QDir::toNativeSeparators(path), reason);
}

} // namespace

void openDocument(host::EditorControl &editor, host::FileDialog &dialog, host::FileStore &files,
    host::ErrorReport &errors, DocumentFormat &format, host::BusyIndicator *busy,
    host::Progress *progress)
{
    const QString previousName = dialog.fileName();
    if (!dialog.showOpen() || dialog.fileName().isEmpty())
        return;
    const QString path = dialog.fileName();
    host::BusyScope working(busy);
    host::ProgressScope steps(progress, tr("Opening %1").arg(QFileInfo(path).fileName()), allSteps);
    host::FileContents file = files.read(path, stepsFrom(steps, progress != nullptr, 0, readSteps));
    if (steps.cancelled()) {
        dialog.setFileName(previousName);
        return;
    }
    if (file.error.failed()) {
        steps.release();
        working.release();
        errors.showError(cannotOpen(path, file.error.reason));
        return;
    }
    const DecodedDocument document = decode(std::move(file.bytes));
    if (!editor.loadDocument(document.text, document.format.lineEnd,
            stepsFrom(steps, progress != nullptr, readSteps, allSteps))) {
        if (steps.cancelled()) {
            dialog.setFileName(previousName);
            return;
        }
        steps.release();
        working.release();
        errors.showError(cannotOpen(path, tr("Not enough memory")));
        return;
    }
    format = document.format;
}

void saveDocument(host::EditorControl &editor, host::FileDialog &dialog, host::FileStore &files,
    host::ErrorReport &errors, DocumentFormat &format, host::BusyIndicator *busy,
    host::Progress *progress)
{
    const QString previousName = dialog.fileName();
    if (!dialog.showSave() || dialog.fileName().isEmpty())
        return;
    const QString path = dialog.fileName();
    host::BusyScope working(busy);
    host::ProgressScope steps(progress, tr("Saving %1").arg(QFileInfo(path).fileName()), allSteps);
    const EncodedDocument file = encode(editor.textView(), format);
    const host::FileError error = files.write(path, { file.byteOrderMark(), file.body() },
        stepsFrom(steps, progress != nullptr, 0, allSteps));
    steps.release();
    working.release();
    if (steps.cancelled()) {
        dialog.setFileName(previousName);
        return;
    }
    if (error.failed()) {
        errors.showError(
            tr("Cannot write file %1:\n%2.").arg(QDir::toNativeSeparators(path), error.reason));
        return;
    }
    if (file.fellBackToUtf8()) {
        errors.showError(tr("The file %1 was saved as UTF-8, because the text holds characters "
                            "that %2 cannot store.")
                             .arg(QDir::toNativeSeparators(path), encodingName(format.encoding)));
    }
    format = file.format();
}

} // namespace documents
