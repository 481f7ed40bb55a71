// The command line: what each form asks for, and the real program answering --help, --version
// and mistakes with its exit status and no display at all.
#include "app/command_line.h"
#include "host/file_name.h"

#include <QDir>
#include <QProcess>
#include <QTest>

class CommandLineTest : public QObject
{
    Q_OBJECT
private slots:
    void reads_data();
    void reads();
    void fileNamesKeepTheirBytes_data();
    void fileNamesKeepTheirBytes();
    void fileArgumentKeepsItsBytes();
    void programAnswersWithoutADisplay_data();
    void programAnswersWithoutADisplay();
};

void CommandLineTest::reads_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("run");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("error");

    const QString here = QDir::currentPath();
    QTest::newRow("nothing") << QStringList {} << true << 0 << QString() << QString() << QString();
    QTest::newRow("relative file") << QStringList { "notes.txt" } << true << 0
                                   << here + "/notes.txt" << QString() << QString();
    QTest::newRow("absolute file")
        << QStringList { "/tmp/a b.txt" } << true << 0 << "/tmp/a b.txt" << QString() << QString();
    QTest::newRow("file after --")
        << QStringList { "--", "-v" } << true << 0 << here + "/-v" << QString() << QString();
    QTest::newRow("Qt's own options pass")
        << QStringList { "-platform", "offscreen", "-reverse", "f" } << true << 0 << here + "/f"
        << QString() << QString();
    QTest::newRow("--version") << QStringList { "--version" } << false << 0 << QString()
                               << "Velmo Pellin 1.0\n"
                               << QString();
    QTest::newRow("-v") << QStringList { "-v" } << false << 0 << QString() << "Velmo Pellin 1.0\n"
                        << QString();
    QTest::newRow("--help") << QStringList { "--help", "f" } << false << 0 << QString()
                            << "Usage: " << QString();
    QTest::newRow("-h") << QStringList { "-h" } << false << 0 << QString()
                        << "Usage: " << QString();
    QTest::newRow("unknown option") << QStringList { "--bogus", "f" } << false << 2 << QString()
                                    << QString() << "Unknown option 'bogus'.\nUsage: ";
    QTest::newRow("two files") << QStringList { "a", "b" } << false << 2 << QString() << QString()
                               << "Only one file can be opened at a time.\nUsage: ";
    QTest::newRow("option lacking its value")
        << QStringList { "-platform" } << false << 2 << QString() << QString() << "Missing value";
}

void CommandLineTest::reads()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, run);
    QFETCH(int, exitCode);
    QFETCH(QString, file);
    QFETCH(QString, output);
    QFETCH(QString, error);

    const app::CommandLine line
        = app::readCommandLine(QStringList { QStringLiteral("velmo-pellin") } + arguments);
    QCOMPARE(line.run, run);
    QCOMPARE(line.exitCode, exitCode);
    QCOMPARE(line.file, file);
    // Help and usage are Qt's text; only their start is ours to check.
    QVERIFY2(
        output.isEmpty() ? line.standardOutput.isEmpty() : line.standardOutput.startsWith(output),
        qPrintable(line.standardOutput));
    QVERIFY2(error.isEmpty() ? line.standardError.isEmpty() : line.standardError.startsWith(error),
        qPrintable(line.standardError));
    if (line.standardOutput.startsWith(QStringLiteral("Usage: ")))
        QVERIFY(line.standardOutput.contains(QStringLiteral("[FILE]")));
    // Qt's window options work but are not the program's to advertise.
    QVERIFY(!line.standardOutput.contains(QStringLiteral("platform")));
}

void CommandLineTest::fileNamesKeepTheirBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown"); // as a person reads it
    QTest::newRow("ASCII") << QByteArray("/tmp/notes.txt") << QStringLiteral("/tmp/notes.txt");
    QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9 \xf0\x9f\x98\x80")
                           << QString::fromUtf8("caf\u00e9 \U0001F600");
    QTest::newRow("a byte-order mark first") << QByteArray("\xef\xbb\xbf"
                                                           "a")
                                             << QString(QChar(0xFEFF)) + QLatin1Char('a');
    QTest::newRow("FF FE") << QByteArray("\xff\xfe.txt") << QString::fromUtf8("\ufffd\ufffd.txt");
    QTest::newRow("legacy text") << QByteArray("caf\xe9") << QString::fromUtf8("caf\ufffd");
    QTest::newRow("a stray continuation byte") << QByteArray("a\x80"
                                                             "b")
                                               << QString::fromUtf8("a\ufffdb");
    QTest::newRow("a sequence cut short")
        << QByteArray("\xe2\x82") << QString::fromUtf8("\ufffd\ufffd");
    QTest::newRow("an overlong form")
        << QByteArray("\xc0\xaf") << QString::fromUtf8("\ufffd\ufffd");
    QTest::newRow("an encoded surrogate")
        << QByteArray("\xed\xb2\x80") << QString::fromUtf8("\ufffd\ufffd\ufffd");
    QTest::newRow("a character beside a carried byte")
        << QByteArray("\xf0\x9f\x98\x80\x80") << QString::fromUtf8("\U0001F600\ufffd");
}

void CommandLineTest::fileNamesKeepTheirBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    const QString name = host::fileNameFromBytes(bytes);
    QCOMPARE(host::fileNameToBytes(name).toHex(' '), bytes.toHex(' '));
    QCOMPARE(host::displayFileName(name), shown);
    // A valid name is the string everyone else makes of it.
    if (!shown.contains(QChar::ReplacementCharacter))
        QCOMPARE(name, shown);
}

void CommandLineTest::fileArgumentKeepsItsBytes()
{
    const char *const argv[] = { "velmo-pellin", "-reverse", "\xff\xfe notes.txt" };
    const app::CommandLine line = app::readCommandLine(app::commandLineArguments(3, argv));
    QVERIFY(line.run);
    QCOMPARE(host::fileNameToBytes(line.file),
        QFile::encodeName(QDir::currentPath()) + "/\xff\xfe notes.txt");
}

void CommandLineTest::programAnswersWithoutADisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("error");
    QTest::newRow("--version") << QStringList { "--version" } << 0 << "Velmo Pellin 1.0\n"
                               << QString();
    QTest::newRow("--help") << QStringList { "--help" } << 0 << "Usage: " << QString();
    QTest::newRow("unknown option")
        << QStringList { "--bogus" } << 2 << QString() << "Unknown option 'bogus'.\nUsage: ";
}

void CommandLineTest::programAnswersWithoutADisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, error);

    // With no display and no platform chosen, making a window would abort the program.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
        environment.remove(QString::fromLatin1(name));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VP_PROGRAM), arguments);
    QVERIFY(program.waitForFinished(10000));
    const QString standardOutput = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString standardError = QString::fromLocal8Bit(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exitCode);
    QVERIFY2(output.isEmpty() ? standardOutput.isEmpty() : standardOutput.startsWith(output),
        qPrintable(standardOutput));
    QVERIFY2(error.isEmpty() ? standardError.isEmpty() : standardError.startsWith(error),
        qPrintable(standardError));
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_command_line.moc"
