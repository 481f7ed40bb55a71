#include "app/command_line.h"
#include "app/main_window.h"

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
    window.show();
    // Starts with the keyboard focus, also where no window manager hands it out.
    window.activateWindow();
    if (!commandLine.file.isEmpty()) {
        // Opened from the event loop, once the window shows: an error message then has a window
        // to stand on, exactly as after Open.
        QMetaObject::invokeMethod(
            &window,
            [&window, &commandLine] {
                window.openPath(commandLine.file);
                // Where no window manager hands the keyboard back after a message, ask for it.
                window.activateWindow();
            },
            Qt::QueuedConnection);
    }
    return application.exec();
}
