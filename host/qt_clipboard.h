#pragma once

#include "host/clipboard.h"

namespace host {

class QtClipboard : public Clipboard
{
public:
    void clear() override;
    void setText(const QString &text) override;
    QString text() const override;
};

} // namespace host
