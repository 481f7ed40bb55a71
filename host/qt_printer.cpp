#include "host/qt_printer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProgressDialog>
#include <QTemporaryFile>
#include <QTextLayout>

#include <cups/cups.h>

namespace host {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("host::QtPrinter", text);
}

class BusyCursor
{
public:
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

// Qt only says that there is no default printer; CUPS can tell why.
QString noDefaultPrinterReason()
{
    cups_dest_t *dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    const ipp_status_t status = cupsLastError();
    cupsFreeDests(count, dests);
    if (status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE)
        return tr("The printing service is not running.");
    if (count > 0)
        return tr("No printer is chosen as the default printer.");
    return tr("No printer is installed.");
}

// A line end closes its line, so a final line end adds no empty line.
QStringList printedLines(const QString &item)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < item.size(); ++i) {
        const QChar c = item.at(i);
        if (c != u'\r' && c != u'\n')
            continue;
        lines << item.mid(start, i - start);
        if (c == u'\r' && i + 1 < item.size() && item.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < item.size() || lines.isEmpty())
        lines << item.mid(start);
    return lines;
}

} // namespace

QtPrinter::QtPrinter(QWidget *window, const QFont &editorFont, int progressDelay)
    : m_window(window)
    , m_progressDelay(progressDelay)
{
    m_font.setFamilies(editorFont.families());
    m_font.setStyleHint(editorFont.styleHint());
}

QtPrinter::~QtPrinter()
{
    abandonDocument();
}

void QtPrinter::setDocumentName(const QString &name)
{
    m_documentName = name;
}

PrinterStatus QtPrinter::startDocument()
{
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull())
        return PrinterStatus::failure(noDefaultPrinterReason());
    m_printerName = info.printerName();

    m_spoolFile = std::make_unique<QTemporaryFile>(
        QDir::tempPath() + QStringLiteral("/velmo-pellin-XXXXXX.pdf"));
    if (!m_spoolFile->open()) {
        const QString reason = m_spoolFile->errorString();
        abandonDocument();
        return PrinterStatus::failure(
            tr("Cannot create a temporary file for the printer:\n%1.").arg(reason));
    }

    m_printer = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    const QPageSize pageSize = m_printer->pageLayout().pageSize();
    m_printer->setOutputFormat(QPrinter::PdfFormat);
    m_printer->setOutputFileName(m_spoolFile->fileName());
    m_printer->setPageSize(pageSize);
    m_printer->setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
    m_printer->setDocName(m_documentName);
    m_printer->setCreator(QCoreApplication::applicationName());

    m_painter = std::make_unique<QPainter>();
    if (!m_painter->begin(m_printer.get())) {
        abandonDocument();
        return PrinterStatus::failure(
            tr("Cannot start a document for the printer \"%1\".").arg(info.printerName()));
    }
    m_y = 0;
    return {};
}

void QtPrinter::abandonDocument()
{
    // Ending the painter only closes the spool file; nothing reaches CUPS until endDoc() hands
    // the file over, so dropping the file drops the job.
    if (m_painter && m_painter->isActive())
        m_painter->end();
    m_painter.reset();
    m_printer.reset();
    m_spoolFile.reset();
    m_fontSize = defaultFontSize;
    m_y = 0;
}

PrinterStatus QtPrinter::print(const QString &item)
{
    const BusyCursor busy;
    if (!m_painter) {
        const PrinterStatus started = startDocument();
        if (!started.ok)
            return started;
    }

    QFont font = m_font;
    font.setPointSizeF(m_fontSize);
    QTextOption option;
    // A line wider than the paper goes on the next printed line instead of being cut off.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTabStopDistance(8 * QFontMetricsF(font, m_printer.get()).horizontalAdvance(u' '));
    const QSizeF area = m_printer->pageLayout().paintRectPixels(m_printer->resolution()).size();

    QProgressDialog progress(
        tr("Printing..."), QString(), 0, int(qMin<qsizetype>(item.size(), INT_MAX)), m_window);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(m_progressDelay);
    progress.setValue(0); // starts the clock for the estimate of the time left
    qsizetype printed = 0;

    for (const QString &line : printedLines(item)) {
        QTextLayout layout(line, font, m_printer.get());
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine())
            row.setLineWidth(area.width());
        layout.endLayout();

        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine row = layout.lineAt(i);
            if (m_y > 0 && m_y + row.height() > area.height()) {
                if (!m_printer->newPage()) {
                    abandonDocument();
                    return PrinterStatus::failure(tr("Cannot start a new page for the printer."));
                }
                m_y = 0;
                progress.setValue(int(qMin<qsizetype>(printed, INT_MAX)));
            }
            row.draw(m_painter.get(), QPointF(0, m_y - row.y()));
            m_y += row.height();
        }
        printed += line.size() + 1;
    }
    return {};
}

void QtPrinter::setFontSize(float points)
{
    m_fontSize = points;
}

PrinterStatus QtPrinter::endDoc()
{
    if (!m_painter)
        return {};
    const BusyCursor busy;
    const QString printerName = m_printerName;
    const QString title = m_documentName;
    const bool written = m_painter->end() && m_printer->printerState() != QPrinter::Error
        && m_spoolFile->size() > 0;
    if (!written) {
        abandonDocument();
        return PrinterStatus::failure(
            tr("Cannot write the document for the printer \"%1\".").arg(printerName));
    }

    // CUPS wants the queue's name without an instance suffix.
    const QByteArray queue = printerName.section(u'/', 0, 0).toUtf8();
    const int job
        = cupsPrintFile(queue.constData(), QFile::encodeName(m_spoolFile->fileName()).constData(),
            title.toUtf8().constData(), 0, nullptr);
    const QString spoolerReason = QString::fromUtf8(cupsLastErrorString());
    abandonDocument();
    if (job == 0)
        return PrinterStatus::failure(
            tr("The printer \"%1\" did not accept the job: %2").arg(printerName, spoolerReason));
    return {};
}

} // namespace host
