#include "host/qt_printer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryFile>
#include <QTextLayout>

#include <cups/cups.h>

#include <cmath>
#include <cstdlib>

namespace host {

namespace {

// How often a wait for the printing service comes back to ask whether to go on, in seconds; CUPS
// asks at about twice this.
constexpr double waitSlice = 0.025;
// A service on this machine takes a connection at once; one that takes longer is as good as gone.
constexpr int connectMilliseconds = 1000;
// Withdrawing a job the caller gave up on: the service has kept everyone waiting already.
constexpr int withdrawMilliseconds = 500;
// The slice of the spool file sent at a time.
constexpr qint64 sendPiece = 64 * 1024;

QString tr(const char *text)
{
    return QCoreApplication::translate("host::QtPrinter", text);
}

// A connection of our own to the printing service: its waits ask the caller whether to go on.
class ServiceConnection
{
public:
    explicit ServiceConnection(KeepWaiting keepWaiting)
        : m_keepWaiting(std::move(keepWaiting))
        , m_http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
              connectMilliseconds, nullptr))
    {
        if (m_http)
            httpSetTimeout(m_http, waitSlice, &ServiceConnection::stillWaiting, this);
    }
    ~ServiceConnection() { httpClose(m_http); }
    ServiceConnection(const ServiceConnection &) = delete;
    ServiceConnection &operator=(const ServiceConnection &) = delete;

    http_t *http() const { return m_http; }
    bool gaveUp() const { return m_gaveUp; }

private:
    static int stillWaiting(http_t *, void *data)
    {
        auto *self = static_cast<ServiceConnection *>(data);
        if (!self->m_gaveUp && !self->m_keepWaiting())
            self->m_gaveUp = true;
        return self->m_gaveUp ? 0 : 1;
    }

    KeepWaiting m_keepWaiting;
    http_t *m_http;
    bool m_gaveUp = false;
};

KeepWaiting forAtMost(int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    return [clock, milliseconds] { return clock.elapsed() < milliseconds; };
}

bool anyPrinterInstalled(http_t *http)
{
    ipp_t *request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
        "printer-name");
    ipp_t *response = cupsDoRequest(http, request, "/");
    const bool any = ippFindAttribute(response, "printer-name", IPP_TAG_NAME) != nullptr;
    ippDelete(response);
    return any;
}

QString defaultPaper(http_t *http, const cups_dest_t &dest)
{
    const char *uri = cupsGetOption("printer-uri-supported", dest.num_options, dest.options);
    if (!uri)
        return {};
    ipp_t *request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
        "media-default");
    ipp_t *response = cupsDoRequest(http, request, "/");
    ipp_attribute_t *media = ippFindAttribute(response, "media-default", IPP_TAG_ZERO);
    const char *name = media ? ippGetString(media, 0, nullptr) : nullptr;
    const QString paper = name ? QString::fromUtf8(name) : QString();
    ippDelete(response);
    return paper;
}

QPageSize paperSize(const QString &paper)
{
    const QByteArray name = paper.toUtf8();
    const pwg_media_t *media = pwgMediaForPWG(name.constData());
    if (!media)
        media = pwgMediaForLegacy(name.constData());
    if (!media)
        media = pwgMediaForPPD(name.constData());
    if (!media || media->width <= 0 || media->length <= 0)
        return QPageSize(QPageSize::A4);
    // In hundredths of a millimetre; a standard size keeps its name.
    return QPageSize(QSizeF(media->width / 100.0, media->length / 100.0), QPageSize::Millimeter,
        QString(), QPageSize::FuzzyMatch);
}

// Cancels and drops a job that the caller gave up on half-way, so that nothing of it prints.
void withdrawJob(const QByteArray &queue, int job)
{
    ServiceConnection service(forAtMost(withdrawMilliseconds));
    if (service.http())
        cupsCancelJob2(service.http(), queue.constData(), job, 1);
}

// Creates the job and sends the file as its one document, in pieces, so that the caller is asked
// between them whether to go on.
PrinterStatus sendJob(
    const QString &printerName, const QString &title, QFile &file, const KeepWaiting &keepWaiting)
{
    const auto refused = [&printerName] {
        return PrinterStatus::failure(
            tr("The printer \"%1\" did not accept the job: %2")
                .arg(printerName, QString::fromUtf8(cupsLastErrorString())));
    };
    ServiceConnection service(keepWaiting);
    if (!service.http())
        return refused();
    // CUPS wants the queue's name without an instance suffix.
    const QByteArray queue = printerName.section(u'/', 0, 0).toUtf8();
    const QByteArray name = title.toUtf8();
    const int job = cupsCreateJob(service.http(), queue.constData(), name.constData(), 0, nullptr);
    if (job == 0)
        return service.gaveUp() ? PrinterStatus::noAnswer() : refused();

    bool sent = file.seek(0)
        && cupsStartDocument(
               service.http(), queue.constData(), job, name.constData(), CUPS_FORMAT_PDF, 1)
            == HTTP_STATUS_CONTINUE;
    while (sent && !file.atEnd()) {
        const QByteArray piece = file.read(sendPiece);
        sent = !piece.isEmpty()
            && cupsWriteRequestData(service.http(), piece.constData(), size_t(piece.size()))
                == HTTP_STATUS_CONTINUE;
    }
    sent = sent
        && cupsFinishDocument(service.http(), queue.constData()) <= IPP_STATUS_OK_CONFLICTING;
    if (sent)
        return {};
    const PrinterStatus failed = service.gaveUp() ? PrinterStatus::noAnswer() : refused();
    withdrawJob(queue, job);
    return failed;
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

DefaultPrinter QtPrinter::findDefaultPrinter(const KeepWaiting &keepWaiting)
{
    DefaultPrinter found;
    ServiceConnection service(keepWaiting);
    if (!service.http()) {
        found.service = DefaultPrinter::Service::NotRunning;
        return found;
    }
    // Asked by name, with none given, it honours the user's own choice of a default first.
    cups_dest_t *dest = cupsGetNamedDest(service.http(), nullptr, nullptr);
    const ipp_status_t status = cupsLastError();
    if (dest) {
        found.name = QString::fromUtf8(dest->name);
        if (dest->instance)
            found.name += u'/' + QString::fromUtf8(dest->instance);
        found.anyInstalled = true;
        const char *state = cupsGetOption("printer-state", dest->num_options, dest->options);
        found.stopped = state && std::atoi(state) == IPP_PSTATE_STOPPED;
        found.paper = defaultPaper(service.http(), *dest);
        cupsFreeDests(1, dest);
    } else if (!service.gaveUp() && status != IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) {
        found.anyInstalled = anyPrinterInstalled(service.http());
    }
    if (service.gaveUp())
        found.service = DefaultPrinter::Service::Unanswered;
    else if (!dest && status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE)
        found.service = DefaultPrinter::Service::NotRunning;
    return found;
}

PrinterStatus QtPrinter::startDocument(const DefaultPrinter &printer)
{
    if (m_painter)
        return {};
    m_printerName = printer.name;

    m_spoolFile = std::make_unique<QTemporaryFile>(
        QDir::tempPath() + QStringLiteral("/velmo-pellin-XXXXXX.pdf"));
    if (!m_spoolFile->open()) {
        const QString reason = m_spoolFile->errorString();
        abandonDocument();
        return PrinterStatus::failure(
            tr("Cannot create a temporary file for the printer:\n%1.").arg(reason));
    }

    // A PDF writer, not a QPrinter: a QPrinter asks CUPS about its printer as it is made.
    m_printer = std::make_unique<QPdfWriter>(m_spoolFile.get());
    m_printer->setPageSize(paperSize(printer.paper));
    m_printer->setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
    m_printer->setTitle(m_documentName);
    m_printer->setCreator(QCoreApplication::applicationName());

    m_painter = std::make_unique<QPainter>();
    if (!m_painter->begin(m_printer.get())) {
        abandonDocument();
        return PrinterStatus::failure(
            tr("Cannot start a document for the printer \"%1\".").arg(printer.name));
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
    // Ending the painter only finishes the spool file; nothing reaches CUPS until endDoc() hands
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

PrinterStatus QtPrinter::endDoc(const KeepWaiting &keepWaiting)
{
    if (!m_painter)
        return {};
    const QString printerName = m_printerName;
    const QString title = m_documentName;
    const bool written = m_painter->end() && m_spoolFile->flush() && m_spoolFile->size() > 0;
    if (!written) {
        abandonDocument();
        return PrinterStatus::failure(
            tr("Cannot write the document for the printer \"%1\".").arg(printerName));
    }
    const PrinterStatus sent = sendJob(printerName, title, *m_spoolFile, keepWaiting);
    abandonDocument();
    return sent;
}

} // namespace host
