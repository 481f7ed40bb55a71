#include "app/command_line.h"

#include "host/file_name.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace app {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("command line", text);
}

// Exit status for a command line the program does not understand, as the shell's own tools use.
constexpr int usageError = 2;

// Options that QGuiApplication and QApplication read from the command line themselves, each with
// the value it takes. Hidden from the help: they are Qt's, not the program's.
const char *const qtValueOptions[] = { "platform", "platformpluginpath", "platformtheme", "plugin",
    "qwindowgeometry", "qwindowicon", "qwindowtitle", "session", "style", "stylesheet", "display",
    "geometry", "title", "name", "qmljsdebugger" };
const char *const qtFlagOptions[] = { "reverse", "widgetcount", "nograb", "dograb", "sync" };

} // namespace

CommandLine readCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    // Qt's own options are written with one dash and whole words (-platform offscreen).
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(tr("A notepad with a month calendar."));
    const QCommandLineOption help(
        { QStringLiteral("h"), QStringLiteral("help") }, tr("Show this help and end."));
    const QCommandLineOption version({ QStringLiteral("v"), QStringLiteral("version") },
        tr("Show the program's name and version and end."));
    parser.addOption(help);
    parser.addOption(version);
    for (const char *name : qtValueOptions) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char *name : qtFlagOptions) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    parser.addPositionalArgument(
        QStringLiteral("file"), tr("A text file to open in the window."), QStringLiteral("[FILE]"));

    CommandLine result;
    QString mistake;
    if (!parser.parse(arguments))
        mistake = parser.errorText();
    else if (parser.positionalArguments().size() > 1)
        mistake = tr("Only one file can be opened at a time.");

    if (!mistake.isEmpty()) {
        result.run = false;
        result.exitCode = usageError;
        result.standardError = mistake + QLatin1Char('\n') + parser.helpText();
    } else if (parser.isSet(help)) {
        result.run = false;
        result.standardOutput = parser.helpText();
    } else if (parser.isSet(version)) {
        result.run = false;
        result.standardOutput = QStringLiteral("Velmo Pellin 1.0\n");
    } else if (!parser.positionalArguments().isEmpty()) {
        // Absolute, so that Save and the error messages name the same file wherever the
        // program's working folder is later.
        result.file = host::absoluteFileName(parser.positionalArguments().constFirst());
    }
    return result;
}

QStringList commandLineArguments(int argc, const char *const *argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << host::fileNameFromBytes(argv[i]);
    return arguments;
}

} // namespace app
