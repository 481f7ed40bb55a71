#include "host/qt_printer.h"

#include "editor/line_pitch.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QRawFont>
#include <QTemporaryFile>
#include <QTextLayout>

#include <cups/cups.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <thread>

namespace host {

namespace {

// How long each wait of CUPS for the printing service lasts before it asks whether to go on, in
// seconds: a Cancel or the program's end is heeded within it.
constexpr double waitSlice = 0.025;
// How often the caller is asked whether to go on waiting for a thread that talks to the service.
constexpr std::chrono::milliseconds callerSlice(25);
// After the caller gave up on a job the service had not yet answered for, how long to wait for
// that answer so that the job can be withdrawn, when the program does not end first.
constexpr int lateAnswerMilliseconds = 60000;
// A service on this machine or a near one takes a connection at once; one that takes longer is as
// good as gone. CUPS asks nobody while it connects.
constexpr int connectMilliseconds = 1000;
// Withdrawing a job the caller gave up on: the service has kept everyone waiting already.
constexpr int withdrawMilliseconds = 500;
// The slice of the spool file sent at a time.
constexpr qint64 sendPiece = 64 * 1024;

QString tr(const char *text)
{
    return QCoreApplication::translate("host::QtPrinter", text);
}

// A font whose glyphs are colour bitmaps or layers (an emoji font), which Qt's PDF output cannot
// hold: it leaves them blank.
bool isColourFont(const QRawFont &font)
{
    return !font.fontTable("CBDT").isEmpty() || !font.fontTable("COLR").isEmpty()
        || !font.fontTable("sbix").isEmpty();
}

// Paints the colour glyphs of a laid-out run as images at the printer's resolution, where the
// PDF output leaves them blank, so that an emoji prints as it shows on screen.
void paintColourGlyphs(QPainter &painter, const QTextLayout &layout, QPointF at)
{
    for (const QGlyphRun &glyphs : layout.glyphRuns()) {
        if (!isColourFont(glyphs.rawFont()))
            continue;
        const QRectF box = glyphs.boundingRect().adjusted(-1, -1, 1, 1);
        if (box.isEmpty() || box.width() * box.height() > 64e6)
            continue;
        QImage image(box.size().toSize() + QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter onImage(&image);
        onImage.setRenderHint(QPainter::Antialiasing);
        onImage.drawGlyphRun(-box.topLeft(), glyphs);
        onImage.end();
        painter.drawImage(at + box.topLeft(), image);
    }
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

// In hundredths of a millimetre.
QSizeF sizeOfMedia(ipp_attribute_t *mediaCol)
{
    ipp_t *media = mediaCol ? ippGetCollection(mediaCol, 0) : nullptr;
    ipp_attribute_t *size
        = media ? ippFindAttribute(media, "media-size", IPP_TAG_BEGIN_COLLECTION) : nullptr;
    ipp_t *dimensions = size ? ippGetCollection(size, 0) : nullptr;
    if (!dimensions)
        return {};
    return QSizeF(ippGetInteger(ippFindAttribute(dimensions, "x-dimension", IPP_TAG_INTEGER), 0),
        ippGetInteger(ippFindAttribute(dimensions, "y-dimension", IPP_TAG_INTEGER), 0));
}

QSizeF sizeOfMedia(const char *name)
{
    const pwg_media_t *media = name ? pwgMediaForPWG(name) : nullptr;
    return media ? QSizeF(media->width, media->length) : QSizeF();
}

// The paper a job gets when it asks for none, in millimetres.
QSizeF defaultPaper(http_t *http, const cups_dest_t &dest)
{
    const char *uri = cupsGetOption("printer-uri-supported", dest.num_options, dest.options);
    if (!uri)
        return {};
    static const char *const wanted[] = { "media-col-default", "media-default" };
    ipp_t *request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
        int(std::size(wanted)), nullptr, wanted);
    ipp_t *response = cupsDoRequest(http, request, "/");
    // The collection first: after a change of the queue's page size, CUPS leaves the name empty.
    QSizeF size
        = sizeOfMedia(ippFindAttribute(response, "media-col-default", IPP_TAG_BEGIN_COLLECTION));
    if (size.isEmpty()) {
        ipp_attribute_t *name = ippFindAttribute(response, "media-default", IPP_TAG_ZERO);
        size = sizeOfMedia(name ? ippGetString(name, 0, nullptr) : nullptr);
    }
    ippDelete(response);
    return size.isEmpty() ? QSizeF() : size / 100;
}

QPageSize paperSize(const QSizeF &millimetres)
{
    if (millimetres.isEmpty())
        return QPageSize(QPageSize::A4);
    // A standard size keeps its name.
    return QPageSize(millimetres, QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch);
}

// Cancels and drops a job that the caller gave up on half-way, so that nothing of it prints.
void withdrawJob(const QByteArray &queue, int job)
{
    ServiceConnection service(forAtMost(withdrawMilliseconds));
    if (service.http())
        cupsCancelJob2(service.http(), queue.constData(), job, 1);
}

// Creates the job and sends the file as its one document, in pieces. Gives up at the next slice
// of a wait once `unwanted` is set, except while the service has not yet said which job it
// created: that answer is still awaited for a while, so that the job can be withdrawn.
PrinterStatus sendJob(const QString &printerName, const QString &title, QFile &file,
    const std::atomic<bool> &unwanted, const std::atomic<bool> &closing)
{
    const auto refused = [&printerName] {
        return PrinterStatus::failure(
            tr("The printer \"%1\" did not accept the job: %2")
                .arg(printerName, QString::fromUtf8(cupsLastErrorString())));
    };
    bool jobKnown = false;
    QElapsedTimer sinceUnwanted;
    ServiceConnection service([&] {
        if (closing)
            return false;
        if (!unwanted)
            return true;
        if (jobKnown)
            return false;
        if (!sinceUnwanted.isValid())
            sinceUnwanted.start();
        return sinceUnwanted.elapsed() < lateAnswerMilliseconds;
    });
    if (!service.http())
        return refused();
    // CUPS wants the queue's name without an instance suffix.
    const QByteArray queue = printerName.section(u'/', 0, 0).toUtf8();
    const QByteArray name = title.toUtf8();
    const int job = cupsCreateJob(service.http(), queue.constData(), name.constData(), 0, nullptr);
    jobKnown = true;
    if (job == 0)
        return service.gaveUp() ? PrinterStatus::noAnswer() : refused();

    bool sent = !unwanted && file.seek(0)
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
    if (sent && !unwanted)
        return {};
    const PrinterStatus failed
        = service.gaveUp() || unwanted ? PrinterStatus::noAnswer() : refused();
    withdrawJob(queue, job);
    return failed;
}

DefaultPrinter lookUpDefaultPrinter(const std::atomic<bool> &unwanted)
{
    DefaultPrinter found;
    ServiceConnection service([&unwanted] { return !unwanted; });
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

} // namespace

// One exchange with the printing service on a thread of its own: CUPS also waits where it asks
// nobody (a second for each request's "100 Continue"), and no such wait may hold the caller.
class ServiceThread
{
public:
    using Exchange
        = std::function<void(const std::atomic<bool> &unwanted, const std::atomic<bool> &closing)>;

    explicit ServiceThread(const Exchange &exchange)
        : m_thread([this, exchange] {
            exchange(m_unwanted, m_closing);
            const std::lock_guard lock(m_mutex);
            m_finished = true;
            m_done.notify_all();
        })
    {
    }
    // The program ends: every wait of the exchange ends at its next slice.
    ~ServiceThread()
    {
        m_unwanted = true;
        m_closing = true;
        m_thread.join();
    }
    ServiceThread(const ServiceThread &) = delete;
    ServiceThread &operator=(const ServiceThread &) = delete;

    // Waits for the exchange, asking keepWaiting every slice whether to go on. False when it gave
    // up first; the exchange then learns it at its next slice and ends by itself.
    bool await(const KeepWaiting &keepWaiting)
    {
        std::unique_lock lock(m_mutex);
        while (!m_done.wait_for(lock, callerSlice, [this] { return m_finished; })) {
            lock.unlock();
            const bool goOn = keepWaiting();
            lock.lock();
            if (!goOn && !m_finished) {
                m_unwanted = true;
                return false;
            }
        }
        return true;
    }

    bool finished()
    {
        const std::lock_guard lock(m_mutex);
        return m_finished;
    }

private:
    std::atomic<bool> m_unwanted = false;
    std::atomic<bool> m_closing = false;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread; // last: it starts once the rest is in place
};

bool QtPrinter::awaitService(const Exchange &exchange, const KeepWaiting &keepWaiting)
{
    // Threads that were given up on end by themselves; the program waits for them only as it ends.
    m_services.erase(
        std::remove_if(m_services.begin(), m_services.end(),
            [](const std::unique_ptr<ServiceThread> &each) { return each->finished(); }),
        m_services.end());
    m_services.push_back(std::make_unique<ServiceThread>(exchange));
    return m_services.back()->await(keepWaiting);
}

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
    auto found = std::make_shared<DefaultPrinter>();
    const bool answered
        = awaitService([found](const std::atomic<bool> &unwanted,
                           const std::atomic<bool> &) { *found = lookUpDefaultPrinter(unwanted); },
            keepWaiting);
    if (answered)
        return *found;
    DefaultPrinter silent;
    silent.service = DefaultPrinter::Service::Unanswered;
    return silent;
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
    return { m_printer->pageLayout().paintRectPixels(m_printer->resolution()).size(),
        qreal(editor::LinePitch(*m_metrics).height) };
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

    // The view's rule for a line's baseline and pitch, at the printer's resolution: a Thai or
    // CJK fallback font's own ascent never moves a line, so every line steps down alike.
    const editor::LinePitch pitch(*m_metrics);
    qreal y = 0;
    for (const PrintLine &line : lines) {
        for (const PrintRun &run : line) {
            QTextLayout layout(run.text.toString(), m_painter->font(), m_printer.get());
            QTextOption option;
            option.setWrapMode(QTextOption::NoWrap);
            option.setTextDirection(run.rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
            option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
            layout.setTextOption(option);
            layout.beginLayout();
            QTextLine row = layout.createLine();
            row.setLineWidth(1e6);
            row.setPosition(QPointF(0, pitch.textLineTop(row)));
            layout.endLayout();
            layout.draw(m_painter.get(), QPointF(run.x, y));
            paintColourGlyphs(*m_painter, layout, QPointF(run.x, y));
        }
        y += pitch.height;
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
    // The thread owns the spool file from here: it may outlive this document.
    std::shared_ptr<QTemporaryFile> spoolFile(m_spoolFile.release());
    auto sent = std::make_shared<PrinterStatus>();
    const bool answered = awaitService(
        [=](const std::atomic<bool> &unwanted, const std::atomic<bool> &closing) {
            *sent = sendJob(printerName, title, *spoolFile, unwanted, closing);
        },
        keepWaiting);
    abandonDocument();
    return answered ? *sent : PrinterStatus::noAnswer();
}

} // namespace host
