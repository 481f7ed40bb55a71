#pragma once

#include <QString>

namespace host {

// Tells the user, once and modally, that an operation failed.
class ErrorReport
{
public:
    virtual ~ErrorReport() = default;
    virtual void showError(const QString &message) = 0;
};

} // namespace host
