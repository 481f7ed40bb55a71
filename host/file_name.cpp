/*
 * Converts file names between the system's bytes and QString, keeping each byte that is not valid
 * UTF-8 as one low-surrogate unit so that the name turns back into the same bytes. It also
 * resolves relative names, makes names fit to show, and finds the home folder.
 */
#include "host/file_name.h"

#include "text/utf8.h"

#include <QDir>

#include <cerrno>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace host {

namespace {

constexpr char16_t escapeBase = 0xDC00; // U+DC80 carries the byte 80, U+DCFF the byte FF

bool isCarriedByte(char16_t unit)
{
    return unit >= escapeBase + 0x80 && unit <= escapeBase + 0xFF;
}

} // namespace

QString fileNameFromBytes(QByteArrayView bytes)
{
    QString name;
    name.reserve(bytes.size());
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const uchar *end = p + bytes.size();
    while (p < end) {
        const int length = text::utf8::characterLength(p, end - p);
        // A byte of 80 or more that starts no character, such as a lone E9, becomes U+DCE9;
        // fileNameToBytes turns it back into E9.
        if (length == 1 && *p >= 0x80)
            name.append(QChar(char16_t(escapeBase + *p)));
        else
            name.append(text::utf8::toQString(QByteArrayView(p, length)));
        p += length;
    }
    return name;
}

QByteArray fileNameToBytes(const QString &name)
{
    QByteArray bytes;
    bytes.reserve(name.size());
    qsizetype runStart = 0;
    // Encodes the units since the last carried byte as UTF-8.
    const auto flushRun = [&](qsizetype to) {
        bytes.append(QStringView(name).sliced(runStart, to - runStart).toUtf8());
    };
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t unit = name.at(i).unicode();
        if (!isCarriedByte(unit))
            continue;
        // A low surrogate right after a high one is half of a real character.
        if (i > 0 && name.at(i - 1).isHighSurrogate())
            continue;
        flushRun(i);
        bytes.append(char(unit - escapeBase));
        runStart = i + 1;
    }
    flushRun(name.size());
    return bytes;
}

QString absoluteFileName(const QString &name)
{
    if (name.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(name);
    std::vector<char> folder(4096);
    // The buffer doubles while the folder's path does not fit; any other failure falls back to
    // Qt's current folder.
    while (!::getcwd(folder.data(), folder.size())) {
        if (errno != ERANGE)
            return QDir::cleanPath(QDir::currentPath() + QLatin1Char('/') + name);
        folder.resize(folder.size() * 2);
    }
    return QDir::cleanPath(fileNameFromBytes(folder.data()) + QLatin1Char('/') + name);
}

QString displayFileName(const QString &name)
{
    QString shown = name;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        // Carried bytes are shown as U+FFFD, with the same surrogate check fileNameToBytes makes.
        if (isCarriedByte(shown.at(i).unicode()) && !(i > 0 && shown.at(i - 1).isHighSurrogate()))
            shown[i] = QChar::ReplacementCharacter;
    }
    return shown;
}

QByteArray homeFolder()
{
    QByteArray home = qgetenv("HOME");
    // A HOME that is not absolute gives way to the user's password entry; the result is empty when
    // neither is absolute.
    if (!home.startsWith('/')) {
        const struct passwd *user = ::getpwuid(::geteuid());
        home = user ? QByteArray(user->pw_dir) : QByteArray();
    }
    return home.startsWith('/') ? home : QByteArray();
}

} // namespace host
