#include "host/save_guard.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace host {

namespace {

// SIGPIPE among them: when the X server dies, the program may first meet the broken connection
// by writing to it.
constexpr int guardedSignals[] = { SIGTERM, SIGINT, SIGHUP, SIGPIPE };

// Plain data with no destructor, so that it is still whole when the exit-time undo reads it, and
// read by a signal handler only through the two flags.
volatile sig_atomic_t g_saving = 0;
volatile sig_atomic_t g_pendingSignal = 0;
// The handler each signal had before ours, when it was one (the program's own way of ending,
// which keeps the unsaved text): a signal with no save running goes to it.
void (*g_previous[NSIG])(int) = {};

struct SaveInProgress
{
    char *temporary = nullptr;
    char *backup = nullptr;
    char *record = nullptr;
    int backupDescriptor = -1;
    off_t size = 0;
    int file = -1;
};
SaveInProgress g_save;

void replace(char *&slot, const char *path)
{
    std::free(slot);
    slot = path && *path ? ::strdup(path) : nullptr;
}

// What the signal does with no save running: the handler before ours, or else its default action,
// delivered as soon as the handler returns, as if ours had never been here.
void passOn(int signal)
{
    if (g_previous[signal]) {
        g_previous[signal](signal);
        return;
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void onSignal(int signal)
{
    if (g_saving) {
        g_pendingSignal = signal;
        return;
    }
    passOn(signal);
}

void installHandler(int signal)
{
    struct sigaction old = {};
    if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN
        || old.sa_handler == onSignal)
        return;
    g_previous[signal]
        = (old.sa_flags & SA_SIGINFO) || old.sa_handler == SIG_DFL ? nullptr : old.sa_handler;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
}

// Copies the backup over the file and cuts it there; true when the file holds its old content
// again, on disk.
bool putBackOldContent()
{
    static char buffer[1 << 16];
    if (::lseek(g_save.backupDescriptor, 0, SEEK_SET) != 0
        || ::lseek(g_save.file, 0, SEEK_SET) != 0)
        return false;
    off_t copied = 0;
    for (;;) {
        const ssize_t got = ::read(g_save.backupDescriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const ssize_t wrote = ::write(g_save.file, buffer + at, size_t(got - at));
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote < 0)
                return false;
            at += wrote;
        }
        copied += got;
    }
    return copied == g_save.size && ::ftruncate(g_save.file, copied) == 0
        && ::fsync(g_save.file) == 0;
}

// Runs when the program calls exit() during a save: Qt does so from inside the event processing
// of the save's progress display when the X connection breaks.
void undoAtExit()
{
    if (!g_saving)
        return;
    if (g_save.temporary)
        ::unlink(g_save.temporary);
    if (g_save.file >= 0 && !putBackOldContent())
        return; // the record and the backup stay, for the next start to try again
    if (g_save.record)
        ::unlink(g_save.record);
    if (g_save.backup)
        ::unlink(g_save.backup);
}

} // namespace

void SaveGuard::install()
{
    for (int signal : guardedSignals)
        installHandler(signal);
    static const bool atExit = std::atexit(undoAtExit) == 0;
    Q_UNUSED(atExit);
}

SaveGuard::SaveGuard()
{
    install();
    g_pendingSignal = 0;
    g_saving = 1;
}

SaveGuard::~SaveGuard()
{
    setTemporary(nullptr);
    setBackup(nullptr, -1, 0);
    setRecord(nullptr);
    setOverwriting(-1);
    g_saving = 0;
    const int signal = g_pendingSignal;
    g_pendingSignal = 0;
    if (signal != 0)
        passOn(signal);
}

bool SaveGuard::interrupted()
{
    return g_pendingSignal != 0;
}

void SaveGuard::setTemporary(const char *path)
{
    replace(g_save.temporary, path);
}

void SaveGuard::setBackup(const char *path, int descriptor, off_t size)
{
    replace(g_save.backup, path);
    g_save.backupDescriptor = descriptor;
    g_save.size = size;
}

void SaveGuard::setRecord(const char *path)
{
    replace(g_save.record, path);
}

void SaveGuard::setOverwriting(int file)
{
    g_save.file = file;
}

} // namespace host
