#pragma once

// What a reader says for a caption with an access key ("&Open..."), for the accessible
// interfaces of our own that stand in for Qt's.

#include <QString>

namespace app {

// The caption as said: "&&" is an ampersand, any other '&' only marks the access key.
inline QString withoutAmpersands(const QString &caption)
{
    QString out;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption.at(i) == QLatin1Char('&') && ++i == caption.size())
            break;
        out += caption.at(i);
    }
    return out;
}

} // namespace app
