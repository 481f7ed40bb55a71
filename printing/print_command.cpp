#include "printing/print_command.h"

#include "host/editor_control.h"
#include "host/error_report.h"
#include "host/file_dialog.h"
#include "host/printer.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace printing {

namespace {

QString jobTitle(const QString &lastFileName)
{
    if (lastFileName.isEmpty())
        return QStringLiteral("Velmo Pellin");
    const QFileInfo file(lastFileName);
    // A name that is all extension, such as ".profile", is the name itself.
    return file.completeBaseName().isEmpty() ? file.fileName() : file.completeBaseName();
}

void reportFailure(host::ErrorReport &errors, const QString &reason)
{
    errors.showError(
        QCoreApplication::translate("printing", "Nothing was printed.\n%1").arg(reason));
}

} // namespace

void printText(host::EditorControl &editor, host::FileDialog &dialog, host::Printer &printer,
    host::ErrorReport &errors)
{
    printer.setDocumentName(jobTitle(dialog.fileName()));

    const host::PrinterStatus printed = printer.print(QString::fromUtf8(editor.textView()));
    if (!printed.ok) {
        reportFailure(errors, printed.reason);
        return;
    }
    // Comes after the text, so it sizes nothing in this document; the printer starts each
    // document in its default size, so it sizes nothing in a later one either.
    printer.setFontSize(28);
    const host::PrinterStatus ended = printer.endDoc();
    if (!ended.ok)
        reportFailure(errors, ended.reason);
}

} // namespace printing
