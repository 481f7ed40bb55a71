#include "host/qt_printer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTemporaryFile>
#include <QTextLayout>

#include <cups/cups.h>

#include <cmath>

namespace host {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("host::QtPrinter", text);
}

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

} // namespace

QtPrinter::QtPrinter(const QFont &editorFont)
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
    if (m_painter)
        return {};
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
    QFont font = m_font;
    font.setPointSizeF(m_fontSize);
    m_painter->setFont(font);
    m_metrics = std::make_unique<QFontMetricsF>(font, m_printer.get());
    m_charWidths.clear();
    m_pages = 0;
    return {};
}

PrintArea QtPrinter::area() const
{
    if (!m_printer)
        return {};
    // As high as Qt's own text layout makes a line in this font.
    return { m_printer->pageLayout().paintRectPixels(m_printer->resolution()).size(),
        std::ceil(m_metrics->ascent() + m_metrics->descent()) };
}

qreal QtPrinter::textWidth(QStringView text) const
{
    if (!m_metrics)
        return 0;
    if (text.size() != 1)
        return m_metrics->horizontalAdvance(text.toString());
    const char16_t c = text.front().unicode();
    const auto known = m_charWidths.constFind(c);
    if (known != m_charWidths.cend())
        return *known;
    return *m_charWidths.insert(c, m_metrics->horizontalAdvance(text.toString()));
}

PrinterStatus QtPrinter::printPage(const QList<PrintLine> &lines)
{
    if (!m_painter)
        return PrinterStatus::failure(tr("No document is open for the printer."));
    if (m_pages > 0 && !m_printer->newPage()) {
        abandonDocument();
        return PrinterStatus::failure(tr("Cannot start a new page for the printer."));
    }
    ++m_pages;

    const PrintArea text = area();
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    qreal y = 0;
    for (const PrintLine &line : lines) {
        for (const PrintRun &run : line) {
            QTextLayout layout(run.text.toString(), m_painter->font(), m_printer.get());
            layout.setTextOption(option);
            layout.beginLayout();
            QTextLine row = layout.createLine();
            row.setLineWidth(text.size.width());
            layout.endLayout();
            row.draw(m_painter.get(), QPointF(run.x, y));
        }
        y += text.lineHeight;
    }
    return {};
}

void QtPrinter::abandonDocument()
{
    // Ending the painter only closes the spool file; nothing reaches CUPS until endDoc() hands
    // the file over, so dropping the file drops the job.
    if (m_painter && m_painter->isActive())
        m_painter->end();
    m_painter.reset();
    m_metrics.reset();
    m_printer.reset();
    m_spoolFile.reset();
    m_fontSize = defaultFontSize;
    m_pages = 0;
}

void QtPrinter::setFontSize(float points)
{
    m_fontSize = points;
}

PrinterStatus QtPrinter::endDoc()
{
    if (!m_painter)
        return {};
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
