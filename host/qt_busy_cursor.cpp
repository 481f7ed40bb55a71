/*
 * Shows and hides the application-wide wait cursor through Qt's override cursor.
 */
#include "host/qt_busy_cursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace host {

void QtBusyCursor::begin()
{
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

// Qt stacks override cursors, so each begin() needs exactly one end().
void QtBusyCursor::end()
{
    QGuiApplication::restoreOverrideCursor();
}

} // namespace host
