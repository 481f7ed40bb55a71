// Measures the recovery journal on the real editor view: 1,000 keys typed at the end of a large
// file opened through the real Open command, with the journal's writer flushing as often as it
// can meanwhile (the worst key is the one that met a flush, the first of which checksums the whole
// text), the journal bytes that session wrote, and the time to recover it at the next start
// against the time of the Open itself; and Quit with 1,000 keys not yet written against a clean
// Quit.
// usage: vp-bench-journal [--quick] [--folder DIR]

#include "documents/document_commands.h"
#include "editor/text_view.h"
#include "host/posix_file_store.h"
#include "host/text_view_editor.h"
#include "recovery/journal_recorder.h"
#include "recovery/recovery_command.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

constexpr qint64 MiB = 1024 * 1024;

double nowMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

class NamedDialog : public host::FileDialog
{
public:
    QString name;
    bool showOpen() override { return true; }
    bool showSave() override { return true; }
    QString fileName() const override { return name; }
    void setFileName(const QString &fileName) override { name = fileName; }
};

class Errors : public host::ErrorReport
{
public:
    QStringList messages;
    void showError(const QString &message) override { messages << message; }
};

class AlwaysRecover : public host::RecoveryQuestion
{
public:
    int asked = 0;
    Answer ask(const QString &) override
    {
        ++asked;
        return Answer::Recover;
    }
};

// A key as the user presses it, through the view's own key handling and the paint it causes.
void press(editor::TextView &view, const QString &text)
{
    QKeyEvent down(QEvent::KeyPress, Qt::Key_X, {}, text);
    QApplication::sendEvent(&view, &down);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_X, {}, text);
    QApplication::sendEvent(&view, &up);
    view.viewport()->repaint();
}

int fail(const char *what)
{
    std::fprintf(stderr, "vp-bench-journal: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    qint64 size = 100 * MiB;
    QString folder = QDir::tempPath();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            size = MiB;
        else if (std::strcmp(argv[i], "--folder") == 0 && i + 1 < argc)
            folder = QString::fromLocal8Bit(argv[++i]);
        else
            return fail("usage: vp-bench-journal [--quick] [--folder DIR]");
    }
    QApplication application(argc, argv);
    QTemporaryDir scratch(folder + QStringLiteral("/vp-bench-journal-XXXXXX"));
    qputenv("XDG_STATE_HOME", scratch.path().toLocal8Bit() + "/state");
    const QString file = scratch.filePath(QStringLiteral("lines.txt"));
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly))
            return fail("cannot write the file");
        const QByteArray line = "The quick brown fox jumps over the lazy dog, line after line.\r\n";
        QByteArray block;
        while (block.size() < MiB)
            block += line;
        for (qint64 written = 0; written < size; written += block.size())
            out.write(block.left(qsizetype(std::min<qint64>(block.size(), size - written))));
    }

    double recoverMs = 0;
    bool same = false;
    editor::TextView view;
    host::TextViewEditor editor(&view);
    view.resize(600, 400);
    view.show();
    QApplication::processEvents();
    NamedDialog dialog;
    dialog.name = file;
    host::PosixFileStore files;
    Errors errors;
    double start = nowMs();
    if (!documents::openDocument(editor, dialog, files, errors))
        return fail("the file did not open");
    view.viewport()->repaint();
    const double openMs = nowMs() - start;
    const qint64 opened = view.document().size();

    // 1,000 keys at the end, each timed from its press to its paint; the worst and the median.
    const auto typeKeys = [&view](std::vector<double> &keys) {
        keys.clear();
        view.setSelection(view.document().size(), view.document().size());
        for (int key = 0; key < 1000; ++key) {
            const double pressed = nowMs();
            press(view, QString(QChar(u'a' + key % 26)));
            keys.push_back(nowMs() - pressed);
            QApplication::processEvents();
        }
        std::sort(keys.begin(), keys.end());
    };

    // The session as the program has it: the journal's 2 s delay, then its one flush.
    std::vector<double> keys;
    auto recorder = std::make_unique<recovery::JournalRecorder>();
    recorder->rebase(view.document(), file.toLocal8Bit());
    typeKeys(keys);
    recorder->flush();
    const qint64 written = recorder->bytesWritten();
    if (view.document().size() != opened + 1000)
        return fail("the keys did not all land");
    const QByteArray typed = view.document().bytes(opened, opened + 1000);
    // The program is gone without Quit: its journal is left for the next start, which recovers
    // it into an empty editor.
    recorder.reset();
    {
        editor::TextView next;
        host::TextViewEditor nextEditor(&next);
        NamedDialog nextDialog;
        AlwaysRecover question;
        recovery::JournalRecorder nextRecorder;
        nextRecorder.rebase(next.document(), {});
        start = nowMs();
        recovery::offerRecovery(nextEditor, next.document(), nextDialog, files, question,
            nextRecorder, errors, nullptr,
            [](const QString &line) { std::fprintf(stderr, "%s\n", qPrintable(line)); });
        recoverMs = nowMs() - start;
        same = question.asked == 1 && next.document().size() == opened + 1000
            && next.document().bytes(opened, opened + 1000) == typed
            && next.document().bytes(0, 4096) == view.document().bytes(0, 4096);
        nextRecorder.discard();
    }

    // The keys without a journal, then with its writer handed every key's change at once, so
    // that a flush (the first checksums the whole text) is under way during most of them.
    std::vector<double> bare;
    typeKeys(bare);
    recorder = std::make_unique<recovery::JournalRecorder>(0);
    recorder->rebase(view.document(), file.toLocal8Bit());
    typeKeys(keys);
    recorder->discard();

    // Quit: with nothing typed, and right after 1,000 keys that the journal has not written yet
    // (its delay not reached: the first write then also checksums the whole text), keeping them
    // as Quit does now, and removing the journal as Quit did before.
    const auto timeQuit = [&](bool typed, bool keep) {
        auto quitting = std::make_unique<recovery::JournalRecorder>(60 * 60 * 1000);
        quitting->rebase(view.document(), file.toLocal8Bit());
        if (typed)
            typeKeys(keys);
        const double pressed = nowMs();
        if (keep)
            quitting->close();
        else
            quitting->discard();
        quitting.reset();
        return nowMs() - pressed;
    };
    const double quitCleanMs = timeQuit(false, true);
    const double quitKeepingMs = timeQuit(true, true);
    const double quitRemovingMs = timeQuit(true, false);
    // The journal that Quit kept goes, as Discard at the next start would take it.
    const QString stateFolder = scratch.path() + QStringLiteral("/state/velmo-pellin/");
    for (const QString &name :
        QDir(stateFolder)
            .entryList({ QStringLiteral("journal-*"), QStringLiteral("copy-*") }, QDir::Files))
        QFile::remove(stateFolder + name);

    std::printf("file_mib %.0f\n", double(size) / MiB);
    std::printf("open_ms %.1f\n", openMs);
    std::printf("key_median_ms_no_journal %.3f\n", bare[bare.size() / 2]);
    std::printf("key_worst_ms_no_journal %.3f\n", bare.back());
    std::printf("key_median_ms_flushing %.3f\n", keys[keys.size() / 2]);
    std::printf("key_worst_ms_flushing %.3f\n", keys.back());
    std::printf("journal_bytes_after_1000_keys %lld\n", written);
    std::printf("recover_ms %.1f (%.2fx the open)\n", recoverMs, recoverMs / openMs);
    std::printf("recovered_same %d\n", int(same));
    std::printf("quit_ms_clean %.1f\n", quitCleanMs);
    std::printf("quit_ms_1000_unsaved_keys_kept %.1f\n", quitKeepingMs);
    std::printf("quit_ms_1000_unsaved_keys_removed_as_before %.1f\n", quitRemovingMs);
    return same ? 0 : 1;
}
