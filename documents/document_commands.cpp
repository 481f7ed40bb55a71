#include "documents/document_commands.h"

#include <QCoreApplication>
#include <QDir>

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

} // namespace

void openDocument(host::EditorControl &editor, host::FileDialog &dialog, host::FileStore &files,
    host::ErrorReport &errors, DocumentFormat &format, host::BusyIndicator *busy)
{
    if (!dialog.showOpen() || dialog.fileName().isEmpty())
        return;
    const QString path = dialog.fileName();
    host::BusyScope working(busy);
    host::FileContents file = files.read(path);
    if (file.error.failed()) {
        working.release();
        errors.showError(
            tr("Cannot open file %1:\n%2.").arg(QDir::toNativeSeparators(path), file.error.reason));
        return;
    }
    const DecodedDocument document = decode(std::move(file.bytes));
    if (!editor.loadDocument(document.text, document.format.lineEnd)) {
        working.release();
        errors.showError(tr("Cannot open file %1:\n%2.")
                             .arg(QDir::toNativeSeparators(path), tr("Not enough memory")));
        return;
    }
    format = document.format;
}

void saveDocument(host::EditorControl &editor, host::FileDialog &dialog, host::FileStore &files,
    host::ErrorReport &errors, DocumentFormat &format, host::BusyIndicator *busy)
{
    if (!dialog.showSave() || dialog.fileName().isEmpty())
        return;
    const QString path = dialog.fileName();
    host::BusyScope working(busy);
    const EncodedDocument file = encode(editor.textView(), format);
    const host::FileError error = files.write(path, { file.byteOrderMark(), file.body() });
    working.release();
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
