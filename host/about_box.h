#pragma once

#include <QString>

namespace host {

// The modal About box over the main window.
class AboutBox
{
public:
    virtual ~AboutBox() = default;
    virtual void show(const QString &applicationText, const QString &otherText) = 0;
};

} // namespace host
