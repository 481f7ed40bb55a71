/*
 * Reports each error in a modal warning box over the owner widget, titled with the application's
 * name.
 */
#include "host/qt_error_report.h"

#include "host/qt_message_text.h"

#include <QApplication>
#include <QMessageBox>

namespace host {

QtErrorReport::QtErrorReport(QWidget *owner)
    : m_owner(owner)
{
}

void QtErrorReport::showError(const QString &message)
{
    // The text starts empty so that setMessageText can fit long paths to the box's wrap width.
    QMessageBox box(
        QMessageBox::Warning, QApplication::applicationName(), QString(), QMessageBox::Ok, m_owner);
    setMessageText(box, message);
    box.setObjectName(QStringLiteral("errorBox"));
    box.exec();
}

} // namespace host
