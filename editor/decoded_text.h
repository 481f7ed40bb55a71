#pragma once

// The document's bytes as Qt's text: each valid UTF-8 sequence (no overlong form, no surrogate,
// nothing above U+10FFFF) is one character, every other byte is U+FFFD on its own, so that the
// text has exactly the UTF-16 units the engine counts.

#include <QByteArrayView>
#include <QString>

namespace editor {

void appendDecoded(QString &out, QByteArrayView bytes);
QString decoded(QByteArrayView bytes);

} // namespace editor
