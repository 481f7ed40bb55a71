// Measures opening and saving big files and starting the program, against the floor of the same
// machine in the same run, and prints a table with each figure, its ratio and its target. Every
// case runs in a fresh process of this same program, best of several runs.

#include "bench/bench_cases.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Bytes in a mebibyte; file sizes, the quick unit and peakAbove's scaling all count in it.
constexpr qint64 MiB = 1024 * 1024;

// Settings for the parent run, filled by main from the command line and read by runAll.
struct Options
{
    bool quick = false;
    // The number of fresh processes per case; each figure reported is the best of them, and
    // --quick sets this to 1.
    int repeat = 3;
    QString folder; // where the files are made; a temporary folder when empty
    bool progress = false; // Open and Save report to a progress dialog
    QString only; // when set, only the files whose label holds it, and no targets
};

// One measured process: its figures, and its whole-life peak as its parent saw it.
struct ChildResult
{
    // True only when the child exited by itself with status 0, so a failed pipe, fork or exec, or
    // a crash, leaves it false.
    bool ok = false;
    // Filled from each output line of exactly two space-separated parts, name then number:
    // "open_ms 812.4" gives figures["open_ms"] = 812.4, while a line of any other shape is
    // dropped.
    std::map<std::string, double> figures;
    // From wait4's ru_maxrss, which Linux gives in KiB, so 262144 becomes 256 MiB.
    double peakMiB = 0;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// Re-runs this same program as a child in the given mode, gathers everything it prints on stdout,
// waits for it and parses its figures; the parent's own stdout never sees the child's lines.
ChildResult runChild(std::vector<std::string> arguments, bool passExecTime = false,
    const Environment &environment = {})
{
    ChildResult result;
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return result;
    // main tells a measured process from the parent run by this first argument.
    arguments.insert(arguments.begin(), "--child");
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Set after fork, so they reach only this child and what it execs, never the parent or
        // later children.
        for (const auto &[name, value] : environment)
            ::setenv(name.c_str(), value.c_str(), 1);
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        std::vector<char *> argv;
        // The child's argv[0] is fixed, while /proc/self/exe picks the same binary whatever path
        // it was started by.
        static char self[] = "vp-bench";
        argv.push_back(self);
        for (std::string &argument : arguments)
            argv.push_back(argument.data());
        char execTime[32];
        // The stamp is taken in the child just before execv and appended last, where main reads it
        // as argv[3] in startup mode, so the child can count its start-up from exec.
        if (passExecTime) {
            std::snprintf(
                execTime, sizeof execTime, "%lld", static_cast<long long>(bench::monotonicNs()));
            argv.push_back(execTime);
        }
        argv.push_back(nullptr);
        ::execv("/proc/self/exe", argv.data());
        // Reached only if execv fails; 127 makes ok false, and _Exit skips atexit handlers and the
        // stdio buffers copied from the parent.
        std::_Exit(127);
    }
    ::close(pipeEnds[1]);
    // The write end is closed above before reading, so read sees end of file once the child exits;
    // a parent copy left open would keep the loop waiting forever.
    if (pid < 0) {
        ::close(pipeEnds[0]);
        return result;
    }
    std::string output;
    char chunk[4096];
    ssize_t got;
    // On EINTR got is negative, so the max appends nothing and the read is retried; zero or any
    // other error ends the loop.
    while ((got = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR))
        output.append(chunk, size_t(std::max<ssize_t>(got, 0)));
    ::close(pipeEnds[0]);
    int status = 0;
    rusage usage {};
    // wait4 reaps the child and fills its resource usage in one call, retried only when
    // interrupted.
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) { }
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.peakMiB = double(usage.ru_maxrss) / 1024.0;
    // A line such as "recover_ms 3.1 (0.2x)" splits into more than two parts and is ignored.
    for (const QByteArray &line : QByteArray::fromStdString(output).split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2)
            result.figures[parts[0].toStdString()] = parts[1].toDouble();
    }
    return result;
}

// Words for the generated text: mostly ASCII, with a few multi-byte characters in the UTF-8
// files and single high bytes (never a valid UTF-8 sequence) in the legacy one.
const char *const asciiWords[] = { "the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog",
    "lorem", "ipsum", "dolor", "sit", "amet", "month", "day", "note", "write", "read", "paper",
    "pen", "window", "year", "seven", "of" };
const char *const utf8Words[] = { "caf\xc3\xa9", "na\xc3\xafve",
    "\xe2\x82\xac"
    "5",
    "\xe2\x80\x94", "\xf0\x9f\x93\x85" };
// Hebrew and Arabic words with an Arabic comma and numbers, for a line that runs right to left.
const char *const rightToLeftWords[]
    = { "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", "\xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d",
          "\xd7\xa1\xd7\xa4\xd7\xa8", "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7",
          "\xd8\xa8\xd8\xa7\xd9\x84\xd8\xb9\xd8\xa7\xd9\x84\xd9\x85",
          "\xd9\x83\xd8\xaa\xd8\xa7\xd8\xa8\xd8\x8c", "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85", "2026",
          "\xd9\xa1\xd9\xa2" };
const char *const legacyWords[] = { "caf\xe9", "na\xefve",
    "\x80"
    "5",
    "\x93quoted\x94",
    "\xbd"
    "cup" };

// Yields the same word sequence for every instance, because each starts from one fixed state and
// makeLines takes it by value; every generated file is therefore identical from run to run.
class WordSource
{
public:
    // One word in 16 from `special`, the rest ASCII; or the other way round when `mostlySpecial`.
    explicit WordSource(const char *const *special, int specialCount, bool mostlySpecial = false)
        : m_special(special)
        , m_specialCount(specialCount)
        , m_mostlySpecial(mostlySpecial)
    {
    }
    const char *next()
    {
        // A linear congruential step; only the upper bits, taken below, decide which word comes
        // out.
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        const unsigned pick = unsigned(m_state >> 33);
        // With mostlySpecial false, a pick divisible by 16 takes a special word, 1 in 16; with it
        // true the comparison flips, so 15 in 16 are special. A count of zero always gives ASCII.
        if (m_specialCount && (pick % 16 == 0) != m_mostlySpecial)
            return m_special[pick / 16 % unsigned(m_specialCount)];
        return asciiWords[pick % (sizeof asciiWords / sizeof *asciiWords)];
    }

private:
    const char *const *m_special;
    int m_specialCount;
    bool m_mostlySpecial;
    quint64 m_state = 42;
};

// Lines of up to `width` bytes before the line end, cut to exactly `size` bytes.
QByteArray makeLines(qint64 size, int width, const char *lineEnd, WordSource words)
{
    QByteArray text;
    // Whole lines may run past size before the final truncate; the extra room covers one such line
    // of ordinary width.
    text.reserve(size + 256);
    QByteArray line;
    // Whole lines are added until size is reached or passed, and truncate then cuts the excess, so
    // a file may end in the middle of a line.
    while (text.size() < size) {
        line.clear();
        for (;;) {
            const char *word = words.next();
            const qsizetype length = qsizetype(std::strlen(word));
            // A line always takes its first word, even one longer than width, so no line is empty;
            // after that a word joins only if a space plus it still fits. With width 79, "the
            // quick" (9) takes "brown" because 9 + 1 + 5 = 15.
            if (!line.isEmpty() && line.size() + 1 + length > width)
                break;
            if (!line.isEmpty())
                line.append(' ');
            line.append(word, length);
        }
        text.append(line).append(lineEnd);
    }
    text.truncate(size);
    return text;
}

// True only when every byte was written and QFile's buffer flushed to the kernel; flush does not
// wait for the disk.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size() && file.flush();
}

struct BenchFile
{
    // Also matched by --only and shown through sizeLabel in both tables.
    const char *label;
    qint64 size;
    // Called once in runAll with size, and its result is written to path.
    std::function<QByteArray(qint64)> make;
    QString path;
    // Marks the file whose opens must also report encoding 1 for the case to count as exact.
    bool legacy = false;
    bool oneLine = false;
};

// The order is fixed: runAll reads measured[1], [2], [3], [5] and [6] and files[2] by position, so
// a new case belongs at the end.
std::vector<BenchFile> benchFiles(bool quick)
{
    // The quick run keeps the cases and shrinks every file a hundredfold.
    const qint64 unit = quick ? MiB / 100 : MiB;
    const auto utf8Lines
        = [](qint64 size) { return makeLines(size, 79, "\n", WordSource(utf8Words, 5)); };
    std::vector<BenchFile> files;
    files.push_back({ "lines, 1", unit, utf8Lines });
    files.push_back({ "lines, 10", 10 * unit, utf8Lines });
    files.push_back({ "lines, 100", 100 * unit, utf8Lines });
    files.push_back({ "one line, 10", 10 * unit, [](qint64 size) {
                         return makeLines(
                             size, std::numeric_limits<int>::max(), "", WordSource(utf8Words, 5));
                     } });
    files.back().oneLine = true;
    files.push_back({ "legacy 8-bit, 100", 100 * unit,
        [](qint64 size) { return makeLines(size, 78, "\r\n", WordSource(legacyWords, 5)); } });
    files.back().legacy = true;
    // Right-to-left words with a few Latin ones: its first paint finds the levels of the whole
    // line and walks all of it.
    files.push_back({ "one line RTL, 10", 10 * unit, [](qint64 size) {
                         return makeLines(size, std::numeric_limits<int>::max(), "",
                             WordSource(rightToLeftWords, 9, true));
                     } });
    files.back().oneLine = true;
    // The same with one tab near its start, which every later x depends on.
    files.push_back({ "one line RTL+tab, 10", 10 * unit, [](qint64 size) {
                         QByteArray line = makeLines(size, std::numeric_limits<int>::max(), "",
                             WordSource(rightToLeftWords, 9, true));
                         // The first space at or after byte 64 becomes the tab, which leaves the
                         // size unchanged.
                         line[line.indexOf(' ', 64)] = '\t';
                         return line;
                     } });
    files.back().oneLine = true;
    return files;
}

// The best (lowest) value of a figure over the runs, or -1 when no run gave it.
double best(const std::vector<ChildResult> &runs, const std::string &key)
{
    double value = -1;
    for (const ChildResult &run : runs) {
        const auto found = run.figures.find(key);
        if (found != run.figures.end() && (value < 0 || found->second < value))
            value = found->second;
    }
    return value;
}

double bestPeak(const std::vector<ChildResult> &runs)
{
    double value = -1;
    for (const ChildResult &run : runs)
        value = value < 0 ? run.peakMiB : std::min(value, run.peakMiB);
    return value;
}

// For example "lines, 100" at 100 MiB gives "lines, 100 (100 MiB)"; any size not a whole MiB is
// shown in whole KiB, rounded down.
QString sizeLabel(const BenchFile &file)
{
    if (file.size % MiB == 0)
        return QStringLiteral("%1 (%2 MiB)").arg(file.label).arg(file.size / MiB);
    return QStringLiteral("%1 (%2 KiB)").arg(file.label).arg(file.size / 1024);
}

// One row of the closing table: figure and limit are preformatted text, and met alone decides
// between yes and NO.
struct Target
{
    QString what;
    QString figure;
    QString limit;
    bool met;
};

// Writes the files, measures each in fresh children, prints the per-file table and the breakdown
// of the open, then start-up and the targets; returns 1 when any case or round trip failed.
int runAll(const Options &options)
{
    // Made even when a folder is given; it is removed when runAll returns, taking the files with
    // it only when they were written inside it.
    QTemporaryDir temporary;
    const QString folder = options.folder.isEmpty() ? temporary.path() : options.folder;
    // The scratch folder is handed to the floor and open children.
    QDir().mkpath(folder + QStringLiteral("/scratch"));
    const QString scratch = folder + QStringLiteral("/scratch");

    std::vector<BenchFile> files = benchFiles(options.quick);
    // A substring match on the label: --only RTL keeps both right-to-left files.
    if (!options.only.isEmpty())
        files.erase(std::remove_if(files.begin(), files.end(),
                        [&](const BenchFile &file) {
                            return !QString::fromLatin1(file.label).contains(options.only);
                        }),
            files.end());
    // Files are numbered by position after the filtering, so names change with --only.
    for (int i = 0; i < int(files.size()); ++i) {
        files[i].path = folder + QStringLiteral("/file%1.txt").arg(i);
        if (!writeFile(files[i].path, files[i].make(files[i].size))) {
            std::fprintf(stderr, "bench: cannot write %s\n", qPrintable(files[i].path));
            return 1;
        }
    }
    // Leaves no dirty pages behind to be written back in the middle of a measurement.
    ::sync();

    bool allHeld = true;
    std::printf("Velmo Pellin benchmark: %s files, best of %d runs, each case in a fresh "
                "process; page cache warm%s.\n\n",
        options.quick ? "small (quick)" : "full-size", options.repeat,
        options.progress ? "; Open and Save report progress" : "");
    std::printf("%-26s %9s %9s %6s %9s %9s %6s %10s %6s %9s %6s %6s %5s\n", "file", "read+chk",
        "open", "ratio", "write", "save", "ratio", "peak MiB", "/size", "scroll", "type", "middle",
        "exact");

    // Its fields are filled by position below, so the list of best() calls must keep this order.
    struct Measured
    {
        double floorRead, open, floorWrite, save, openPeak, emptyPeak, scroll, type, middle;
        // The memory the document costs: the peak after open above the shown empty editor's.
        double peakAbove(const BenchFile &file) const
        {
            // With an open peak of 250 MiB, an empty editor at 30 MiB and a 100 MiB file, this
            // gives 220 / 100 = 2.2 bytes per byte of file.
            return (openPeak - emptyPeak) * MiB / double(file.size);
        }
    };
    std::vector<Measured> measured;
    QString stepLines;
    for (const BenchFile &file : files) {
        std::vector<ChildResult> floors, opens, steps;
        // Every run of every kind is its own process, so no run inherits another's heap or
        // in-program caches; only the page cache is shared.
        for (int run = 0; run < options.repeat; ++run) {
            steps.push_back(runChild({ "steps", file.path.toStdString() }));
            floors.push_back(runChild({ "floor", file.path.toStdString(), scratch.toStdString() }));
            std::vector<std::string> open
                = { "open", file.path.toStdString(), scratch.toStdString() };
            if (options.progress)
                open.push_back("progress");
            opens.push_back(runChild(open));
        }
        bool exact = true;
        // A case is exact only if every open run succeeded and reported round_trip as 1, and every
        // floor and step run succeeded.
        for (const ChildResult &run : opens) {
            exact = exact && run.ok && run.figures.count("round_trip")
                && run.figures.at("round_trip") == 1;
            // The legacy file must really be taken as legacy text, or it tests nothing new.
            if (file.legacy && run.figures.count("encoding") && run.figures.at("encoding") != 1)
                exact = false;
        }
        for (const ChildResult &run : floors)
            exact = exact && run.ok;
        for (const ChildResult &run : steps)
            exact = exact && run.ok;
        allHeld = allHeld && exact;
        // best gives -1 for a figure that no run printed, and that -1 then shows in the row and
        // its ratios.
        const Measured m { best(floors, "floor_read_ms"), best(opens, "open_ms"),
            best(floors, "floor_write_ms"), best(opens, "save_ms"), best(opens, "open_peak_mib"),
            best(opens, "empty_editor_peak_mib"), best(opens, "scroll_end_ms"),
            best(opens, "type_at_end_ms"), best(opens, "type_middle_ms") };
        measured.push_back(m);
        stepLines.append(QString::asprintf("%-26s %9.1f %9.1f %9.1f %9.1f\n",
            qPrintable(sizeLabel(file)), best(steps, "step_read_ms"), best(steps, "step_decode_ms"),
            best(steps, "step_load_ms"), best(steps, "step_paint_ms")));
        std::printf(
            "%-26s %9.1f %9.1f %6.2f %9.1f %9.1f %6.2f %10.1f %6.2f %9.1f %6.1f %6.1f %5s\n",
            qPrintable(sizeLabel(file)), m.floorRead, m.open, m.open / m.floorRead, m.floorWrite,
            m.save, m.save / m.floorWrite, m.openPeak, m.peakAbove(file), m.scroll, m.type,
            m.middle, exact ? "yes" : "NO");
        // Each row appears as soon as its file is done, even when stdout is a pipe.
        std::fflush(stdout);
    }

    std::printf("\nWhere the open time goes (ms, best of the runs of each step)\n%-26s %9s %9s %9s "
                "%9s\n%s",
        "file", "read", "decode", "load", "paint", qPrintable(stepLines));
    // With files filtered out, the fixed positions used for the targets may not exist, so the run
    // ends after the breakdown table.
    if (!options.only.isEmpty())
        return allHeld ? 0 : 1;

    std::vector<ChildResult> starts;
    for (int run = 0; run < options.repeat; ++run)
        starts.push_back(runChild({ "startup" }, true));
    for (const ChildResult &run : starts)
        allHeld = allHeld && run.ok;
    const double startMs = best(starts, "startup_ms");
    const double startRss = best(starts, "startup_rss_mib");
    std::printf("\nStart-up, empty document, exec to the end of the window's first expose "
                "(offscreen): %.1f ms, RSS %.1f MiB (peak %.1f MiB)\n",
        startMs, startRss, bestPeak(starts));
    // Under a real X server too, where the window's first expose waits for the server to map
    // it, as on a desktop. Skipped when no Xvfb is installed.
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    // Skipped in quick runs as well.
    if (!xvfb.isEmpty() && !options.quick) {
        // A display number derived from the process id: pid 12345 gives 90 + 45, so ":135".
        const std::string display = ":" + std::to_string(90 + ::getpid() % 100);
        const pid_t server = ::fork();
        if (server == 0) {
            // Xvfb's own messages would otherwise go to this process's stdout, into the table.
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            const QByteArray program = QFile::encodeName(xvfb);
            ::execl(program.constData(), "Xvfb", display.c_str(), "-screen", "0", "1024x768x24",
                "-nolisten", "tcp", static_cast<char *>(nullptr));
            std::_Exit(127);
        }
        const QString socket
            = QStringLiteral("/tmp/.X11-unix/X") + QString::fromStdString(display.substr(1));
        // Waits at most 50 × 100 ms, 5 s, for the server's socket; the runs go ahead either way,
        // and a missing window shows as failed runs.
        for (int waited = 0; waited < 50 && !QFile::exists(socket); ++waited)
            ::usleep(100000);
        std::vector<ChildResult> xStarts;
        for (int run = 0; run < options.repeat; ++run)
            xStarts.push_back(runChild(
                { "startup" }, true, { { "DISPLAY", display }, { "QT_QPA_PLATFORM", "xcb" } }));
        ::kill(server, SIGTERM);
        ::waitpid(server, nullptr, 0);
        bool xOk = true;
        for (const ChildResult &run : xStarts)
            xOk = xOk && run.ok;
        if (xOk)
            std::printf("Start-up as above under Xvfb (xcb): %.1f ms, RSS %.1f MiB (peak %.1f "
                        "MiB)\n",
                best(xStarts, "startup_ms"), best(xStarts, "startup_rss_mib"), bestPeak(xStarts));
        else
            std::printf("Start-up under Xvfb: the window never showed\n");
    }
    std::printf("Times in ms. read+chk: read() into fresh memory plus a UTF-8 check. write: one "
                "write() plus fsync() of the same bytes. open: read, decode, load, first paint. "
                "save: encode, write, fsync, rename. peak: the process's peak RSS after open, Qt "
                "and the shown editor included; /size: the peak above the shown empty editor's, "
                "per byte of the file. scroll: Ctrl+End and paint. type: one key at the end and "
                "paint. middle: one key in the middle of the text, already scrolled there, and "
                "paint. exact: saved file identical to the original. A key with a screen reader "
                "listening: bench/screen_reader.sh.\n\n");

    // By position: 1 is "lines, 10", 2 "lines, 100", 3 "one line, 10", 5 "one line RTL, 10" and 6
    // "one line RTL+tab, 10"; the legacy file takes part only in exactness.
    const Measured &ordinary = measured[1], &big = measured[2], &line = measured[3],
                   &rightToLeft = measured[5], &tabbed = measured[6];
    // The slowest single interaction across the large and one-line files, held to a single 16 ms
    // limit.
    const double worstKey
        = std::max({ line.scroll, line.type, line.middle, big.type, big.middle, rightToLeft.scroll,
            rightToLeft.type, rightToLeft.middle, tabbed.scroll, tabbed.type, tabbed.middle });
    // Start-up under Xvfb has no fixed limit here: it is compared with the previous build's
    // on the same machine (bench/README.md), since a figure from another machine says nothing.
    std::vector<Target> targets = {
        { "Open 100 MiB vs floor", QString::asprintf("%.2fx", big.open / big.floorRead), "1.3x",
            big.open <= 1.3 * big.floorRead },
        { "Open 100 MiB peak above empty vs size",
            QString::asprintf("%.2fx", big.peakAbove(files[2])), "1.3x",
            big.peakAbove(files[2]) <= 1.3 },
        { "Save 100 MiB vs floor", QString::asprintf("%.2fx", big.save / big.floorWrite), "1.3x",
            big.save <= 1.3 * big.floorWrite },
        { "Open one 10 MiB line vs 10 MiB of lines",
            QString::asprintf("%.2fx", line.open / ordinary.open), "1x",
            line.open <= ordinary.open },
        { "Open one 10 MiB RTL line vs 10 MiB of lines",
            QString::asprintf("%.2fx", rightToLeft.open / ordinary.open), "-", true },
        { "Worst of scroll/key at end or middle", QString::asprintf("%.1f ms", worstKey), "16 ms",
            worstKey <= 16 },
        { "Start-up offscreen", QString::asprintf("%.1f ms", startMs), "100 ms", startMs <= 100 },
        { "Start-up RSS offscreen", QString::asprintf("%.1f MiB", startRss), "40 MiB",
            startRss <= 40 },
    };
    // allHeld here also covers the offscreen start-up runs, not only the files.
    targets.push_back(
        { "Round trip byte-exact, every file", allHeld ? "yes" : "NO", "yes", allHeld });
    std::printf("%-40s %10s %10s  %s\n", "target", "measured", "limit", "met");
    for (const Target &target : targets)
        std::printf("%-40s %10s %10s  %s\n", qPrintable(target.what), qPrintable(target.figure),
            qPrintable(target.limit), target.met ? "yes" : "NO");
    // Targets are still printed and judged in quick runs, with this note beside them.
    if (options.quick)
        std::printf("(quick run: small files; the timings say nothing about the targets)\n");
    // Only a broken case or a broken round trip fails the run; the timings are for people.
    return allHeld ? 0 : 1;
}

int usage()
{
    std::fprintf(stderr,
        "usage: vp-bench [--quick] [--repeat N] [--folder DIR] [--progress] [--only LABEL]\n");
    // 2 for bad arguments, distinct from the 1 that runAll returns for a failed case.
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    // A child's argv is program, --child, mode, then that mode's arguments as runChild builds
    // them; a count that fits no mode falls through to usage.
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
        const std::string mode = argv[2];
        if (mode == "floor" && argc == 5)
            return bench::measureFloor(
                QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
        // A sixth argument is accepted only if it is "progress", and argc == 6 then turns progress
        // reporting on.
        if (mode == "open" && (argc == 5 || (argc == 6 && std::strcmp(argv[5], "progress") == 0))) {
            const QString file = QString::fromLocal8Bit(argv[3]);
            const QString scratch = QString::fromLocal8Bit(argv[4]);
            // Qt is given only argv[0], so it never sees the child's own arguments.
            int qtArgc = 1;
            return bench::measureOpenSave(qtArgc, argv, file, scratch, argc == 6);
        }
        if (mode == "steps" && argc == 4) {
            const QString file = QString::fromLocal8Bit(argv[3]);
            int qtArgc = 1;
            return bench::measureOpenSteps(qtArgc, argv, file);
        }
        if (mode == "startup" && argc == 4) {
            // The parent's monotonic clock just before exec, in nanoseconds, against which the
            // child measures its start-up.
            const qint64 execNs = std::strtoll(argv[3], nullptr, 10);
            int qtArgc = 1;
            return bench::measureStartUp(qtArgc, argv, execNs);
        }
        return usage();
    }
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--quick") {
            // Options are read in order, so "--repeat 5 --quick" runs once while "--quick --repeat
            // 5" runs five times.
            options.quick = true;
            options.repeat = 1;
        } else if (argument == "--repeat" && i + 1 < argc) {
            // A non-numeric or zero count comes out of atoi as 0 and becomes 1.
            options.repeat = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--progress") {
            options.progress = true;
        } else if (argument == "--only" && i + 1 < argc) {
            options.only = QString::fromLocal8Bit(argv[++i]);
        } else if (argument == "--folder" && i + 1 < argc) {
            options.folder = QString::fromLocal8Bit(argv[++i]);
        } else {
            return usage();
        }
    }
    // Set before any child is forked so every child inherits it; runChild's environment list can
    // still override it, as the Xvfb runs do with xcb.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return runAll(options);
}
