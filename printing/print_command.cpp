#include "printing/print_command.h"

#include "host/busy_indicator.h"
#include "host/editor_control.h"
#include "host/error_report.h"
#include "host/file_dialog.h"
#include "host/printer.h"
#include "host/progress.h"
#include "printing/page_layout.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

namespace printing {

namespace {

// The steps of the progress bar.
constexpr int allSteps = 1000;
// Characters laid out between two looks at the progress display: a few pages, some milliseconds
// of work even in a line that wraps a character at a time.
constexpr qsizetype piece = 8192;

QString tr(const char *text)
{
    return QCoreApplication::translate("printing", text);
}

QString jobTitle(const QString &lastFileName)
{
    if (lastFileName.isEmpty())
        return QStringLiteral("Velmo Pellin");
    const QFileInfo file(lastFileName);
    // A name that is all extension, such as ".profile", is the name itself.
    return file.completeBaseName().isEmpty() ? file.fileName() : file.completeBaseName();
}

QList<host::PrintLine> pageText(
    QStringView text, const PrintedPage &page, host::Printer &printer, qreal width)
{
    QList<host::PrintLine> lines;
    lines.reserve(page.lines.size());
    for (const PrintedLine &line : page.lines) {
        host::PrintLine runs;
        for (const PrintedRun &run : line.runs) {
            const QStringView piece = text.sliced(run.start, run.length);
            // A right-to-left line is laid out from the right edge, as on screen: its runs (cut
            // only at tabs) stand in the opposite order, the first at the right.
            const qreal x = line.rightToLeft ? width - run.x - printer.textWidth(piece) : run.x;
            runs << host::PrintRun { piece, x, line.rightToLeft };
        }
        lines << runs;
    }
    return lines;
}

QString whyNoPrinter(const host::DefaultPrinter &found)
{
    if (found.service == host::DefaultPrinter::Service::NotRunning)
        return tr("The printing service is not running.");
    if (found.service == host::DefaultPrinter::Service::Unanswered)
        return tr("The printing service did not answer.");
    if (found.anyInstalled)
        return tr("No printer is chosen as the default printer.");
    return tr("No printer is installed.");
}

} // namespace

void printText(host::EditorControl &editor, host::FileDialog &dialog, host::Printer &printer,
    host::ErrorReport &errors, host::BusyIndicator *busy, host::Progress *progress,
    std::chrono::milliseconds answerWithin)
{
    host::BusyScope working(busy);
    host::ProgressScope steps(progress, tr("Printing..."), allSteps);
    const auto tell = [&](const QString &message) {
        steps.release();
        working.release();
        errors.showError(message);
    };
    const auto fail
        = [&](const QString &reason) { tell(tr("Nothing was printed.\n%1").arg(reason)); };
    // Each question to the printing service gets its own time to answer; the progress display
    // keeps the window alive meanwhile and lets the user stop.
    const auto waitingFor = [&steps, answerWithin] {
        QElapsedTimer clock;
        clock.start();
        return [&steps, answerWithin, clock] {
            return steps.wait() && clock.elapsed() < answerWithin.count();
        };
    };

    printer.setDocumentName(jobTitle(dialog.fileName()));
    const QString text = QString::fromUtf8(editor.text());
    const host::DefaultPrinter found = printer.findDefaultPrinter(waitingFor());
    if (steps.cancelled())
        return;
    if (found.service != host::DefaultPrinter::Service::Answered || found.name.isEmpty())
        return fail(whyNoPrinter(found));
    const host::PrinterStatus started = printer.startDocument(found);
    if (!started.ok)
        return fail(started.reason);

    const host::PrintArea area = printer.area();
    const PageGeometry geometry { area.size.width(), area.size.height(), area.lineHeight,
        8 * printer.textWidth(u" ") };
    PageLayouter layouter(
        text, geometry, [&printer](QStringView run) { return printer.textWidth(run); });
    while (!layouter.atEnd()) {
        for (const PrintedPage &page : layouter.next(piece)) {
            const host::PrinterStatus printed
                = printer.printPage(pageText(text, page, printer, geometry.width));
            if (!printed.ok)
                return fail(printed.reason);
        }
        if (!steps.advance(0, allSteps, layouter.position(), text.size())) {
            printer.abandonDocument();
            return;
        }
    }

    // Comes after the text, so it sizes nothing in this document; the printer starts each
    // document in its default size, so it sizes nothing in a later one either.
    printer.setFontSize(28);
    const host::PrinterStatus ended = printer.endDoc(waitingFor());
    if (steps.cancelled())
        return;
    if (ended.unanswered)
        return fail(tr("The printing service did not answer."));
    if (!ended.ok)
        return fail(ended.reason);
    if (found.stopped)
        tell(tr("The printer \"%1\" is stopped. The job waits in its queue until the printer "
                "is started again.")
                 .arg(found.name));
}

} // namespace printing
