/*
 * Shows the about box as a modal Qt message box over the owner window, with the application text
 * as title and body and the Qt version and system name as details.
 */
#include "host/qt_about_box.h"

#include <QMessageBox>
#include <QSysInfo>

namespace host {

QtAboutBox::QtAboutBox(QWidget *owner) : m_owner(owner) { }

void QtAboutBox::show(const QString &applicationText, const QString &otherText)
{
    QMessageBox box(QMessageBox::NoIcon, QObject::tr("About %1").arg(applicationText),
                    applicationText, QMessageBox::Ok, m_owner);
    box.setObjectName(QStringLiteral("aboutBox"));
    box.setInformativeText(otherText);
    // The details stay folded behind the message box's details button until the user opens them.
    box.setDetailedText(QObject::tr("Qt %1 on %2")
                                .arg(QString::fromLatin1(qVersion()), QSysInfo::prettyProductName()));
    // exec() blocks until the user closes the box, which is destroyed when show() returns.
    box.exec();
}

} // namespace host
