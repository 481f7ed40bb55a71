/*
 * An ErrorReport that shows each error in a message box parented to a given widget.
 */
#pragma once

#include "host/error_report.h"

class QWidget;

namespace host {

class QtErrorReport : public ErrorReport
{
public:
    explicit QtErrorReport(QWidget *owner);
    void showError(const QString &message) override;

private:
    QWidget *m_owner;
};

} // namespace host
