// Measures Find, Replace All and Go to line on generated text against glibc's memmem over the same
// bytes in one flat buffer, in the same run, and prints each figure with its ratio and target.
// Replace All runs in a freshly executed process of its own, so that its peak memory is its own.

#include "editor/text_view.h"
#include "find/find_window.h"
#include "find/go_to_line.h"
#include "find/match_marks.h"
#include "find/matcher.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr qint64 MiB = 1024 * 1024;

double nowMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The best of `repeat` runs of `work`, in ms.
double best(int repeat, const std::function<void()> &work)
{
    // Starts at 1e300 so the first run always replaces it; the result is the fastest run, not the
    // mean, which keeps one slow run from skewing a figure.
    double fastest = 1e300;
    for (int i = 0; i < repeat; ++i) {
        const double start = nowMs();
        work();
        fastest = std::min(fastest, nowMs() - start);
    }
    return fastest;
}

// A line of /proc/self/status in MiB. The peak of the process's own memory: getrusage's peak
// would keep the parent's from before the exec.
double statusMiB(const char *key)
{
    // The kernel gives these lines in kB, so "VmHWM:   204800 kB" gives 200 MiB. Returns -1 when
    // the file cannot be read or no line starts with `key`. The key keeps its colon so that one
    // name cannot match as the prefix of another.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(std::strlen(key))).trimmed().split(' ').front().toDouble() / 1024;
    }
    return -1;
}

// 80-column lines of words with LF line ends; about one word in 24 is "seven", and "error" is
// now and then followed by a three-digit code, for the expression.
QByteArray makeLines(qint64 size, bool oneLine)
{
    // One word holds non-ASCII UTF-8 bytes, so the ignoring-case paths meet multi-byte characters
    // too.
    static const char *const words[] = { "the", "quick", "brown", "fox", "jumps", "over", "lazy",
        "dog", "lorem", "ipsum", "dolor", "sit", "amet", "month", "day", "note", "write", "read",
        "paper", "pen", "window", "year", "seven", "error", "caf\xc3\xa9" };
    constexpr int wordCount = int(sizeof words / sizeof *words);
    QByteArray text;
    text.reserve(size + 128);
    // A fixed seed makes the text the same on every call and in every process. The parent's count
    // of "seven" is therefore the number the child's Replace All and undo work on.
    quint64 state = 0x2545F4914F6CDD1Dull;
    int column = 0;
    while (text.size() < size) {
        // One linear congruential step; unsigned 64-bit arithmetic wraps, which is defined.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The upper bits pick the word, and other bit ranges of the same state decide the code
        // appended below.
        const char *word = words[(state >> 33) % wordCount];
        const int length = int(std::strlen(word));
        // A word that would pass column 80 starts a new line instead. With `oneLine` no '\n' is
        // ever written, so the result is one line of `size` bytes.
        if (!oneLine && column + length + 1 > 80) {
            text.append('\n');
            column = 0;
        } else if (column > 0) {
            text.append(' ');
            ++column;
        }
        text.append(word, length);
        column += length;
        // In this list only "error" is five letters starting with 'e'. About one time in four it
        // gets " 4d4", for example "error 474", which the expression counted in searchFigures
        // matches.
        if (length == 5 && word[0] == 'e' && (state >> 20) % 4 == 0) {
            text.append(" 4").append(char('0' + (state >> 40) % 10)).append('4');
            column += 4;
        }
    }
    // The last word may be cut, so the text is exactly `size` bytes.
    text.truncate(size);
    return text;
}

// Counts non-overlapping hits, resuming just past each one. "there" counts for "the", just as the
// matcher's plain search would find it.
qint64 memmemCount(const QByteArray &flat, const QByteArray &needle)
{
    qint64 count = 0;
    const char *p = flat.constData();
    const char *end = p + flat.size();
    while (
        const void *hit = memmem(p, size_t(end - p), needle.constData(), size_t(needle.size()))) {
        ++count;
        p = static_cast<const char *>(hit) + needle.size();
    }
    return count;
}

// Counts every range the matcher reports over the whole document; the callback returns true on
// each match.
qint64 matcherCount(const text::Document &document, const find::Matcher &matcher)
{
    qint64 count = 0;
    matcher.forEachMatch(document, 0, document.size(), [&](text::Range) {
        ++count;
        return true;
    });
    return count;
}

// One row of the Markdown table whose header main prints: figure, value with unit and optional
// ratio, target, and whether the target was met.
void row(const char *figure, double value, const char *unit, const QString &ratio, double target,
    const char *targetUnit, bool met)
{
    std::printf("| %s | %.1f %s%s | %g%s | %s |\n", figure, value, unit, qPrintable(ratio), target,
        targetUnit, met ? "yes" : "no");
    std::fflush(stdout);
}

// A ratio of 1.734 gives " (1.73x memmem)".
QString ratioText(double ratio)
{
    return QStringLiteral(" (%1x memmem)").arg(ratio, 0, 'f', 2);
}

// Search figures of one text: absent plain and folded, and a count of "the".
void searchFigures(const char *name, const QByteArray &flat, int repeat, bool count)
{
    // "zebra" is not in the word list and the text holds only those words, so the string is never
    // present. Each search therefore scans the whole text.
    const text::Document document(flat);
    const QByteArray absent("zebra crossing");
    const find::Matcher plain(QString::fromLatin1(absent), { true, false, false });
    const find::Matcher folded(QString::fromLatin1(absent), { false, false, false });
    // Adds up every result so that the timed work has an effect. It is printed only if negative,
    // which counts never make.
    qint64 sink = 0;
    // memmem on the flat buffer is the floor. The plain search must stay within 2x of it and the
    // folded one within 5x.
    const double floor = best(repeat, [&] { sink += memmemCount(flat, absent); });
    const double plainMs
        = best(repeat, [&] { sink += bool(plain.findForward(document, 0, document.size())); });
    const double foldedMs
        = best(repeat, [&] { sink += bool(folded.findForward(document, 0, document.size())); });
    std::printf("| %s: memmem, absent string | %.1f ms | floor | |\n", name, floor);
    row(qPrintable(QStringLiteral("%1: absent, match case").arg(QLatin1String(name))), plainMs,
        "ms", ratioText(plainMs / floor), 2, "x", plainMs <= 2 * floor);
    row(qPrintable(QStringLiteral("%1: absent, ignoring case").arg(QLatin1String(name))), foldedMs,
        "ms", ratioText(foldedMs / floor), 5, "x", foldedMs <= 5 * floor);
    if (count) {
        const QByteArray the("the");
        qint64 expected = 0;
        // The memmem count is the expected answer. The match-case count is met only if it is both
        // within 3x and equal to this number.
        const double countFloor = best(repeat, [&] { expected = memmemCount(flat, the); });
        qint64 got = 0;
        const double countMs = best(repeat, [&] {
            got = matcherCount(
                document, find::Matcher(QStringLiteral("the"), { true, false, false }));
        });
        qint64 gotFolded = 0;
        const double foldedCountMs = best(repeat, [&] {
            gotFolded = matcherCount(
                document, find::Matcher(QStringLiteral("the"), { false, false, false }));
        });
        std::printf("| %s: memmem count of \"the\" (%lld) | %.1f ms | floor | |\n", name,
            static_cast<long long>(expected), countFloor);
        row(qPrintable(QStringLiteral("%1: count \"the\", match case").arg(QLatin1String(name))),
            countMs, "ms", ratioText(countMs / countFloor), 3, "x",
            countMs <= 3 * countFloor && got == expected);
        // Ignoring case also counts "The" and similar, so its count may exceed memmem's. Its ratio
        // is printed but is not a target.
        row(qPrintable(QStringLiteral("%1: count \"the\", ignoring case (%2)")
                           .arg(QLatin1String(name))
                           .arg(gotFolded)),
            foldedCountMs, "ms", ratioText(foldedCountMs / countFloor), 3, "x (not a target)",
            foldedCountMs <= 3 * countFloor);
        // Only "error" begins with "err" here, so this counts the codes that makeLines appended.
        // The target is an absolute 1500 ms.
        const find::Matcher expression(QStringLiteral("err[a-z]+ [0-9]{3}"), { true, false, true });
        qint64 matches = 0;
        const double expressionMs
            = best(repeat, [&] { matches = matcherCount(document, expression); });
        row(qPrintable(QStringLiteral("%1: expression err[a-z]+ [0-9]{3}, count (%2)")
                           .arg(QLatin1String(name))
                           .arg(matches)),
            expressionMs, "ms", QString(), 1500, " ms", expressionMs <= 1500);
    }
    // Keeps `sink` in use.
    if (sink < 0)
        std::printf("%lld\n", static_cast<long long>(sink));
}

// Records the longest time between two turns of the event loop while it runs: how long a key or
// click would have waited.
class LoopProbe
{
public:
    // A zero-interval timer fires on each turn of the event loop. The gap between two firings is
    // how long the loop was busy elsewhere.
    LoopProbe()
    {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const double now = nowMs();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        // Resets for a new measurement; `m_last` starts now so the first gap is measured from
        // start().
        m_longest = 0;
        m_last = nowMs();
        m_timer.start();
    }
    // The longest wait, counting the one still going on.
    double stop()
    {
        m_timer.stop();
        return std::max(m_longest, nowMs() - m_last);
    }

private:
    QTimer m_timer;
    double m_longest = 0;
    double m_last = 0;
};

// In a process of its own: Replace All of "seven" in 100 MiB through the Find window, as a click
// on Replace All starts it, to the next paint; the longest wait for an event meanwhile; its peak
// memory above the empty program; and its undo.
int replaceAllChild(int argc, char **argv, qint64 size)
{
    // Runs as the child process, with its own QApplication on the offscreen platform set by main.
    QApplication app(argc, argv);
    QWidget host;
    host.resize(500, 400);
    auto *view = new editor::TextView(&host);
    view->setGeometry(0, 0, 500, 400);
    find::FindWindow window(view, &host);
    host.show();
    window.showReplace();
    QApplication::processEvents();
    // Resident memory before the document is loaded is the baseline for the per-byte figure.
    const double emptyPeak = statusMiB("VmRSS:");
    view->setDocument(text::Document(makeLines(size, false)));
    view->viewport()->repaint();
    // The Find window's fields are found by their object names and set as a user would.
    window.findChild<QLineEdit *>(QStringLiteral("findText"))->setText(QStringLiteral("seven"));
    // Set through the generic property, so only QWidget is needed.
    window.findChild<QWidget *>(QStringLiteral("findMatchCase"))->setProperty("checked", true);
    window.findChild<QLineEdit *>(QStringLiteral("replaceText"))->setText(QStringLiteral("eight"));
    QApplication::processEvents();
    LoopProbe probe;
    const double start = nowMs();
    probe.start();
    // replaceAll can return while the work is still going on. The loop pumps events until the
    // window is no longer busy, and the probe records the longest pause meanwhile.
    window.replaceAll();
    while (window.isBusy())
        QApplication::processEvents();
    view->viewport()->repaint();
    const double replaced = nowMs();
    const double longest = probe.stop();
    // VmHWM is the process's high-water mark of resident memory, which includes the replace.
    const double peak = statusMiB("VmHWM:");
    const QString status = window.status();
    const double undoStart = nowMs();
    view->undo();
    view->viewport()->repaint();
    const double undone = nowMs() - undoStart;
    std::printf("empty %.1f\npeak %.1f\n", emptyPeak, peak);
    // perfile is the extra memory per byte of text. For example, peak 400 MiB, empty 150 MiB and a
    // 100 MiB file give 250 / 100 = 2.5.
    std::printf("replace %.1f\nlongest %.1f\nperfile %.3f\nundo %.1f\n", replaced - start, longest,
        (peak - emptyPeak) * MiB / double(size), undone);
    // After the undo, every "seven" should be back. The parent compares this count with its own
    // memmem count.
    std::printf("count %lld\n",
        static_cast<long long>(matcherCount(
            view->document(), find::Matcher(QStringLiteral("seven"), { true, false, false }))));
    // The status goes to stderr because stdout is the pipe the parent parses line by line.
    std::fprintf(stderr, "%s\n", qPrintable(status));
    return 0;
}

// Go to line 1,000,000 to the next paint, and the longest turn of the Find window's event loop
// while it counts the matches of an expression in 100 MiB.
void windowFigures(const QByteArray &flat, int repeat)
{
    QWidget host;
    host.resize(500, 400);
    auto *view = new editor::TextView(&host);
    view->setGeometry(0, 0, 500, 400);
    view->setDocument(text::Document(flat));
    host.show();
    QApplication::processEvents();
    double goMs = 1e300;
    // The caret is put back at the start and painted first, so each run times the whole jump and
    // its paint.
    for (int run = 0; run < repeat; ++run) {
        view->setSelection(0, 0);
        view->viewport()->repaint();
        const double start = nowMs();
        const qint64 offset = find::offsetOfPosition(view->document(), { 1000000, 1 });
        view->setSelection(offset, offset);
        view->viewport()->repaint();
        goMs = std::min(goMs, nowMs() - start);
        if (view->document().lineAt(view->cursorPosition())
            != std::min<qint64>(999999, view->document().lineCount() - 1))
            std::printf("Go to line went wrong\n");
    }
    row("Go to line 1,000,000 in 100 MiB, to the next paint", goMs, "ms", QString(), 16, " ms",
        goMs <= 16);

    // Two passes: "the" without the expression box, then "t.e" as an expression. Each pass has a
    // Find window of its own that ends with its pass.
    for (const bool expression : { false, true }) {
        find::FindWindow window(view, &host);
        window.showFind();
        window.findChild<QLineEdit *>(QStringLiteral("findText"))
            ->setText(expression ? QStringLiteral("t.e") : QStringLiteral("the"));
        if (expression)
            window.findChild<QWidget *>(QStringLiteral("findRegularExpression"))
                ->setProperty("checked", true);
        view->setSelection(0, 0);
        LoopProbe probe;
        const double start = nowMs();
        probe.start();
        // findNext starts the count; the loop runs events until it is done, as in Replace All.
        window.findNext();
        while (window.isBusy())
            QApplication::processEvents();
        const double total = nowMs() - start;
        const double longest = probe.stop();
        row(qPrintable(QStringLiteral(
                "Find window counting %1 in 100 MiB (%2): longest wait for an event, total %3 ms")
                           .arg(expression ? QStringLiteral("t.e as an expression")
                                           : QStringLiteral("\"the\" ignoring case"),
                               window.status())
                           .arg(total, 0, 'f', 0)),
            longest, "ms", QString(), 50, " ms", longest <= 50);
    }
}

// The Find window counting an expression's matches in one long line, from Find Next to the count:
// the whole time and the longest wait for an event meanwhile.
void longLineCountFigure(const QByteArray &line, int repeat)
{
    QWidget host;
    host.resize(500, 400);
    auto *view = new editor::TextView(&host);
    view->setGeometry(0, 0, 500, 400);
    view->setDocument(text::Document(line));
    host.show();
    QApplication::processEvents();
    // The best total and the best longest wait are kept separately, so they may come from
    // different runs.
    double total = 1e300, longest = 1e300;
    QString status;
    for (int run = 0; run < repeat; ++run) {
        // A window of its own each run: it keeps the line it decoded for the next search.
        find::FindWindow window(view, &host);
        window.showFind();
        window.findChild<QWidget *>(QStringLiteral("findRegularExpression"))
            ->setProperty("checked", true);
        window.findChild<QLineEdit *>(QStringLiteral("findText"))->setText(QStringLiteral("t.e"));
        view->setSelection(0, 0);
        LoopProbe probe;
        const double start = nowMs();
        probe.start();
        window.findNext();
        while (window.isBusy())
            QApplication::processEvents();
        total = std::min(total, nowMs() - start);
        // The status kept is the last run's, for the row's label.
        longest = std::min(longest, probe.stop());
        status = window.status();
    }
    row(qPrintable(QStringLiteral("Find window counting t.e in one %1 MiB line (%2), key to count")
                       .arg(line.size() / MiB)
                       .arg(status)),
        total, "ms", QString(), 2000, " ms", total <= 2000);
    row("The same: longest wait for an event meanwhile", longest, "ms", QString(), 50, " ms",
        longest <= 50);
}

// One paint of the editor over the middle of a 10 MiB line with the Find window open on an
// expression, so that the visible matches are marked.
void marksFigure(const QByteArray &line, int repeat)
{
    QWidget host;
    host.resize(500, 400);
    auto *view = new editor::TextView(&host);
    view->setGeometry(0, 0, 500, 400);
    view->setDocument(text::Document(line));
    find::FindWindow window(view, &host);
    host.show();
    window.showFind();
    window.findChild<QWidget *>(QStringLiteral("findRegularExpression"))
        ->setProperty("checked", true);
    window.findChild<QLineEdit *>(QStringLiteral("findText"))->setText(QStringLiteral("[a-z]+"));
    // The caret in the middle makes the paint show the middle of the line, away from its start.
    view->setSelection(line.size() / 2, line.size() / 2);
    QApplication::processEvents();
    // Three times the runs, since one paint is short.
    const double paintMs = best(repeat * 3, [&] { view->viewport()->repaint(); });
    // The marks object is found by type among the view's children. The marked count is 0 when
    // there is none.
    const auto *marks = view->findChild<find::MatchMarks *>();
    const size_t marked = marks ? marks->marked().size() : 0;
    row(qPrintable(QStringLiteral(
            "Paint with the marks of an expression (%2 marked), middle of a %1 MiB line")
                       .arg(line.size() / MiB)
                       .arg(marked)),
        paintMs, "ms", QString(), 16, " ms", paintMs <= 16);
}

} // namespace

int main(int argc, char **argv)
{
    bool quick = false;
    bool longLineOnly = false;
    int repeat = 3;
    // Flags may come in any order. --repeat takes the next argument, and values below 1 become 1.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        if (std::strcmp(argv[i], "--long-line") == 0)
            longLineOnly = true;
        if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        // The child process comes back in through this flag and does only Replace All, on a text
        // of the size given after it.
        if (std::strcmp(argv[i], "--child-replace") == 0 && i + 1 < argc) {
            // The offscreen platform is set before any QApplication exists, so no display is
            // needed.
            qputenv("QT_QPA_PLATFORM", "offscreen");
            return replaceAllChild(argc, argv, std::atoll(argv[i + 1]));
        }
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const qint64 big = quick ? 4 * MiB : 100 * MiB;
    const qint64 line = quick ? 1 * MiB : 10 * MiB;
    // Quick mode overrides any --repeat given.
    if (quick)
        repeat = 1;

    std::printf("| figure | measured | target | met |\n|---|---|---|---|\n");
    if (longLineOnly) {
        // A one-argument argv, so that the bench's own flags are not handed to QApplication.
        int fakeArgc = 1;
        char name[] = "vp-bench-find";
        char *fakeArgv[] = { name, nullptr };
        QApplication app(fakeArgc, fakeArgv);
        longLineCountFigure(makeLines(line, true), repeat);
        return 0;
    }
    // Kept for the window figures and for the parent's count of "seven".
    const QByteArray lines = makeLines(big, false);
    searchFigures(quick ? "4 MiB of lines" : "100 MiB of lines", lines, repeat, true);
    searchFigures(quick ? "1 MiB line" : "10 MiB line", makeLines(line, true), repeat, false);

    // Replace All in a fresh process, best of the runs.
    double replaceMs = 1e300, perFile = 1e300, undoMs = 1e300, longestMs = 1e300;
    qint64 restored = -1;
    double peak = 0, empty = 0;
    // Each run forks and executes this same program, so the child's memory and peak are its own.
    for (int run = 0; run < repeat; ++run) {
        int ends[2];
        // Without a pipe there is nothing to read the child's figures from, so the bench stops
        // with status 1.
        if (::pipe(ends) != 0)
            return 1;
        const pid_t pid = ::fork();
        // The child's stdout goes into the pipe's write end, so its printed figures reach the
        // parent.
        if (pid == 0) {
            ::dup2(ends[1], STDOUT_FILENO);
            ::close(ends[0]);
            const std::string size = std::to_string(big);
            char self[] = "vp-bench-find";
            char flag[] = "--child-replace";
            char *args[] = { self, flag, const_cast<char *>(size.c_str()), nullptr };
            ::execv("/proc/self/exe", args);
            // Reached only if execv fails. _Exit ends the child with status 127 without running
            // the copied process's exit handlers or flushing its stdio.
            std::_Exit(127);
        }
        ::close(ends[1]);
        std::string output;
        char chunk[1024];
        ssize_t got;
        while ((got = ::read(ends[0], chunk, sizeof chunk)) > 0)
            output.append(chunk, size_t(got));
        ::close(ends[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child that crashed or returned nonzero ends the whole bench with status 1.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::printf("Replace All's process failed\n");
            return 1;
        }
        // Each "key value" line is read: timings keep the minimum over runs, while peak, empty and
        // count keep the last run's value.
        for (const QByteArray &l : QByteArray::fromStdString(output).split('\n')) {
            const QList<QByteArray> parts = l.split(' ');
            if (parts.size() != 2)
                continue;
            const double value = parts[1].toDouble();
            if (parts[0] == "longest")
                longestMs = std::min(longestMs, value);
            else if (parts[0] == "replace")
                replaceMs = std::min(replaceMs, value);
            else if (parts[0] == "perfile")
                perFile = std::min(perFile, value);
            else if (parts[0] == "peak")
                peak = value;
            else if (parts[0] == "empty")
                empty = value;
            else if (parts[0] == "undo")
                undoMs = std::min(undoMs, value);
            else if (parts[0] == "count")
                restored = qint64(value);
        }
    }
    // The text is built with the same seed as the child's, so this is the number of matches
    // Replace All met and undo must restore.
    const qint64 sevens = memmemCount(lines, "seven");
    if (restored != sevens)
        std::printf("Undo of Replace All left %lld matches of %lld\n",
            static_cast<long long>(restored), static_cast<long long>(sevens));
    row(qPrintable(QStringLiteral("Replace All of %1 matches in the Find window, to the next paint")
                       .arg(sevens)),
        replaceMs, "ms", QString(), 2000, " ms", replaceMs <= 2000);
    row("Replace All: longest wait for an event meanwhile", longestMs, "ms", QString(), 30, " ms",
        longestMs <= 30);
    // perfile is the minimum over runs, while the peak and empty memory in the label are the last
    // run's.
    row(qPrintable(QStringLiteral(
            "Replace All: peak memory above the empty program (%1 of %2 MiB), per byte of the file")
                       .arg(peak, 0, 'f', 1)
                       .arg(empty, 0, 'f', 1)),
        perFile, "x", QString(), 2.5, "x", perFile <= 2.5);
    row("Undo of that Replace All, to the next paint", undoMs, "ms", QString(), 100, " ms",
        undoMs <= 100);

    int fakeArgc = 1;
    char name[] = "vp-bench-find";
    char *fakeArgv[] = { name, nullptr };
    // Created only after all forks are done, so no QApplication exists in this process while it
    // forks.
    QApplication app(fakeArgc, fakeArgv);
    windowFigures(lines, repeat);
    longLineCountFigure(makeLines(line, true), repeat);
    marksFigure(makeLines(line, true), repeat);
    return 0;
}
