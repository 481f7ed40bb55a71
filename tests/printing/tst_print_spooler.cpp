// Prints through the real command and printer adapter into a private CUPS server whose default
// queue writes PDFs, then reads the PDFs back.

#include "fakes/fakes.h"
#include "host/qt_busy_cursor.h"
#include "host/qt_printer.h"
#include "host/qt_progress_dialog.h"
#include "print_fakes.h"
#include "printing/print_command.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QtMath>

#include <QSocketNotifier>

#include <cups/cups.h>
#include <optional>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

using namespace std::chrono_literals;

namespace {

const char queueName[] = "VelmoPellinTest";
const qreal pointsPerMillimetre = 72 / 25.4;

struct Word
{
    QString text;
    QRectF box; // in points, from the page's top left corner
};

struct PrintedPdf
{
    QString plainText; // pdftotext's reading: lines end with LF, pages with FF
    QList<Word> words;
    QSizeF pageSize;
    int pages = 0;
};

// The program's output; nullopt when it failed.
std::optional<QString> run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        qWarning() << program << arguments << "failed:" << process.readAllStandardError();
        return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

QList<cups_job_t> jobsOfQueue()
{
    cups_job_t *jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queueName, 0, CUPS_WHICHJOBS_ALL);
    QList<cups_job_t> list(jobs, jobs + qMax(count, 0));
    // The strings in a job are freed with it: keep only what the tests read.
    for (cups_job_t &job : list) {
        job.title = nullptr;
        job.dest = nullptr;
        job.user = nullptr;
        job.format = nullptr;
    }
    cupsFreeJobs(count, jobs);
    return list;
}

QString jobTitle(int id)
{
    cups_job_t *jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queueName, 0, CUPS_WHICHJOBS_ALL);
    QString title;
    for (int i = 0; i < count; ++i) {
        if (jobs[i].id == id)
            title = QString::fromUtf8(jobs[i].title);
    }
    cupsFreeJobs(count, jobs);
    return title;
}

int lastJobId()
{
    int last = 0;
    for (const cups_job_t &job : jobsOfQueue())
        last = qMax(last, job.id);
    return last;
}

QList<int> jobsAfter(int id)
{
    QList<int> ids;
    for (const cups_job_t &job : jobsOfQueue()) {
        if (job.id > id)
            ids << job.id;
    }
    return ids;
}

QDir outputDir()
{
    return QDir(qEnvironmentVariable("VP_CUPS_DIR") + QStringLiteral("/out"));
}

QStringList outputFiles()
{
    return outputDir().entryList({ QStringLiteral("*.pdf") }, QDir::Files, QDir::Name);
}

// Waits until the spooler has finished the job and its PDF is written; empty when it is not.
QString waitForPdf(int job)
{
    const QString suffix = QStringLiteral("-job_%1.pdf").arg(job);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 60000) {
        ipp_jstate_t state = IPP_JSTATE_PENDING;
        for (const cups_job_t &each : jobsOfQueue()) {
            if (each.id == job)
                state = each.state;
        }
        if (state == IPP_JSTATE_ABORTED || state == IPP_JSTATE_CANCELED) {
            qWarning() << "job" << job << "ended in state" << state;
            return QString();
        }
        if (state == IPP_JSTATE_COMPLETED) {
            for (const QString &name : outputFiles()) {
                if (name.endsWith(suffix))
                    return outputDir().filePath(name);
            }
        }
        QTest::qWait(100);
    }
    qWarning() << "job" << job << "did not finish";
    return QString();
}

PrintedPdf readPdf(const QString &path)
{
    PrintedPdf pdf;
    pdf.plainText
        = run(QStringLiteral("pdftotext"), { path, QStringLiteral("-") }).value_or(QString());
    const QString info = run(QStringLiteral("pdfinfo"), { path }).value_or(QString());
    pdf.pages
        = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info).captured(1).toInt();

    const QString html
        = run(QStringLiteral("pdftotext"), { QStringLiteral("-bbox"), path, QStringLiteral("-") })
              .value_or(QString());
    const QRegularExpression page(QStringLiteral("<page width=\"([\\d.]+)\" height=\"([\\d.]+)\""));
    const QRegularExpressionMatch size = page.match(html);
    pdf.pageSize = QSizeF(size.captured(1).toDouble(), size.captured(2).toDouble());
    const QRegularExpression word(
        QStringLiteral("<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" "
                       "yMax=\"([\\d.]+)\">([^<]*)</word>"));
    for (auto it = word.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QPointF topLeft(m.captured(1).toDouble(), m.captured(2).toDouble());
        const QPointF bottomRight(m.captured(3).toDouble(), m.captured(4).toDouble());
        pdf.words << Word { m.captured(5), QRectF(topLeft, bottomRight) };
    }
    return pdf;
}

QString withoutSpaces(QString text)
{
    return text.remove(QRegularExpression(QStringLiteral("\\s")));
}

QStringList nonEmptyLines(const QString &text)
{
    QStringList lines;
    for (const QString &line : text.split(QRegularExpression(QStringLiteral("[\\n\\f]")))) {
        if (!line.trimmed().isEmpty())
            lines << line.trimmed();
    }
    return lines;
}

qreal medianHeight(const QList<Word> &words)
{
    QList<qreal> heights;
    for (const Word &word : words)
        heights << word.box.height();
    std::sort(heights.begin(), heights.end());
    return heights.isEmpty() ? 0 : heights.at(heights.size() / 2);
}

QByteArray longLine()
{
    QByteArray line;
    for (int i = 1; i <= 80; ++i)
        line += "word" + QByteArray::number(i) + ' ';
    return line + QByteArray(400, 'x') + "END";
}

QByteArray manyLines(int count)
{
    QByteArray text;
    for (int i = 1; i <= count; ++i)
        text += "Line " + QByteArray::number(i) + " of the long document\r\n";
    return text;
}

// A printing service that takes every connection and never says a word, on a socket of its own
// that CUPS_SERVER names for as long as it lives. It runs on the test's own event loop, which the
// program keeps turning while it waits.
class SilentService
{
public:
    SilentService()
        : m_path(qEnvironmentVariable("VP_CUPS_DIR") + QStringLiteral("/silent.sock"))
        , m_server(qgetenv("CUPS_SERVER"))
    {
        const QByteArray path = QFile::encodeName(m_path);
        ::unlink(path.constData());
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, path.constData(), sizeof address.sun_path);
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_listener < 0
            || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(m_listener, 16) != 0) {
            qWarning() << "cannot listen on" << m_path << strerror(errno);
            return;
        }
        m_accepting = std::make_unique<QSocketNotifier>(m_listener, QSocketNotifier::Read);
        QObject::connect(m_accepting.get(), &QSocketNotifier::activated, [this] {
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
                m_clients << client;
        });
        qputenv("CUPS_SERVER", path);
        cupsSetServer(nullptr); // drops libcups' cached server and connection
    }
    ~SilentService()
    {
        qputenv("CUPS_SERVER", m_server);
        cupsSetServer(nullptr);
        m_accepting.reset();
        for (int client : std::as_const(m_clients))
            ::close(client);
        if (m_listener >= 0)
            ::close(m_listener);
        ::unlink(QFile::encodeName(m_path).constData());
    }
    SilentService(const SilentService &) = delete;
    SilentService &operator=(const SilentService &) = delete;

    bool listening() const { return m_accepting != nullptr; }
    int connections() const { return int(m_clients.size()); }

private:
    QString m_path;
    QByteArray m_server;
    int m_listener = -1;
    std::unique_ptr<QSocketNotifier> m_accepting;
    QList<int> m_clients;
};

// The private spooler's process, to stop and go on as a hung service would.
pid_t spoolerPid()
{
    QFile file(qEnvironmentVariable("VP_CUPS_DIR") + QStringLiteral("/cupsd.pid"));
    return file.open(QIODevice::ReadOnly) ? pid_t(file.readAll().trimmed().toInt()) : 0;
}

// The Print command run as the program runs it, on a shown window with the real progress dialog
// and busy cursor, while a timer on the window's event loop notes when it was last served.
struct WatchedPrint
{
    qint64 longestStall = 0; // ms without an event served
    qint64 dialogShownAfter = -1; // ms from the start, -1: never
    qint64 cancelledAfter = -1; // ms from the start, -1: not cancelled
    qint64 took = 0; // ms
    QStringList messages;
};

// The real progress dialog, which runs `whenLaidOut` once the whole text is laid out, just
// before the job is sent.
class ProgressWithHook : public host::Progress
{
public:
    ProgressWithHook(QWidget *window, std::function<void()> whenLaidOut)
        : m_dialog(window)
        , m_whenLaidOut(std::move(whenLaidOut))
    {
    }
    void begin(const QString &label, int total) override
    {
        m_total = total;
        m_dialog.begin(label, total);
    }
    bool advance(int done) override
    {
        if (done == m_total && m_whenLaidOut)
            std::exchange(m_whenLaidOut, nullptr)();
        return m_dialog.advance(done);
    }
    bool wait() override { return m_dialog.wait(); }
    void end() override { m_dialog.end(); }

private:
    host::QtProgressDialog m_dialog;
    std::function<void()> m_whenLaidOut;
    int m_total = 0;
};

// A print that held the window would hold it for the whole wait it is given (3 s or more in these
// tests); the bounds are half of that, so that they tell a held window from a served one on a
// machine of any load, and are no measure of speed.
constexpr qint64 heldWindow = 1500; // ms

WatchedPrint watchPrint(host::QtPrinter &printer, bool clickCancel,
    std::chrono::milliseconds answerWithin, const std::function<void()> &whenLaidOut = {})
{
    QWidget window;
    window.resize(400, 300);
    window.show();
    host::QtBusyCursor busy;
    ProgressWithHook progress(&window, whenLaidOut);
    WatchedPrint watched;
    QElapsedTimer clock;
    qint64 lastTick = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &window, [&] {
        const qint64 now = clock.elapsed();
        watched.longestStall = qMax(watched.longestStall, now - lastTick);
        lastTick = now;
        auto *dialog = window.findChild<QProgressDialog *>();
        if (!dialog || !dialog->isVisible())
            return;
        if (watched.dialogShownAfter < 0)
            watched.dialogShownAfter = now;
        // A moment after it shows, as a user would.
        if (clickCancel && watched.cancelledAfter < 0 && now - watched.dialogShownAfter > 200) {
            auto *cancel = dialog->findChild<QPushButton *>();
            QVERIFY(cancel);
            watched.cancelledAfter = now;
            QTest::mouseClick(cancel, Qt::LeftButton);
        }
    });
    tick.start(10);

    fakes::FakeEditor editor;
    editor.content = "Waiting for the service";
    fakes::FakeFileDialog dialog;
    fakes::FakeErrorReport errors;
    clock.start();
    printing::printText(editor, dialog, printer, errors, &busy, &progress, answerWithin);
    watched.took = clock.elapsed();
    watched.longestStall = qMax(watched.longestStall, watched.took - lastTick);
    watched.messages = errors.messages;
    return watched;
}

} // namespace

class TestPrintSpooler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void printsTextWhole_data();
    void printsTextWhole();
    void everyPrintUsesTheDefaultSize();
    void printsOnThePrintersPaper_data();
    void printsOnThePrintersPaper();
    void tabsJumpToEvenStops();
    void everyScriptAtOnePitchInItsDirection();
    void emojiPrintInColour();
    void cancelSendsNoJob();
    void cancelInTheProgressDialog();
    void failureLeavesNothingPrinted_data();
    void failureLeavesNothingPrinted();
    void silentServiceNeverHoldsTheWindow_data();
    void silentServiceNeverHoldsTheWindow();
    void cancelBeforeTheServiceAnswersSendsNoJob_data();
    void cancelBeforeTheServiceAnswersSendsNoJob();
    void stoppedPrinterKeepsTheJobQueued();

private:
    // Runs the command once with a fresh editor; returns the jobs it created.
    QList<int> printOnce(host::QtPrinter &printer, const QByteArray &text, const QString &fileName,
        fakes::FakeErrorReport &errors, host::BusyIndicator *busy = nullptr,
        host::Progress *progress = nullptr);

    QFont m_editorFont;
};

void TestPrintSpooler::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("CUPS_SERVER"), "run through ctest: it starts cupsd");
    QVERIFY2(run(QStringLiteral("lpstat"), { QStringLiteral("-d") })
                 .value_or(QString())
                 .contains(QLatin1String(queueName)),
        "the private spooler has no default queue");
    m_editorFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
}

QList<int> TestPrintSpooler::printOnce(host::QtPrinter &printer, const QByteArray &text,
    const QString &fileName, fakes::FakeErrorReport &errors, host::BusyIndicator *busy,
    host::Progress *progress)
{
    fakes::FakeEditor editor;
    editor.content = text;
    fakes::FakeFileDialog dialog;
    dialog.name = fileName;
    const int before = lastJobId();
    printing::printText(editor, dialog, printer, errors, busy, progress);
    return jobsAfter(before);
}

void TestPrintSpooler::printsTextWhole_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("lines"); // the printed lines, when no line wraps
    QTest::addColumn<int>("pages");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("title");

    QTest::newRow("CR LF lines, no file name")
        << QByteArray("First line\r\nSecond line\r\n\r\nFourth line")
        << QStringList { "First line", "Second line", "Fourth line" } << 1 << QString()
        << "Velmo Pellin";
    QTest::newRow("LF and lone CR end lines too")
        << QByteArray("alpha\nbeta\rgamma\r\ndelta")
        << QStringList { "alpha", "beta", "gamma", "delta" } << 1 << "/tmp/notes/shopping list.txt"
        << "shopping list";
    QTest::newRow("UTF-8 beyond ASCII")
        << QByteArray("Grüße aus Köln – ½ €") << QStringList { "Grüße aus Köln – ½ €" } << 1
        << QString() << "Velmo Pellin";
    QTest::newRow("line longer than the page")
        << longLine() << QStringList() << 1 << QString() << "Velmo Pellin";
    QTest::newRow("several pages")
        << manyLines(150) << QStringList() << 3 << QString() << "Velmo Pellin";
    QTest::newRow("empty editor") << QByteArray() << QStringList() << 1 << QString()
                                  << "Velmo Pellin";
}

void TestPrintSpooler::printsTextWhole()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, lines);
    QFETCH(int, pages);
    QFETCH(QString, fileName);
    QFETCH(QString, title);

    host::QtPrinter printer(m_editorFont);
    fakes::FakeErrorReport errors;
    const QStringList filesBefore = outputFiles();
    const QList<int> jobs = printOnce(printer, text, fileName, errors);
    QCOMPARE(errors.messages, QStringList());
    QCOMPARE(jobs.size(), 1);
    QCOMPARE(jobTitle(jobs.first()), title);

    const QString path = waitForPdf(jobs.first());
    QVERIFY(!path.isEmpty());
    QCOMPARE(outputFiles().size(), filesBefore.size() + 1);
    const PrintedPdf pdf = readPdf(path);

    QCOMPARE(withoutSpaces(pdf.plainText), withoutSpaces(QString::fromUtf8(text)));
    if (!lines.isEmpty())
        QCOMPARE(nonEmptyLines(pdf.plainText), lines);
    QVERIFY2(pdf.pages >= pages, qPrintable(QString::number(pdf.pages)));
    if (pages == 1)
        QCOMPARE(pdf.pages, 1);

    // Margins of 2 cm on every side; nothing runs off the paper's right edge.
    const qreal margin = 20 * pointsPerMillimetre;
    for (const Word &word : pdf.words) {
        QVERIFY2(word.box.left() >= margin - 1
                && word.box.right() <= pdf.pageSize.width() - margin + 1
                && word.box.top() >= margin - 1
                && word.box.bottom() <= pdf.pageSize.height() - margin + 1,
            qPrintable(word.text));
    }
    if (!pdf.words.isEmpty())
        QVERIFY(qAbs(pdf.words.first().box.left() - margin) < 1);
    if (text == longLine())
        QVERIFY(nonEmptyLines(pdf.plainText).size() > 2);
}

void TestPrintSpooler::everyPrintUsesTheDefaultSize()
{
    // One printer object for both, as in the program: the 28 set by the first Print must not size
    // the second one's text.
    host::QtPrinter printer(m_editorFont);
    QList<qreal> heights;
    for (int round = 0; round < 2; ++round) {
        fakes::FakeErrorReport errors;
        const QList<int> jobs = printOnce(printer, "Size check\r\nsecond line", QString(), errors);
        QCOMPARE(errors.messages, QStringList());
        QCOMPARE(jobs.size(), 1);
        const QString path = waitForPdf(jobs.first());
        QVERIFY(!path.isEmpty());
        heights << medianHeight(readPdf(path).words);
    }
    // A word's box is about as high as the font is large: 10 pt text gives boxes of 10 to 13 pt,
    // 28 pt text boxes of about 30.
    for (qreal height : heights)
        QVERIFY2(height > 0.8 * host::QtPrinter::defaultFontSize
                && height < 1.4 * host::QtPrinter::defaultFontSize,
            qPrintable(QString::number(height)));
    QCOMPARE(heights.at(1), heights.at(0));
}

void TestPrintSpooler::printsOnThePrintersPaper_data()
{
    QTest::addColumn<QString>("paper"); // the queue's default, by its PPD name
    QTest::addColumn<QSizeF>("size"); // in millimetres

    QTest::newRow("A4") << "A4" << QSizeF(210, 297);
    QTest::newRow("US Letter") << "Letter" << QSizeF(215.9, 279.4);
}

void TestPrintSpooler::printsOnThePrintersPaper()
{
    // The document is laid out on the queue's default paper, with margins of 2 cm. (The queue's
    // PDFs cannot show it: its filters put every page on A4.)
    QFETCH(QString, paper);
    QFETCH(QSizeF, size);
    const QString queue = QString::fromLatin1(queueName);
    QVERIFY(run(QStringLiteral("lpadmin"),
        { QStringLiteral("-p"), queue, QStringLiteral("-o"),
            QStringLiteral("PageSize=") + paper }));
    host::QtPrinter printer(m_editorFont);
    const host::DefaultPrinter found = printer.findDefaultPrinter([] { return true; });
    QVERIFY(run(QStringLiteral("lpadmin"),
        { QStringLiteral("-p"), queue, QStringLiteral("-o"), QStringLiteral("PageSize=A4") }));

    QCOMPARE(found.name, queue);
    QVERIFY2(qAbs(found.paper.width() - size.width()) < 0.5
            && qAbs(found.paper.height() - size.height()) < 0.5,
        qPrintable(QStringLiteral("%1 x %2").arg(found.paper.width()).arg(found.paper.height())));
    QVERIFY(printer.startDocument(found).ok);
    const qreal dotsPerMillimetre = 1200 / 25.4; // the resolution of Qt's PDF output
    const QSizeF area = printer.area().size / dotsPerMillimetre;
    printer.abandonDocument();
    QVERIFY2(qAbs(area.width() - (size.width() - 40)) < 1
            && qAbs(area.height() - (size.height() - 40)) < 1,
        qPrintable(QStringLiteral("%1 x %2").arg(area.width()).arg(area.height())));
}

void TestPrintSpooler::tabsJumpToEvenStops()
{
    // Stops every eight spaces: a few centimetres apart, not half the page.
    host::QtPrinter printer(m_editorFont);
    fakes::FakeErrorReport errors;
    const QList<int> jobs = printOnce(printer, "a\tbb\tc", QString(), errors);
    QCOMPARE(errors.messages, QStringList());
    QCOMPARE(jobs.size(), 1);
    const QString path = waitForPdf(jobs.first());
    QVERIFY(!path.isEmpty());
    const QList<Word> words = readPdf(path).words;
    QCOMPARE(words.size(), 3);
    const qreal stop = words.at(1).box.left() - words.at(0).box.left();
    QVERIFY2(stop > 15 && stop < 40, qPrintable(QString::number(stop)));
    QVERIFY(qAbs(words.at(2).box.left() - words.at(0).box.left() - 2 * stop) < 1);
}

// Lines of Latin, CJK, Thai, Devanagari, Hebrew and Arabic, each with a Latin marker word: every
// marker is drawn in the editor's font, so its box stands alike on its line, and the markers'
// tops step down by one pitch whatever fallback font the rest of the line needs. A right-to-left
// line ends at the right margin, its marker at its left end, in the order the screen shows it.
void TestPrintSpooler::everyScriptAtOnePitchInItsDirection()
{
    struct Line
    {
        QString text;
        bool rightToLeft;
    };
    const QList<Line> lines = { { QStringLiteral("Latin words M1"), false },
        { QString::fromUtf8("中文的一行字 M2"), false },
        { QString::fromUtf8("ภาษาไทยหนึ่งบรรทัด M3"), false },
        { QString::fromUtf8("हिन्दी की एक पंक्ति M4"), false },
        { QString::fromUtf8("שורה בעברית M5"), true },
        { QString::fromUtf8("سطر بالعربية M6"), true },
        { QStringLiteral("Latin again M7"), false } };
    QStringList texts;
    for (const Line &line : lines)
        texts << line.text;

    host::QtPrinter printer(m_editorFont);
    fakes::FakeErrorReport errors;
    const QList<int> jobs = printOnce(printer, texts.join(u'\n').toUtf8(), QString(), errors);
    QCOMPARE(errors.messages, QStringList());
    QCOMPARE(jobs.size(), 1);
    const QString path = waitForPdf(jobs.first());
    QVERIFY(!path.isEmpty());
    const PrintedPdf pdf = readPdf(path);
    // pdftotext reads no text, and not every box, of Hebrew and Arabic glyphs: their ink is read
    // from the rendered page instead, 4 pixels a point.
    const qreal scale = 4;
    const QString picture = QDir(qEnvironmentVariable("VP_CUPS_DIR")).filePath("scripts");
    QVERIFY(run(QStringLiteral("pdftoppm"),
        { "-r", QString::number(72 * scale), "-png", "-singlefile", path, picture })
                .has_value());
    const QImage page(picture + QStringLiteral(".png"));
    QVERIFY(!page.isNull());
    const qreal margin = 20 * pointsPerMillimetre;

    QList<qreal> tops;
    for (int i = 0; i < lines.size(); ++i) {
        const QString name = QStringLiteral("M%1").arg(i + 1);
        const auto marker = std::find_if(pdf.words.cbegin(), pdf.words.cend(),
            [&](const Word &word) { return word.text == name; });
        QVERIFY2(marker != pdf.words.cend(), qPrintable(name + QStringLiteral(" not printed")));
        tops << marker->box.top();
        // The ink of the line beside the marker, in the middle of the marker's height, where no
        // mark of the lines above or below reaches.
        const int markerLeft = qFloor(marker->box.left() * scale) - 1;
        const int markerRight = qCeil(marker->box.right() * scale) + 1;
        int left = page.width();
        int right = -1;
        for (int y = qCeil((marker->box.top() + 2) * scale);
             y < qFloor((marker->box.bottom() - 2) * scale); ++y) {
            for (int x = 0; x < page.width(); ++x) {
                if ((x >= markerLeft && x <= markerRight) || qGray(page.pixel(x, y)) > 160)
                    continue;
                left = qMin(left, x);
                right = qMax(right, x);
            }
        }
        const QString where = QStringLiteral("%1: ink from %2 to %3 pt, its marker from %4 to %5, "
                                             "on a page %6 pt wide")
                                  .arg(lines[i].text)
                                  .arg(left / scale)
                                  .arg(right / scale)
                                  .arg(marker->box.left())
                                  .arg(marker->box.right())
                                  .arg(pdf.pageSize.width());
        QVERIFY2(right >= 0, qPrintable(where));
        // Right to left, the marker written last stands at the line's left end, the line's first
        // word at the right margin.
        if (lines[i].rightToLeft) {
            QVERIFY2(left > markerRight, qPrintable(where));
            QVERIFY2(
                qAbs(right / scale - (pdf.pageSize.width() - margin)) < 1.5, qPrintable(where));
        } else {
            QVERIFY2(right < markerLeft, qPrintable(where));
            QVERIFY2(qAbs(left / scale - margin) < 1.5, qPrintable(where));
        }
    }

    const qreal pitch = tops[1] - tops[0];
    QVERIFY2(pitch > 0.9 * host::QtPrinter::defaultFontSize
            && pitch < 1.6 * host::QtPrinter::defaultFontSize,
        qPrintable(QString::number(pitch)));
    for (int i = 1; i < tops.size(); ++i)
        QVERIFY2(qAbs(tops[i] - tops[i - 1] - pitch) < 0.05,
            qPrintable(QStringLiteral("line %1 is %2 pt below the one before, line 2 %3 pt")
                           .arg(i + 1)
                           .arg(tops[i] - tops[i - 1])
                           .arg(pitch)));
}

// An emoji drawn by a colour font prints in colour between the words beside it: Qt's PDF output
// alone leaves it blank.
void TestPrintSpooler::emojiPrintInColour()
{
    host::QtPrinter printer(m_editorFont);
    fakes::FakeErrorReport errors;
    const QList<int> jobs = printOnce(printer,
        QString::fromUtf8("before \U0001F951\U0001F951 after").toUtf8(), QString(), errors);
    QCOMPARE(errors.messages, QStringList());
    QCOMPARE(jobs.size(), 1);
    const QString path = waitForPdf(jobs.first());
    QVERIFY(!path.isEmpty());
    const PrintedPdf pdf = readPdf(path);
    const auto boxOf = [&](const QString &text) {
        for (const Word &word : pdf.words)
            if (word.text == text)
                return word.box;
        return QRectF();
    };
    const QRectF before = boxOf(QStringLiteral("before"));
    const QRectF after = boxOf(QStringLiteral("after"));
    QVERIFY(!before.isEmpty() && !after.isEmpty());

    const qreal scale = 4;
    const QString picture = QDir(qEnvironmentVariable("VP_CUPS_DIR")).filePath("emoji");
    QVERIFY(run(QStringLiteral("pdftoppm"),
        { "-r", QString::number(72 * scale), "-png", "-singlefile", path, picture })
                .has_value());
    const QImage page(picture + QStringLiteral(".png"));
    QVERIFY(!page.isNull());
    // Coloured pixels: far from grey. Between the two words, within their line.
    int coloured = 0;
    int colouredElsewhere = 0;
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x) {
            const QColor c = page.pixelColor(x, y);
            if (std::max({ c.red(), c.green(), c.blue() })
                    - std::min({ c.red(), c.green(), c.blue() })
                < 60)
                continue;
            const QPointF point(x / scale, y / scale);
            const bool between = point.x() > before.right() && point.x() < after.left()
                && point.y() > before.top() - 4 && point.y() < before.bottom() + 4;
            ++(between ? coloured : colouredElsewhere);
        }
    }
    // Two emoji about 10 pt square each, 4 pixels a point: most of their 3,200 pixels are colour.
    QVERIFY2(coloured > 800, qPrintable(QString::number(coloured)));
    QCOMPARE(colouredElsewhere, 0);
}

void TestPrintSpooler::cancelSendsNoJob()
{
    // The user stops the print once the first pages are painted: no job, no message, no spool
    // file left, and the same printer prints the next time.
    host::QtPrinter printer(m_editorFont);
    const QStringList filesBefore = outputFiles();
    const QStringList spoolBefore = QDir::temp().entryList({ QStringLiteral("velmo-pellin-*") });
    fakes::FakeErrorReport errors;
    printfakes::FakeBusy busy;
    printfakes::FakeProgress progress;
    progress.stopAt = 1;
    QCOMPARE(
        printOnce(printer, manyLines(2000), QString(), errors, &busy, &progress), QList<int>());
    QCOMPARE(progress.values.size(), 2);
    QCOMPARE(errors.messages, QStringList());
    QCOMPARE(busy.depth, 0);
    QCOMPARE(progress.depth, 0);
    QCOMPARE(QDir::temp().entryList({ QStringLiteral("velmo-pellin-*") }), spoolBefore);

    const QList<int> jobs = printOnce(printer, "After a cancel", QString(), errors);
    QCOMPARE(errors.messages, QStringList());
    QCOMPARE(jobs.size(), 1);
    const QString path = waitForPdf(jobs.first());
    QVERIFY(!path.isEmpty());
    QCOMPARE(withoutSpaces(readPdf(path).plainText), QStringLiteral("Afteracancel"));
    QCOMPARE(outputFiles().size(), filesBefore.size() + 1);
}

void TestPrintSpooler::cancelInTheProgressDialog()
{
    // A print long enough for the progress dialog: while it shows, the window's events are served
    // (a timer fires), the cursor is busy, and a click on its Cancel stops the print without a
    // job or a word.
    QWidget window;
    window.show();
    host::QtPrinter printer(m_editorFont);
    host::QtBusyCursor busy;
    host::QtProgressDialog progress(&window);
    std::optional<Qt::CursorShape> cursor;
    bool modal = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &window, [&] {
        auto *dialog = window.findChild<QProgressDialog *>();
        if (!dialog || !dialog->isVisible())
            return;
        poll.stop();
        const QCursor *override = QGuiApplication::overrideCursor();
        cursor = override ? override->shape() : Qt::ArrowCursor;
        modal = dialog->windowModality() == Qt::WindowModal;
        auto *cancel = dialog->findChild<QPushButton *>();
        QVERIFY(cancel);
        QTest::mouseClick(cancel, Qt::LeftButton);
    });
    poll.start(10);
    fakes::FakeErrorReport errors;
    const QList<int> jobs
        = printOnce(printer, manyLines(60000), QString(), errors, &busy, &progress);
    QCOMPARE(cursor, std::optional<Qt::CursorShape>(Qt::WaitCursor));
    QVERIFY(modal);
    QCOMPARE(jobs, QList<int>());
    QCOMPARE(errors.messages, QStringList());
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    QVERIFY(!window.findChild<QProgressDialog *>());
}

void TestPrintSpooler::failureLeavesNothingPrinted_data()
{
    QTest::addColumn<QString>("breakage");
    QTest::addColumn<QString>("reason");

    QTest::newRow("spooler not running") << "no spooler"
                                         << "printing service is not running";
    QTest::newRow("no printer installed") << "no queue"
                                          << "No printer is installed";
    QTest::newRow("queue rejecting jobs") << "rejecting"
                                          << "did not accept the job";
}

void TestPrintSpooler::failureLeavesNothingPrinted()
{
    QFETCH(QString, breakage);
    QFETCH(QString, reason);

    const QString fixture = qEnvironmentVariable("VP_CUPS_FIXTURE");
    const QString dir = qEnvironmentVariable("VP_CUPS_DIR");
    const QByteArray server = qgetenv("CUPS_SERVER");
    const QString queue = QString::fromLatin1(queueName);

    host::QtPrinter printer(m_editorFont);
    const int lastJob = lastJobId();
    const QStringList filesBefore = outputFiles();

    if (breakage == "no spooler") {
        qputenv("CUPS_SERVER", QFile::encodeName(dir + QStringLiteral("/nobody-listens.sock")));
        cupsSetServer(nullptr); // drops libcups' cached server and connection
    } else if (breakage == "no queue") {
        QVERIFY(run(QStringLiteral("lpadmin"), { QStringLiteral("-x"), queue }));
    } else {
        QVERIFY(run(QStringLiteral("cupsreject"), { queue }));
    }

    fakes::FakeEditor editor;
    editor.content = "Precious text\r\nnot to be lost";
    fakes::FakeFileDialog dialog;
    fakes::FakeErrorReport errors;
    printing::printText(editor, dialog, printer, errors);

    // Mend the spooler first, so that a failed check does not break the cases after it.
    if (breakage == "no spooler") {
        qputenv("CUPS_SERVER", server);
        cupsSetServer(nullptr);
    } else if (breakage == "no queue") {
        QVERIFY(run(QStringLiteral("sh"), { fixture, QStringLiteral("queue"), dir }));
    } else {
        QVERIFY(run(QStringLiteral("cupsaccept"), { queue }));
    }

    QCOMPARE(errors.messages.size(), 1);
    QVERIFY2(errors.messages.first().startsWith("Nothing was printed.\n"),
        qPrintable(errors.messages.first()));
    QVERIFY2(errors.messages.first().contains(reason), qPrintable(errors.messages.first()));
    QCOMPARE(editor.content, QByteArray("Precious text\r\nnot to be lost"));
    QCOMPARE(editor.undoSteps, 0);
    QCOMPARE(jobsAfter(lastJob), QList<int>());
    QCOMPARE(outputFiles(), filesBefore);

    // The same printer object prints again once the spooler is mended: no half-open document
    // was left behind.
    fakes::FakeErrorReport laterErrors;
    const QList<int> jobs = printOnce(printer, "After the mend", QString(), laterErrors);
    QCOMPARE(laterErrors.messages, QStringList());
    QCOMPARE(jobs.size(), 1);
    const QString path = waitForPdf(jobs.first());
    QVERIFY(!path.isEmpty());
    QCOMPARE(withoutSpaces(readPdf(path).plainText), QStringLiteral("Afterthemend"));
}

void TestPrintSpooler::silentServiceNeverHoldsTheWindow_data()
{
    QTest::addColumn<bool>("clickCancel");
    QTest::newRow("the service stays silent") << false;
    QTest::newRow("the user stops waiting") << true;
}

void TestPrintSpooler::silentServiceNeverHoldsTheWindow()
{
    // A service that takes the connection and never answers: the window is served all along, the
    // progress dialog with its Cancel shows while the print waits, and the print ends with its own
    // message after the time allowed, or at once and without a word on Cancel.
    QFETCH(bool, clickCancel);
    host::QtPrinter printer(m_editorFont);
    SilentService service;
    QVERIFY(service.listening());
    const WatchedPrint watched = watchPrint(printer, clickCancel, 3s);

    QVERIFY(service.connections() > 0);
    QVERIFY2(watched.longestStall < heldWindow, qPrintable(QString::number(watched.longestStall)));
    QVERIFY2(watched.dialogShownAfter >= 0 && watched.dialogShownAfter < heldWindow,
        qPrintable(QString::number(watched.dialogShownAfter)));
    if (clickCancel) {
        QCOMPARE(watched.messages, QStringList());
        QVERIFY(watched.cancelledAfter >= 0);
        QVERIFY2(watched.took - watched.cancelledAfter < heldWindow,
            qPrintable(QString::number(watched.took - watched.cancelledAfter)));
    } else {
        QCOMPARE(watched.messages,
            QStringList { "Nothing was printed.\nThe printing service did not answer." });
        QVERIFY2(watched.took >= 3000 && watched.took < 3000 + heldWindow,
            qPrintable(QString::number(watched.took)));
    }
}

void TestPrintSpooler::cancelBeforeTheServiceAnswersSendsNoJob_data()
{
    QTest::addColumn<bool>("whileSending");
    QTest::newRow("while asking for the printer") << false;
    QTest::newRow("while sending the job") << true;
}

void TestPrintSpooler::cancelBeforeTheServiceAnswersSendsNoJob()
{
    // The real spooler hangs (stopped by a signal) while Print waits for it, before the text is
    // laid out or once it is and the job goes out; the user cancels; when the spooler goes on and
    // answers what it was asked, no job comes of it.
    QFETCH(bool, whileSending);
    host::QtPrinter printer(m_editorFont);
    const int lastJob = lastJobId();
    const pid_t spooler = spoolerPid();
    QVERIFY(spooler > 0);
    const std::function<void()> hang = [spooler] { QCOMPARE(::kill(spooler, SIGSTOP), 0); };
    if (!whileSending)
        hang();
    const WatchedPrint watched = watchPrint(printer, true, 60s, whileSending ? hang : nullptr);
    QCOMPARE(::kill(spooler, SIGCONT), 0);

    QCOMPARE(watched.messages, QStringList());
    QVERIFY(watched.cancelledAfter >= 0);
    QVERIFY2(watched.longestStall < heldWindow, qPrintable(QString::number(watched.longestStall)));
    QVERIFY2(watched.took - watched.cancelledAfter < heldWindow,
        qPrintable(QString::number(watched.took - watched.cancelledAfter)));
    // The spooler's late answer comes in, and the job it names is withdrawn.
    QTest::qWait(2000);
    QCOMPARE(jobsAfter(lastJob), QList<int>());
}

void TestPrintSpooler::stoppedPrinterKeepsTheJobQueued()
{
    // A stopped printer takes the job into its queue, and the message names it and says where
    // the job is; once the printer is started again the job prints.
    const QString queue = QString::fromLatin1(queueName);
    host::QtPrinter printer(m_editorFont);
    QVERIFY(run(QStringLiteral("cupsdisable"), { queue }));
    fakes::FakeErrorReport errors;
    const QList<int> jobs = printOnce(printer, "Held in the queue", QString(), errors);
    QTest::qWait(500);
    const QList<cups_job_t> queued = jobsOfQueue();
    QVERIFY(run(QStringLiteral("cupsenable"), { queue }));

    QCOMPARE(errors.messages,
        QStringList { "The printer \"VelmoPellinTest\" is stopped. The job waits in its queue "
                      "until the printer is started again." });
    QCOMPARE(jobs.size(), 1);
    for (const cups_job_t &job : queued) {
        if (job.id == jobs.first())
            QCOMPARE(job.state, IPP_JSTATE_PENDING);
    }
    const QString path = waitForPdf(jobs.first());
    QVERIFY(!path.isEmpty());
    QCOMPARE(withoutSpaces(readPdf(path).plainText), QStringLiteral("Heldinthequeue"));
}

QTEST_MAIN(TestPrintSpooler)
#include "tst_print_spooler.moc"
