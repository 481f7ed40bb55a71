#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace host {

// The system clipboard. Other programs get plain text whose line breaks are LF; beside it the
// program keeps the exact bytes it put there, so that text moved within the program keeps every
// byte, invalid ones and line ends included.
class Clipboard
{
public:
    virtual ~Clipboard() = default;
    virtual void clear() = 0;
    // Offers `text` to everyone and `exact` to this program.
    virtual void setText(const QString &text, const QByteArray &exact) = 0;
    // The clipboard's text; empty when it holds no text at all.
    virtual QString text() const = 0;
    // The exact bytes this program put there, while the clipboard still holds them.
    virtual std::optional<QByteArray> exactBytes() const = 0;
};

} // namespace host
