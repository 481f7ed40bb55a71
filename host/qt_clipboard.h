/*
 * Clipboard adapter over Qt: plain text for other programs, plus the exact bytes in the program's
 * own format.
 */
#pragma once

#include "host/clipboard.h"

namespace host {

class QtClipboard : public Clipboard
{
public:
    void clear() override;
    void setText(const QString &text, const QByteArray &exact) override;
    QString text() const override;
    // No value when the clipboard holds nothing in that format.
    std::optional<QByteArray> exactBytes() const override;
};

} // namespace host
