#pragma once

#include <QString>

namespace host {

// The system clipboard, spoken to in plain text whose line breaks are LF.
class Clipboard
{
public:
    virtual ~Clipboard() = default;
    virtual void clear() = 0;
    virtual void setText(const QString &text) = 0;
    // The clipboard's text; empty when it holds no text at all.
    virtual QString text() const = 0;
};

} // namespace host
