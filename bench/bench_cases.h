#pragma once

// The measurements themselves. Each runs in a freshly executed process of its own, so that its
// memory is fresh, its peak is its own and no cache of an earlier case helps it. Each prints its
// figures as "key value" lines on standard output and returns the process's exit status.

#include <QString>

namespace bench {

// The floor: one read() of the file into fresh memory plus a UTF-8 check, and one write() of the
// same bytes plus fsync() into a new file in the scratch folder.
int measureFloor(const QString &file, const QString &scratch);

// The real Open and Save commands on the real editor control, shown offscreen: open (read,
// decode, load, first paint), scroll to the end, save into the scratch folder, compare the saved
// file with the original byte for byte, then type at the end of the text and undo it. With
// `withProgress`, both commands report to the progress dialog, as the program's do.
int measureOpenSave(
    int &argc, char **argv, const QString &file, const QString &scratch, bool withProgress = false);

// The steps of the Open command timed one by one: read, decode, load into the editor, paint.
int measureOpenSteps(int &argc, char **argv, const QString &file);

// The program's window with an empty document, from the exec() of this process (at `execNs` on
// the monotonic clock) to the end of the window's first expose.
int measureStartUp(int &argc, char **argv, qint64 execNs);

qint64 monotonicNs();

} // namespace bench
