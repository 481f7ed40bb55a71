#pragma once

// File names as the system has them (bytes) and as the program carries them (QString), with no
// name lost between the two: a byte that is not part of valid UTF-8 travels as the lone surrogate
// U+DC80 + (byte - 0x80), which no valid UTF-8 name decodes to.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace host {

// The name's characters, each invalid byte carried as its lone surrogate.
QString fileNameFromBytes(QByteArrayView bytes);

// The bytes for open() and rename(): UTF-8, and each carried byte as itself. Gives back exactly the
// bytes that fileNameFromBytes() was given.
QByteArray fileNameToBytes(const QString &name);

// `name` made absolute against the current folder (read as bytes, so that any folder works), and
// cleaned of "." and "..".
QString absoluteFileName(const QString &name);

// The name as a person can read it: each carried byte shown as U+FFFD.
QString displayFileName(const QString &name);

// The user's home folder as bytes: $HOME, else the one the password database names; empty when
// neither is an absolute path.
QByteArray homeFolder();

} // namespace host
