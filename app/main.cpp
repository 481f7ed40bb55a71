#include "app/command_line.h"
#include "app/main_window.h"
#include "app/program_end.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    app::CommandLine commandLine;
    {
        // Help, version and mistakes are answered before any display is needed.
        const QStringList arguments = app::commandLineArguments(argc, argv);
        QCoreApplication reader(argc, argv);
        commandLine = app::readCommandLine(arguments);
    }
    if (!commandLine.run) {
        std::fputs(commandLine.standardOutput.toLocal8Bit().constData(), stdout);
        std::fputs(commandLine.standardError.toLocal8Bit().constData(), stderr);
        return commandLine.exitCode;
    }

    QApplication application(argc, argv);
    app::Frmcalendar window;
    // A signal, the session's end or the display going away keeps the unsaved text as Quit does.
    const app::ProgramEnd ending(
        [&window] { window.keepUnsavedText(); }, [&window] { window.flushUnsavedText(); });
    window.show();
    // Starts with the keyboard focus, also where no window manager hands it out.
    window.activateWindow();
    // From the event loop, once the window shows, so that a message has a window to stand on,
    // exactly as after Open: first a save that the end of the last run cut short is undone, then
    // the file given on the command line is opened, then the text that a run which ended without
    // saving left is offered.
    QMetaObject::invokeMethod(
        &window,
        [&window, &commandLine] {
            window.recoverInterruptedSaves();
            if (!commandLine.file.isEmpty())
                window.openPath(commandLine.file);
            window.offerRecovery();
            // Where no window manager hands the keyboard back after a message, ask for it.
            window.activateWindow();
        },
        Qt::QueuedConnection);
    return application.exec();
}
