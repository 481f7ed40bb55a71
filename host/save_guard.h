#pragma once

#include <QtGlobal>

#include <sys/types.h>

namespace host {

// Keeps the ways a desktop ends a program (SIGTERM, SIGINT, SIGHUP, and SIGPIPE or exit() when the
// X connection breaks) from leaving a save half done: while a save runs, such a signal is only
// noted, the save stops and undoes itself, and the signal then goes where it would have gone
// without the guard (the handler installed before it, or its default action); an exit() meanwhile
// finishes the undo from the process-wide note of the save before the process ends. With no save
// running, the signals act as they would without it.
class SaveGuard
{
public:
    // Installs the handler of each of these signals that is not ignored (a program started with
    // one ignored keeps it so), and, once, the exit-time undo.
    static void install();

    // Starts guarding one save; the process has at most one at a time. The destructor ends it and
    // then re-raises a signal that came meanwhile, so the process ends as the signal asked.
    SaveGuard();
    ~SaveGuard();
    SaveGuard(const SaveGuard &) = delete;
    SaveGuard &operator=(const SaveGuard &) = delete;

    // A signal came that asks the program to end: the save must stop and undo itself.
    static bool interrupted();

    // What an exit meanwhile undoes: the temporary file of a save through a new file, the backup
    // (and the record naming it) of a save in place and, once the old content is being
    // overwritten, the file itself (whose old content comes back from the backup first).
    // Each holds until it is cleared with an empty path or a descriptor of -1.
    static void setTemporary(const char *path);
    static void setBackup(const char *path, int descriptor, off_t size);
    static void setRecord(const char *path);
    static void setOverwriting(int file);
};

} // namespace host
