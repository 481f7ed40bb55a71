#include "host/qt_error_report.h"

#include <QApplication>
#include <QMessageBox>

namespace host {

QtErrorReport::QtErrorReport(QWidget *owner) : m_owner(owner) { }

void QtErrorReport::showError(const QString &message)
{
    QMessageBox box(QMessageBox::Warning, QApplication::applicationName(), message, QMessageBox::Ok,
                    m_owner);
    box.setObjectName(QStringLiteral("errorBox"));
    box.exec();
}

} // namespace host
