#pragma once

#include <QString>

namespace host {

// Asks the user, once and modally, whether to go on with something that has a lasting effect.
// Only the one button that goes on says yes; Cancel, Escape and closing the question say no.
class Question
{
public:
    virtual ~Question() = default;
    // True only when the user chose the button labelled `goOn`.
    virtual bool ask(const QString &text, const QString &goOn) = 0;
};

} // namespace host
