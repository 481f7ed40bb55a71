#include "bench/bench_cases.h"

#include "app/main_window.h"
#include "app/stored_properties.h"
#include "documents/document_commands.h"
#include "host/posix_file_store.h"
#include "host/qt_editor.h"
#include "host/qt_progress_dialog.h"

#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>
#include <QWindow>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bench {

qint64 monotonicNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

namespace {

void report(const char *key, double value)
{
    std::printf("%s %.3f\n", key, value);
    std::fflush(stdout);
}

double msSince(qint64 startNs)
{
    return double(monotonicNs() - startNs) / 1e6;
}

double peakMiB()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = status.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / 1048576.0
                             : -1;
}

int fail(const char *what, const QString &detail = {})
{
    std::fprintf(stderr, "bench: %s %s\n", what, qPrintable(detail));
    return 1;
}

// The dialog the user would have answered with this file name.
class AnsweredDialog : public host::FileDialog
{
public:
    bool showOpen() override { return true; }
    bool showSave() override { return true; }
    QString fileName() const override { return m_fileName; }
    void setFileName(const QString &name) override { m_fileName = name; }
    QString m_fileName;
};

// A question is as wrong as an error here: every benchmark file saves in its own encoding.
class CollectedErrors : public host::ErrorReport, public host::Question
{
public:
    void showError(const QString &message) override { m_messages.append(message); }
    bool ask(const QString &text, const QString &) override
    {
        m_messages.append(text);
        return false;
    }
    QStringList m_messages;
};

bool sameBytes(const QString &a, const QString &b)
{
    QFile first(a), second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly))
        return false;
    return first.size() == second.size() && first.readAll() == second.readAll();
}

bool waitForExposed(QWidget &widget)
{
    QElapsedTimer waited;
    waited.start();
    while (!widget.windowHandle() || !widget.windowHandle()->isExposed()) {
        if (waited.elapsed() > 5000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    QCoreApplication::processEvents();
    return true;
}

// Paints what the user would see next, and lets the control finish whatever it queued.
void paintNow(QsciScintilla &control)
{
    control.viewport()->repaint();
    QCoreApplication::processEvents();
}

long send(QsciScintilla &control, unsigned int message, unsigned long wParam = 0, long lParam = 0)
{
    return control.SendScintilla(message, wParam, lParam);
}

} // namespace

int measureFloor(const QString &file, const QString &scratch)
{
    const QByteArray name = QFile::encodeName(file);
    struct stat status;
    if (::stat(name.constData(), &status) != 0)
        return fail("cannot stat", file);
    const size_t size = size_t(status.st_size);

    qint64 start = monotonicNs();
    const int in = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    // Fresh memory, as the real path gets: the first touch of each page is part of the cost.
    std::unique_ptr<char[]> buffer(new char[size]);
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(in, buffer.get() + done, size - done);
        if (got <= 0)
            return fail("read failed", file);
        done += size_t(got);
    }
    ::close(in);
    const bool valid = QByteArrayView(buffer.get(), qsizetype(size)).isValidUtf8();
    report("floor_read_ms", msSince(start));
    report("floor_valid_utf8", valid);

    const QByteArray out = QFile::encodeName(scratch + QStringLiteral("/floor.out"));
    // Dirty pages of anyone else would otherwise be flushed by our fsync; the save gets the same.
    ::sync();
    start = monotonicNs();
    const int fd = ::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail("cannot create", scratch);
    for (size_t written = 0; written < size;) {
        const ssize_t wrote = ::write(fd, buffer.get() + written, size - written);
        if (wrote <= 0)
            return fail("write failed", scratch);
        written += size_t(wrote);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0)
        return fail("fsync failed", scratch);
    report("floor_write_ms", msSince(start));
    ::unlink(out.constData());
    return 0;
}

// The editor control as the window has it: configured, at its stored size, shown.
bool showEditor(QsciScintilla &control)
{
    host::QtEditor::configure(&control);
    control.resize(app::stored::text1.size());
    control.show();
    return waitForExposed(control);
}

int measureOpenSave(
    int &argc, char **argv, const QString &file, const QString &scratch, bool withProgress)
{
    QApplication application(argc, argv);
    QsciScintilla control;
    host::QtEditor editor(&control);
    if (!showEditor(control))
        return fail("the editor was never shown");
    const double baseline = peakMiB();

    AnsweredDialog dialog;
    dialog.m_fileName = file;
    host::PosixFileStore files;
    CollectedErrors errors;
    documents::DocumentFormat format;
    host::QtProgressDialog progressDialog(&control);
    host::Progress *progress = withProgress ? &progressDialog : nullptr;

    qint64 start = monotonicNs();
    documents::openDocument(editor, dialog, files, errors, format, nullptr, progress);
    paintNow(control);
    report("open_ms", msSince(start));
    report("open_peak_mib", peakMiB());
    report("empty_editor_peak_mib", baseline);
    report("encoding", int(format.encoding));
    if (!errors.m_messages.isEmpty())
        return fail("open reported", errors.m_messages.join('\n'));
    if (send(control, QsciScintillaBase::SCI_CANUNDO) != 0)
        return fail("the load left an undo history");
    if (send(control, QsciScintillaBase::SCI_GETUNDOCOLLECTION) == 0)
        return fail("the loaded document records no undo history");

    start = monotonicNs();
    send(control, QsciScintillaBase::SCI_DOCUMENTEND);
    paintNow(control);
    report("scroll_end_ms", msSince(start));
    const long length = send(control, QsciScintillaBase::SCI_GETLENGTH);
    if (send(control, QsciScintillaBase::SCI_GETCURRENTPOS) != length)
        return fail("the caret did not reach the end");

    dialog.m_fileName = scratch + QStringLiteral("/saved.out");
    QFile::remove(dialog.m_fileName);
    ::sync();
    start = monotonicNs();
    documents::saveDocument(editor, dialog, files, errors, errors, format, nullptr, progress);
    report("save_ms", msSince(start));
    report("save_peak_mib", peakMiB());
    if (!errors.m_messages.isEmpty())
        return fail("save reported", errors.m_messages.join('\n'));
    const bool roundTrip = sameBytes(file, dialog.m_fileName);
    QFile::remove(dialog.m_fileName);
    report("round_trip", roundTrip);

    // Editable: a key typed at the very end lands there, shown, and one undo takes it back.
    if (send(control, QsciScintillaBase::SCI_GETREADONLY) != 0)
        return fail("the document is read-only");
    start = monotonicNs();
    control.SendScintilla(QsciScintillaBase::SCI_ADDTEXT, 1UL, "x");
    paintNow(control);
    report("type_at_end_ms", msSince(start));
    if (send(control, QsciScintillaBase::SCI_GETLENGTH) != length + 1
        || send(control, QsciScintillaBase::SCI_GETCHARAT, length) != 'x')
        return fail("typing at the end did not land there");
    send(control, QsciScintillaBase::SCI_UNDO);
    if (send(control, QsciScintillaBase::SCI_GETLENGTH) != length)
        return fail("undo did not take the typed key back");
    if (send(control, QsciScintillaBase::SCI_CANUNDO) != 0)
        return fail("undo went on past the typed key");
    return roundTrip ? 0 : 1;
}

int measureOpenSteps(int &argc, char **argv, const QString &file)
{
    QApplication application(argc, argv);
    QsciScintilla control;
    host::QtEditor editor(&control);
    if (!showEditor(control))
        return fail("the editor was never shown");
    host::PosixFileStore files;

    // The same steps as the Open command, one by one.
    qint64 start = monotonicNs();
    host::FileContents contents = files.read(file);
    report("step_read_ms", msSince(start));
    if (contents.error.failed())
        return fail("cannot read", file);
    start = monotonicNs();
    const documents::DecodedDocument document = documents::decode(std::move(contents.bytes));
    report("step_decode_ms", msSince(start));
    start = monotonicNs();
    if (!editor.loadDocument(document.text, document.format.lineEnd))
        return fail("the editor refused the text");
    report("step_load_ms", msSince(start));
    start = monotonicNs();
    paintNow(control);
    report("step_paint_ms", msSince(start));
    return 0;
}

int measureStartUp(int &argc, char **argv, qint64 execNs)
{
    // Catches the window's first expose after the window has handled it, which paints every
    // control synchronously and flushes the result to the screen.
    class FirstExpose : public QObject
    {
    public:
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() != QEvent::Expose || m_done)
                return false;
            m_done = true;
            watched->removeEventFilter(this);
            watched->event(event);
            m_ms = double(monotonicNs() - m_execNs) / 1e6;
            m_residentMiB = residentMiB();
            QCoreApplication::exit(0);
            return true;
        }
        qint64 m_execNs = 0;
        bool m_done = false;
        double m_ms = 0;
        double m_residentMiB = 0;
    } probe;
    probe.m_execNs = execNs;

    QApplication application(argc, argv);
    app::Frmcalendar window;
    window.winId();
    window.windowHandle()->installEventFilter(&probe);
    window.show();
    window.activateWindow();
    application.exec();
    if (!probe.m_done)
        return fail("the window was never exposed");
    report("startup_ms", probe.m_ms);
    report("startup_rss_mib", probe.m_residentMiB);
    report("startup_peak_mib", peakMiB());
    return 0;
}

} // namespace bench
