// Benchmark of the text engine alone: text::Document over generated text in memory, measured
// against a floor taken in the same run (one memcpy into fresh memory, a UTF-8 check). Each case
// runs in a child process of its own, so that its peak memory is its own. --quick runs small
// texts once and fails when a result is wrong; no timing ever fails it.

#include "text/document.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoreApplication>
#include <QStringList>

#include <malloc.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Figures = std::map<std::string, double>;

// Milliseconds from start to now as a fraction, e.g. 1.5 for 1500 microseconds; every timing below
// is taken with it.
double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sizes and counts for one run: main() shrinks them all for --quick, and --mib changes linesSize.
struct Options
{
    bool quick = false;
    // Runs per timed measurement; the figure kept is the fastest of them.
    int repeat = 3;
    // Size of the text of 80-column lines, 100 MiB unless --quick or --mib changes it.
    qint64 linesSize = 100 << 20;
    // Size of the text that has no line breaks at all.
    qint64 lineSize = 10 << 20;
    // Upper bound on the scattered edits of editCase, and the exact count of edits before the
    // session's typing.
    int edits = 10000;
    // typeCase and the query loop stop after it, editCase's edits after three times it, though
    // each loop runs at least five steps.
    double budgetMs = 3000; // for loops whose cost per step the engine decides
};

// A case reports figures, and an error when a result is wrong.
struct Outcome
{
    Figures figures;
    // Only the first failed check is kept; empty means every check passed.
    std::string error;
};

// Records what as the error only when ok is false and no earlier check failed, so the message
// names the first failure.
void check(Outcome &outcome, bool ok, const std::string &what)
{
    if (!ok && outcome.error.empty())
        outcome.error = what;
}

// The process's resident and peak resident memory in KiB; resetPeak() starts the peak anew.
qint64 statusKiB(const char *field)
{
    // A line reads like the field name, a colon, blanks, a number and a unit; the field must be
    // followed by its colon so that one name is not taken for the start of a longer one, and stoll
    // skips the blanks and stops at the unit.
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::stoll(line.substr(length + 1));
    }
    // Zero when the file cannot be read or the field is not in it.
    return 0;
}

void resetPeak()
{
    // On Linux, writing 5 to clear_refs sets the peak resident size back to the current one, so a
    // later VmHWM covers only what follows.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Words of the generated text: mostly ASCII, a multi-byte character now and then.
QByteArray makeText(qint64 size, int width)
{
    // Entries 0 to 14 are plain ASCII, 15 to 17 hold bytes of 0x80 and above. The literal is split
    // before the 5 so that the hex escape ends there and the 5 stays a character of its own.
    static const char *const words[] = { "the", "quick", "brown", "fox", "jumps", "over", "lazy",
        "dog", "lorem", "ipsum", "dolor", "sit", "amet", "note", "paper", "caf\xc3\xa9",
        "\xe2\x82\xac"
        "5",
        "\xf0\x9f\x93\x85" };
    // A fixed seed and a linear congruential step make the text identical in every run and in
    // every child process.
    quint64 state = 42;
    QByteArray text;
    // Room for the size plus one more word and a separator, since the loop can pass size by one
    // word.
    text.reserve(size + width + 2);
    qint64 column = 0;
    while (text.size() < size) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The high bits of the state are used, as the low bits of such a generator repeat with
        // short periods.
        const unsigned pick = unsigned(state >> 33);
        // About one pick in 16 takes one of entries 15 to 17, the rest one of 0 to 14: pick 32
        // gives 15 + 2 % 3 = 17, pick 33 gives 33 % 15 = 3.
        const char *word = words[pick % 16 == 0 ? 15 + pick / 16 % 3 : pick % 15];
        const qint64 length = qint64(std::strlen(word));
        // With a width, a word that would pass it starts a new line instead of following a space;
        // a word at column 0 is always appended whole, and width 0 gives one line with no breaks.
        if (width > 0 && column > 0 && column + 1 + length > width) {
            text.append('\n');
            column = 0;
        } else if (column > 0) {
            text.append(' ');
            ++column;
        }
        text.append(word, length);
        column += length;
    }
    return text;
}

// What a correct engine answers about valid UTF-8 text, counted the plain way.
struct Expected
{
    // A text with no newline is one line; each '\n' adds one.
    qint64 lines = 1;
    // UTF-16 code units of the text.
    qint64 units = 0;
};

// Counts on the bytes alone, so it holds only for valid UTF-8: a two-byte character adds 1 unit, a
// four-byte one 2.
Expected expect(const QByteArray &text)
{
    Expected e;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        e.lines += b == '\n';
        e.units += (b & 0xC0) != 0x80; // one per character
        e.units += b >= 0xF0; // a second for a character beyond U+FFFF
    }
    return e;
}

// The floor of opening: the bytes copied into fresh memory, and checked as UTF-8.
void measureFloor(const QByteArray &text, const Options &options, Figures &figures)
{
    // Start above any real time so that the first run sets the minimum.
    double copy = 1e300, validate = 1e300;
    for (int run = 0; run < options.repeat; ++run) {
        // Memory from mmap() is fresh every time; malloc() may hand back pages already touched.
        const size_t size = size_t(text.size());
        // The copy's time includes the mmap() call and the page faults of first touch, as opening
        // into new memory pays them too.
        auto start = Clock::now();
        void *fresh
            = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // A failed mapping marks the floor invalid rather than copying.
        if (fresh == MAP_FAILED)
            figures["invalid"] = 1;
        else
            std::memcpy(fresh, text.constData(), size);
        copy = std::min(copy, msSince(start));
        // Unmapped after the timing so that its cost is not counted.
        if (fresh != MAP_FAILED)
            ::munmap(fresh, size);
        start = Clock::now();
        // Timed apart from the copy; main() adds the two to get the floor.
        const bool valid = QByteArrayView(text).isValidUtf8();
        validate = std::min(validate, msSince(start));
        if (!valid)
            figures["invalid"] = 1;
    }
    figures["memcpy_ms"] = copy;
    figures["utf8_ms"] = validate;
}

Outcome openCase(const QByteArray &text, const Options &options)
{
    Outcome outcome;
    // The floor is taken in the same process on the same text, so the ratio compares like with
    // like.
    measureFloor(text, options, outcome.figures);
    check(outcome, !outcome.figures.count("invalid"),
        "the generated text is not UTF-8, or no memory");
    const Expected expected = expect(text);
    double best = 1e300;
    for (int run = 0; run < options.repeat; ++run) {
        // The peak is reset each run so that VmHWM minus VmRSS counts only what construction adds;
        // the text, already built and resident, is not in it.
        resetPeak();
        const qint64 before = statusKiB("VmRSS");
        const auto start = Clock::now();
        text::Document document(text);
        const double ms = msSince(start);
        best = std::min(best, ms);
        // Only the first run's peak is reported.
        if (run == 0)
            outcome.figures["peak_mib"] = double(statusKiB("VmHWM") - before) / 1024.0;
        check(outcome, document.size() == text.size(), "size");
        check(outcome, document.lineCount() == expected.lines, "lineCount");
        check(outcome, document.utf16Size() == expected.units, "utf16Size");
        // The last line starts just past the last '\n', or at 0 when there is none, as lastIndexOf
        // gives -1.
        const qint64 last = document.lineCount() - 1;
        check(outcome, document.lineStart(last) == text.lastIndexOf('\n') + 1, "lineStart");
        // The last 100 bytes read back through the engine must equal the text's own.
        check(outcome, document.bytes(text.size() - 100, text.size()) == text.right(100), "bytes");
    }
    outcome.figures["document_ms"] = best;
    return outcome;
}

// Keys typed at the end, each followed by what a view asks to repaint the caret's line and tell
// an input method and a screen reader where the caret is.
Outcome typeCase(const QByteArray &text, const Options &options)
{
    Outcome outcome;
    text::Document document(text);
    const qint64 size = document.size();
    const qint64 lines = document.lineCount();
    const qint64 units = document.utf16Size();
    qint64 changes = 0;
    // Counts each change the engine reports; one per replace() is expected.
    document.setListener([&](const text::Change &) { ++changes; });
    int keys = 0;
    qint64 sink = 0;
    const int maxKeys = options.quick ? 50 : 2000;
    const auto start = Clock::now();
    // At least five keys, so that a slow engine still gives a mean, then on until maxKeys or the
    // time budget runs out.
    while (keys < maxKeys && (keys < 5 || msSince(start) < options.budgetMs)) {
        // The caret is the document's end, so each key appends.
        const qint64 caret = document.size();
        document.replace(caret, caret, "x", text::Document::EditKind::Typing);
        const qint64 end = document.size();
        const qint64 line = document.lineAt(end);
        const qint64 lineStart = document.lineStart(line);
        const qint64 lineEnd = document.lineEnd(line);
        // At most the last 200 bytes of the caret's line, as a view would redraw them; on the
        // one-line text that line is the whole text.
        const QByteArray visible = document.bytes(std::max(lineStart, end - 200), lineEnd);
        // The sum keeps every query's result in use, and its being nonzero is checked after the
        // loop.
        sink += line + visible.size() + document.utf16At(end) - document.utf16At(lineStart)
            + document.previousCharacter(end) + document.offsetAtUtf16(document.utf16Size() - 1);
        ++keys;
    }
    const double ms = msSince(start);
    outcome.figures["keys"] = keys;
    // Mean microseconds per key, e.g. 1000 ms over 2000 keys gives 500.
    outcome.figures["key_us"] = ms * 1000.0 / keys;
    check(outcome, sink != 0 && changes == keys, "the listener missed a key");
    // An 'x' adds one byte, one UTF-16 unit and no line, so size and units grow by keys while the
    // line count stays.
    check(outcome, document.size() == size + keys, "size after typing");
    check(outcome, document.lineCount() == lines, "lineCount after typing");
    check(outcome, document.utf16Size() == units + keys, "utf16Size after typing");
    check(outcome, document.bytes(size, size + keys) == QByteArray(keys, 'x'), "typed bytes");
    // All keys typed in a row as EditKind::Typing must undo as one step, leaving nothing more to
    // undo.
    check(outcome, document.undo() && document.size() == size && !document.canUndo(),
        "the typing is one undo step");
    return outcome;
}

// Scattered edits of a few bytes, then queries at random places, then the whole text streamed
// out as Save streams it, against one memcpy of the same size. Last, everything deleted and the
// deletion undone.
Outcome editCase(const QByteArray &text, const Options &options)
{
    Outcome outcome;
    text::Document document(text);
    // In --quick a plain copy of the text gets every edit too, to be compared with the engine's
    // text at the end; otherwise it stays empty.
    std::string model = options.quick ? std::string(text.constData(), size_t(text.size())) : "";
    // A fixed seed gives the same edits in every run.
    std::mt19937_64 random(7);
    // A number in [0, n), or 0 when n is 0 or less.
    const auto below = [&](qint64 n) { return n > 0 ? qint64(random() % quint64(n)) : 0; };
    // Inserted bytes are drawn one at a time from this string, CR, LF and the bytes of multi-byte
    // characters included, so edits can split a CRLF pair and leave invalid UTF-8 behind.
    static const char alphabet[] = "abc \r\n\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
    int edits = 0;
    auto start = Clock::now();
    // The edits get three times the budget of the other loops.
    while (edits < options.edits && (edits < 5 || msSince(start) < options.budgetMs * 3)) {
        // from may equal the size, which inserts at the end.
        const qint64 from = below(document.size() + 1);
        // Two times in three nothing is removed; otherwise up to 19 bytes, cut off at the end of
        // the text.
        const qint64 to = std::min(document.size(), from + (random() % 3 ? 0 : below(20)));
        // Two times in three up to 19 bytes are inserted, otherwise none, so some edits only
        // delete and some change nothing.
        std::string inserted(size_t(random() % 3 ? below(20) : 0), ' ');
        for (char &c : inserted)
            c = alphabet[below(sizeof alphabet - 1)];
        document.replace(from, to, QByteArrayView(inserted.data(), qsizetype(inserted.size())));
        if (options.quick)
            model.replace(size_t(from), size_t(to - from), inserted);
        ++edits;
    }
    outcome.figures["edits"] = edits;
    outcome.figures["edit_us"] = msSince(start) * 1000.0 / edits;

    int queries = 0;
    qint64 sink = 0;
    start = Clock::now();
    while (queries < 10000 && (queries < 5 || msSince(start) < options.budgetMs)) {
        // Any offset from 0 to the size, the end included.
        const qint64 at = below(document.size() + 1);
        const qint64 line = document.lineAt(at);
        const qint64 unit = document.utf16At(at);
        sink += document.lineStart(line) + document.lineEnd(line) + unit
            + document.offsetAtUtf16(unit) + document.nextCharacter(at);
        // Mapping an offset to UTF-16 and back must land on the start of the character holding it,
        // for every offset drawn.
        check(outcome, document.offsetAtUtf16(unit) == document.characterStart(at),
            "offsetAtUtf16(utf16At(x)) is not the character at x");
        ++queries;
    }
    outcome.figures["queries"] = queries;
    outcome.figures["query_us"] = msSince(start) * 1000.0 / queries;

    const qint64 size = document.size();
    // A buffer of the edited size, which differs from the original text's.
    std::unique_ptr<char[]> out(new char[size_t(size)]);
    std::memset(out.get(), 0, size_t(size)); // both runs write into memory already touched
    double stream = 1e300, copy = 1e300;
    qint64 views = 0;
    for (int run = 0; run < options.repeat; ++run) {
        // at is where the next piece goes; views keeps the count of the last run only.
        qint64 at = 0;
        views = 0;
        start = Clock::now();
        document.forEachPiece(0, size, [&](QByteArrayView piece) {
            std::memcpy(out.get() + at, piece.data(), size_t(piece.size()));
            at += piece.size();
            ++views;
            return true;
        });
        stream = std::min(stream, msSince(start));
        // The pieces together must cover exactly the bytes from 0 to size.
        check(outcome, at == size, "forEachPiece covered the wrong size");
        start = Clock::now();
        // The edits changed the size, so the reference copy takes the smaller of the two sizes.
        std::memcpy(out.get(), text.constData(), size_t(std::min(size, qint64(text.size()))));
        copy = std::min(copy, msSince(start));
    }
    outcome.figures["stream_ms"] = stream;
    outcome.figures["stream_memcpy_ms"] = copy;
    outcome.figures["views"] = double(views);
    // The whole text as one array, kept to compare against after the undo.
    const QByteArray all = document.bytes();
    check(outcome, sink != 0 && all.size() == size, "bytes()");
    // In --quick the engine's text must match the plain copy byte for byte.
    if (options.quick)
        check(outcome, all == QByteArray(model.data(), qsizetype(model.size())),
            "the text after the edits differs from the model");

    start = Clock::now();
    // Everything from 0 to size replaced by nothing, timed alone.
    document.replace(0, size, {});
    outcome.figures["delete_all_ms"] = msSince(start);
    start = Clock::now();
    const bool undone = document.undo().has_value();
    outcome.figures["undo_delete_ms"] = msSince(start);
    // More than one line shows the text itself came back, not just its size, since the 80-column
    // text has many lines.
    check(outcome, undone && document.size() == size && document.lineCount() > 1,
        "undoing the deletion of everything");
    // 64 bytes from the middle must match what bytes() gave before the deletion.
    check(outcome, document.bytes(size / 2, size / 2 + 64) == all.mid(size / 2, 64),
        "the text after the undo");
    return outcome;
}

// Bytes the allocator has handed out and not got back: its arena and its own mappings.
qint64 heapInUse()
{
    // uordblks counts the bytes in use in glibc's arenas, hblkhd those in blocks it mapped on
    // their own.
    const struct mallinfo2 info = ::mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

// A long session: a file opened and edited here and there, a million characters typed in runs of
// up to 64 keys, each run somewhere else, a Backspace run now and then; every step undone and
// redone; then a small file opened in its place. The history's bytes are what clearing it gives
// back to the allocator, per typed character. Resident memory is read at the start, after the
// same session has run once on a small text (so that "the empty program" has the engine's code
// in memory, as a program that has opened a file has), after the session and after the small
// file.
Outcome sessionCase(const Options &options)
{
    Outcome outcome;
    // The whole session, run twice below: figures go to the map passed in, failed checks to
    // outcome.
    const auto session = [&](qint64 textSize, qint64 typedTarget, Figures &figures) {
        // Held through a pointer so that at the end the big document can be replaced in place by a
        // small one.
        auto document = std::make_unique<text::Document>(makeText(textSize, 80));
        std::mt19937_64 random(11);
        const auto below = [&](qint64 n) { return n > 0 ? qint64(random() % quint64(n)) : 0; };
        // Each edit puts "edit" in place of up to 19 bytes at a random offset.
        for (int i = 0; i < options.edits; ++i) {
            const qint64 from = below(document->size() + 1);
            document->replace(from, std::min(document->size(), from + below(20)), "edit");
        }
        // That history is dropped so that the heap and undo figures cover the typing alone.
        document->clearHistory();
        const qint64 sizeBefore = document->size();

        const qint64 heapBefore = heapInUse();
        qint64 typed = 0;
        int runs = 0;
        auto start = Clock::now();
        while (typed < typedTarget) {
            // The typing run is broken before each run, as when the caret has moved elsewhere.
            document->breakTypingRun();
            // A random caret, moved back to the start of the character it falls in so that no key
            // lands inside a multi-byte character.
            qint64 caret = document->characterStart(below(document->size() + 1));
            if (caret > 0 && document->at(caret - 1) == '\r')
                --caret; // not between a CR and an LF
            // From 1 to 64 keys in this run.
            const qint64 keys = 1 + below(64);
            for (qint64 k = 0; k < keys; ++k) {
                document->replace(caret, caret, "a", text::Document::EditKind::Typing);
                ++caret;
            }
            typed += keys;
            ++runs;
            // Whenever the count of runs, which the Backspace runs raise too, reaches a multiple
            // of eight, 1 to 5 Backspaces follow, never more than this run typed, so they erase
            // only its own characters.
            if (runs % 8 == 0) {
                document->breakTypingRun();
                const qint64 erased = std::min<qint64>(1 + below(5), keys);
                for (qint64 k = 0; k < erased; ++k) {
                    // Each Backspace removes the byte before the caret, one of the characters just
                    // typed.
                    document->replace(caret - 1, caret, {}, text::Document::EditKind::Typing);
                    --caret;
                }
                ++runs;
            }
        }
        // typed counts keys put in, not those erased, and the mean is over them.
        figures["type_us"] = msSince(start) * 1000.0 / double(typed);
        figures["typed"] = double(typed);
        const qint64 sizeTyped = document->size();
        // 4096 bytes from the middle, to compare after the redo.
        const QByteArray sample = document->bytes(sizeTyped / 2, sizeTyped / 2 + 4096);

        int undone = 0;
        start = Clock::now();
        // Undoes until nothing is left to undo.
        while (document->undo())
            ++undone;
        // max(1, ...) keeps the division defined when nothing was undone.
        figures["undo_us"] = msSince(start) * 1000.0 / std::max(1, undone);
        check(outcome, document->size() == sizeBefore, "the size after undoing everything");
        int redone = 0;
        start = Clock::now();
        while (document->redo())
            ++redone;
        figures["redo_us"] = msSince(start) * 1000.0 / std::max(1, redone);
        figures["steps"] = undone;
        check(outcome,
            undone == redone && document->size() == sizeTyped
                && document->bytes(sizeTyped / 2, sizeTyped / 2 + 4096) == sample,
            "undoing and redoing the session");

        // Heap after undo and redo, before clearing: minus the cleared figure it is what the
        // history held, minus heapBefore all that typing, undoing and redoing added.
        const qint64 heapHistory = heapInUse();
        document->clearHistory();
        const qint64 heapCleared = heapInUse();
        figures["history_per_char"] = double(heapHistory - heapCleared) / double(typed);
        // E.g. 50,000,000 bytes over 1,000,000 typed characters gives 50 per character.
        figures["heap_per_char"] = double(heapHistory - heapBefore) / double(typed);

        // Read while the big document is still open, then again once it has become the small file.
        figures["rss_session_mib"] = double(statusKiB("VmRSS")) / 1024.0;
        *document = text::Document(QByteArray("a small file\n"));
        figures["rss_small_mib"] = double(statusKiB("VmRSS")) / 1024.0;
    };
    Figures warm;
    // A warm-up on 64 KiB with 5000 characters; its figures are dropped, its failed checks kept.
    session(64 << 10, 5000, warm);
    // Read after the warm-up's document was freed at the end of the lambda.
    const double rssStart = double(statusKiB("VmRSS")) / 1024.0;
    // A million characters, or 100,000 with --quick.
    session(options.linesSize, options.quick ? 100000 : 1000000, outcome.figures);
    outcome.figures["rss_start_mib"] = rssStart;
    return outcome;
}

// Runs `run` in a child process and collects its figures through a pipe.
Outcome isolated(const std::function<Outcome()> &run)
{
    // fds[0] is the read end, fds[1] the write end.
    int fds[2];
    if (::pipe(fds) != 0)
        return { {}, "pipe() failed" };
    // Flushed before fork() so that nothing buffered is written by both processes.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Runs in the child only; the text the case builds lives and dies there, and _exit() below
        // leaves without running destructors or atexit handlers.
        const Outcome outcome = run();
        std::string report;
        // One line per figure, "name value"; to_string writes six decimals.
        for (const auto &[name, value] : outcome.figures)
            report += name + " " + std::to_string(value) + "\n";
        if (!outcome.error.empty())
            report += "error " + outcome.error + "\n";
        (void)!::write(fds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    // With the parent's write end closed, read() returns 0 once the child's end closes, which ends
    // the loop.
    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, size_t(n));
    ::close(fds[0]);
    // Reaped only after the whole report is read, so a child with a long report is not left
    // waiting on a full pipe.
    int status = 0;
    ::waitpid(pid, &status, 0);
    Outcome outcome;
    size_t at = 0;
    while (at < report.size()) {
        const size_t end = report.find('\n', at);
        const std::string line = report.substr(at, end - at);
        // A last line without a newline is taken whole.
        at = end == std::string::npos ? report.size() : end + 1;
        // Names hold no spaces, so the first space splits name from value; an error's text keeps
        // its own spaces.
        const size_t space = line.find(' ');
        if (line.compare(0, space, "error") == 0)
            outcome.error = line.substr(space + 1);
        else
            outcome.figures[line.substr(0, space)] = std::stod(line.substr(space + 1));
    }
    // A child that died by a signal or exited nonzero is an error even when it reported figures.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        outcome.error = "the case crashed";
    return outcome;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Options options;
    const QStringList arguments = app.arguments();
    // Small texts, one run each and short budgets; only wrong results fail this mode.
    if (arguments.contains(QLatin1String("--quick"))) {
        options.quick = true;
        options.repeat = 1;
        options.linesSize = 2 << 20;
        options.lineSize = 256 << 10;
        options.edits = 1000;
        options.budgetMs = 500;
    }
    // --mib N sets the 80-column text to N MiB, also after --quick; index 0 is the program, hence
    // i > 0.
    const QString mib = [&] {
        const qsizetype i = arguments.indexOf(QLatin1String("--mib"));
        return i > 0 && i + 1 < arguments.size() ? arguments[i + 1] : QString();
    }();
    if (!mib.isEmpty())
        options.linesSize = mib.toLongLong() << 20;

    // Sizes round down: 100 << 20 gives "100 MiB", 256 << 10 gives "256 KiB".
    const auto label = [](const char *what, qint64 size) {
        return std::string(what) + ", "
            + (size >= (1 << 20) ? std::to_string(size >> 20) + " MiB"
                                 : std::to_string(size >> 10) + " KiB");
    };
    struct Text
    {
        std::string name;
        qint64 size;
        int width;
    };
    // Width 0 makes the second text one line with no break.
    const Text texts[] = { { label("80-column lines", options.linesSize), options.linesSize, 80 },
        { label("one line", options.lineSize), options.lineSize, 0 } };
    int failures = 0;
    // Prints and counts a wrong result; the caller then skips the row, as its figures may be
    // missing and at() would throw.
    const auto failed = [&](const std::string &what, const Outcome &outcome) {
        if (outcome.error.empty())
            return false;
        std::printf("WRONG RESULT in %s: %s\n", what.c_str(), outcome.error.c_str());
        ++failures;
        return true;
    };

    std::printf("Open: construct a text::Document over bytes already in memory (ms, best of %d)\n",
        options.repeat);
    std::printf("%-26s %9s %9s %9s %9s %10s %7s\n", "text", "memcpy", "utf8 chk", "document",
        "/floor", "peak MiB", "/size");
    for (const Text &t : texts) {
        // Each case builds its own text inside the child, so the parent never holds it.
        const Outcome o = isolated([&] { return openCase(makeText(t.size, t.width), options); });
        if (failed("open " + t.name, o))
            continue;
        const Figures &f = o.figures;
        // The floor of opening: copying plus checking the bytes.
        const double floor = f.at("memcpy_ms") + f.at("utf8_ms");
        // The last column is peak MiB per MiB of text, e.g. 150 MiB over 100 MiB gives 1.500.
        std::printf("%-26s %9.1f %9.1f %9.1f %9.2f %10.1f %7.3f\n", t.name.c_str(),
            f.at("memcpy_ms"), f.at("utf8_ms"), f.at("document_ms"), f.at("document_ms") / floor,
            f.at("peak_mib"), f.at("peak_mib") / (double(t.size) / (1 << 20)));
    }

    std::printf("\nA key typed at the end, then the queries of a view's repaint (mean)\n");
    std::printf("%-26s %9s %12s\n", "text", "keys", "us per key");
    for (const Text &t : texts) {
        const Outcome o = isolated([&] { return typeCase(makeText(t.size, t.width), options); });
        if (failed("typing at the end of " + t.name, o))
            continue;
        std::printf(
            "%-26s %9.0f %12.1f\n", t.name.c_str(), o.figures.at("keys"), o.figures.at("key_us"));
    }

    // Edits and the session run on the 80-column text only.
    const Text &lines = texts[0];
    std::printf("\nScattered edits of up to 20 bytes on %s, then random queries, then the whole "
                "text streamed out (ms, best of %d) against one memcpy\n",
        lines.name.c_str(), options.repeat);
    std::printf("%7s %9s %8s %9s %10s %10s %7s %8s %11s %9s\n", "edits", "us/edit", "queries",
        "us/query", "stream ms", "memcpy ms", "ratio", "views", "delete all", "undo it");
    const Outcome o = isolated([&] { return editCase(makeText(lines.size, 80), options); });
    if (!failed("the scattered edits", o)) {
        const Figures &f = o.figures;
        std::printf("%7.0f %9.1f %8.0f %9.2f %10.1f %10.1f %7.2f %8.0f %11.3f %9.3f\n",
            f.at("edits"), f.at("edit_us"), f.at("queries"), f.at("query_us"), f.at("stream_ms"),
            f.at("stream_memcpy_ms"), f.at("stream_ms") / f.at("stream_memcpy_ms"), f.at("views"),
            f.at("delete_all_ms"), f.at("undo_delete_ms"));
    }
    std::printf("\nA long session on %s: typed in runs, all undone and redone, then a small "
                "file opened\n",
        lines.name.c_str());
    std::printf("%9s %7s %9s %9s %9s %10s %10s %10s %10s %10s\n", "typed", "steps", "us/key",
        "us/undo", "us/redo", "history/ch", "heap/ch", "RSS start", "session", "small file");
    const Outcome session = isolated([&] { return sessionCase(options); });
    if (!failed("the long session", session)) {
        const Figures &f = session.figures;
        std::printf("%9.0f %7.0f %9.2f %9.2f %9.2f %10.1f %10.1f %10.1f %10.1f %10.1f\n",
            f.at("typed"), f.at("steps"), f.at("type_us"), f.at("undo_us"), f.at("redo_us"),
            f.at("history_per_char"), f.at("heap_per_char"), f.at("rss_start_mib"),
            f.at("rss_session_mib"), f.at("rss_small_mib"));
    }
    std::printf(
        "\nmemcpy: into fresh memory from mmap(). utf8 chk: QByteArrayView::isValidUtf8. /floor: "
        "document / (memcpy + utf8 chk). peak: resident memory above the start of the "
        "construction, the text's own bytes not included. A query: lineAt, lineStart, "
        "lineEnd, utf16At, offsetAtUtf16, nextCharacter at one offset. views: runs of "
        "bytes forEachPiece handed out. history/ch: bytes the allocator gets back when the "
        "history is cleared after the session, per typed character; heap/ch: all it handed out "
        "while typing, undoing and redoing, per typed character. RSS in MiB.\n");
    if (failures)
        std::printf("%d case(s) gave a wrong result\n", failures);
    // Only wrong results set the exit status; timings never do.
    return failures ? 1 : 0;
}
