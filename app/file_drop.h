#pragma once

#include <QString>

class QDropEvent;
class QMimeData;

namespace app {

// What a drag over the window asks of it: a file manager's list of files is the window's business,
// anything else (plain text above all) is left to whoever else takes it.
struct FileDrop
{
    enum Action {
        // Carries no list of files or links: not for the window.
        Ignore,
        // Exactly one file on this computer: open it as a file named on the command line.
        Open,
        // Several files, or something that is not a file on this computer: say why and change
        // nothing.
        Refuse,
    };
    Action action = Ignore;
    // Open: the file's absolute path.
    QString path;
    // Refuse: the message for the user.
    QString message;
};

// Reads the `text/uri-list` of a drag or drop; `data` may be null.
FileDrop readFileDrop(const QMimeData *data);

// For a window's drag-enter and drop handlers: reads the event's data and, unless it is to be
// ignored, accepts the event as a copy (a file manager deletes the file it offered when a move is
// accepted). A drag that cannot be a copy is ignored.
FileDrop takeFileDrop(QDropEvent *event);

} // namespace app
