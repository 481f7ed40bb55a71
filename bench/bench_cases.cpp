#include "bench/bench_cases.h"

#include "app/main_window.h"
#include "app/stored_properties.h"
#include "documents/document_commands.h"
#include "editor/text_view.h"
#include "editor/text_view_accessible.h"
#include "host/posix_file_store.h"
#include "host/qt_progress_dialog.h"
#include "host/text_view_editor.h"
#include "text/document.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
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

// Paints what the user would see next, and lets the view finish whatever it queued.
void paintNow(editor::TextView &view)
{
    view.viewport()->repaint();
    QCoreApplication::processEvents();
}

// A key as the user presses it, through the view's own key handling, then the paint it causes.
void press(
    editor::TextView &view, int key, Qt::KeyboardModifiers modifiers = {}, const QString &text = {})
{
    QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(&view, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(&view, &up);
    paintNow(view);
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

// The editor view as the window has it: at its stored size, shown, readable by assistive
// technology as soon as one listens.
bool showEditor(editor::TextView &view)
{
    editor::attachAccessibility(&view);
    view.resize(app::stored::text1.size());
    view.show();
    return waitForExposed(view);
}

// Types one character at the end, checks that it landed and that one undo takes it back.
int typeAtEnd(editor::TextView &view, const char *key, qint64 length)
{
    const text::Document &document = view.document();
    if (view.cursorPosition() != length)
        return fail("the caret is not at the end");
    const qint64 start = monotonicNs();
    press(view, Qt::Key_X, {}, QString::fromLatin1(key));
    report("type_at_end_ms", msSince(start));
    if (document.size() != length + 1 || document.at(length) != key[0])
        return fail("typing at the end did not land there");
    press(view, Qt::Key_Z, Qt::ControlModifier);
    if (document.size() != length)
        return fail("undo did not take the typed key back");
    if (document.canUndo())
        return fail("undo went on past the typed key");
    return 0;
}

// Types one character in the middle of the text, scrolled there first as a caret placed by the
// program would be, checks that it landed and that one undo takes it back.
int typeInMiddle(editor::TextView &view, const char *key, qint64 length)
{
    const text::Document &document = view.document();
    view.setSelection(length / 2, length / 2);
    paintNow(view);
    const qint64 at = view.cursorPosition();
    const QByteArray before = document.bytes(std::max<qint64>(0, at - 8), at);
    const qint64 start = monotonicNs();
    press(view, Qt::Key_X, {}, QString::fromLatin1(key));
    report("type_middle_ms", msSince(start));
    if (document.size() != length + 1 || document.at(at) != key[0]
        || document.bytes(std::max<qint64>(0, at - 8), at) != before)
        return fail("typing in the middle did not land there");
    press(view, Qt::Key_Z, Qt::ControlModifier);
    if (document.size() != length || document.canUndo())
        return fail("undo did not take the key typed in the middle back");
    return 0;
}

int measureOpenSave(
    int &argc, char **argv, const QString &file, const QString &scratch, bool withProgress)
{
    QApplication application(argc, argv);
    editor::installTextViewAccessibility();
    editor::TextView view;
    host::TextViewEditor editor(&view);
    if (!showEditor(view))
        return fail("the editor was never shown");
    const double baseline = peakMiB();

    AnsweredDialog dialog;
    dialog.m_fileName = file;
    host::PosixFileStore files;
    CollectedErrors errors;
    host::QtProgressDialog progressDialog(&view);
    host::Progress *progress = withProgress ? &progressDialog : nullptr;

    qint64 start = monotonicNs();
    documents::openDocument(editor, dialog, files, errors, nullptr, progress);
    paintNow(view);
    report("open_ms", msSince(start));
    report("open_peak_mib", peakMiB());
    report("empty_editor_peak_mib", baseline);
    report("encoding", int(editor.format().encoding));
    if (!errors.m_messages.isEmpty())
        return fail("open reported", errors.m_messages.join('\n'));
    if (view.document().canUndo())
        return fail("the load left an undo history");

    start = monotonicNs();
    press(view, Qt::Key_End, Qt::ControlModifier);
    report("scroll_end_ms", msSince(start));
    const qint64 length = view.document().size();
    if (view.cursorPosition() != length)
        return fail("the caret did not reach the end");

    dialog.m_fileName = scratch + QStringLiteral("/saved.out");
    QFile::remove(dialog.m_fileName);
    ::sync();
    start = monotonicNs();
    documents::saveDocument(editor, dialog, files, errors, errors, nullptr, progress);
    report("save_ms", msSince(start));
    report("save_peak_mib", peakMiB());
    if (!errors.m_messages.isEmpty())
        return fail("save reported", errors.m_messages.join('\n'));
    const bool roundTrip = sameBytes(file, dialog.m_fileName);
    QFile::remove(dialog.m_fileName);
    report("round_trip", roundTrip);

    // Editable: a key typed at the very end lands there, shown, and one undo takes it back. A
    // screen reader's share is measured by screen_reader.sh, where Qt's bridge really runs.
    if (const int failed = typeAtEnd(view, "x", length))
        return failed;
    if (const int failed = typeInMiddle(view, "x", length))
        return failed;
    return roundTrip ? 0 : 1;
}

int measureOpenSteps(int &argc, char **argv, const QString &file)
{
    QApplication application(argc, argv);
    editor::installTextViewAccessibility();
    editor::TextView view;
    host::TextViewEditor editor(&view);
    if (!showEditor(view))
        return fail("the editor was never shown");
    host::PosixFileStore files;

    // The same steps as the Open command, one by one.
    qint64 start = monotonicNs();
    host::FileContents contents = files.read(file);
    report("step_read_ms", msSince(start));
    if (contents.error.failed())
        return fail("cannot read", file);
    start = monotonicNs();
    documents::DecodedDocument document = documents::decode(std::move(contents.bytes));
    report("step_decode_ms", msSince(start));
    start = monotonicNs();
    if (!editor.loadDocument(std::move(document.text), document.format))
        return fail("the editor refused the text");
    report("step_load_ms", msSince(start));
    start = monotonicNs();
    paintNow(view);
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
