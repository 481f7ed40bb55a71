#pragma once

#include <QString>
#include <QStringList>

namespace app {

// What the command line asks for: run the window, perhaps with a file to open in it, or print a
// text and end at once (help, version, a mistake) without ever needing a display.
struct CommandLine
{
    bool run = true;
    // When not running: the program's exit status and what it prints on each stream.
    int exitCode = 0;
    QString standardOutput;
    QString standardError;
    // The file to open once the window shows, as an absolute path; empty when none was given.
    QString file;
};

// Reads `arguments` (the program's name first). Accepts Qt's own window options, which the
// application object takes for itself later, so that they are not refused as unknown.
CommandLine readCommandLine(const QStringList &arguments);

// The program's arguments as readCommandLine() takes them. Unlike QCoreApplication::arguments(),
// a file name that is not valid UTF-8 keeps every byte (see host/file_name.h).
QStringList commandLineArguments(int argc, const char *const *argv);

} // namespace app
